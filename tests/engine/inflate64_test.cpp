// Deflate64's code tables: which sets of code lengths make a code a block may carry,
// judged by the builder, by the whole decoder and by zlib on the same block.
#include "inflate64.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace kitezip;

namespace {

// Lengths written as runs: {{count, length}, ...}.
using Runs = std::vector<std::pair<unsigned, uint8_t>>;

std::vector<uint8_t> expand(const Runs &runs)
{
    std::vector<uint8_t> lengths;
    for (const auto &[count, length] : runs)
        lengths.insert(lengths.end(), count, length);
    return lengths;
}

struct Case {
    const char *what;
    Runs literals;  // 257..286 literal/length code lengths (symbol 256 is the block's end)
    Runs distances; // 1..32 distance code lengths
    bool valid;
};

// Literal codes that hold the end of block (symbol 256), and distance codes beside
// them; at most 30 distances, as many as zlib takes. A code is complete when its
// symbols' 2^-length add up to one: 256 of 9 bits and 2 of 2 bits, say.
const Case kCases[] = {
    {"complete literals, complete distances", {{256, 9}, {1, 2}, {1, 2}}, {{28, 5}, {2, 4}}, true},
    {"complete literals, two one-bit distances", {{256, 9}, {1, 2}, {1, 2}}, {{2, 1}}, true},
    {"complete literals, no distances (a block of literals)", {{256, 9}, {1, 2}, {1, 2}}, {{1, 0}}, true},
    {"complete literals, one distance of one bit", {{256, 9}, {1, 2}, {1, 2}}, {{1, 1}}, true},
    {"complete literals, one distance of one bit among unused ones", {{256, 9}, {1, 2}, {1, 2}},
     {{5, 0}, {1, 1}, {4, 0}}, true},
    {"only the block's end, with one bit", {{256, 0}, {1, 1}}, {{1, 0}}, true},
    {"complete literals, one distance of two bits", {{256, 9}, {1, 2}, {1, 2}}, {{1, 2}}, false},
    {"complete literals, incomplete distances", {{256, 9}, {1, 2}, {1, 2}}, {{1, 1}, {1, 2}}, false},
    {"complete literals, over-subscribed distances", {{256, 9}, {1, 2}, {1, 2}}, {{3, 1}}, false},
    {"complete literals, over-subscribed distances of many lengths", {{256, 9}, {1, 2}, {1, 2}},
     {{1, 1}, {1, 2}, {3, 3}}, false},
    {"incomplete literals", {{256, 9}, {1, 2}}, {{2, 1}}, false},
    {"over-subscribed literals", {{256, 9}, {1, 2}, {1, 2}, {1, 2}}, {{2, 1}}, false},
    {"only the block's end, with two bits", {{256, 0}, {1, 2}}, {{1, 0}}, false},
    {"complete literals whose longest codes are fifteen bits", {{256, 9}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6},
     {1, 7}, {1, 8}, {1, 9}, {1, 10}, {1, 11}, {1, 12}, {1, 13}, {1, 14}, {2, 15}}, {{2, 1}}, true},
    {"incomplete literals whose longest codes are fifteen bits", {{256, 9}, {1, 2}, {1, 3}, {1, 4}, {1, 5},
     {1, 6}, {1, 7}, {1, 8}, {1, 10}, {1, 11}, {1, 12}, {1, 13}, {1, 14}, {2, 15}}, {{2, 1}}, false},
};

// Bits as a deflate stream holds them: least significant first.
class BitWriter {
public:
    void put(uint32_t value, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            bit((value >> i) & 1);
    }
    // A Huffman code goes out first bit first.
    void code(uint32_t value, unsigned len)
    {
        for (unsigned i = len; i-- > 0;)
            bit((value >> i) & 1);
    }
    std::vector<uint8_t> bytes;

private:
    void bit(unsigned b)
    {
        if (count_ % 8 == 0)
            bytes.push_back(0);
        bytes.back() |= static_cast<uint8_t>(b << (count_ % 8));
        ++count_;
    }
    size_t count_ = 0;
};

