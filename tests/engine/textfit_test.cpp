// Fitting text into the engine's fixed message buffers.
#include "textfit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kitezip;

// Checks three things at each buffer size: no byte lands past the end, the result is terminated
// inside the buffer, and the cut falls between characters. The input is 3000 three-byte
// characters, 9000 bytes, so even the 4096-byte buffer forces a cut.
TEST(EngineTextFit, NeverOverrunsAndNeverSplitsACharacter)
{
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    std::string long_text;
    for (int i = 0; i < 3000; ++i)
        long_text += euro;
    // Sizes 1 and 2 cannot hold the dots at all. Size 4 holds just the dots and the terminator, 5
    // and 6 leave one or two bytes that no whole character fits, and 7 is the first with room for
    // one character before the dots.
    for (size_t size : {1u, 2u, 4u, 5u, 6u, 7u, 64u, 256u, 4096u}) {
        std::vector<char> buffer(size + 8, 'Z');
        fitText(long_text, buffer.data(), size);
        EXPECT_EQ(buffer[size], 'Z') << size; // nothing written past the buffer
        const std::string got(buffer.data());
        EXPECT_LT(got.size(), size);
        std::string body = got;
        if (body.size() >= 3 && body.compare(body.size() - 3, 3, "...") == 0)
            body.resize(body.size() - 3);
        EXPECT_EQ(body.size() % 3, 0u) << size; // whole characters only
    }
    // Six bytes hold "hello" and its terminator exactly, so nothing is cut. One character more
    // leaves two letters, three dots and the terminator: 2 + 3 + 1 = 6.
    char exact[6];
    fitText("hello", exact, sizeof exact);
    EXPECT_STREQ(exact, "hello");
    fitText("hello!", exact, sizeof exact);
    EXPECT_STREQ(exact, "he...");
}

TEST(EngineTextFit, ShortenMiddleKeepsBothEnds)
{
    // The path is 16 + 1000 + 12 = 1028 bytes, so the cut to 100 must come out of the run of x in
    // the middle.
    const std::string path = "/very/long/path/" + std::string(1000, 'x') + "/archive.zip";
    const std::string s = shortenMiddle(path, 100);
    EXPECT_LE(s.size(), 100u);
    EXPECT_EQ(s.substr(0, 6), "/very/");
    EXPECT_EQ(s.substr(s.size() - 11), "archive.zip");
    EXPECT_NE(s.find("..."), std::string::npos);
}

// The invalid rows each break a different rule. The bits of C0 AF and E0 80 AF both add up to
// 0x2F, ED A0 80 to U+D800 and F4 90 80 80 to U+110000, so a decoder that only joins bits would
// accept them.
TEST(EngineTextFit, Utf8Validity)
{
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain.txt", true},
        {"caf\xC3\xA9", true},
        {"\xF0\x9F\x98\x80", true},     // U+1F600
        {"caf\x82.txt", false},         // code page 437 "é"
        {"\xC0\xAF", false},            // overlong "/"
        {"\xE0\x80\xAF", false},        // overlong "/"
        {"\xED\xA0\x80", false},        // a surrogate
        {"\xF4\x90\x80\x80", false},    // past U+10FFFF
        {"\xE2\x82", false},            // cut short
        {"\xC3\xA9\xA9", false},        // a stray continuation byte
    };
    for (const auto &c : cases)
        EXPECT_EQ(validUtf8(c.text), c.valid) << c.text;
}

TEST(EngineTextFit, EscapedNameIsOneLineAndOneName)
{
    // The row with an embedded NUL gives its length of 9, because a plain literal would end the
    // string after "nul". A quote gains a backslash, while a backslash in the name passes
    // unchanged.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"x\ny.txt", "x\\ny.txt"},
        {"tab\there\r", "tab\\there\\r"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
        {"del\x7f", "del\\x7f"},
        {"caf\x82.txt", "caf\\x82.txt"},            // not UTF-8: the byte
        {"c1\xC2\x85.txt", "c1\\u0085.txt"},        // NEL, a C1 control: the code point
        {"caf\xC3\xA9 \xC2\xA0\xE2\x82\xAC", "caf\xC3\xA9 \xC2\xA0\xE2\x82\xAC"}, // printable, NBSP included
        {"back\\slash", "back\\slash"},
    };
    // The limit of 512 is above every expected length, so only the escaping is tested here.
    for (const auto &c : cases)
        EXPECT_EQ(escapedName(c.name, 512), c.shown) << c.shown;
}

TEST(EngineTextFit, EscapedNameShortensBetweenWholeEscapes)
{
    // Every unit is an escape or a 3-byte character: a cut may never split one.
    std::string name;
    // Each 0x82 follows a complete character, so it is a stray byte and is shown as a
    // four-character escape. The escaped name is 200 * 3 + 200 * 4 = 1400 bytes, past every limit
    // below.
    for (int i = 0; i < 400; ++i)
        name += i % 2 ? "\x82" : "\xE2\x82\xAC";
    for (size_t max : {0u, 3u, 10u, 11u, 12u, 13u, 100u, 201u}) {
        const std::string s = escapedName(name, max);
        EXPECT_LE(s.size(), max) << max;
        // Ten is the least that holds the first unit, the dots and the last unit: 3 + 3 + 4. Below
        // that only the length is checked.
        if (max < 10)
            continue;
        const size_t dots = s.find("...");
        ASSERT_NE(dots, std::string::npos) << max;
        for (const std::string &part : {s.substr(0, dots), s.substr(dots + 3)}) {
            std::string rest = part;
            // Whole units are taken off the front of each part. A cut inside a unit leaves a
            // remainder that matches neither form.
            while (!rest.empty()) {
                if (rest.compare(0, 4, "\\x82") == 0)
                    rest.erase(0, 4);
                else if (rest.compare(0, 3, "\xE2\x82\xAC") == 0)
                    rest.erase(0, 3);
                else
                    FAIL() << "a split unit in " << s;
            }
        }
        EXPECT_EQ(s.substr(0, 3), "\xE2\x82\xAC") << max;
    }
}
