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

int Inflate64::peek(const Table &table, unsigned &len)
{
    while (bitCount_ <= 56 && inLeft_) {
        bitBuffer_ |= uint64_t{*in_++} << bitCount_;
        bitCount_ += 8;
        --inLeft_;
    }
    const uint16_t entry = table.entries[bitBuffer_ & ((uint64_t{1} << table.bits) - 1)];
    len = entry & 15;
    if (len && len <= bitCount_)
        return entry >> 4;
    // With fewer bits than the table's width, a code may still be on its way.
    return bitCount_ >= table.bits ? -2 : -1;
}

int Inflate64::decode(const Table &table)
{
    unsigned len = 0;
    const int symbol = peek(table, len);
    if (symbol >= 0)
        take(len);
    return symbol;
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

Decoder::Step Inflate64::step(const uint8_t *in, size_t inLen, size_t &consumed, uint8_t *out, size_t outCap,
                              size_t &produced)
{
    in_ = in;
    inLeft_ = inLen;
    out_ = out;
    outLeft_ = outCap;
    Step result = Step::Going;
    auto damaged = [&] {
        result = Step::Damaged;
        return false;
    };
    // One state after another until the input or the output runs out; false ends the call.
    auto advance = [&]() -> bool {
        switch (mode_) {
        case Mode::Header: {
            if (!need(3))
                return false;
            last_ = take(1) != 0;
            const uint32_t type = take(2);
            if (type == 0) {
                take(bitCount_ % 8); // a stored block starts on a byte boundary
                mode_ = Mode::StoredSize;
            } else if (type == 1) {
                fixedTables();
                mode_ = Mode::Symbol;
            } else if (type == 2) {
                mode_ = Mode::Counts;
            } else {
                return damaged();
            }
            return true;
        }
        case Mode::StoredSize: {
            if (!need(32))
                return false;
            const uint32_t len = take(16);
            if (take(16) != (~len & 0xFFFF))
                return damaged();
            storedLeft_ = len;
            mode_ = Mode::Stored;
            return true;
        }
        case Mode::Stored:
            while (storedLeft_ && outLeft_) {
                if (bitCount_ >= 8) {
                    put(static_cast<uint8_t>(take(8)));
                    --storedLeft_;
                    continue;
                }
                const size_t n = std::min<size_t>({storedLeft_, outLeft_, inLeft_});
                if (!n)
                    return false;
                for (size_t k = 0; k < n; ++k)
                    put(in_[k]);
                in_ += n;
                inLeft_ -= n;
                storedLeft_ -= static_cast<uint32_t>(n);
            }
            if (storedLeft_)
                return false;
            mode_ = last_ ? Mode::Done : Mode::Header;
            return true;
        case Mode::Counts:
            if (!need(14))
                return false;
            literalCount_ = take(5) + 257;
            distanceCount_ = take(5) + 1;
            codeCodeCount_ = take(4) + 4;
            if (literalCount_ > 286)
                return damaged();
            codeCodeLengths_.fill(0);
            have_ = 0;
            mode_ = Mode::CodeCodes;
            return true;
        case Mode::CodeCodes:
            while (have_ < codeCodeCount_) {
                if (!need(3))
                    return false;
                codeCodeLengths_[kCodeCodeOrder[have_++]] = static_cast<uint8_t>(take(3));
            }
            if (!codeCodes_.build(codeCodeLengths_.data(), 19))
                return damaged();
            have_ = 0;
            mode_ = Mode::Lengths;
            return true;
        case Mode::Lengths: {
            const unsigned count = literalCount_ + distanceCount_;
            while (have_ < count) {
                // A repeat's symbol and its extra bits are taken together, or not at all.
                unsigned len = 0;
                const int symbol = peek(codeCodes_, len);
                if (symbol == -2)
                    return damaged();
                if (symbol < 0)
                    return false;
                if (symbol < 16) {
                    take(len);
                    lengths_[have_++] = static_cast<uint8_t>(symbol);
                    continue;
                }
                const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
                if (bitCount_ < len + extra)
                    return false;
                take(len);
                unsigned repeat = take(extra) + (symbol == 16 ? 3 : symbol == 17 ? 3 : 11);
                uint8_t value = 0;
                if (symbol == 16) {
                    if (have_ == 0)
                        return damaged();
                    value = lengths_[have_ - 1];
                }
                if (have_ + repeat > count)
                    return damaged();
                while (repeat--)
                    lengths_[have_++] = value;
            }
            if (lengths_[kEndOfBlock] == 0 || !literals_.build(lengths_.data(), literalCount_) ||
                !distances_.build(lengths_.data() + literalCount_, distanceCount_, true))
                return damaged();
            mode_ = Mode::Symbol;
            return true;
        }
        case Mode::Symbol:
            for (;;) {
                if (!outLeft_)
                    return false;
                const int symbol = decode(literals_);
                if (symbol == -2)
                    return damaged();
                if (symbol < 0)
                    return false;
                if (symbol < 256) {
                    put(static_cast<uint8_t>(symbol));
                    continue;
                }
                if (symbol == kEndOfBlock) {
                    mode_ = last_ ? Mode::Done : Mode::Header;
                    return true;
                }
                if (symbol > 285)
                    return damaged(); // 286 and 287 take part in the fixed code but mean nothing
                symbol_ = static_cast<unsigned>(symbol) - 257;
                mode_ = Mode::LengthBits;
                return true;
            }
        case Mode::LengthBits:
            if (!need(kLengthExtra[symbol_]))
                return false;
            copyLength_ = kLengthBase[symbol_] + take(kLengthExtra[symbol_]);
            mode_ = Mode::Distance;
            return true;
        case Mode::Distance: {
            const int symbol = decode(distances_);
            if (symbol == -2)
                return damaged();
            if (symbol < 0)
                return false;
            symbol_ = static_cast<unsigned>(symbol);
            mode_ = Mode::DistBits;
            return true;
        }
        case Mode::DistBits:
            if (!need(kDistanceExtra[symbol_]))
                return false;
            copyDistance_ = kDistanceBase[symbol_] + take(kDistanceExtra[symbol_]);
            if (copyDistance_ > total_)
                return damaged(); // before the start of the data
            mode_ = Mode::Copy;
            return true;
        case Mode::Copy:
            while (copyLength_ && outLeft_) {
                put(window_[(windowPos_ - copyDistance_) & kWindowMask]);
                --copyLength_;
            }
            if (copyLength_)
                return false;
            mode_ = Mode::Symbol;
            return true;
        case Mode::Done:
            result = Step::End;
            return false;
        }
        return damaged();
    };
    while (advance()) {
    }
    consumed = inLen - inLeft_;
    produced = outCap - outLeft_;
    return result;
}

} // namespace kitezip
