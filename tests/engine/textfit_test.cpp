// Fitting text into the engine's fixed message buffers.
#include "textfit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kitezip;

TEST(EngineTextFit, NeverOverrunsAndNeverSplitsACharacter)
{
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    std::string long_text;
    for (int i = 0; i < 3000; ++i)
        long_text += euro;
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
    char exact[6];
    fitText("hello", exact, sizeof exact);
    EXPECT_STREQ(exact, "hello");
    fitText("hello!", exact, sizeof exact);
    EXPECT_STREQ(exact, "he...");
}

TEST(EngineTextFit, ShortenMiddleKeepsBothEnds)
{
    const std::string path = "/very/long/path/" + std::string(1000, 'x') + "/archive.zip";
    const std::string s = shortenMiddle(path, 100);
    EXPECT_LE(s.size(), 100u);
    EXPECT_EQ(s.substr(0, 6), "/very/");
    EXPECT_EQ(s.substr(s.size() - 11), "archive.zip");
    EXPECT_NE(s.find("..."), std::string::npos);
}
