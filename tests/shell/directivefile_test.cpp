// The directive file's line rules, checked on real files.
#include "directivefile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

struct TempFile {
    std::string path;
    explicit TempFile(const std::string &bytes)
    {
        char name[] = "/tmp/qzip-directive-XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
    ~TempFile() { unlink(path.c_str()); }
};

// Eof is asked before each line, so an empty file gives no lines and a final line end adds no
// empty one.
std::vector<std::string> ReadAll(const std::string &bytes)
{
    TempFile file(bytes);
    TDirectiveFile directive;
    directive.Open(file.path);
    std::vector<std::string> lines;
    while (!directive.Eof())
        lines.push_back(directive.ReadLine());
    directive.Close();
    return lines;
}

using Lines = std::vector<std::string>;

struct LineCase {
    const char *name;
    std::string bytes;
    Lines lines;
};

class LineRules : public testing::TestWithParam<LineCase> {};

TEST_P(LineRules, SplitsAsTheLauncherWrites)
{
    EXPECT_EQ(ReadAll(GetParam().bytes), GetParam().lines);
}

const std::string longLine(200000, 'x');

// CR ends a line and takes an LF right after it; any other LF is data. Byte 0x1A ends the input
// wherever it stands, and adds no empty line at a line start. Its literals are split because the
// letter that follows would be read as another hex digit. BytesKept passes its length, 10, to get
// past the zero byte. In the last case CR is byte 65535 and LF byte 65536, counted from 0, so a
// 65536-byte read parts them.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineRules,
    testing::Values(
        LineCase{"Empty", "", {}},
        LineCase{"CrOnly", "a\rb\r", {"a", "b"}},
        LineCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
        LineCase{"LoneLfIsOrdinary", "a\nb\nc", {"a\nb\nc"}},
        LineCase{"LfBeforeCrStaysInLine", "a\n\r\nb", {"a\n", "b"}},
        LineCase{"CrCrIsEmptyLine", "a\r\rb", {"a", "", "b"}},
        LineCase{"NoFinalLineEnd", "a\r\nlast", {"a", "last"}},
        LineCase{"CtrlZMidLine", std::string("ab\x1A" "cd\r\nef"), {"ab"}},
        LineCase{"CtrlZAtLineStart", std::string("a\r\n\x1A" "b"), {"a"}},
        LineCase{"OnlyLineEnd", "\r\n", {""}},
        LineCase{"EmptyLines", "\r\n\r\n", {"", ""}},
        LineCase{"BytesKept", std::string("\xEF\xBB\xBF  x \t\0y", 10), {std::string("\xEF\xBB\xBF  x \t\0y", 10)}},
        LineCase{"VeryLongLine", longLine + "\r\n" + longLine, {longLine, longLine}},
        LineCase{"CrLfAcrossBufferEdge", std::string(65535, 'y') + "\r\nz", {std::string(65535, 'y'), "z"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DirectiveFile, OpenFailuresNameTheirReason)
{
    TDirectiveFile directive;
    try {
        directive.Open("/nonexistent/dir/file");
        FAIL() << "open succeeded";
    } catch (const EInOutError &error) {
        EXPECT_STREQ(error.what(), "File not found");
    }
    // These go straight to the errno mapping. A code without a text of its own falls back to its
    // number, EIO being 5.
    EXPECT_EQ(InOutErrorText(ENOTDIR), "Invalid filename");
    EXPECT_EQ(InOutErrorText(ENAMETOOLONG), "Invalid filename");
    EXPECT_EQ(InOutErrorText(EMFILE), "Too many open files");
    EXPECT_EQ(InOutErrorText(EACCES), "File access denied");
    EXPECT_EQ(InOutErrorText(EIO), "I/O error 5");
}

TEST(DirectiveFile, AWriterHoldingTheLockDeniesAccess)
{
    TempFile file("a\r\n");
    // A flock lock belongs to the open file description, so a second open in the same process
    // conflicts as another process would. Open must refuse at once; waiting for the lock would
    // hang the test.
    const int writer = open(file.path.c_str(), O_RDWR);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);
    TDirectiveFile directive;
    try {
        directive.Open(file.path);
        FAIL() << "open succeeded while locked";
    } catch (const EInOutError &error) {
        EXPECT_STREQ(error.what(), "File access denied");
    }
    // Closing the only descriptor drops the lock, and the same object can then open after its
    // failed try.
    close(writer);
    EXPECT_NO_THROW(directive.Open(file.path));
}

TEST(DirectiveFile, UnopenedFileFailsEveryOperation)
{
    TDirectiveFile directive;
    // Eof throws too rather than reporting true, so a file never opened is not taken for an empty
    // one.
    EXPECT_THROW(directive.Eof(), EInOutError);
    EXPECT_THROW(directive.ReadLine(), EInOutError);
    EXPECT_THROW(directive.Close(), EInOutError);
}

TEST(DirectiveFile, ExistenceIgnoresDirectories)
{
    TempFile file("");
    EXPECT_TRUE(DirectiveExists(file.path));
    EXPECT_FALSE(DirectiveExists("/tmp"));
    EXPECT_FALSE(DirectiveExists(""));
    EXPECT_FALSE(DirectiveExists(file.path + ".missing"));
}

} // namespace
