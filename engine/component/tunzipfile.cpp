/*
 * Runs one unzip-side action by copying the component's settings into a zeroed record, calling
 * kunzip and keeping its result code.
 */
#include "tunzipfile.h"

TUnzipFile::TUnzipFile()
    : TKitezip({"libkunzip.so", KZ_UNZIP_ENTRY, "Could not load libkunzip.so!", "Could not load kunzip function!"})
{
}

bool TUnzipFile::Execute(int action)
{
    if (action <= 0 || action > KZ_ACTION_MAX)
        return false;
    kz_unzip_cmd cmd{};
    cmd.cbSize = sizeof cmd;
    cmd.action = static_cast<uint32_t>(action);
    cmd.options = Options;
    cmd.unzipSubOptions = wUnzipSubOptions;
    cmd.indexOfItem = IndexofItem;
    cmd.lpszZipFile = lpszZipFile.Data();
    cmd.lpszFileSpec = lpszFileSpec.Data();
    cmd.lpszDestination = lpszDestination.Data();
    SetCallbacks(cmd);
    SetResult(reinterpret_cast<kz_unzip_entry_fn>(Entry())(&cmd));
    // False need not mean damage: a test that only met entries it could not check gives
    // KZ_E_UNCHECKED (9).
    return ResultCode() == KZ_OK;
}
