// uniquefd.h - a file descriptor with one owner, and reads that say how far they got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace kitezip {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    ~UniqueFd();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    // Closes now and returns 0, or the errno of a failed close.
    int close();

private:
    int fd_ = -1;
};

// Reads up to len bytes at offset, retrying short reads and EINTR. Returns the
// bytes read (fewer than len only at the end of the file), or -1 with errno set.
ssize_t preadFull(int fd, void *buffer, size_t len, uint64_t offset);

// While one lives, every preadFull through fd reads these files instead, one after
// the other as one file: a split archive's volumes, which every reader of the
// archive then sees as the archive they make together. The files stay open while
// it lives; fd is one of them, and is closed only after it goes.
class JoinedReads {
public:
    struct Part {
        int fd;
        uint64_t size;
    };
    JoinedReads(int fd, std::vector<Part> parts);
    ~JoinedReads();
    JoinedReads(const JoinedReads &) = delete;
    JoinedReads &operator=(const JoinedReads &) = delete;

    ssize_t read(void *buffer, size_t len, uint64_t offset) const;

private:
    int fd_;
    std::vector<Part> parts_;
};

} // namespace kitezip
