#include "inflate64.h"

#include <algorithm>

namespace kitezip {

namespace {

constexpr uint32_t kWindow = uint32_t{1} << 16;
constexpr uint32_t kWindowMask = kWindow - 1;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kEndOfBlock = 256;

// Length codes 257..285: base and extra bits. Deflate64's 285 is 3 plus 16 bits.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0..31: Deflate64 adds 30 and 31.
constexpr uint32_t kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                        49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                        2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                        7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block lists the code length code's lengths.
constexpr uint8_t kCodeCodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

} // namespace

// Which sets of code lengths make a code, decided as RFC 1951 reads and as zlib
// and libdeflate decode: a code whose lengths over-subscribe the code space has
// no prefix code and is refused. An incomplete one leaves bit strings that decode
// to nothing and is refused too, except the one case the RFC names: a single
// symbol with a code of one bit (a block that uses one distance only). An empty
// code is valid only where a block may have no symbols of it, its distances:
// a block of literals alone sends one; a length then decodes nothing, which the
// table's empty entries turn into damage.
bool Inflate64::Table::build(const uint8_t *lengths, unsigned count, bool emptyAllowed)
{
    unsigned perLength[kMaxCodeLength + 1] = {};
    unsigned longest = 1;
    unsigned coded = 0;
    for (unsigned s = 0; s < count; ++s) {
        ++perLength[lengths[s]];
        if (lengths[s]) {
            longest = std::max<unsigned>(longest, lengths[s]);
            ++coded;
        }
    }
    // More codes of a length than the shorter ones leave room for: no prefix code.
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        left = left * 2 - static_cast<int>(perLength[len]);
        if (left < 0)
            return false;
    }
    if (coded == 0 && !emptyAllowed)
        return false;
    if (left > 0 && coded > 0 && !(coded == 1 && perLength[1] == 1))
        return false;
    bits = longest;
    entries.assign(size_t{1} << bits, 0);
    // Canonical codes: within a length, in symbol order, starting where the
    // previous length's codes end.
    unsigned next[kMaxCodeLength + 2] = {};
    unsigned code = 0;
    perLength[0] = 0;
    for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
        code = (code + perLength[len - 1]) << 1;
        next[len] = code;
    }
    for (unsigned s = 0; s < count; ++s) {
        const unsigned len = lengths[s];
        if (!len)
            continue;
        // The stream sends a code's first bit first: the table is indexed by the code reversed.
        unsigned c = next[len]++;
        unsigned reversed = 0;
        for (unsigned b = 0; b < len; ++b, c >>= 1)
            reversed = (reversed << 1) | (c & 1);
        for (size_t i = reversed; i < entries.size(); i += size_t{1} << len)
            entries[i] = static_cast<uint16_t>((s << 4) | len);
    }
    return true;
}

Inflate64::Inflate64() : window_(kWindow) {}

bool Inflate64::need(unsigned n)
{
    while (bitCount_ < n) {
        if (!inLeft_)
            return false;
        bitBuffer_ |= uint64_t{*in_++} << bitCount_;
        bitCount_ += 8;
        --inLeft_;
    }
    return true;
}

uint32_t Inflate64::take(unsigned n)
{
    const auto value = static_cast<uint32_t>(bitBuffer_ & ((uint64_t{1} << n) - 1));
    bitBuffer_ >>= n;
    bitCount_ -= n;
    return value;
}

Inflate64::Peek Inflate64::peek(const Table &table, unsigned &symbol, unsigned &len)
{
    while (bitCount_ <= 56 && inLeft_) {
        bitBuffer_ |= uint64_t{*in_++} << bitCount_;
        bitCount_ += 8;
        --inLeft_;
    }
    const uint16_t entry = table.entries[bitBuffer_ & ((uint64_t{1} << table.bits) - 1)];
    len = entry & 15;
    if (len && len <= bitCount_) {
        symbol = entry >> 4;
        return Peek::Symbol;
    }
    // With fewer bits than the table's width, a code may still be on its way.
    return bitCount_ >= table.bits ? Peek::NoCode : Peek::MoreInput;
}

bool Inflate64::withExtra(uint32_t base, unsigned extra, uint32_t &value)
{
    if (!need(extra))
        return false;
    value = base + take(extra);
    return true;
}

