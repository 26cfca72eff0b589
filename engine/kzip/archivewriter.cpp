#include "archivewriter.h"

#include "engineerror.h"
#include "leftovers.h"
#include "tempregistry.h"
#include "textfit.h"

#include <acl/libacl.h>
#include <atomic>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace kitezip {

namespace {

constexpr size_t kCopyChunk = size_t{1} << 20;
// How much new data waits in memory before the disk is asked to start on it.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

// ".<archive name>.kztmp-XXXXXX", kept within the longest name a directory takes.
std::string temporaryName(const std::string &baseName)
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> counter{0};
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Only uniqueness matters here; O_EXCL and the retries take care of clashes.
        const unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + counter++;
        for (size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string name = temporaryPrefix(baseName);
    for (unsigned char c : random)
        name += alphabet[c % (sizeof alphabet - 1)];
    return name;
}

// What libattr and libacl report goes nowhere but here: the first failure's errno.
struct FirstFailure : error_context {
    int err = 0;
    FirstFailure() : error_context{&note, nullptr, nullptr} {}
    static void note(error_context *ctx, const char *, ...)
    {
        auto *self = static_cast<FirstFailure *>(ctx);
        if (self->err == 0)
            self->err = errno != 0 ? errno : EIO;
    }
};

bool isUserAttribute(const char *name) { return std::strncmp(name, "user.", 5) == 0; }

// The attributes each pass copies; libattr's own rule leaves out the ACLs (the
// permissions pass copies those) and what its configuration says to skip.
int userAttributes(const char *name, error_context *ctx)
{
    return isUserAttribute(name) && attr_copy_check_permissions(name, ctx);
}

int otherAttributes(const char *name, error_context *ctx)
{
    return !isUserAttribute(name) && attr_copy_check_permissions(name, ctx);
}

} // namespace

ArchiveWriter::ArchiveWriter(const std::string &dirPath, const std::string &baseName, int originalFd,
                             const struct stat &original)
    : dirPath_(dirPath), baseName_(baseName)
{
    dir_ = UniqueFd(::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_)
        fail("opening its directory", errno);
    // No destructor runs for a constructor that throws: the file goes here.
    try {
        makeTemporary(original);
        keepAttributes(originalFd);
    } catch (...) {
        discard();
        throw;
    }
}

ArchiveWriter::~ArchiveWriter()
{
    if (!committed_)
        discard();
}

void ArchiveWriter::keepAttributes(int originalFd)
{
    // Before any data: a file system or quota that refuses them costs no copy.
    FirstFailure acl;
    if (::perm_copy_fd(baseName_.c_str(), originalFd, baseName_.c_str(), file_.get(), &acl) != 0)
        throw EngineError(KZ_E_WRITE, "its access control list cannot be kept (" + systemReason(acl.err ? acl.err : EIO) +
                                          "); it is left as it is");
    FirstFailure user;
    if (::attr_copy_fd(baseName_.c_str(), originalFd, baseName_.c_str(), file_.get(), userAttributes, &user) != 0)
        throw EngineError(KZ_E_WRITE, "its extended attributes cannot be kept (" +
                                          systemReason(user.err ? user.err : EIO) + "); it is left as it is");
    // security.* and trusted.* need privileges the user may lack; the system's
    // own (a security label) then goes to the new file as to any new file.
    FirstFailure other;
    (void)::attr_copy_fd(baseName_.c_str(), originalFd, baseName_.c_str(), file_.get(), otherAttributes, &other);
}

void ArchiveWriter::discard()
{
    if (tempName_.empty())
        return;
    try {
        TempRegistry::locked([this] {
            ::unlinkat(dir_.get(), tempName_.c_str(), 0);
            dropName();
        });
    } catch (...) {
        // A destructor must not throw; the exit handler still knows the file.
    }
}

void ArchiveWriter::makeTemporary(const struct stat &original)
{
    if (!tryUnnamed())
        makeNamed();
    // Held until the commit: a temporary file nobody holds is a crash's leftover,
    // which the next delete removes. Nothing else takes a lock on a new file.
    (void)::flock(file_.get(), LOCK_EX | LOCK_NB);
    // Owner and group stay where the system lets us keep them (a user may not
    // give files away); a failure here changes nothing the user relies on.
    if (::fchown(file_.get(), original.st_uid, original.st_gid) != 0)
        (void)::fchown(file_.get(), static_cast<uid_t>(-1), original.st_gid);
    // After fchown, which clears set-id bits: the original's permission bits.
    if (::fchmod(file_.get(), original.st_mode & 07777) != 0)
        fail("giving the new archive the original's permissions", errno);
}

bool ArchiveWriter::tryUnnamed()
{
    // An unnamed file vanishes by itself when the process dies at any point.
    // It can be named later only through /proc (or with a privilege root has).
    if (::access("/proc/self/fd", X_OK) != 0 && ::geteuid() != 0)
        return false;
    file_ = UniqueFd(::openat(dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    return static_cast<bool>(file_);
}

void ArchiveWriter::makeNamed()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(baseName_);
        int err = 0;
        const bool open = TempRegistry::locked([&] {
            file_ = UniqueFd(::openat(dir_.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!file_) {
                err = errno;
                return;
            }
            adoptName(name);
        });
        if (!open)
            throw EngineError(KZ_E_CANCELLED, {});
        if (file_)
            return;
        if (err != EEXIST)
            fail("creating a temporary file in its directory", err);
    }
    fail("creating a temporary file in its directory", EEXIST);
}

void ArchiveWriter::write(const void *data, size_t len)
{
    writeAt(static_cast<const uint8_t *>(data), len);
}

void ArchiveWriter::writeAt(const uint8_t *data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::pwrite(file_.get(), data, len, static_cast<off_t>(size_));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("writing the new archive", errno);
        if (n == 0)
            fail("writing the new archive", ENOSPC);
        data += n;
        len -= static_cast<size_t>(n);
        size_ += static_cast<uint64_t>(n);
    }
    startWriteback();
}

