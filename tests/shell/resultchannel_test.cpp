// The result channel on the tool's side: which descriptors it takes, what it writes, and
// which engine results count as a failed archive for each tool.
#include "resultchannel.h"

#include "kitezip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string ReadAvailable(int fd)
{
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

TEST(ResultChannel, LineEscapesWhatWouldBreakALine)
{
    const struct {
        int code;
        const char *archive;
        const char *line;
    } cases[] = {
        {7, "/a/b.zip", "7 /a/b.zip\n"},
        {4, "new\nline.zip", "4 new\\nline.zip\n"},
        {8, "back\\slash\\n.zip", "8 back\\\\slash\\\\n.zip\n"},
        {6, "", "6 \n"},
        {10, "with blank.zip", "10 with blank.zip\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ResultLine(c.code, c.archive), c.line) << c.archive;
}

TEST(ResultChannel, WhatCountsAsAFailedArchive)
{
    // {code, a failed test, a failed delete}
    const int table[][3] = {
        {KZ_OK, 0, 0},          {KZ_E_CANCELLED, 0, 0}, {KZ_E_UNCHECKED, 0, 1}, {KZ_E_NO_ARCHIVE, 1, 1},
        {KZ_E_OPEN, 1, 1},      {KZ_E_NOT_ZIP, 1, 1},   {KZ_E_DAMAGED, 1, 1},   {KZ_E_BAD_ENTRIES, 1, 1},
        {KZ_E_NO_MATCH, 1, 1},  {KZ_E_WRITE, 1, 1},     {KZ_E_VERIFY, 1, 1},    {KZ_E_MEMORY, 1, 1},
        {KZ_E_INTERNAL, 1, 1},  {KZ_E_BAD_ACTION, 1, 1},
    };
    for (const auto &row : table) {
        EXPECT_EQ(TestFailed(row[0]), row[1] != 0) << row[0];
        EXPECT_EQ(DeleteFailed(row[0]), row[2] != 0) << row[0];
    }
}

TEST(ResultChannel, OutcomeOfEachArchive)
{
    // {code, the test's word (null: no outcome line)}
    const std::pair<int, const char *> table[] = {
        {KZ_OK, "sound"},          {KZ_E_CANCELLED, nullptr},    {KZ_E_UNCHECKED, "partial"},
        {KZ_E_DAMAGED, "damaged"}, {KZ_E_BAD_ENTRIES, "damaged"}, {KZ_E_NO_ARCHIVE, "unreadable"},
        {KZ_E_OPEN, "unreadable"}, {KZ_E_NOT_ZIP, "unreadable"},  {KZ_E_MEMORY, "unreadable"},
        {KZ_E_INTERNAL, "unreadable"},
    };
    for (const auto &[code, word] : table) {
        const char *outcome = TestOutcome(code);
        EXPECT_EQ(outcome == nullptr, word == nullptr) << code;
        if (outcome && word)
            EXPECT_STREQ(outcome, word) << code;
        // A failure line starts with a digit, an outcome line never does.
        EXPECT_NE(ResultLine(code, "a.zip").rfind(OutcomeMark, 0), 0u) << code;
    }
    EXPECT_EQ(OutcomeLine("sound", 0), "= sound 0\n");
    EXPECT_EQ(OutcomeLine("deleted", 1234567890123), "= deleted 1234567890123\n");
}

// One process can take the channel once, so the refusals come first, then the pipe.
TEST(ResultChannel, TakesOnlyThePipesWriteEnd)
{
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string refused[] = {std::to_string(fileno(file)), std::to_string(pipeEnds[0]), "2", "-5",
                                   std::to_string(pipeEnds[1]) + " ", "99999999999", ""};
    for (const std::string &value : refused) {
        setenv(ResultChannelVariable, value.c_str(), 1);
        OpenResultChannel();
        EXPECT_FALSE(ResultChannelOpen()) << value;
        EXPECT_EQ(std::getenv(ResultChannelVariable), nullptr) << "the variable outlived the start-up";
    }
    ReportFailedArchive(7, "nowhere.zip");  // no channel: nothing is written anywhere
    EXPECT_EQ(std::ftell(file), 0);
    EXPECT_EQ(lseek(fileno(file), 0, SEEK_END), 0);
    std::fclose(file);

    ASSERT_EQ(fcntl(pipeEnds[1], F_GETFD) & FD_CLOEXEC, 0);
    setenv(ResultChannelVariable, std::to_string(pipeEnds[1]).c_str(), 1);
    OpenResultChannel();
    ASSERT_TRUE(ResultChannelOpen());
    EXPECT_EQ(std::getenv(ResultChannelVariable), nullptr);
    EXPECT_NE(fcntl(pipeEnds[1], F_GETFD) & FD_CLOEXEC, 0) << "a program the tool starts would inherit it";
    ReportFailedArchive(8, "/x/damaged.zip");
    ReportOutcome(TestOutcome(8), 0);
    ReportFailedArchive(4, "/x/missing.zip");
    ReportOutcome(TestOutcome(KZ_E_CANCELLED), 0);  // a cancelled archive has no outcome
    ReportOutcome("deleted", 12);
    EXPECT_EQ(ReadAvailable(pipeEnds[0]), "8 /x/damaged.zip\n= damaged 0\n4 /x/missing.zip\n= deleted 12\n");
    close(pipeEnds[0]);
    ReportFailedArchive(4, "/x/after.zip");  // the reader is gone: EPIPE, not SIGPIPE
}
