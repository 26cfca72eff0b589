// Fuzzes the directive file reader and the delete jobs it makes: any bytes, read
// block by block as the delete tool reads them, must give back exactly the lines
// the file holds, in order, and every job made from them must be well formed.
#include "directivefile.h"
#include "qdeletezip.h"
#include "qdelzip.h"
#include "qutils.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char CtrlZ = 26;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// The lines as the file format defines them: a line ends at a carriage return (a line
// feed right behind it belongs to the line end), a Ctrl-Z or the end of the data ends
// the file.
std::vector<std::string> ExpectedLines(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    for (; i < size && data[i] != CtrlZ; ++i) {
        if (data[i] != '\r') {
            line += static_cast<char>(data[i]);
            continue;
        }
        lines.push_back(line);
        line.clear();
        if (i + 1 < size && data[i + 1] == '\n')
            ++i;
    }
    // The last line has no line end; an empty one is no line at all.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The file, shared by every run: a memory file reached by a path, as the tools open one.
const std::string &DirectivePath(int &fd)
{
    static int file = memfd_create("directive", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(file);
    Require(file >= 0);
    fd = file;
    return path;
}

void WriteFile(int fd, const uint8_t *data, size_t size)
{
    Require(ftruncate(fd, 0) == 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        Require(n > 0);
        done += static_cast<size_t>(n);
    }
}

// Reads the lines one by one and compares them with the format's own definition.
void CheckLines(const std::string &path, const std::vector<std::string> &expected)
{
    TDirectiveFile file;
    file.Open(path);
    size_t count = 0;
    while (!file.Eof()) {
        Require(count < expected.size());
        Require(file.ReadLine() == expected[count]);
        ++count;
    }
    Require(count == expected.size());
    file.Close();
}

// Reads the blocks as the delete tool does and checks each job it would run.
void CheckJobs(const std::string &path, const std::vector<std::string> &expected)
{
    TDirectiveFile file;
    file.Open(path);
    size_t line = 0;
    while (!file.Eof()) {
        Require(line < expected.size());
        const std::string archive = ReadArchivePath(file);
        const std::string &raw = expected[line++];
        // The archive line as it stands, ".zip" appended only when its name has no extension.
        Require(archive == raw || archive == raw + ".zip");
        Require((archive != raw) == (ExtractBaseName(raw) == ExtractFileNamePart(raw)));
        std::vector<std::string> items;
        ReadItems(file, items);
        size_t listLength = 0;
        for (const std::string &item : items) {
            Require(line < expected.size() && item == expected[line++]);
            Require(item != "$");
            listLength += item.size() + 2;
        }
        if (line < expected.size() && expected[line] == "$")
            ++line; // the block's end
        const std::string list = ItemListText(items);
        Require(list.size() == (items.empty() ? 0 : listLength + items.size() - 1));
        Require(items.empty() || (list.front() == '"' && list.back() == '"'));
    }
    Require(line == expected.size());
    file.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = -1;
    const std::string &path = DirectivePath(fd);
    WriteFile(fd, data, size);
    const std::vector<std::string> expected = ExpectedLines(data, size);
    CheckLines(path, expected);
    CheckJobs(path, expected);
    // The string helpers on the whole input as one path.
    const std::string whole(reinterpret_cast<const char *>(data), size);
    const std::string name = ExtractFileNamePart(whole);
    Require(whole.size() >= name.size() && whole.compare(whole.size() - name.size(), name.size(), name) == 0);
    Require(ExtractBaseName(whole).size() <= name.size());
    return 0;
}
