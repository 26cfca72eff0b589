// TUnzipFile: the unzip side of the engine (libkunzip.so, entry "kunzip").
#include "tunzipfile.h"

// The base constructor binds at once, so a missing library or entry ends the process here.
TUnzipFile::TUnzipFile()
    : TKitezip({"libkunzip.so", KZ_UNZIP_ENTRY, "Could not load libkunzip.so!", "Could not load kunzip function!"})
{
}

bool TUnzipFile::Execute(int action)
{
    kz_unzip_cmd cmd{};
    cmd.options = Options;
    cmd.unzipSubOptions = wUnzipSubOptions;
    cmd.indexOfItem = IndexofItem;
    // The record borrows the settings' own buffers: a SetText before Run returns could leave these
    // pointers dangling.
    cmd.lpszZipFile = lpszZipFile.Data();
    cmd.lpszFileSpec = lpszFileSpec.Data();
    cmd.lpszDestination = lpszDestination.Data();
    return Run(action, cmd);
}
