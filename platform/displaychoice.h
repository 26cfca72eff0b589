// Choosing Qt's platform before the application object exists.
//
// Qt 6.4 does not look before it leaps: a WAYLAND_DISPLAY whose compositor is gone, or a
// DISPLAY that names a server that cannot be reached (a stale ssh forwarding, the
// environment a su, sudo, cron or systemd job inherited), ends the process in Qt's
// platform abort. So a program decides for itself: a Wayland display counts when its
// socket accepts a connection, then an X display when its server answers; with
// neither, or QT_QPA_PLATFORM already offscreen or minimal, Qt's offscreen platform,
// where message boxes turn into lines on standard error. Offscreen also closes the list
// Qt is given, so a display that goes away between the probe and Qt's own connection
// still ends on offscreen rather than in an abort.
#pragma once

// Call before constructing QApplication. Sets QT_QPA_PLATFORM to the platforms Qt may
// try, in order, always ending with offscreen; a list the user gave is kept, less the
// displays that do not answer.
void ChooseQtPlatform();

// True once ChooseQtPlatform picked a platform nobody can see, or Qt ended up on one.
bool IsHeadless();
