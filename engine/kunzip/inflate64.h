// inflate64.h - Deflate64 (method 9), decoded in a fixed 64 KiB window.
#pragma once

#include "decoder.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kitezip {

// Deflate64 is deflate (RFC 1951) with three differences: a 64 KiB window,
// length code 285 carrying 16 extra bits (lengths 3 to 65538), and distance
// codes 30 and 31 (14 extra bits each, distances up to 65536). No Debian
// library decodes it, so this one does, fed in chunks of any size: every state
// between two bits can be left and resumed. Memory is the window, the tables
// and the state, about 200 KiB, whatever the data.
class Inflate64 : public Decoder {
public:
    Inflate64();
    Step step(const uint8_t *in, size_t inLen, size_t &consumed, uint8_t *out, size_t outCap,
              size_t &produced) override;

    // A Huffman code as a lookup table indexed by the next `bits` bits of the
    // stream: each entry is (symbol << 4) | the code's length, 0 where no code
    // begins with those bits.
    struct Table {
        std::vector<uint16_t> entries;
        unsigned bits = 0;
        // From the code lengths of symbols 0..count-1; false when they make no
        // code a block may carry (the rule is beside the builder): over-subscribed,
        // incomplete but for a single one-bit code, or empty where emptyAllowed is not set.
        bool build(const uint8_t *lengths, unsigned count, bool emptyAllowed = false);
    };

private:
    enum class Mode {
        Header,     // a block's first three bits
        StoredSize, // LEN and NLEN of a stored block
        Stored,     // copying a stored block's bytes
        Counts,     // HLIT, HDIST, HCLEN
        CodeCodes,  // the code length code's lengths
        Lengths,    // the literal/length and distance code lengths
        Symbol,     // a literal/length symbol
        LengthBits, // the extra bits of a length
        Distance,   // a distance symbol
        DistBits,   // the extra bits of a distance
        Copy,       // copying a match out of the window
        Done,
    };

    // What a mode's step leaves the decoding to do.
    enum class Flow {
        Next,    // go on, in the mode it is now in
        Wait,    // the input or the output ran out: this call ends, the next resumes here
        Damaged, // the data breaks the format
        End,     // the last block has ended
    };
    // What the next bits of the stream begin, read against a code table.
    enum class Peek {
        Symbol,    // a code: its symbol and length are given
        MoreInput, // too few bits yet to tell; the input ran out
        NoCode,    // bits no code of the table begins with
    };

    // Runs the current mode's method. Each takes bits from the buffer only once
    // it can use them whole, so a call may end at any input boundary and the
    // next resumes in the same mode.
    Flow advance();
    Flow header();
    Flow storedSize();
    Flow stored();
    Flow counts();
    Flow codeCodes();
    Flow lengths();
    Flow symbols();
    Flow lengthBits();
    Flow distance();
    Flow distanceBits();
    Flow copy();
    // The mode after a block's end.
    Flow blockEnded();

    // Pulls input bytes into the bit buffer until it holds n bits; false when
    // the input runs out first.
    bool need(unsigned n);
    uint32_t take(unsigned n);
    // base plus the value of the extra bits that follow it, once all of them are in.
    bool withExtra(uint32_t base, unsigned extra, uint32_t &value);
    // The next code of table, left in the bit buffer: its symbol and length.
    Peek peek(const Table &table, unsigned &symbol, unsigned &len);
    // The same, taken from the bit buffer.
    Peek decode(const Table &table, unsigned &symbol);
    // Where peek() or decode() found no symbol: damage, or a wait for more input.
    static Flow noSymbol(Peek found);
    void put(uint8_t byte);
    void fixedTables();

    Mode mode_ = Mode::Header;
    bool last_ = false;
    uint64_t bitBuffer_ = 0;
    unsigned bitCount_ = 0;
    const uint8_t *in_ = nullptr;
    size_t inLeft_ = 0;
    uint8_t *out_ = nullptr;
    size_t outLeft_ = 0;

    std::vector<uint8_t> window_; // the last 64 KiB of output
    uint32_t windowPos_ = 0;
    uint64_t total_ = 0; // bytes of output so far

    uint32_t storedLeft_ = 0;
    unsigned literalCount_ = 0;
    unsigned distanceCount_ = 0;
    unsigned codeCodeCount_ = 0;
    unsigned have_ = 0; // lengths read so far in CodeCodes and Lengths
    std::array<uint8_t, 19> codeCodeLengths_{};
    std::array<uint8_t, 288 + 32> lengths_{};
    Table codeCodes_;
    Table literals_;
    Table distances_;
    unsigned symbol_ = 0; // the symbol whose extra bits are awaited
    uint32_t copyLength_ = 0;
    uint32_t copyDistance_ = 0;
};

} // namespace kitezip
