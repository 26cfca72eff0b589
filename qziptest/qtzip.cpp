// TestZip: the test tool's worker.
#include "qtzip.h"

#include "jobloop.h"
#include "progressstate.h"
#include "qtestzip.h"
#include "resultchannel.h"

TestZip::TestZip() : TThread(&TestZip::Execute) {}

void TestZip::Execute()
{
    TUnzipFile &unzip = ZipTest->Unzip;
    RunJobLoop(
        ZipTest->Directive(), TestCaption, [&] { return ZipTest->ReadNextJob(unzip); },
        [&] {
            // Every path is tested, the empty one included; only a cancel skips it.
            if (CancelRequested.load())
                return;
            if (!unzip.Execute(KZ_UNZIP_ACTION_EXTRACT) && TestFailed(unzip.ResultCode()))
                ReportFailedArchive(unzip.ResultCode(), unzip.lpszZipFile.GetText());
            ReportOutcome(TestOutcome(unzip.ResultCode()), 0);
        });
}
