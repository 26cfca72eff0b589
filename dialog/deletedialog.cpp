/*
 * Lets the user choose entries by pattern or by hand and keeps the two in step. Typing sets the
 * list's selection to what EntriesTakenBy finds for the pattern; a change by hand clears the
 * pattern once it no longer gives that selection. On accept, ChooseItems turns the selection into
 * items and makes sure, through the same function, that they take exactly the picked entries. Row
 * i of the list stands for FNames[i] throughout, so the list must not be sorted or filtered on its
 * own.
 */
#include "deletedialog.h"

#include "entrylist.h"

#include <QDialogButtonBox>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString Shown(const std::string &bytes) { return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())); }

// What the launcher cannot hand to the tool as one item.
bool Passable(const std::string &item)
{
    // Typed patterns and stored names both pass this test, so an entry whose name fails it can
    // still be deleted through a pattern that takes it.
    return !item.empty() && item != "$" && item.find_first_of("\"\r\n\x1a") == std::string::npos;
}

} // namespace

TDeleteDialog::TDeleteDialog(const QString &archiveName, std::vector<TEntryName> names, QWidget *parent)
    : QDialog(parent), FNames(std::move(names))
{
    setWindowTitle(tr("Delete entries from %1").arg(archiveName));
    auto *layout = new QVBoxLayout(this);

    auto *patternLabel = new QLabel(tr("&Pattern (* matches any run of characters, ? one character):"), this);
    FPattern = new QLineEdit(this);
    FPattern->setObjectName("pattern");
    FPattern->setAccessibleName(tr("Pattern"));
    patternLabel->setBuddy(FPattern);

    auto *listLabel = new QLabel(tr("&Entries of %1 (the selected ones are deleted):").arg(archiveName), this);
    FList = new QListWidget(this);
    FList->setObjectName("entries");
    FList->setAccessibleName(tr("Entries"));
    FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FList->setUniformItemSizes(true);
    for (const TEntryName &name : FNames)
        FList->addItem(Shown(name.Shown));
    listLabel->setBuddy(FList);

    FCount = new QLabel(this);
    FCount->setObjectName("count");

    auto *buttons = new QDialogButtonBox(this);
    FDeleteButton = buttons->addButton(tr("&Delete"), QDialogButtonBox::AcceptRole);
    FDeleteButton->setObjectName("delete");
    buttons->addButton(QDialogButtonBox::Cancel);

    layout->addWidget(patternLabel);
    layout->addWidget(FPattern);
    layout->addWidget(listLabel);
    layout->addWidget(FList, 1);
    layout->addWidget(FCount);
    layout->addWidget(buttons);
    resize(520, 420);

    // textEdited comes only from the user's editing, not from clear() in the code, so
    // SelectionChanged can clear the pattern without PatternEdited then emptying the selection.
    connect(FPattern, &QLineEdit::textEdited, this, &TDeleteDialog::PatternEdited);
    connect(FList, &QListWidget::itemSelectionChanged, this, &TDeleteDialog::SelectionChanged);
    connect(buttons, &QDialogButtonBox::accepted, this, &TDeleteDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TDeleteDialog::reject);
    // No selection signal has come yet, so this call sets the first count and disables the Delete
    // button.
    SelectionChanged();
}

// Typing a pattern shows at once what it would delete.
void TDeleteDialog::PatternEdited(const QString &text)
{
    const std::string item = text.toStdString();
    // An empty line fails the test too, so erasing the pattern also empties the selection.
    if (!Passable(item)) {
        SelectExactly(std::vector<bool>(FNames.size(), false));
        return;
    }
    SelectExactly(EntriesTakenBy({item}, FNames));
}

