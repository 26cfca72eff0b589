// TZipFile: the zip side of the engine (libkzip.so, entry "kzip").
#include "tzipfile.h"

TZipFile::TZipFile()
    : TKitezip({"libkzip.so", KZ_ZIP_ENTRY, "Could not load libkzip.so!", "Could not load kzip function!"})
{
}

bool TZipFile::Execute(int action)
{
    kz_zip_cmd cmd{};
    cmd.zipFormats = ZipFormats;
    cmd.zipSubOptions = wZipSubOptions;
    cmd.options = Options;
    cmd.compFactor = CompFactor;
    cmd.lpszZipFile = lpszZipFile.Data();
    cmd.lpszItemList = lpszItemList.Data();
    return Run(action, cmd);
}
