// Choosing Qt's platform before the application object exists.
//
// Qt 6.4 does not look at DISPLAY: without a display the xcb platform aborts. So a tool
// decides for itself: no DISPLAY and no WAYLAND_DISPLAY (or QT_QPA_PLATFORM already
// offscreen or minimal) means Qt's offscreen platform, where message boxes turn into
// lines on standard error.
#pragma once

// Call before constructing QApplication.
void ChooseQtPlatform();

// True once ChooseQtPlatform picked (or found) a platform nobody can see.
bool IsHeadless();
