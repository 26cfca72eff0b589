// decoder.h - what every decoder of a compression method offers the tester.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kitezip {

// No decoder takes more memory than this for its dictionary or window; an
// entry that would need more is reported as not checked rather than read.
constexpr uint64_t kDecoderMemoryLimit = uint64_t{256} << 20;

// Turns an entry's compressed bytes back into its data, a chunk at a time, so
// that memory stays bounded whatever the entry's size.
class Decoder {
public:
    enum class Step {
        Going,    // more to come
        End,      // the compressed stream ended
        Damaged,  // the compressed data is broken
        TooLarge, // it needs more than kDecoderMemoryLimit to be decoded
    };
    virtual ~Decoder() = default;
    // Takes bytes from in and writes at most outCap bytes to out; consumed and
    // produced say how many. An empty in means the entry's bytes have run out.
    virtual Step step(const uint8_t *in, size_t inLen, size_t &consumed, uint8_t *out, size_t outCap,
                      size_t &produced) = 0;
    // Whether the data may end here, for formats that do not mark their last
    // part (several Zstandard frames).
    virtual bool mayEnd() const { return false; }
    // After TooLarge: the bytes of memory the data asks for, 0 when unknown.
    virtual uint64_t memoryNeeded() const { return 0; }
};

} // namespace kitezip
