// Fuzzes the engine on arbitrary archive bytes: the test, then a delete, then the
// test again. Whatever the bytes, the engine answers with a known result code, keeps
// its messages within their buffers, reports progress from 0 to 100, and a delete
// either succeeds with an archive that reads as well as the original did, or leaves
// the file byte for byte as it was and nothing else in its directory.
#include "kitezip.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

int32_t OnStatus(void *, const char *, int32_t percent)
{
    Require(percent >= 0 && percent <= 100);
    return 0;
}

int32_t OnMessage(void *, uint16_t msgId, uint16_t, int32_t, int32_t, char *text, char *title)
{
    Require(std::memchr(text, 0, KZ_MSG_TEXT_SIZE) != nullptr);
    Require(std::memchr(title, 0, KZ_MSG_TITLE_SIZE) != nullptr);
    if (msgId != KZ_MSGID_QUESTION)
        Require(std::strncmp(text, "Kitezip ", 8) == 0);
    return 0;
}

// A private directory on a memory file system when there is one: every run writes
// and flushes a new archive.
const std::string &WorkDirectory()
{
    static const std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
        std::string pattern = base + "/qzip-fuzz-XXXXXX";
        Require(mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    return dir;
}

std::vector<uint8_t> ReadFile(const std::string &path)
{
    std::vector<uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Require(fd >= 0);
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    Require(n == 0);
    close(fd);
    return bytes;
}

void WriteFile(const std::string &path, const uint8_t *data, size_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Require(fd >= 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        Require(n > 0);
        done += static_cast<size_t>(n);
    }
    close(fd);
}

size_t FilesIn(const std::string &dir)
{
    size_t count = 0;
    DIR *d = opendir(dir.c_str());
    Require(d != nullptr);
    while (dirent *e = readdir(d))
        count += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
    closedir(d);
    return count;
}

int Test(const std::string &archive)
{
    kz_unzip_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.cbSize = sizeof cmd;
    cmd.action = KZ_UNZIP_ACTION_EXTRACT;
    cmd.options = KZ_TEST_FLAG | KZ_RECURSE_FLAG;
    cmd.unzipSubOptions = KZ_USO_MINORCANCEL;
    cmd.lpszZipFile = archive.c_str();
    cmd.lpszFileSpec = "*.*";
    cmd.majorCallback = OnStatus;
    cmd.minorCallback = OnStatus;
    cmd.messageCallback = OnMessage;
    const int result = kunzip(&cmd);
    Require(result >= KZ_OK && result <= KZ_E_INTERNAL && result != KZ_E_INTERNAL);
    return result;
}

int Delete(const std::string &archive, const char *items)
{
    kz_zip_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.cbSize = sizeof cmd;
    cmd.action = KZ_ZIP_ACTION_DELETE;
    cmd.zipSubOptions = KZ_ZSO_MINORCANCEL;
    cmd.options = KZ_GROW_EXISTING_FLAG;
    cmd.lpszZipFile = archive.c_str();
    cmd.lpszItemList = items;
    cmd.majorCallback = OnStatus;
    cmd.minorCallback = OnStatus;
    cmd.messageCallback = OnMessage;
    const int result = kzip(&cmd);
    Require(result >= KZ_OK && result <= KZ_E_INTERNAL && result != KZ_E_INTERNAL);
    return result;
}

// Results that say the archive's structure could not be read.
bool Unreadable(int result)
{
    return result == KZ_E_OPEN || result == KZ_E_NOT_ZIP || result == KZ_E_DAMAGED || result == KZ_E_MEMORY;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One item per run, so a result other than KZ_OK means nothing was deleted.
    static const char *const itemLists[] = {"\"*\"", "\"a\"", "\"*.txt\"", "\"?\"", "\"d/\"", "\"*a*\"",
                                            "\"x/*\"", "\"1\""};
    const char *items = itemLists[size ? data[size - 1] % 8 : 0];
    const std::string &dir = WorkDirectory();
    const std::string archive = dir + "/a.zip";
    WriteFile(archive, data, size);

    const int before = Test(archive);
    Require(ReadFile(archive) == std::vector<uint8_t>(data, data + size)); // the test never writes

    const int deleted = Delete(archive, items);
    Require(FilesIn(dir) == 1); // no temporary file is left
    if (deleted != KZ_OK) {
        Require(ReadFile(archive) == std::vector<uint8_t>(data, data + size));
    } else if (!Unreadable(before)) {
        Require(!Unreadable(Test(archive)));
    }
    return 0;
}
