/*
 * Runs one zip-side action, such as a delete, through a kzip record that borrows the component's
 * strings until the call returns.
 */
#include "tzipfile.h"

TZipFile::TZipFile()
    : TKitezip({"libkzip.so", KZ_ZIP_ENTRY, "Could not load libkzip.so!", "Could not load kzip function!"})
{
}

bool TZipFile::Execute(int action)
{
    if (action <= 0 || action > KZ_ACTION_MAX)
        return false;
    kz_zip_cmd cmd{};
    cmd.cbSize = sizeof cmd;
    cmd.action = static_cast<uint32_t>(action);
    cmd.zipFormats = ZipFormats;
    cmd.zipSubOptions = wZipSubOptions;
    cmd.options = Options;
    cmd.compFactor = CompFactor;
    cmd.lpszZipFile = lpszZipFile.Data();
    cmd.lpszItemList = lpszItemList.Data();
    SetCallbacks(cmd);
    SetResult(reinterpret_cast<kz_zip_entry_fn>(Entry())(&cmd));
    // False can follow a changed archive: KZ_E_NO_MATCH (10) means the items that did match were
    // deleted.
    return ResultCode() == KZ_OK;
}
