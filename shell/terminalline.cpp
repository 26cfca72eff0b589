#include "terminalline.h"

#include "textfit.h"
#include "writeall.h"

#include <algorithm>
#include <utility>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utf8proc.h>

namespace {
constexpr int UnknownColumns = 80;
constexpr char Ellipsis[] = "...";
constexpr int EllipsisColumns = 3;
constexpr char ToLineStart[] = "\r";
constexpr char EraseToEnd[] = "\x1b[K";

// The next character of text at pos: its length in bytes and its display columns.
// A byte that is not UTF-8 (escaped names hold none) counts as one column.
std::pair<std::size_t, int> NextCharacter(std::string_view text, std::size_t pos)
{
    utf8proc_int32_t code = 0;
    const auto *bytes = reinterpret_cast<const utf8proc_uint8_t *>(text.data() + pos);
    const utf8proc_ssize_t length = utf8proc_iterate(bytes, utf8proc_ssize_t(text.size() - pos), &code);
    if (length <= 0)
        return {1, 1};
    return {std::size_t(length), std::max(0, utf8proc_charwidth(code))};
}

// The longest head of text that takes at most columns.
std::string_view HeadColumns(std::string_view text, int columns)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto [length, width] = NextCharacter(text, pos);
        if (width > columns)
            break;
        columns -= width;
        pos += length;
    }
    return text.substr(0, pos);
}

// The longest tail of text that takes at most columns.
std::string_view TailColumns(std::string_view text, int columns)
{
    std::vector<std::pair<std::size_t, int>> characters;  // start and width
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [length, width] = NextCharacter(text, pos);
        characters.emplace_back(pos, width);
        pos += length;
    }
    std::size_t start = text.size();
    for (auto c = characters.rbegin(); c != characters.rend() && c->second <= columns; ++c) {
        columns -= c->second;
        start = c->first;
    }
    return text.substr(start);
}

std::string Escaped(std::string_view name)
{
    // Escaping makes a name at most four times as long; nothing is shortened here.
    return kitezip::escapedName(name, name.size() * 4 + 16);
}
} // namespace

bool TerminalLineWanted(int fd)
{
    const char *term = std::getenv("TERM");
    return isatty(fd) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

int DisplayColumns(std::string_view text)
{
    int columns = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto [length, width] = NextCharacter(text, pos);
        columns += width;
        pos += length;
    }
    return columns;
}

std::string FitColumns(std::string_view text, int columns)
{
    if (columns <= 0)
        return {};
    if (DisplayColumns(text) <= columns)
        return std::string(text);
    if (columns <= EllipsisColumns)
        return std::string(HeadColumns(text, columns));
    const int tail = (columns - EllipsisColumns) / 2;
    const std::string_view head = HeadColumns(text, columns - EllipsisColumns - tail);
    // A wide character the head could not take leaves a column the tail may use.
    const int left = columns - EllipsisColumns - DisplayColumns(head);
    return std::string(head) + Ellipsis + std::string(TailColumns(text, left));
}

std::string ProgressLineText(int percent, std::string_view archive, std::string_view entry, int columns)
{
    const int room = std::max(0, columns - 1);
    const std::string prefix = std::to_string(std::clamp(percent, 0, 100)) + "% ";
    const std::string shownArchive = Escaped(archive);
    const std::string shownEntry = Escaped(entry);
    const std::string separator = shownEntry.empty() ? "" : ": ";
    const int rest = room - DisplayColumns(prefix) - DisplayColumns(separator);
    const int archiveColumns = DisplayColumns(shownArchive);
    const int entryColumns = DisplayColumns(shownEntry);
    if (rest < 2 * (EllipsisColumns + 2))  // too narrow for two names: the line cut at its end
        return std::string(HeadColumns(prefix + shownArchive + separator + shownEntry, room));
    // The archive keeps its whole name while the entry leaves room for it, and at least
    // half of the line otherwise; the entry gets what remains.
    const int archiveShare = std::min(archiveColumns, std::max(rest / 2, rest - entryColumns));
    return prefix + FitColumns(shownArchive, archiveShare) + separator + FitColumns(shownEntry, rest - archiveShare);
}

int TTerminalLine::Columns() const
{
    winsize size {};
    if (ioctl(FFd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return UnknownColumns;
    return size.ws_col;
}

bool TTerminalLine::InForeground() const
{
    // Asking is allowed in the background; only a write there would stop the job.
    const pid_t foreground = tcgetpgrp(FFd);
    return foreground > 0 && foreground == getpgrp();
}

void TTerminalLine::Draw(int percent, std::string_view archive, std::string_view entry)
{
    if (archive.empty() && entry.empty())
        return;
    const std::string text = ProgressLineText(percent, archive, entry, Columns());
    if (text == FShown || !InForeground())
        return;
    FShown = text;
    WriteAll(FFd, std::string(ToLineStart) + text + EraseToEnd);
}

void TTerminalLine::Clear()
{
    if (FShown.empty())
        return;
    FShown.clear();
    if (InForeground())
        WriteAll(FFd, std::string(ToLineStart) + EraseToEnd);
}
