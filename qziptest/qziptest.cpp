// qZipTest: tests the zip archives that the launcher's directive file lists.
#include "qtestzip.h"

int main(int argc, char **argv)
{
    RunJobTool(argc, argv, TestCaption, TestDesktopFile, [] () -> TJobWindow * { return new TZipTest; });
}
