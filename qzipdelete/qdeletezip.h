// TZipDelete: the delete tool's window, its job reader and its engine callbacks.
#pragma once

#include "tjobwindow.h"
#include "tzipfile.h"

#include <string>
#include <vector>

class TAnimate;

// The items of the current block, in file order; one list for the whole run, used by
// the worker alone once it has started.
extern std::vector<std::string> JobItems;
// Worker side: the entries the current delete took out, as the engine said once the new
// archive was in place; 0 until then.
extern long long DeletedCount;

// The title the tool puts on the engine's messages.
inline constexpr const char *DeleteCaption = "Quillane Zip Delete";
// What the Source label says while the archive is locked by another program; short
// enough to show whole in the label at the window's font.
inline constexpr const char *LockWaitText = "In use by another program; waits";
// Past its commit point a delete in place finishes whatever is asked: the line says so.
inline constexpr const char *MovingInPlaceText = "Moving in place; finishes first";
// The desktop entry the delete runs from ("Delete entries…", the dialog's).
inline constexpr const char *DeleteDesktopFile = "quillane-zip-delete";

class TZipDelete : public TJobWindow {
    Q_OBJECT

public:
    TZipDelete();

    TAnimate *anim = nullptr;
    TZipFile Zip;

    // Reads the next block: the archive (".zip" appended when its file name part has
    // no extension) into TargetText and Zip.lpszZipFile, its items into JobItems.
    // False when a cancel is pending or the directive file is at its end.
    bool ReadNextJob(TZipFile &zip);

    void ZipMajorCallback(const char *szItem, int32_t Percent, bool &DoCancel);
    void ZipMinorCallback(const char *szItem, int32_t Percent, bool &DoCancel);
    void ZipMessageCallback(uint16_t MsgID, uint16_t mbType, int32_t p1, int32_t p2, char *lpsz1, char *lpsz2,
                            int32_t &RtnResult);

protected:
    std::unique_ptr<TThread> CreateWorker() override;
    TAnimate *Animation() const override { return anim; }
};

extern TZipDelete *ZipDelete;

// The block reader without the window: the archive line with the ".zip" rule applied,
// then the items up to a "$" line or the end of the file.
std::string ReadArchivePath(TDirectiveFile &directive);
void ReadItems(TDirectiveFile &directive, std::vector<std::string> &items);

// What ZipMessageCallback does with a message.
void AnswerDeleteMessage(uint16_t MsgID, char *lpsz1, char *lpsz2, int32_t &RtnResult);
