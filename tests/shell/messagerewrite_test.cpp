// Cutting the engine's name out of message texts, within the engine's buffers.
#include "kitezip.h"
#include "messagerewrite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks how the engine's name is cut out of message texts held in fixed-size char buffers. The
// table cases copy a text into a zero-filled buffer of the message size, let CutEngineName edit it
// in place and compare the C string that is left. The other tests give the cut a buffer without a
// terminator, rewrite a text and its title together, and store a text longer than its target.
struct CutCase {
    const char *text;
    const char *expected;
};

class CutName : public testing::TestWithParam<CutCase> {};

TEST_P(CutName, CutsFirstNameAndTheCharacterBehindIt)
{
    std::vector<char> buffer(KZ_MSG_TEXT_SIZE, '\0');
    std::strcpy(buffer.data(), GetParam().text);
    CutEngineName(buffer.data(), buffer.size());
    EXPECT_STREQ(buffer.data(), GetParam().expected);
}

// Letter case is ignored, and one character behind the name goes with it. Only the first name
// goes: "Kitezip Kitezip twice" keeps its second one.
INSTANTIATE_TEST_SUITE_P(Cases, CutName,
                         testing::Values(CutCase{"Kitezip error: no such archive.", "error: no such archive."},
                                         CutCase{"KiTeZiP warning", "warning"},
                                         CutCase{"Reported by Kitezip today", "Reported by today"},
                                         CutCase{"Ends with Kitezip", "Ends with "},
                                         CutCase{"Kitezip Kitezip twice", "Kitezip twice"},
                                         CutCase{"kitezip", ""},
                                         CutCase{"kitezi", "kitezi"},
                                         CutCase{"no name here", "no name here"},
                                         CutCase{"", ""},
                                         CutCase{"\xC3\xA9Kitezip x", "\xC3\xA9x"}),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST(CutName, StaysWithinAnUnterminatedBuffer)
{
    // A buffer full to its last byte: the cut may never read or write beyond it.
    std::vector<char> buffer(16, 'a');
    // Fills bytes 8 to 15, so no terminator is left. The comparison needs the cut to put one at
    // index 8.
    std::memcpy(buffer.data() + 8, "KITEZIP!", 8);
    CutEngineName(buffer.data(), buffer.size());
    EXPECT_STREQ(buffer.data(), "aaaaaaaa");
}

TEST(RewriteMessage, CaptionReplacesTitleEvenWithoutName)
{
    std::vector<char> text(KZ_MSG_TEXT_SIZE, '\0'), title(KZ_MSG_TITLE_SIZE, '\0');
    std::strcpy(text.data(), "plain text");
    std::strcpy(title.data(), "Kitezip");
    RewriteEngineMessage(text.data(), title.data(), "Quillane Zip Delete");
    EXPECT_STREQ(title.data(), "Quillane Zip Delete");
    EXPECT_STREQ(text.data(), "plain text");
}

TEST(PutText, CutsToTheBuffer)
{
    // No zero in it beforehand: "Quil" compares equal only if PutText writes the terminator into
    // the fifth byte.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    PutText(small, sizeof small, "Quillane");
    EXPECT_STREQ(small, "Quil");
}

} // namespace
