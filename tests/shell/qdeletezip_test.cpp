// The delete tool's job reading: the ".zip" rule, the blocks, the item list text and
// its message answers.
#include "qdeletezip.h"
#include "qdelzip.h"
#include "qutils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

// Checks how the delete tool reads its job file and answers the engine's messages. The path cases
// hold the base name and the ".zip" decision for the same path side by side. The block cases write
// their bytes to a temporary file, open it as a TDirectiveFile and read an archive path and then
// its items until the end, which gives one Job per block. That order matters, because the first
// line of a block is the archive and the lines up to a "$" are its items.
struct BaseNameCase {
    const char *path;
    const char *baseName;
    bool zipAppended;
};

class BaseName : public testing::TestWithParam<BaseNameCase> {};

TEST_P(BaseName, DecidesAboutZip)
{
    const BaseNameCase &c = GetParam();
    EXPECT_EQ(ExtractBaseName(c.path), c.baseName);
    EXPECT_EQ(GetsZipAppended(c.path), c.zipAppended);
}

// Slash, backslash and colon all end the directory part, so the dot in "/home/u.v/archive" is no
// extension and ".zip" is appended. A lone dot at the end does count as one: "name." loses it and
// gets nothing appended.
INSTANTIATE_TEST_SUITE_P(Cases, BaseName,
                         testing::Values(BaseNameCase{"archive", "archive", true},
                                         BaseNameCase{"archive.zip", "archive", false},
                                         BaseNameCase{"ARCHIVE.ZIP", "ARCHIVE", false},
                                         BaseNameCase{"a.b.c", "a.b", false},
                                         BaseNameCase{"x.tar.x.tar", "x.x.tar", false},  // the first ".tar" goes
                                         BaseNameCase{"name.", "name", false},
                                         BaseNameCase{"/home/u.v/archive", "archive", true},
                                         BaseNameCase{"C:\\dir.d\\archive", "archive", true},
                                         BaseNameCase{"c:archive", "archive", true},
                                         BaseNameCase{"dir/", "", true},
                                         BaseNameCase{"", "", true},
                                         BaseNameCase{"$", "$", true},
                                         BaseNameCase{"trailing ", "trailing ", true}),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

// Owns a temporary file for as long as the object lives. The bytes are written and the descriptor
// closed before file opens the path, so the reader finds the whole content.
struct Directive {
    std::string path;
    TDirectiveFile file;
    explicit Directive(const std::string &bytes)
    {
        char name[] = "/tmp/qzip-blocks-XXXXXX";
        const int fd = mkstemp(name);
        // mkstemp puts the real name in place of the X characters, so path can only be taken after
        // the call.
        path = name;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        file.Open(path);
    }
    ~Directive() { unlink(path.c_str()); }
};

struct Job {
    std::string archive;
    std::string itemList;
    bool operator==(const Job &) const = default;
};

// gtest prints a Job through this when a comparison fails; it finds the operator because it stands
// in Job's own namespace.
std::ostream &operator<<(std::ostream &out, const Job &job)
{
    return out << "{" << job.archive << " | " << job.itemList << "}";
}

// The worker's reading, without the window: block after block.
std::vector<Job> Jobs(const std::string &bytes)
{
    Directive directive(bytes);
    std::vector<Job> jobs;
    // The end is asked for before each block, so empty input gives no job at all.
    while (!directive.file.Eof()) {
        std::vector<std::string> items;
        Job job;
        job.archive = ReadArchivePath(directive.file);
        ReadItems(directive.file, items);
        job.itemList = ItemListText(items);
        jobs.push_back(job);
    }
    return jobs;
}

struct BlockCase {
    const char *name;
    std::string bytes;
    std::vector<Job> jobs;
};

class Blocks : public testing::TestWithParam<BlockCase> {};

TEST_P(Blocks, ReadAsTheWorkerDoes)
{
    EXPECT_EQ(Jobs(GetParam().bytes), GetParam().jobs);
}

// Only "\r\n" ends a line, and one at the very end opens no further line. A "$" closes the items,
// but where an archive is due it is a name, hence "$.zip". An empty line there is a block too and
// gives ".zip".
INSTANTIATE_TEST_SUITE_P(
    Cases, Blocks,
    testing::Values(
        BlockCase{"Empty", "", {}},
        BlockCase{"NoDollarIsOneJob", "a.zip\r\nx\r\ny", {{"a.zip", "\"x\" \"y\""}}},
        BlockCase{"LineFeedsAloneAreOneLine", "a\nb\nc\n", {{"a\nb\nc\n.zip", ""}}},
        BlockCase{"ThreeBlocks",
                  "one\r\na.txt\r\nsub\\b.txt\r\n$\r\ntwo.zip\r\nc\r\n$\r\nthree.zip\r\nd\r\ne",
                  {{"one.zip", "\"a.txt\" \"sub\\b.txt\""}, {"two.zip", "\"c\""}, {"three.zip", "\"d\" \"e\""}}},
        BlockCase{"ArchiveOnly", "a.zip\r\n$\r\nb.zip", {{"a.zip", ""}, {"b.zip", ""}}},
        BlockCase{"EmptyArchiveLineAndEmptyItem", "\r\n\r\n", {{".zip", "\"\""}}},
        BlockCase{"DollarAsArchive", "a.zip\r\nx\r\n$\r\n$\r\n", {{"a.zip", "\"x\""}, {"$.zip", ""}}},
        BlockCase{"EmptyLineAfterLastDollar", "a.zip\r\nx\r\n$\r\n\r\n", {{"a.zip", "\"x\""}, {".zip", ""}}},
        BlockCase{"TrailingSpacesStay", "arch \r\nitem  \r\n", {{"arch .zip", "\"item  \""}}},
        BlockCase{"QuotesNotEscaped", "a.zip\r\nsay \"hi\"\r\n", {{"a.zip", "\"say \"hi\"\""}}},
        BlockCase{"DuplicatesKept", "a.zip\r\nx\r\nx\r\n", {{"a.zip", "\"x\" \"x\""}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ItemList, ExampleFromTheLauncher)
{
    const std::string text = ItemListText({"a.txt", "sub\\b.txt"});
    EXPECT_EQ(text, "\"a.txt\" \"sub\\b.txt\"");
    // 7 characters for the quoted "a.txt", 1 for the blank and 11 for the quoted second name.
    EXPECT_EQ(text.size(), 19u);
    EXPECT_EQ(ItemListText({}), "");
    // One empty item still gives a pair of quotes, which keeps it distinct from an empty list.
    EXPECT_EQ(ItemListText({""}), "\"\"");
}

TEST(DeleteMessages, QuestionUntouchedOthersRetitled)
{
    char text[KZ_MSG_TEXT_SIZE] = "Kitezip asks";
    char title[KZ_MSG_TITLE_SIZE] = "Kitezip";
    int32_t answer = 7;
    AnswerDeleteMessage(KZ_MSGID_QUESTION, text, title, answer);
    EXPECT_EQ(answer, 0);
    EXPECT_STREQ(text, "Kitezip asks");
    EXPECT_STREQ(title, "Kitezip");

    // Set again so that the 0 below cannot be left over from the question. Text and title are
    // reused because the question left them as they were.
    answer = 7;
    AnswerDeleteMessage(KZ_MSGID_WARNING, text, title, answer);
    EXPECT_EQ(answer, 0);
    EXPECT_STREQ(text, "asks");
    EXPECT_STREQ(title, "Quillane Zip Delete");
}

} // namespace
