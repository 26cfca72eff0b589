// DeleteZip: the delete tool's worker, and the item list it hands the engine.
#include "qdelzip.h"

#include "jobloop.h"
#include "messagebox.h"
#include "progressstate.h"
#include "qdeletezip.h"
#include "resultchannel.h"

std::string ItemListText(const std::vector<std::string> &items)
{
    std::string text;
    for (const std::string &item : items) {
        if (!text.empty())
            text += ' ';
        text += '"';
        text += item;
        text += '"';
    }
    return text;
}

bool HasQuotedItem(const std::vector<std::string> &items)
{
    for (const std::string &item : items)
        if (item.find('"') != std::string::npos)
            return true;
    return false;
}

std::string QuotedItemText(const std::string &archive)
{
    return "Nothing was deleted from \"" + archive +
           "\": an item holds a double quote, which the item list cannot carry.";
}

DeleteZip::DeleteZip() : TThread(&DeleteZip::Execute) {}

void DeleteZip::Execute()
{
    TZipFile &zip = ZipDelete->Zip;
    RunJobLoop(
        ZipDelete->Directive(), DeleteCaption, [&] { return ZipDelete->ReadNextJob(zip); },
        [&] {
            const std::string itemList = ItemListText(JobItems);
            zip.lpszItemList.SetText(itemList);
            // An archive without items: the engine finishes an interrupted delete of it, if any.
            if (CancelRequested.load())
                return;
            // The list is not escaped: an item with a double quote would reach the engine
            // as other items and delete entries nobody named.
            if (HasQuotedItem(JobItems)) {
                ShowMessageBox(DeleteCaption, QuotedItemText(zip.lpszZipFile.GetText()), TMsgIcon::Warning);
                ReportFailedArchive(KZ_E_BAD_ACTION, zip.lpszZipFile.GetText());
                ReportOutcome("deleted", 0);
                return;
            }
            DeletedCount = 0;
            if (!zip.Execute(KZ_ZIP_ACTION_DELETE) && DeleteFailed(zip.ResultCode()))
                ReportFailedArchive(zip.ResultCode(), zip.lpszZipFile.GetText());
            if (zip.ResultCode() != KZ_E_CANCELLED)
                ReportOutcome("deleted", DeletedCount);
        });
}
