/*
 * Locks the single byte at kLockByte, shared for readers and exclusive for a mover. The two try
 * functions go through tryLock() and return at once, while waitReaderLock() sleeps until the lock
 * is granted.
 */
#include "readerlock.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>

namespace kitezip {

namespace {

// The last byte a file offset can name: no archive reaches it.
constexpr off_t kLockByte = INT64_MAX - 1;

LockTry tryLock(int fd, short type)
{
    // The empty braces also zero l_pid, which open file description locks require.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockByte;
    lock.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return LockTry::Taken;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EACCES ? LockTry::Busy : LockTry::Unsupported;
    }
}

} // namespace

LockTry tryReaderLock(int fd) { return tryLock(fd, F_RDLCK); }

bool waitReaderLock(int fd)
{
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockByte;
    lock.l_len = 1;
    // A signal can interrupt the wait, so EINTR asks again.
    while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

LockTry tryMoverLock(int fd) { return tryLock(fd, F_WRLCK); }

} // namespace kitezip