void ArchiveWriter::copyFrom(int source, uint64_t sourceOffset, uint64_t len)
{
    while (len > 0 && useCopyRange_) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(len, kCopyChunk));
        off_t in = static_cast<off_t>(sourceOffset);
        off_t out = static_cast<off_t>(size_);
        const ssize_t n = ::copy_file_range(source, &in, file_.get(), &out, chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                      errno == EBADF || errno == EPERM)) {
            // This file system pair cannot copy in the kernel: read and write instead.
            useCopyRange_ = false;
            break;
        }
        if (n < 0)
            fail("copying entries into the new archive", errno);
        if (n == 0)
            fail("copying entries into the new archive", EIO);
        sourceOffset += static_cast<uint64_t>(n);
        len -= static_cast<uint64_t>(n);
        size_ += static_cast<uint64_t>(n);
        startWriteback();
    }
    copyByReading(source, sourceOffset, len);
}

void ArchiveWriter::startWriteback()
{
    // The flush at the end must wait for every byte to reach the disk; starting
    // the disk on what is already written lets it work while the copy goes on.
    // Only a hint: the flush still waits for all of it and reports any failure.
    if (size_ - writebackFrom_ < kWritebackStep)
        return;
    (void)::sync_file_range(file_.get(), static_cast<off_t>(writebackFrom_),
                            static_cast<off_t>(size_ - writebackFrom_), SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = size_;
}

void ArchiveWriter::copyByReading(int source, uint64_t sourceOffset, uint64_t len)
{
    if (len == 0)
        return;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(len, kCopyChunk)));
    while (len > 0) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(len, buffer.size()));
        const ssize_t got = preadFull(source, buffer.data(), chunk, sourceOffset);
        if (got < 0)
            throw EngineError(KZ_E_OPEN, "reading it failed: " + systemReason(errno));
        if (static_cast<size_t>(got) != chunk)
            throw EngineError(KZ_E_DAMAGED, "it became shorter while it was read");
        writeAt(buffer.data(), chunk);
        sourceOffset += chunk;
        len -= chunk;
    }
}

void ArchiveWriter::flush()
{
    if (::fsync(file_.get()) != 0)
        fail("flushing the new archive to disk", errno);
}

int ArchiveWriter::readDescriptor() const
{
    const int fd = ::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        fail("reading the new archive back", errno);
    return fd;
}

void ArchiveWriter::linkUnnamed()
{
    const std::string procPath = "/proc/self/fd/" + std::to_string(file_.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(baseName_);
        int result = ::linkat(file_.get(), "", dir_.get(), name.c_str(), AT_EMPTY_PATH);
        if (result != 0 && errno != EEXIST)
            // AT_EMPTY_PATH needs a privilege most users lack; /proc does the same.
            result = ::linkat(AT_FDCWD, procPath.c_str(), dir_.get(), name.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == EEXIST)
            continue;
        if (result != 0)
            fail("giving the new archive a name", errno);
        adoptName(name);
        return;
    }
    fail("giving the new archive a name", EEXIST);
}

void ArchiveWriter::adoptName(const std::string &name)
{
    try {
        TempRegistry::add(dir_.get(), name);
    } catch (...) {
        ::unlinkat(dir_.get(), name.c_str(), 0);
        throw;
    }
    tempName_ = name;
}

void ArchiveWriter::dropName()
{
    TempRegistry::remove(dir_.get(), tempName_);
    tempName_.clear();
}

bool ArchiveWriter::commit(const std::function<void()> &beforeRename)
{
    const bool done = TempRegistry::locked([this, &beforeRename] {
        if (tempName_.empty())
            linkUnnamed();
        const int closeErr = file_.close();
        if (closeErr != 0)
            fail("closing the new archive", closeErr);
        if (beforeRename)
            beforeRename();
        if (::renameat(dir_.get(), tempName_.c_str(), dir_.get(), baseName_.c_str()) != 0)
            fail("putting the new archive in place of the original", errno);
        dropName();
        committed_ = true;
    });
    if (!done)
        return false;
    const int err = ::fsync(dir_.get()) == 0 ? 0 : errno;
    if (err != 0)
        throw EngineError(KZ_E_WRITE, "the new archive is in place, but flushing its directory to disk failed: " +
                                          systemReason(err));
    return true;
}

void ArchiveWriter::fail(const std::string &what, int err) const
{
    if (err == ENOSPC || err == EDQUOT)
        throw NoRoom(KZ_E_WRITE, what + " failed (" + systemReason(err) + "); the original is unchanged");
    throw EngineError(KZ_E_WRITE, what + " failed (" + systemReason(err) + "); the original is unchanged");
}

} // namespace kitezip
