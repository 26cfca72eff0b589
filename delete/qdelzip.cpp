/*
 * Runs delete jobs in a thread: the items of each job are quoted into one list text, which the
 * engine's delete action then gets.
 */
#include "qdelzip.h"

#include "jobloop.h"
#include "progressstate.h"
#include "qdeletezip.h"

// The items a.txt and b c become "a.txt" "b c"; nothing is escaped, so an item must hold no quote.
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

DeleteZip::DeleteZip() : TThread(&DeleteZip::Execute) {}

void DeleteZip::Execute()
{
    TZipFile &zip = ZipDelete->Zip;
    RunJobLoop(
        ZipDelete->Directive(), DeleteCaption, [&] { return ZipDelete->ReadNextJob(zip); },
        [&] {
            const std::string itemList = ItemListText(JobItems);
            zip.lpszItemList.SetText(itemList);
            if (!CancelRequested.load() && !itemList.empty())
                zip.Execute(KZ_ZIP_ACTION_DELETE);
        });
}
