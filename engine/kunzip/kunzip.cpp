// kunzip.cpp - the entry of libkunzip.so.
#include "kitezip.h"

#include "actionguard.h"
#include "archivetester.h"
#include "engineerror.h"
#include "messenger.h"
#include "timezone.h"

namespace kitezip {
namespace {

[[maybe_unused]] const bool zonePinned = PinLocalTimeZone();

int runUnzip(const kz_unzip_cmd &cmd)
{
    HostCallbacks callbacks;
    callbacks.major = cmd.majorCallback;
    callbacks.minor = cmd.minorCallback;
    callbacks.message = cmd.messageCallback;
    callbacks.user = cmd.user;
    callbacks.minorCancels = (cmd.unzipSubOptions & KZ_USO_MINORCANCEL) != 0;
    Messenger messenger(callbacks);
    const std::string archive = cmd.lpszZipFile ? cmd.lpszZipFile : "";
    return guardAction(messenger, archive, [&]() -> kz_result {
        messenger.askHostName();
        if (cmd.action != KZ_UNZIP_ACTION_EXTRACT)
            throw EngineError(KZ_E_BAD_ACTION, "libkunzip does action " + std::to_string(KZ_UNZIP_ACTION_EXTRACT) +
                                                   " (test) only, not action " + std::to_string(cmd.action));
        if ((cmd.options & KZ_TEST_FLAG) == 0)
            throw EngineError(KZ_E_BAD_ACTION, "extraction is not supported; only testing is");
        ArchiveTester tester(messenger, archive, cmd.lpszFileSpec ? cmd.lpszFileSpec : "",
                             (cmd.options & KZ_QUIET_FLAG) != 0);
        return tester.run();
    });
}

} // namespace
} // namespace kitezip

extern "C" __attribute__((visibility("default"))) int kunzip(const kz_unzip_cmd *cmd)
{
    if (!cmd || cmd->cbSize != sizeof(kz_unzip_cmd))
        return KZ_E_BAD_RECORD;
    return kitezip::guardEntry([cmd] { return kitezip::runUnzip(*cmd); });
}
