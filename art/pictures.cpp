#include "pictures.h"

#include <QApplication>
#include <QStyle>

// The pictures are XPM text in the source tree; each file defines one array.
#include "xpm/cancel.xpm"
#include "xpm/folder.xpm"
#include "xpm/icon.xpm"
#include "xpm/pause.xpm"

namespace {

constexpr int FolderSide = 32;

// A theme or style may hand back a larger picture than asked; the images show 32 x 32.
QPixmap AtFolderSize(const QIcon &icon)
{
    if (icon.isNull())
        return {};
    QPixmap pixmap = icon.pixmap(QSize(FolderSide, FolderSide), 1.0);
    if (pixmap.isNull())
        return {};
    if (pixmap.size() != QSize(FolderSide, FolderSide))
        pixmap = pixmap.scaled(FolderSide, FolderSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pixmap.setDevicePixelRatio(1.0);
    return pixmap;
}

} // namespace

QPixmap CancelGlyph() { return QPixmap(cancel_glyph_xpm); }

QPixmap PauseGlyph() { return QPixmap(pause_glyph_xpm); }

QIcon ProgramIcon() { return QIcon(QPixmap(program_icon_xpm)); }

QPixmap BuiltInFolderPicture() { return QPixmap(open_folder_xpm); }

QPixmap OpenFolderIcon()
{
    QPixmap pixmap = AtFolderSize(QIcon::fromTheme(QStringLiteral("folder-open")));
    if (pixmap.isNull() && qobject_cast<QApplication *>(QCoreApplication::instance()))
        pixmap = AtFolderSize(QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon));
    return pixmap.isNull() ? BuiltInFolderPicture() : pixmap;
}
