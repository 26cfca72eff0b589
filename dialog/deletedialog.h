// deletedialog.h - the "Delete entries…" dialog: a pattern line and the archive's
// entries to pick from; it only decides the items, it deletes nothing itself.
#pragma once

#include "entrylist.h"

#include <QDialog>
#include <string>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TDeleteDialog : public QDialog {
    Q_OBJECT
public:
    TDeleteDialog(const QString &archiveName, std::vector<TEntryName> names, QWidget *parent = nullptr);

    // The items for qzip delete, valid after the dialog was accepted.
    const std::vector<std::string> &Items() const { return FItems; }

    void accept() override;

private:
    void PatternEdited(const QString &text);
    void SelectionChanged();
    void SelectExactly(const std::vector<bool> &take);
    std::vector<bool> Selected() const;
    std::vector<std::string> ChooseItems(const std::vector<bool> &take, QString &problem) const;

    std::vector<TEntryName> FNames;
    std::vector<std::string> FItems;
    QLineEdit *FPattern;
    QListWidget *FList;
    QLabel *FCount;
    QPushButton *FDeleteButton;
    bool FSelecting = false;  // the pattern line is setting the selection
};
