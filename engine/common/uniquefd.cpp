/*
 * Owns file descriptors and reads from them at given offsets, looping until the length asked for
 * is met or the data ends. preadFull() first looks for a JoinedReads registered under the
 * descriptor and, if there is one, lets it spread the read over its parts; otherwise preadPlain()
 * reads the file directly. The registry is a map guarded by joinedLock, with joinedCount beside it
 * so that the usual read takes no lock.
 */
#include "uniquefd.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace kitezip {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    // Without this test, assigning an object to itself would close its descriptor and leave it
    // holding -1.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// release() sets fd_ to -1 before the system call, so a second close() or the destructor finds
// nothing to do and returns 0.
int UniqueFd::close()
{
    if (fd_ < 0)
        return 0;
    // Linux releases the descriptor even when close fails, so never retry it.
    const int result = ::close(release());
    return result == 0 ? 0 : errno;
}

namespace {

ssize_t preadPlain(int fd, void *buffer, size_t len, uint64_t offset)
{
    size_t done = 0;
    while (done < len) {
        const ssize_t got = ::pread(fd, static_cast<char *>(buffer) + done, len - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Zero bytes means the end of the file; the caller sees it as a count below len, not as an
        // error.
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// The joined files by the descriptor read through; the count spares every other
// read the lock, as split archives are rare.
std::atomic<size_t> joinedCount{0};
std::mutex joinedLock;
std::unordered_map<int, const JoinedReads *> &joinedByFd()
{
    static std::unordered_map<int, const JoinedReads *> byFd;
    return byFd;
}

} // namespace

JoinedReads::JoinedReads(int fd, std::vector<Part> parts) : fd_(fd), parts_(std::move(parts))
{
    const std::lock_guard<std::mutex> hold(joinedLock);
    joinedByFd()[fd_] = this;
    joinedCount.fetch_add(1);
}

JoinedReads::~JoinedReads()
{
    const std::lock_guard<std::mutex> hold(joinedLock);
    joinedByFd().erase(fd_);
    joinedCount.fetch_sub(1);
}

ssize_t JoinedReads::read(void *buffer, size_t len, uint64_t offset) const
{
    size_t done = 0;
    uint64_t start = 0;
    for (const Part &part : parts_) {
        if (done == len)
            break;
        const uint64_t at = offset + done;
        if (at < start + part.size) {
            // With parts of 100 and 50 bytes, a read of 30 at offset 90 takes 10 bytes at 90 from
            // the first, then 20 at 0 from the second.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(len - done, start + part.size - at));
            const ssize_t got = preadPlain(part.fd, static_cast<char *>(buffer) + done, want, at - start);
            if (got < 0)
                return -1;
            done += static_cast<size_t>(got);
            if (static_cast<size_t>(got) < want)
                break; // the volume is shorter than it was: the set ends there
        }
        start += part.size;
    }
    return static_cast<ssize_t>(done);
}

ssize_t preadFull(int fd, void *buffer, size_t len, uint64_t offset)
{
    if (joinedCount.load(std::memory_order_relaxed) != 0) {
        const JoinedReads *joined = nullptr;
        {
            const std::lock_guard<std::mutex> hold(joinedLock);
            const auto found = joinedByFd().find(fd);
            if (found != joinedByFd().end())
                joined = found->second;
        }
        // The lock is already released here, so joined reads do not wait for one another; the
        // object must therefore outlive any read in progress.
        if (joined)
            return joined->read(buffer, len, offset);
    }
    return preadPlain(fd, buffer, len, offset);
}

} // namespace kitezip
