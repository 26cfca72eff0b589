// TZipTest: the test tool's window, its job reader and its engine callbacks.
#include "qtestzip.h"

#include "messagebox.h"
#include "messagerewrite.h"
#include "pictures.h"
#include "posixprocess.h"
#include "progressstate.h"
#include "qtzip.h"
#include "tanimate.h"

#include <functional>
#include <memory>

TZipTest *ZipTest = nullptr;

namespace {
// Counts the terminating zero: UnzipMajorCallback shows at most 1023 bytes of the archive name,
// and substr clips to the length, so a shorter or empty name passes whole.
constexpr std::size_t ReadBackSize = 1024;
constexpr std::size_t EnginePrefixLength = 9;  // "Testing: "

QLabel *MakeFolderImage(QWidget *parent, int left, int top)
{
    auto *image = new QLabel(parent);
    image->setGeometry(left, top, 41, 41);
    image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return image;
}
} // namespace

// Drops the first nine bytes by length alone, without comparing them: "Testing: a.txt" gives
// "a.txt", while null or a text of nine bytes or fewer gives an empty view. The result points into
// szItem, so it must be used or copied while that buffer stands.
std::string_view ItemWithoutPrefix(const char *szItem)
{
    const std::string_view item = szItem ? szItem : "";
    return item.size() > EnginePrefixLength ? item.substr(EnginePrefixLength) : std::string_view();
}

TZipTest::TZipTest() : TJobWindow(TestCaption)
{
    ZipTest = this;
    MakeControls({8, 116, 185, 17}, {8, 80, 273, 17});
    LeftFolder = MakeFolderImage(this, 8, 16);
    RightFolder = MakeFolderImage(this, 192, 16);
    Avi = new TAnimate(this);
    Avi->setGeometry(48, 16, 145, 41);
    Avi->SetStopFrame(23);
    MakeTimer();
    Unzip.lpszFileSpec.SetText("*.*");
    Unzip.IndexofItem = 0;
    Unzip.Options = QuietFlag | TestFlag | RecurseFlag;
    Unzip.wUnzipSubOptions = USO_MINORCANCEL;
    Unzip.OnMajorCallback = std::bind_front(&TZipTest::UnzipMajorCallback, this);
    Unzip.OnMinorCallback = std::bind_front(&TZipTest::UnzipMinorCallback, this);
    Unzip.OnMessageCallback = std::bind_front(&TZipTest::UnzipMessageCallback, this);
    FormCreate();
}

void TZipTest::SetUpWindow()
{
    // As bytes: a folder name that is not UTF-8 would not survive a QString.
    Avi->SetFileName(ProgramDirectory() + "/test.avi");
    Avi->SetActive(true);
    // One icon for both images, released with the window.
    const QPixmap folder = OpenFolderIcon();
    LeftFolder->setPixmap(folder);
    RightFolder->setPixmap(folder);
}

std::unique_ptr<TThread> TZipTest::CreateWorker()
{
    return std::make_unique<TestZip>();
}

// A block is one line, taken as it stands: no ".zip" is appended and no item list follows. The
// archive name stands in SourceText until a minor callback puts an entry name there.
bool TZipTest::ReadNextJob(TUnzipFile &unzip)
{
    if (CancelRequested.load() || Directive().Eof())
        return false;
    const std::string archive = Directive().ReadLine();
    SourceText.Set(archive);
    unzip.lpszZipFile.SetText(archive);
    return true;
}

void TZipTest::UnzipMajorCallback(const char *, int32_t Percent, bool &DoCancel)
{
    // What a read-back buffer of ReadBackSize bytes would hold, read in place:
    // this runs once per entry.
    TargetText.Set(Unzip.lpszZipFile.View().substr(0, ReadBackSize - 1));
    MajorPercent.store(Percent, std::memory_order_relaxed);
    // CancelRequested reaches the engine as the answer to a callback, so a cancel asked for
    // between two callbacks waits for the next one.
    DoCancel = CancelRequested.load();
}

void TZipTest::UnzipMinorCallback(const char *szItem, int32_t Percent, bool &DoCancel)
{
    SourceText.Set(ItemWithoutPrefix(szItem));
    MinorPercent.store(Percent, std::memory_order_relaxed);
    DoCancel = CancelRequested.load();
}

void TZipTest::UnzipMessageCallback(uint16_t MsgID, uint16_t, int32_t p1, int32_t, char *lpsz1, char *lpsz2,
                                    int32_t &RtnResult)
{
    AnswerTestMessage(MsgID, p1, lpsz1, lpsz2, RtnResult);
}

void AnswerTestMessage(uint16_t MsgID, int32_t p1, char *lpsz1, char *lpsz2, int32_t &RtnResult)
{
    RtnResult = 0;
    // Questions keep their text and result 0, except the one for the host name: the caption is
    // written to lpsz1, which must have room for KZ_MSG_TEXT_SIZE bytes, and result 1 goes back.
    // Other messages go on to the rewriting with result 0.
    if (MsgID == KZ_MSGID_QUESTION) {
        if (p1 == KZ_ASK_HOST_NAME) {
            PutText(lpsz1, KZ_MSG_TEXT_SIZE, TestCaption);
            RtnResult = 1;
        }
        return;
    }
    RewriteEngineMessage(lpsz1, lpsz2, TestCaption);
}
