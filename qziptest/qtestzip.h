// TZipTest: the test tool's window, its job reader and its engine callbacks.
#pragma once

#include "tjobwindow.h"
#include "tunzipfile.h"

#include <QLabel>
#include <string_view>

class TAnimate;

// The title the tool puts on the engine's messages.
inline constexpr const char *TestCaption = "Quillane Zip Test";
// The desktop entry that starts the tool ("Test zip archives").
inline constexpr const char *TestDesktopFile = "quillane-zip-test";

class TZipTest : public TJobWindow {
    Q_OBJECT

public:
    TZipTest();

    QLabel *LeftFolder = nullptr;
    QLabel *RightFolder = nullptr;
    TAnimate *Avi = nullptr;
    TUnzipFile Unzip;

    // Reads the next line: the archive path, into SourceText and Unzip.lpszZipFile.
    // False when a cancel is pending or the directive file is at its end.
    bool ReadNextJob(TUnzipFile &unzip);

    void UnzipMajorCallback(const char *szItem, int32_t Percent, bool &DoCancel);
    void UnzipMinorCallback(const char *szItem, int32_t Percent, bool &DoCancel);
    void UnzipMessageCallback(uint16_t MsgID, uint16_t mbType, int32_t p1, int32_t p2, char *lpsz1, char *lpsz2,
                              int32_t &RtnResult);

protected:
    void SetUpWindow() override;
    std::unique_ptr<TThread> CreateWorker() override;
    TAnimate *Animation() const override { return Avi; }
};

extern TZipTest *ZipTest;

// The item text the minor callback shows: without the engine's nine-character prefix.
std::string_view ItemWithoutPrefix(const char *szItem);

// What UnzipMessageCallback does with a message: the host-name question answered with
// the caption, other questions left alone, everything else retitled and cut.
void AnswerTestMessage(uint16_t MsgID, int32_t p1, char *lpsz1, char *lpsz2, int32_t &RtnResult);
