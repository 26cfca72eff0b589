// kzip.cpp - the entry of libkzip.so.
#include "kitezip.h"

#include "actionguard.h"
#include "deleter.h"
#include "engineerror.h"
#include "messenger.h"
#include "timezone.h"

namespace kitezip {
namespace {

[[maybe_unused]] const bool zonePinned = PinLocalTimeZone();

int runZip(const kz_zip_cmd &cmd)
{
    HostCallbacks callbacks;
    callbacks.major = cmd.majorCallback;
    callbacks.minor = cmd.minorCallback;
    callbacks.message = cmd.messageCallback;
    callbacks.user = cmd.user;
    callbacks.minorCancels = (cmd.zipSubOptions & KZ_ZSO_MINORCANCEL) != 0;
    Messenger messenger(callbacks);
    const std::string archive = cmd.lpszZipFile ? cmd.lpszZipFile : "";
    return guardAction(messenger, archive, [&]() -> kz_result {
        messenger.askHostName();
        if (cmd.action != KZ_ZIP_ACTION_DELETE)
            throw EngineError(KZ_E_BAD_ACTION, "libkzip does action " + std::to_string(KZ_ZIP_ACTION_DELETE) +
                                                   " (delete) only, not action " + std::to_string(cmd.action));
        Deleter deleter(messenger, archive, cmd.lpszItemList ? cmd.lpszItemList : "",
                        (cmd.zipFormats & KZ_QUIET_FLAG) != 0);
        return deleter.run();
    });
}

} // namespace
} // namespace kitezip

extern "C" __attribute__((visibility("default"))) int kzip(const kz_zip_cmd *cmd)
{
    if (!cmd || cmd->cbSize != sizeof(kz_zip_cmd))
        return KZ_E_BAD_RECORD;
    return kitezip::guardEntry([cmd] { return kitezip::runZip(*cmd); });
}