void TDeleteDialog::SelectExactly(const std::vector<bool> &take)
{
    // One selection of runs, set at once: a large archive is not selected entry by entry.
    QItemSelection runs;
    QAbstractItemModel *model = FList->model();
    for (size_t i = 0; i < take.size();) {
        if (!take[i]) {
            ++i;
            continue;
        }
        // i to end, both included, is one run of taken rows: {0,1,1,0,1} gives the runs 1 to 2 and
        // 4 to 4.
        size_t end = i;
        while (end + 1 < take.size() && take[end + 1])
            ++end;
        runs.select(model->index(static_cast<int>(i), 0), model->index(static_cast<int>(end), 0));
        i = end + 1;
    }
    // select() emits the list's signal before it returns. While the flag is set, SelectionChanged
    // only updates the count and the button and leaves the pattern alone.
    FSelecting = true;
    FList->selectionModel()->select(runs, QItemSelectionModel::ClearAndSelect);
    FSelecting = false;
    if (!runs.isEmpty())
        FList->scrollTo(runs.first().topLeft());
    SelectionChanged();
}

std::vector<bool> TDeleteDialog::Selected() const
{
    std::vector<bool> take(FNames.size(), false);
    for (const QModelIndex &index : FList->selectionModel()->selectedIndexes())
        take[static_cast<size_t>(index.row())] = true;
    return take;
}

void TDeleteDialog::SelectionChanged()
{
    if (!FSelecting && !FPattern->text().isEmpty()) {
        // A pick by hand no longer follows the pattern: the picks are what counts now.
        const std::vector<bool> take = Selected();
        if (take != EntriesTakenBy({FPattern->text().toStdString()}, FNames))
            FPattern->clear();
    }
    // The list has a single column, so the number of selected indexes is the number of selected
    // rows.
    const auto count = static_cast<qsizetype>(FList->selectionModel()->selectedIndexes().size());
    FCount->setText(tr("%1 of %2 entries selected").arg(count).arg(FNames.size()));
    FDeleteButton->setEnabled(count > 0);
}

// The pattern when it alone takes exactly the selection, else the picked names;
// refused when those names would take more than was picked (a name holding "*",
// "?" or "\", or a directory whose entries were not all picked).
std::vector<std::string> TDeleteDialog::ChooseItems(const std::vector<bool> &take, QString &problem) const
{
    const std::string pattern = FPattern->text().toStdString();
    if (Passable(pattern) && EntriesTakenBy({pattern}, FNames) == take)
        return {pattern};
    std::vector<std::string> items;
    for (size_t i = 0; i < FNames.size(); ++i) {
        if (!take[i])
            continue;
        if (!Passable(FNames[i].Stored)) {
            problem = tr("The entry \"%1\" cannot be named to the delete tool.").arg(Shown(FNames[i].Shown));
            return {};
        }
        items.push_back(FNames[i].Stored);
    }
    // One name can act as a pattern: with "a?" picked and "ab" not, the items take both, and the
    // loop below refuses and names "ab".
    const std::vector<bool> taken = EntriesTakenBy(items, FNames);
    for (size_t i = 0; i < FNames.size(); ++i) {
        if (taken[i] && !take[i]) {
            problem = tr("Deleting the selected entries would also delete \"%1\". Select it too, or change "
                         "the selection.").arg(Shown(FNames[i].Shown));
            return {};
        }
        // Catches a picked entry that none of the items takes, which would otherwise stay in the
        // archive without a word.
        if (take[i] && !taken[i]) {
            problem = tr("The entry \"%1\" cannot be named to the delete tool.").arg(Shown(FNames[i].Shown));
            return {};
        }
    }
    return items;
}

void TDeleteDialog::accept()
{
    const std::vector<bool> take = Selected();
    QString problem;
    std::vector<std::string> items = ChooseItems(take, problem);
    // No items and no problem means that nothing was selected: the dialog stays open without a
    // box.
    if (items.empty()) {
        if (!problem.isEmpty())
            QMessageBox::warning(this, windowTitle(), problem);
        return;
    }
    // FItems is set only here, so Items() stays empty after a refusal or a cancel.
    FItems = std::move(items);
    QDialog::accept();
}
