// Modal message boxes with one OK button, usable from any thread.
//
// On a real display a box is a QMessageBox. On Qt's offscreen platform nobody could
// see it, so it becomes one line "<title>: <text>" on standard error (line breaks in
// the text become blanks) and counts as answered with OK.
//
// Thread rule: a box asked for by another thread is shown on the main thread while
// the asking thread waits for it to be closed.
#pragma once

#include <string>

enum class TMsgIcon { None, Information, Warning, Error };

// The title the system puts on a box that names none.
inline constexpr const char *DefaultBoxTitle = "Error";

void ShowMessageBox(const std::string &title, const std::string &text, TMsgIcon icon);

// Called before each line written when there is no display, so that whatever else
// stands on standard error's current row (a progress line on a terminal) steps aside.
void SetHeadlessLineGuard(void (*before)());

// The one-line form written when there is no display.
std::string HeadlessBoxLine(const std::string &title, const std::string &text);
