// Choosing Qt's platform before the application object exists, and where the program is.
//
// Qt 6.4 does not look at DISPLAY: without a display the xcb platform aborts, and it
// aborts just the same when DISPLAY names a server that cannot be reached (a stale ssh
// forwarding, a cron job that inherited it). So a tool decides for itself: no DISPLAY
// and no WAYLAND_DISPLAY, an X display that does not answer, or QT_QPA_PLATFORM already
// offscreen or minimal, means Qt's offscreen platform, where message boxes turn into
// lines on standard error.
#pragma once

#include <string>

// Call before constructing QApplication.
void ChooseQtPlatform();

// True once ChooseQtPlatform picked (or found) a platform nobody can see.
bool IsHeadless();

// True when an X server answers at display (a DISPLAY value); the connection is closed
// again at once.
bool XDisplayReachable(const char *display);

// The directory of the running program file, as bytes, without a trailing "/"; empty
// when the system cannot say. Never derived from the working directory.
std::string ProgramDirectory();