// The canonical code of symbol in lengths, as RFC 1951 assigns it.
uint32_t canonical(const std::vector<uint8_t> &lengths, unsigned symbol)
{
    unsigned perLength[16] = {};
    for (uint8_t l : lengths)
        ++perLength[l];
    perLength[0] = 0;
    uint32_t code = 0, next[16] = {};
    for (unsigned len = 1; len < 16; ++len) {
        code = (code + perLength[len - 1]) << 1;
        next[len] = code;
    }
    for (unsigned s = 0; s < symbol; ++s)
        if (lengths[s] == lengths[symbol])
            ++next[lengths[s]];
    return next[lengths[symbol]];
}

// One last dynamic block with these lengths, holding nothing but its end. The code
// length code gives each of the lengths 0..15 four bits, so every length is sent as it is.
std::vector<uint8_t> block(const std::vector<uint8_t> &literals, const std::vector<uint8_t> &distances)
{
    BitWriter w;
    w.put(1, 1); // last block
    w.put(2, 2); // dynamic
    w.put(static_cast<uint32_t>(literals.size() - 257), 5);
    w.put(static_cast<uint32_t>(distances.size() - 1), 5);
    w.put(19 - 4, 4);
    const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (unsigned s : order)
        w.put(s < 16 ? 4 : 0, 3);
    for (uint8_t l : literals)
        w.code(l, 4);
    for (uint8_t l : distances)
        w.code(l, 4);
    if (literals[256] != 0)
        w.code(canonical(literals, 256), literals[256]);
    w.put(0, 16); // what follows a broken header: bits enough that the verdict is not "more input"
    return w.bytes;
}

bool zlibTakes(const std::vector<uint8_t> &stream)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::vector<uint8_t> in = stream;
    uint8_t out[64];
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out;
    z.avail_out = sizeof out;
    const int ret = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return ret == Z_STREAM_END;
}

Decoder::Step inflate64Verdict(const std::vector<uint8_t> &stream)
{
    Inflate64 decoder;
    uint8_t out[64];
    size_t used = 0, made = 0;
    return decoder.step(stream.data(), stream.size(), used, out, sizeof out, made);
}

TEST(Inflate64Tables, EachLengthSetIsJudgedAsZlibJudgesIt)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> literals = expand(c.literals);
        const std::vector<uint8_t> distances = expand(c.distances);
        ASSERT_GE(literals.size(), 257u);
        ASSERT_LE(literals.size(), 286u);
        ASSERT_GE(distances.size(), 1u);
        ASSERT_LE(distances.size(), 32u);
        Inflate64::Table literalTable, distanceTable;
        const bool built = literalTable.build(literals.data(), static_cast<unsigned>(literals.size())) &&
                           distanceTable.build(distances.data(), static_cast<unsigned>(distances.size()), true);
        EXPECT_EQ(built, c.valid);
        // The same block, whole: zlib's inflate is the reference (the block uses
        // neither of Deflate64's extra codes, so both formats read it alike).
        const std::vector<uint8_t> stream = block(literals, distances);
        EXPECT_EQ(zlibTakes(stream), c.valid);
        EXPECT_EQ(inflate64Verdict(stream), c.valid ? Decoder::Step::End : Decoder::Step::Damaged);
    }
}

TEST(Inflate64Tables, AnEmptyCodeOnlyWhereItMayBe)
{
    const std::vector<uint8_t> none(30, 0);
    Inflate64::Table table;
    EXPECT_TRUE(table.build(none.data(), 30, true));
    EXPECT_FALSE(table.build(none.data(), 30, false));
    // A single one-bit code is kept; its other bit decodes to nothing.
    std::vector<uint8_t> one(30, 0);
    one[7] = 1;
    ASSERT_TRUE(table.build(one.data(), 30));
    EXPECT_EQ(table.bits, 1u);
    EXPECT_EQ(table.entries[0], (7 << 4) | 1);
    EXPECT_EQ(table.entries[1], 0);
}

} // namespace
