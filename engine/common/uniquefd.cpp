#include "uniquefd.h"

#include <cerrno>
#include <unistd.h>

namespace kitezip {

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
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

int UniqueFd::close()
{
    if (fd_ < 0)
        return 0;
    // Linux releases the descriptor even when close fails, so never retry it.
    const int result = ::close(release());
    return result == 0 ? 0 : errno;
}

ssize_t preadFull(int fd, void *buffer, size_t len, uint64_t offset)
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
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

} // namespace kitezip
