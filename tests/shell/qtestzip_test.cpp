// The test tool's callbacks: the nine-character cut, the host-name answer, and the
// component's read-back staying within its buffer.
#include "qtestzip.h"
#include "tlpstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks the texts the test tool takes from the engine and the bounded read-back of TLPStr. Item
// texts lose their first nine characters, and null or anything shorter gives an empty text.
// Message cases pass text, title and answer to AnswerTestMessage, which changes them in place.
TEST(MinorItem, DropsTheNineCharacterPrefix)
{
    EXPECT_EQ(ItemWithoutPrefix(nullptr), "");
    EXPECT_EQ(ItemWithoutPrefix("Testing"), "");     // 7
    EXPECT_EQ(ItemWithoutPrefix("Testing: "), "");   // 9
    EXPECT_EQ(ItemWithoutPrefix("Testing:  "), " "); // 10
    EXPECT_EQ(ItemWithoutPrefix("12345678"), "");    // 8
    EXPECT_EQ(ItemWithoutPrefix("Testing: dir/a.txt"), "dir/a.txt");
}

struct MessageCase {
    uint16_t id;
    int32_t p1;
    const char *text;
    const char *title;
    const char *expectedText;
    const char *expectedTitle;
    int32_t answer;
};

class TestMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(TestMessages, AnswerAsTheToolDoes)
{
    const MessageCase &c = GetParam();
    std::vector<char> text(KZ_MSG_TEXT_SIZE), title(KZ_MSG_TITLE_SIZE);
    std::strcpy(text.data(), c.text);
    std::strcpy(title.data(), c.title);
    // No row expects -5, so an answer that is never set shows up.
    int32_t answer = -5;
    AnswerTestMessage(c.id, c.p1, text.data(), title.data(), answer);
    EXPECT_STREQ(text.data(), c.expectedText);
    EXPECT_STREQ(title.data(), c.expectedTitle);
    EXPECT_EQ(answer, c.answer);
}

// Id and p1 decide together: 13 with 142 puts the host name into the text, keeps the title and
// answers 1. The same id with 7 changes nothing, and 142 under id 1 is handled as an ordinary
// message.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestMessages,
    testing::Values(MessageCase{13, 142, "who?", "Kitezip", "Quillane Zip Test", "Kitezip", 1},
                    MessageCase{13, 7, "Kitezip other", "Kitezip", "Kitezip other", "Kitezip", 0},
                    MessageCase{1, 142, "Kitezip error: bad", "Kitezip", "error: bad", "Quillane Zip Test", 0},
                    MessageCase{2, 0, "no name", "t", "no name", "Quillane Zip Test", 0}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST(ReadBack, StaysWithinTheBuffer)
{
    TLPStr path;
    // GetText is told of 1024 bytes only; the 16 behind them keep their '#' unless it writes too
    // far.
    std::vector<char> buffer(1024 + 16, '#');
    EXPECT_STREQ(path.GetText(buffer.data(), 1024), "");  // unset reads empty
    const std::string longPath(5000, 'p');
    path.SetText(longPath);
    path.GetText(buffer.data(), 1024);
    // 1023 characters and the terminator fill the 1024 bytes.
    EXPECT_EQ(std::strlen(buffer.data()), 1023u);
    for (std::size_t i = 1024; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], '#') << "wrote beyond the buffer at " << i;
    EXPECT_EQ(path.GetText(), longPath);
}

} // namespace
