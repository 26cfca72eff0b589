#include "qtzip.h"

#include "jobloop.h"
#include "progressstate.h"
#include "qtestzip.h"

TestZip::TestZip() : TThread(&TestZip::Execute) {}

void TestZip::Execute()
{
    TUnzipFile &unzip = ZipTest->Unzip;
    RunJobLoop(
        ZipTest->Directive(), TestCaption, [&] { return ZipTest->ReadNextJob(unzip); },
        [&] {
            // Every path is tested, the empty one included; only a cancel skips it.
            if (!CancelRequested.load())
                unzip.Execute(KZ_UNZIP_ACTION_EXTRACT);
        });
}
