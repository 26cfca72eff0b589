// qZipDelete: deletes named entries from zip archives, as the launcher's directive
// file lists them.
#include "qdeletezip.h"

int main(int argc, char **argv)
{
    RunJobTool(argc, argv, DeleteCaption, DeleteDesktopFile, [] () -> TJobWindow * { return new TZipDelete; });
}
