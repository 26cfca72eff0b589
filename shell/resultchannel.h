// The result channel: how a tool tells the launcher which archives failed, without
// changing what the tool shows or the exit codes it ends with.
//
// The launcher opens a pipe and names its write end in QZIP_RESULT_FD; only it sets
// that variable. The tool takes the descriptor at start-up (and drops the variable), and
// the worker writes one line per failed archive: the engine's result code, a blank and
// the archive path, with "\" written as "\\" and a line feed as "\n". Beside those, every
// archive the worker got through, failed or not, ends with one outcome line "= ", a word
// and a number, which the launcher sums up on a terminal. A tool started by anyone
// else, without the variable, writes nothing anywhere.
#pragma once

#include <string>

inline constexpr char ResultChannelVariable[] = "QZIP_RESULT_FD";

// Main thread, before the worker exists. A descriptor that is not the write end of a
// pipe (a number inherited from some other program) is left alone and nothing is
// written; the one taken is marked close-on-exec.
void OpenResultChannel();
bool ResultChannelOpen();

// The line for one failed archive, line feed included.
std::string ResultLine(int code, const std::string &archive);
// Worker side: writes the line when the channel is open; a failed write is ignored.
void ReportFailedArchive(int code, const std::string &archive);

// The start of an outcome line; a failure line starts with a digit.
inline constexpr char OutcomeMark[] = "= ";

// The outcome line of one archive, line feed included: a test's word and 0 ("sound",
// "damaged", "partial" when entries could only partly be checked, "unreadable" for a
// missing, unreadable or non-zip archive and any other failure), or a delete's
// "deleted" and the number of entries it took out (0 when the archive was not rewritten).
std::string OutcomeLine(const char *word, long long count);
// The test's word for an engine result code; null for a cancelled test, which has none.
const char *TestOutcome(int code);
// Worker side: writes the outcome line when the channel is open; a failed write is ignored.
void ReportOutcome(const char *word, long long count);

// Whether an engine result code counts as a failed archive for each tool: a test
// fails on a missing, unreadable, non-zip or damaged archive, not on entries it could
// not check (encrypted ones) and not when cancelled; a delete fails whenever the
// archive was not rewritten as asked, a cancel aside.
bool TestFailed(int code);
bool DeleteFailed(int code);
