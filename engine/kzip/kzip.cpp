// kzip.cpp - the entry of libkzip.so.
#include "kitezip.h"

#include "command.h"
#include "deleter.h"

namespace kitezip {
namespace {

bool minorCancels(const kz_zip_cmd &cmd)
{
    return (cmd.zipSubOptions & KZ_ZSO_MINORCANCEL) != 0;
}

kz_result deleteItems(const kz_zip_cmd &cmd, Messenger &messenger, const std::string &archive)
{
    // A null item list goes on as an empty string, so Deleter is never handed a null pointer. The
    // quiet flag is looked up in zipFormats, not in options.
    Deleter deleter(messenger, archive, cmd.lpszItemList ? cmd.lpszItemList : "",
                    (cmd.zipFormats & KZ_QUIET_FLAG) != 0);
    return deleter.run();
}

} // namespace
} // namespace kitezip

extern "C" __attribute__((visibility("default"))) int kzip(const kz_zip_cmd *cmd)
{
    // cmd is passed on unread; both functions above take it by reference.
    return kitezip::runCommand(cmd, kitezip::minorCancels, {"libkzip", KZ_ZIP_ACTION_DELETE, "delete"},
                               kitezip::deleteItems);
}
