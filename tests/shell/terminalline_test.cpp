// The progress line on a terminal: display columns (held against the C library's
// wcswidth), cutting to a width without splitting a character, and names escaped so
// that nothing in them reaches the terminal as a control.
#include "terminalline.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The width the C library gives, or -1 when text is not UTF-8 or holds a control.
int LibcColumns(const std::string &text)
{
    std::vector<wchar_t> wide(text.size() + 1);
    const std::size_t n = std::mbstowcs(wide.data(), text.c_str(), wide.size());
    if (n == static_cast<std::size_t>(-1))
        return -1;
    return wcswidth(wide.data(), n);
}

const std::vector<std::string> &Samples()
{
    static const std::vector<std::string> samples = {
        "", "plain.zip", "caf\xc3\xa9.txt", "cafe\xcc\x81.txt" /* combining acute */,
        "\xe6\xa1\xa3\xe6\xa1\x88.zip" /* two CJK */, "\xef\xbc\xa1\xef\xbc\xa2" /* full-width A B */,
        "\xea\xb0\x80\xeb\x82\x98" /* Hangul */, "mixed \xe6\xa1\xa3 and e\xcc\x81 and \xce\xb1\xce\xb2",
        "\xe6\xa1\xa3\xe6\xa1\x88\xe6\xa1\xa3\xe6\xa1\x88\xe6\xa1\xa3\xe6\xa1\x88/dir/long-name-\xe6\xa1\xa3.bin",
    };
    return samples;
}

class TerminalLine : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
};

} // namespace

TEST_F(TerminalLine, ColumnsAgreeWithTheCLibrary)
{
    for (const std::string &text : Samples())
        EXPECT_EQ(DisplayColumns(text), LibcColumns(text)) << text;
}

TEST_F(TerminalLine, FitCutsTheMiddleWithinTheWidth)
{
    for (const std::string &text : Samples()) {
        const int whole = DisplayColumns(text);
        for (int width = 0; width <= whole + 2; ++width) {
            const std::string fitted = FitColumns(text, width);
            const int got = LibcColumns(fitted);
            ASSERT_GE(got, 0) << "a character was split: " << text << " at " << width;
            EXPECT_LE(got, width) << text << " at " << width;
            if (whole <= width) {
                EXPECT_EQ(fitted, text);
                continue;
            }
            // At most the one column a wide character could not fill is lost.
            EXPECT_GE(got, width - 1) << fitted;
            if (width > 3)
                EXPECT_NE(fitted.find("..."), std::string::npos) << fitted;
            if (width >= 7) {  // two columns or more on either side of the dots
                EXPECT_EQ(fitted.compare(0, 1, text, 0, 1), 0) << "the head stays: " << fitted;
                EXPECT_EQ(fitted.back(), text.back()) << "the tail stays: " << fitted;
            }
        }
    }
}

TEST_F(TerminalLine, LineEscapesNamesAsMessagesDo)
{
    struct Case {
        const char *archive, *entry, *line;
    };
    const Case cases[] = {
        {"a.zip", "docs/b.txt", "42% a.zip: docs/b.txt"},
        {"a.zip", "", "42% a.zip"},
        {"x\x1b[2J.zip", "b\rc", "42% x\\x1b[2J.zip: b\\rc"},
        {"t\x1b]0;owned\x07.zip", "q\"\n", "42% t\\x1b]0;owned\\x07.zip: q\\\"\\n"},
        {"cp437-\x82.zip", "c1-\xc2\x85", "42% cp437-\\x82.zip: c1-\\u0085"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ProgressLineText(42, c.archive, c.entry, 200), c.line) << c.line;
    EXPECT_EQ(ProgressLineText(-5, "a", "", 80), "0% a");
    EXPECT_EQ(ProgressLineText(250, "a", "", 80), "100% a");
}

TEST_F(TerminalLine, LineStaysWithinEveryWidth)
{
    const std::string archive = "/home/user/\xe6\xa1\xa3\xe6\xa1\x88/archives/backup-\x1b[31m.zip";
    const std::string entry = "logs/2026/\xe6\x97\xa5\xe5\xbf\x97-\r-very-long-entry-name.log";
    const std::string whole = ProgressLineText(7, archive, entry, 1000);
    for (int width = 0; width <= DisplayColumns(whole) + 3; ++width) {
        const std::string line = ProgressLineText(7, archive, entry, width);
        const int got = LibcColumns(line);
        ASSERT_GE(got, 0) << "a control or a split character at width " << width << ": " << line;
        EXPECT_LE(got, std::max(0, width - 1)) << line;
        if (width - 1 >= DisplayColumns(whole))
            EXPECT_EQ(line, whole);
        else if (width >= 20) {
            EXPECT_GE(got, width - 3) << "cut more than it needed: " << line;
            EXPECT_EQ(line.rfind("7% /h", 0), 0u) << line;
            EXPECT_NE(line.find("p: "), std::string::npos) << "the archive's end and the entry: " << line;
            EXPECT_EQ(line.substr(line.size() - 2), "og") << "the entry's end stays: " << line;
        }
    }
}
