// TTerminalLine: the window's progress as one line on a terminal, for a tool that runs
// without a display.
//
// The line is drawn only while standard error is a terminal whose foreground is this
// process's group (a background job is never stopped for writing), within the width the
// terminal reports at that moment (80 columns when it reports none), in display columns.
// Names are escaped as the engine's messages escape them, so that no name can move the
// cursor or rewrite the terminal. A message steps over the line: Clear before it, and
// the next Draw puts the line back.
#pragma once

#include <string>
#include <string_view>

// Whether a progress line belongs on fd at all: a terminal, and TERM other than "dumb".
bool TerminalLineWanted(int fd);

// The display columns of a UTF-8 text (wide characters 2, combining ones 0).
int DisplayColumns(std::string_view text);

// text cut to at most columns display columns, its middle made "..." when it is longer;
// no character is split.
std::string FitColumns(std::string_view text, int columns);

// The line for a terminal of the given width: "42% archive: entry", names escaped, no
// wider than columns - 1, so that the cursor never wraps to the next row.
std::string ProgressLineText(int percent, std::string_view archive, std::string_view entry, int columns);

class TTerminalLine {
public:
    explicit TTerminalLine(int fd) : FFd(fd) {}

    // Draws the line when it is not on the terminal as asked: changed, another width,
    // or stepped over by a message. Nothing while the job is not in the foreground.
    void Draw(int percent, std::string_view archive, std::string_view entry);
    // Takes the line off the terminal (before a message, at the end).
    void Clear();

    // The width the terminal reports now; 80 when it reports none.
    int Columns() const;

private:
    bool InForeground() const;

    int FFd;
    std::string FShown;  // what stands on the terminal now; empty when nothing does
};
