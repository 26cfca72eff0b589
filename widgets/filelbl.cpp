/*
 * Shows a path in a label and shortens it with "..." when it is wider than the label. The full
 * name is kept apart from the caption and split into parts at the separator. A change of name or
 * separator splits again and then refits the caption; a change of direction, bounds or font only
 * refits it, since the parts stay the same.
 */
#include "filelbl.h"

#include "accessibility.h"

#include <QAccessible>

// Appends to list without clearing it, and returns that same list. At least one part is added,
// even for empty text; neighbouring separators give empty parts, so "a//b" split at "/" becomes
// "a", "", "b". An empty separator leaves the text whole.
std::vector<std::string> &SplitText(const std::string &text, const std::string &separator,
                                    std::vector<std::string> &list)
{
    std::size_t start = 0;
    if (!separator.empty()) {
        for (std::size_t at = text.find(separator); at != std::string::npos;
             at = text.find(separator, start)) {
            list.push_back(text.substr(start, at - start));
            start = at + separator.size();
        }
    }
    list.push_back(text.substr(start));
    return list;
}

TFileLabel::TFileLabel(QWidget *parent) : TCustomLabel(parent)
{
    InstallWidgetAccessibility();
}

void TFileLabel::SetFileName(const std::string &value)
{
    if (value == FFileName)
        return;
    FFileName = value;
    // The parts must be rebuilt before fitting, which reads them. The event comes last, so a
    // listener that asks for the name in response gets the new one.
    SplitFileName();
    FitCaption();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void TFileLabel::SetDirection(TDirection value)
{
    if (value == FDirection)
        return;
    FDirection = value;
    FitCaption();
}

void TFileLabel::SetSeparator(const std::string &value)
{
    if (value == FSeparator)
        return;
    FSeparator = value;
    SplitFileName();
    FitCaption();
}

void TFileLabel::SetBounds(int left, int top, int width, int height)
{
    // The base class goes first so that Width() already returns the new size when the caption is
    // fitted.
    TCustomLabel::SetBounds(left, top, width, height);
    FitCaption();
}

void TFileLabel::FontChanged()
{
    FitCaption();
}

void TFileLabel::SplitFileName()
{
    // SplitText only appends, so parts of the previous name have to go first. It leaves at least
    // one part, which makes front() here and back() in FitCaption valid.
    FParts.clear();
    SplitText(FFileName, FSeparator, FParts);
    const std::string &first = FParts.front();
    FHasDrive = first.size() >= 2 && first.back() == ':';
}

void TFileLabel::FitCaption()
{
    // An empty name needs no measuring, and Parts may not be built yet.
    if (FFileName.empty()) {
        SetCaption(std::string());
        return;
    }
    const int width = Width();
    if (TextWidth(FFileName) <= width) {
        SetCaption(FFileName);
        return;
    }
    const std::string ellipsis = "..." + FSeparator;
    const std::string &last = FParts.back();
    const int tail = TextWidth(ellipsis) + TextWidth(last);
    // The last part stands alone when even the ellipsis leaves it no room, and it may still be
    // wider than the label. A name without separators ends here, as its last part is the whole
    // name.
    if (tail >= width) {
        SetCaption(last);
        return;
    }
    const std::string drive = FHasDrive ? FParts.front() + FSeparator : std::string();
    const int room = (drive.empty() ? 0 : TextWidth(drive)) + tail;
    // Reached only with a drive, which is given up before the last part is; without one, room
    // equals tail and is already below width.
    if (room >= width) {
        SetCaption(ellipsis + last);
        return;
    }
    // For "C:/a/b/c.txt" with room for one middle part, drFromLeft gives "C:/.../b/c.txt" and the
    // other direction "C:/a/.../c.txt".
    const std::string middle = FitMiddle(FHasDrive ? 1 : 0, room);
    if (FDirection == drFromLeft)
        SetCaption(drive + ellipsis + middle + last);
    else
        SetCaption(drive + middle + ellipsis + last);
}

// The parts between the drive and the last part that fit beside room pixels, taken from
// the ellipsis side outwards; the walk ends at the first one that does not fit, and each
// candidate is measured whole, since kerning makes widths not add up.
std::string TFileLabel::FitMiddle(std::size_t first, int room) const
{
    const int width = Width();
    const std::size_t count = FParts.size() - 1;  // the candidates end before the last part
    std::string middle;
    for (std::size_t step = first; step < count; ++step) {
        // With parts C:, a, b, c.txt, first is 1 and count is 3, so drFromLeft visits index 2 and
        // then 1, prepending each; otherwise 1 and then 2, appending.
        const std::size_t i = FDirection == drFromLeft ? count - 1 - (step - first) : step;
        const std::string candidate = FDirection == drFromLeft ? FParts[i] + FSeparator + middle
                                                               : middle + FParts[i] + FSeparator;
        if (TextWidth(candidate) + room > width)
            break;
        middle = candidate;
    }
    return middle;
}
