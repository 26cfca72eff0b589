/*
 * Calls write again from where the last call stopped, since one call may take only part of the
 * text.
 */
#include "writeall.h"

#include <cerrno>
#include <unistd.h>

bool WriteAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
