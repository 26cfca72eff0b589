// Any bytes as a Deflate64 stream: no crash, no hang, no leak, and the same output and
// verdict whether the stream comes whole or in pieces and goes out in small or large
// pieces, as a decoder that can stop between any two bits must give.
#include "inflate64.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using kitezip::Decoder;

constexpr size_t kMaxOutput = size_t{1} << 20; // enough to cross the window many times

struct Outcome {
    std::vector<uint8_t> data;
    Decoder::Step step = Decoder::Step::Going;
};

Outcome decode(const uint8_t *in, size_t size, size_t inPiece, size_t outPiece)
{
    kitezip::Inflate64 decoder;
    Outcome result;
    std::vector<uint8_t> out(outPiece);
    size_t pos = 0;
    while (result.data.size() < kMaxOutput) {
        size_t used = 0;
        size_t made = 0;
        const size_t len = std::min(inPiece, size - pos);
        result.step = decoder.step(in + pos, len, used, out.data(), out.size(), made);
        if (used > len || made > out.size())
            std::abort();
        pos += used;
        result.data.insert(result.data.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(made));
        if (result.step != Decoder::Step::Going)
            break;
        if (used == 0 && made == 0 && pos == size)
            break; // the input ran out inside the stream
    }
    if (result.data.size() >= kMaxOutput) {
        // Cut off: how the stream would have gone on is not compared.
        result.data.resize(kMaxOutput);
        result.step = Decoder::Step::Going;
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Outcome whole = decode(data, size, size + 1, size_t{1} << 20);
    const Outcome pieces = decode(data, size, 1 + size % 7, 1 + size % 251);
    if (whole.step == Decoder::Step::TooLarge || whole.step != pieces.step || whole.data != pieces.data)
        std::abort();
    return 0;
}