Inflate64::Flow Inflate64::noSymbol(Peek found)
{
    return found == Peek::NoCode ? Flow::Damaged : Flow::Wait;
}

Inflate64::Peek Inflate64::decode(const Table &table, unsigned &symbol)
{
    unsigned len = 0;
    const Peek found = peek(table, symbol, len);
    if (found == Peek::Symbol)
        take(len);
    return found;
}

void Inflate64::put(uint8_t byte)
{
    window_[windowPos_++ & kWindowMask] = byte;
    *out_++ = byte;
    --outLeft_;
    ++total_;
}

void Inflate64::fixedTables()
{
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    literals_.build(lengths, 288);
    std::fill(lengths, lengths + 32, 5);
    distances_.build(lengths, 32);
}

// Flattened: every method a mode runs, and the bit helpers, compile into this
// one loop, which keeps the bit buffer and the pointers in registers as one
// function did before the modes had methods of their own; apart, the calls
// cost about a fifth of the speed.
[[gnu::flatten]] Decoder::Step Inflate64::step(const uint8_t *in, size_t inLen, size_t &consumed, uint8_t *out,
                                               size_t outCap, size_t &produced)
{
    in_ = in;
    inLeft_ = inLen;
    out_ = out;
    outLeft_ = outCap;
    Flow flow = Flow::Next;
    while (flow == Flow::Next)
        flow = advance();
    consumed = inLen - inLeft_;
    produced = outCap - outLeft_;
    switch (flow) {
    case Flow::Damaged:
        return Step::Damaged;
    case Flow::End:
        return Step::End;
    default:
        return Step::Going;
    }
}

Inflate64::Flow Inflate64::advance()
{
    switch (mode_) {
    case Mode::Header:
        return header();
    case Mode::StoredSize:
        return storedSize();
    case Mode::Stored:
        return stored();
    case Mode::Counts:
        return counts();
    case Mode::CodeCodes:
        return codeCodes();
    case Mode::Lengths:
        return lengths();
    case Mode::Symbol:
        return symbols();
    case Mode::LengthBits:
        return lengthBits();
    case Mode::Distance:
        return distance();
    case Mode::DistBits:
        return distanceBits();
    case Mode::Copy:
        return copy();
    case Mode::Done:
        return Flow::End;
    }
    return Flow::Damaged;
}

Inflate64::Flow Inflate64::blockEnded()
{
    mode_ = last_ ? Mode::Done : Mode::Header;
    return Flow::Next;
}

Inflate64::Flow Inflate64::header()
{
    if (!need(3))
        return Flow::Wait;
    last_ = take(1) != 0;
    switch (take(2)) {
    case 0:
        take(bitCount_ % 8); // a stored block starts on a byte boundary
        mode_ = Mode::StoredSize;
        return Flow::Next;
    case 1:
        fixedTables();
        mode_ = Mode::Symbol;
        return Flow::Next;
    case 2:
        mode_ = Mode::Counts;
        return Flow::Next;
    default:
        return Flow::Damaged; // block type 3 is reserved
    }
}

Inflate64::Flow Inflate64::storedSize()
{
    if (!need(32))
        return Flow::Wait;
    const uint32_t len = take(16);
    if (take(16) != (~len & 0xFFFF))
        return Flow::Damaged;
    storedLeft_ = len;
    mode_ = Mode::Stored;
    return Flow::Next;
}

Inflate64::Flow Inflate64::stored()
{
    while (storedLeft_ && outLeft_) {
        // Whole bytes the bit buffer took in ahead come first.
        if (bitCount_ >= 8) {
            put(static_cast<uint8_t>(take(8)));
            --storedLeft_;
            continue;
        }
        const size_t n = std::min<size_t>({storedLeft_, outLeft_, inLeft_});
        if (!n)
            return Flow::Wait;
        for (size_t k = 0; k < n; ++k)
            put(in_[k]);
        in_ += n;
        inLeft_ -= n;
        storedLeft_ -= static_cast<uint32_t>(n);
    }
    return storedLeft_ ? Flow::Wait : blockEnded();
}

