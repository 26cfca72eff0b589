// blockreader.h - small reads at rising offsets served from one large read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kitezip {

// Local headers of consecutive entries lie close together: reading them
// through a 256 KiB window takes one system call for many entries. Where they
// lie far apart (large entries between them) a large window would copy bytes
// nobody reads, so the read after a long gap is a small one.
class BlockReader {
public:
    // Never reads at or beyond limit.
    BlockReader(int fd, uint64_t limit);

    // The len bytes at offset, or null when they reach beyond the limit or the
    // file. Valid until the next call. Throws KZ_E_OPEN when reading fails.
    const uint8_t *at(uint64_t offset, size_t len);

private:
    int fd_;
    uint64_t limit_;
    std::vector<uint8_t> buffer_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
    uint64_t lastEnd_ = 0; // where the previous request ended
};

} // namespace kitezip
