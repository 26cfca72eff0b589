// qZipTest: tests the zip archives that the launcher's directive file lists.
#include "qtestzip.h"

int main(int argc, char **argv)
{
    RunJobTool(argc, argv, TestCaption, [] () -> TJobWindow * { return new TZipTest; });
}
