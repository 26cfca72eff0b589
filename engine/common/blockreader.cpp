#include "blockreader.h"

#include "engineerror.h"
#include "uniquefd.h"

#include <algorithm>
#include <cerrno>

namespace kitezip {

namespace {
constexpr size_t kWindow = 256 * 1024;
constexpr size_t kSmallWindow = 4 * 1024;
// A request this far past the previous one is taken to say the next will be as
// far again: beyond it, copying a large window costs more than a system call.
constexpr uint64_t kFarGap = 16 * 1024;
} // namespace

BlockReader::BlockReader(int fd, uint64_t limit) : fd_(fd), limit_(limit) {}

const uint8_t *BlockReader::at(uint64_t offset, size_t len)
{
    if (offset > limit_ || limit_ - offset < len)
        return nullptr;
    const uint64_t gap = offset >= lastEnd_ ? offset - lastEnd_ : 0;
    lastEnd_ = offset + len;
    if (offset >= start_ && offset - start_ + len <= filled_)
        return buffer_.data() + (offset - start_);
    const size_t window = gap >= kFarGap ? kSmallWindow : kWindow;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(len, window), limit_ - offset));
    if (buffer_.size() < want)
        buffer_.resize(want);
    const ssize_t got = preadFull(fd_, buffer_.data(), want, offset);
    if (got < 0)
        throw EngineError(KZ_E_OPEN, "reading it failed: " + systemReason(errno));
    start_ = offset;
    filled_ = static_cast<size_t>(got);
    return filled_ >= len ? buffer_.data() : nullptr;
}

} // namespace kitezip
