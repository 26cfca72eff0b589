// TZipDelete: the delete tool's window, its job reader and its engine callbacks.
#include "qdeletezip.h"

#include "messagebox.h"
#include "messagerewrite.h"
#include "progressstate.h"
#include "qdelzip.h"
#include "qutils.h"
#include "tanimate.h"

#include <functional>

std::vector<std::string> JobItems;
long long DeletedCount = 0;
TZipDelete *ZipDelete = nullptr;

// Only the part after the last separator decides: "/data.d/a" becomes "/data.d/a.zip", while
// "/data/a.tar" stays as it is.
std::string ReadArchivePath(TDirectiveFile &directive)
{
    std::string archive = directive.ReadLine();
    if (GetsZipAppended(archive))
        archive += ".zip";
    return archive;
}

// Appends to items without clearing them. The "$" line is consumed but not stored, so the next
// read starts at the following block; a blank line is stored as an empty item.
void ReadItems(TDirectiveFile &directive, std::vector<std::string> &items)
{
    std::string line;
    while (line != "$" && !directive.Eof()) {
        line = directive.ReadLine();
        if (line != "$")
            items.push_back(line);
    }
}

TZipDelete::TZipDelete() : TJobWindow(DeleteCaption)
{
    // The worker reaches the window and its Zip through this pointer, so it is set before anything
    // here can start one.
    ZipDelete = this;
    MakeControls({8, 80, 273, 17}, {8, 116, 185, 17});
    anim = new TAnimate(this);
    anim->setGeometry(8, 16, 272, 60);
    try {
        anim->SetCommonAVI(aviRecycleFile);
    } catch (const std::exception &error) {
        // Without its clip the window cannot be created.
        ShowMessageBox(DeleteCaption, std::string(error.what()) + ".", TMsgIcon::Error);
        EndProcess(1);
    }
    anim->SetStopFrame(23);
    anim->SetActive(true);
    Zip.ZipFormats = QuietFlag;
    Zip.wZipSubOptions = ZSO_MINORCANCEL | ZSO_SKIPLOCKEDFILES;
    Zip.Options = GrowExistingFlag | IncludeSysHiddenFlag;
    Zip.OnMajorCallback = std::bind_front(&TZipDelete::ZipMajorCallback, this);
    Zip.OnMinorCallback = std::bind_front(&TZipDelete::ZipMinorCallback, this);
    Zip.OnMessageCallback = std::bind_front(&TZipDelete::ZipMessageCallback, this);
    MakeTimer();
    FormCreate();
}

std::unique_ptr<TThread> TZipDelete::CreateWorker()
{
    // The TThread constructor starts the body at once: DeleteZip may already be running when this
    // returns, so ZipDelete, Zip and the directive file must be ready before the call.
    return std::make_unique<DeleteZip>();
}

bool TZipDelete::ReadNextJob(TZipFile &zip)
{
    if (CancelRequested.load() || Directive().Eof())
        return false;
    // ReadItems only appends, so the last block's items must go first or they would be deleted
    // from this archive too.
    JobItems.clear();
    const std::string archive = ReadArchivePath(Directive());
    TargetText.Set(archive);
    zip.lpszZipFile.SetText(archive);
    ReadItems(Directive(), JobItems);
    return true;
}

void TZipDelete::ZipMajorCallback(const char *, int32_t Percent, bool &DoCancel)
{
    // Relaxed order is enough for a number that no other data depends on.
    MajorPercent.store(Percent, std::memory_order_relaxed);
    DoCancel = CancelRequested.load();
}

void TZipDelete::ZipMinorCallback(const char *szItem, int32_t Percent, bool &DoCancel)
{
    SourceText.Set(szItem ? szItem : "");
    MinorPercent.store(Percent, std::memory_order_relaxed);
    DoCancel = CancelRequested.load();
}

void TZipDelete::ZipMessageCallback(uint16_t MsgID, uint16_t, int32_t p1, int32_t p2, char *lpsz1, char *lpsz2,
                                    int32_t &RtnResult)
{
    // State messages end here with result 0 and skip the rewriting below. For KZ_STATE_DELETED, p2
    // is the count that DeleteZip::Execute zeroes before the engine runs and reports afterwards.
    if (MsgID == KZ_MSGID_STATE) {
        // While another program holds the archive, the entry line says why nothing moves.
        if (p1 == KZ_STATE_LOCK_WAIT)
            SourceText.Set(LockWaitText);
        else if (p1 == KZ_STATE_LOCK_WAIT_OVER)
            SourceText.Set("");
        else if (p1 == KZ_STATE_DELETED)
            DeletedCount = p2;
        else if (p1 == KZ_STATE_MOVING_IN_PLACE)
            SourceText.Set(MovingInPlaceText);
        RtnResult = 0;
        return;
    }
    AnswerDeleteMessage(MsgID, lpsz1, lpsz2, RtnResult);
}

void AnswerDeleteMessage(uint16_t MsgID, char *lpsz1, char *lpsz2, int32_t &RtnResult)
{
    RtnResult = 0;
    if (MsgID == KZ_MSGID_QUESTION)
        return;  // the engine's question keeps its own text and gets no answer
    RewriteEngineMessage(lpsz1, lpsz2, DeleteCaption);
}
