// command.h - the frame both engine entries run their command record in.
#pragma once

#include "actionguard.h"
#include "engineerror.h"
#include "messenger.h"

#include <string>

namespace kitezip {

// The one action an engine library does, and how its refusal of any other is worded.
struct ActionSupport {
    const char *library;  // "libkzip"
    uint32_t action;      // KZ_ZIP_ACTION_DELETE
    const char *name;     // "delete"
};

// Runs one command record (kz_zip_cmd or kz_unzip_cmd): checks the record, takes the
// host's callbacks from it, asks the host's name, refuses any other action, and turns
// every failure into a result code and a message. run(*cmd, messenger, archive) does
// the work.
template <typename Record, typename Run>
int runCommand(const Record *cmd, bool (*minorCancels)(const Record &), const ActionSupport &support, Run run)
{
    if (!cmd || cmd->cbSize != sizeof(Record))
        return KZ_E_BAD_RECORD;
    return guardEntry([&] {
        const HostCallbacks callbacks{cmd->majorCallback, cmd->minorCallback, cmd->messageCallback, cmd->user,
                                      minorCancels(*cmd)};
        Messenger messenger(callbacks);
        const std::string archive = cmd->lpszZipFile ? cmd->lpszZipFile : "";
        return guardAction(messenger, archive, [&]() -> kz_result {
            messenger.askHostName();
            if (cmd->action != support.action)
                throw EngineError(KZ_E_BAD_ACTION, std::string(support.library) + " does action " +
                                                       std::to_string(support.action) + " (" + support.name +
                                                       ") only, not action " + std::to_string(cmd->action));
            return run(*cmd, messenger, archive);
        });
    });
}

} // namespace kitezip