Inflate64::Flow Inflate64::counts()
{
    if (!need(14))
        return Flow::Wait;
    literalCount_ = take(5) + 257;
    distanceCount_ = take(5) + 1;
    codeCodeCount_ = take(4) + 4;
    if (literalCount_ > 286)
        return Flow::Damaged;
    codeCodeLengths_.fill(0);
    have_ = 0;
    mode_ = Mode::CodeCodes;
    return Flow::Next;
}

Inflate64::Flow Inflate64::codeCodes()
{
    while (have_ < codeCodeCount_) {
        if (!need(3))
            return Flow::Wait;
        codeCodeLengths_[kCodeCodeOrder[have_++]] = static_cast<uint8_t>(take(3));
    }
    if (!codeCodes_.build(codeCodeLengths_.data(), 19))
        return Flow::Damaged;
    have_ = 0;
    mode_ = Mode::Lengths;
    return Flow::Next;
}

Inflate64::Flow Inflate64::lengths()
{
    const unsigned count = literalCount_ + distanceCount_;
    while (have_ < count) {
        // A repeat's symbol and its extra bits are taken together, or not at all.
        unsigned symbol = 0;
        unsigned len = 0;
        const Peek found = peek(codeCodes_, symbol, len);
        if (found != Peek::Symbol)
            return noSymbol(found);
        if (symbol < 16) {
            take(len);
            lengths_[have_++] = static_cast<uint8_t>(symbol);
            continue;
        }
        // 16: the previous length 3-6 times; 17: zero 3-10 times; 18: zero 11-138 times.
        const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
        if (bitCount_ < len + extra)
            return Flow::Wait;
        take(len);
        unsigned repeat = take(extra) + (symbol == 18 ? 11 : 3);
        uint8_t value = 0;
        if (symbol == 16) {
            if (have_ == 0)
                return Flow::Damaged;
            value = lengths_[have_ - 1];
        }
        if (have_ + repeat > count)
            return Flow::Damaged;
        while (repeat--)
            lengths_[have_++] = value;
    }
    if (lengths_[kEndOfBlock] == 0 || !literals_.build(lengths_.data(), literalCount_) ||
        !distances_.build(lengths_.data() + literalCount_, distanceCount_, true))
        return Flow::Damaged;
    mode_ = Mode::Symbol;
    return Flow::Next;
}

// Literals are written here without a return to the dispatch: most symbols are.
Inflate64::Flow Inflate64::symbols()
{
    for (;;) {
        if (!outLeft_)
            return Flow::Wait;
        unsigned symbol = 0;
        const Peek found = decode(literals_, symbol);
        if (found != Peek::Symbol)
            return noSymbol(found);
        if (symbol < 256) {
            put(static_cast<uint8_t>(symbol));
            continue;
        }
        if (symbol == kEndOfBlock)
            return blockEnded();
        if (symbol > 285)
            return Flow::Damaged; // 286 and 287 take part in the fixed code but mean nothing
        symbol_ = symbol - 257;
        mode_ = Mode::LengthBits;
        return Flow::Next;
    }
}

Inflate64::Flow Inflate64::lengthBits()
{
    if (!withExtra(kLengthBase[symbol_], kLengthExtra[symbol_], copyLength_))
        return Flow::Wait;
    mode_ = Mode::Distance;
    return Flow::Next;
}

Inflate64::Flow Inflate64::distance()
{
    unsigned symbol = 0;
    const Peek found = decode(distances_, symbol);
    if (found != Peek::Symbol)
        return noSymbol(found);
    symbol_ = symbol;
    mode_ = Mode::DistBits;
    return Flow::Next;
}

Inflate64::Flow Inflate64::distanceBits()
{
    if (!withExtra(kDistanceBase[symbol_], kDistanceExtra[symbol_], copyDistance_))
        return Flow::Wait;
    if (copyDistance_ > total_)
        return Flow::Damaged; // before the start of the data
    mode_ = Mode::Copy;
    return Flow::Next;
}

Inflate64::Flow Inflate64::copy()
{
    while (copyLength_ && outLeft_) {
        put(window_[(windowPos_ - copyDistance_) & kWindowMask]);
        --copyLength_;
    }
    if (copyLength_)
        return Flow::Wait;
    mode_ = Mode::Symbol;
    return Flow::Next;
}

} // namespace kitezip
