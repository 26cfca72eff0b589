#pragma once

#include <QIcon>
#include <QPixmap>

// The pictures of the two windows. Each needs a QGuiApplication (QApplication for
// OpenFolderIcon) to exist.

// The cancel button's picture: 20 x 20, 16 colours.
QPixmap CancelGlyph();
// The pause button's picture: 16 x 16, 16 colours.
QPixmap PauseGlyph();
// The program icon: 32 x 32, 16 colours.
QIcon ProgramIcon();
// A folder in its open state at 32 x 32: the icon theme's "folder-open", else the style's
// open-folder icon, else a picture of our own.
QPixmap OpenFolderIcon();
// The built-in open folder alone (32 x 32), the last fallback of OpenFolderIcon.
QPixmap BuiltInFolderPicture();
