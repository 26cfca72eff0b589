/*
 * Takes over an inherited descriptor at start-up and sends result lines through it.
 * OpenResultChannel sets channel only after its checks have passed; while it is -1 the report
 * functions return without writing. Building a line is separate from sending it, and the functions
 * that classify engine codes decide which lines a tested archive gets.
 */
#include "resultchannel.h"

#include "kitezip.h"
#include "writeall.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
int channel = -1;

// A plain decimal number above 2 (the standard streams are never the channel).
int ParseDescriptor(const char *text)
{
    if (!text || !*text)
        return -1;
    long value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return -1;
    }
    return value > 2 ? static_cast<int>(value) : -1;
}
} // namespace

void OpenResultChannel()
{
    const char *text = std::getenv(ResultChannelVariable);
    // Parsed before unsetenv, since text points into the environment.
    const int fd = ParseDescriptor(text);
    unsetenv(ResultChannelVariable);
    if (fd < 0)
        return;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))
        return;
    const int flags = fcntl(fd, F_GETFL);
    // A pipe's read end is a FIFO too; the access mode tells them apart.
    if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY)
        return;
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return;
    // A launcher that went away must not take the tool with it: a write then fails
    // with EPIPE instead of raising SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    channel = fd;
}

bool ResultChannelOpen()
{
    return channel >= 0;
}

std::string ResultLine(int code, const std::string &archive)
{
    std::string line = std::to_string(code) + ' ';
    // Escaping the backslash as well keeps the line reversible: a real line feed becomes \n, while
    // a backslash followed by n in the name becomes \\n.
    for (char c : archive) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    line += '\n';
    return line;
}

void ReportFailedArchive(int code, const std::string &archive)
{
    if (channel < 0)
        return;
    // A launcher that went away loses the line; the tool goes on.
    WriteAll(channel, ResultLine(code, archive));
}

std::string OutcomeLine(const char *word, long long count)
{
    return std::string(OutcomeMark) + word + ' ' + std::to_string(count) + '\n';
}

const char *TestOutcome(int code)
{
    switch (code) {
    case KZ_OK: return "sound";
    case KZ_E_CANCELLED: return nullptr;
    case KZ_E_UNCHECKED: return "partial";
    case KZ_E_DAMAGED:
    case KZ_E_BAD_ENTRIES: return "damaged";
    default: return "unreadable";
    }
}

void ReportOutcome(const char *word, long long count)
{
    if (channel < 0 || !word)
        return;
    WriteAll(channel, OutcomeLine(word, count));
}

// An unchecked archive gets the outcome "partial" but no failure line.
bool TestFailed(int code)
{
    return code != KZ_OK && code != KZ_E_CANCELLED && code != KZ_E_UNCHECKED;
}

// Unlike in TestFailed, KZ_E_UNCHECKED counts as a failure here.
bool DeleteFailed(int code)
{
    return code != KZ_OK && code != KZ_E_CANCELLED;
}
