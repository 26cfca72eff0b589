// TFileLabel (unit FileLbl): a one-line label that shows a path shortened to fit its width.
//
// Properties: FileName(), Direction(), Separator() read the stored values; SetFileName(),
// SetDirection(), SetSeparator() write them. Writing the value a property already holds does
// nothing. The caption (what is shown) is derived and set only by the label itself.
//
// When the whole name is too wide, a run of its parts gives way to an ellipsis ("..." and the
// separator); the last part, a leading drive ("C:", "ftp:") and as many neighbouring parts as
// fit are kept. The caption is worked out again on a new name, separator or direction, on
// every SetBounds and on every font change, and never otherwise.
#pragma once

#include "tcustomlabel.h"

#include <string>
#include <vector>

enum TDirection { drFromLeft = 0, drFromRight = 1 };

// Appends to list the pieces of text between occurrences of separator (k occurrences give
// k + 1 pieces, empty ones included) and returns list. An empty separator never occurs.
std::vector<std::string> &SplitText(const std::string &text, const std::string &separator,
                                    std::vector<std::string> &list);

class TFileLabel : public TCustomLabel
{
    Q_OBJECT

public:
    explicit TFileLabel(QWidget *parent = nullptr);

    const std::string &FileName() const { return FFileName; }
    void SetFileName(const std::string &value);
    TDirection Direction() const { return FDirection; }
    void SetDirection(TDirection value);
    const std::string &Separator() const { return FSeparator; }
    void SetSeparator(const std::string &value);

    // FileName cut at Separator, and whether its first part is a drive; read-only views.
    const std::vector<std::string> &Parts() const { return FParts; }
    bool HasDrive() const { return FHasDrive; }

    void SetBounds(int left, int top, int width, int height) override;

protected:
    void FontChanged() override;

private:
    void SplitFileName();
    void FitCaption();
    std::string FitMiddle(std::size_t first, int room) const;

    std::string FFileName;
    TDirection FDirection = drFromLeft;
    std::string FSeparator = "\\";
    std::vector<std::string> FParts;
    bool FHasDrive = false;
};
