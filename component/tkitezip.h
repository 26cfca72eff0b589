// TKitezip: the base of the engine components TZipFile and TUnzipFile.
//
// It binds one engine library at construction, turns the engine's C callbacks into
// the component's events, and shows every engine message that is not a question in a
// modal box after the event handler had its say. Callbacks arrive on the thread that
// called Execute; before each one that thread may be held for Pause (TThread::HoldPoint).
#pragma once

#include "kitezip.h"

#include <cstdint>
#include <functional>
#include <string>

// The component settings' flag sets, as the form definitions name them.
inline constexpr uint32_t QuietFlag = KZ_QUIET_FLAG;
inline constexpr uint32_t TestFlag = KZ_TEST_FLAG;
inline constexpr uint32_t RecurseFlag = KZ_RECURSE_FLAG;
inline constexpr uint32_t GrowExistingFlag = KZ_GROW_EXISTING_FLAG;
inline constexpr uint32_t IncludeSysHiddenFlag = KZ_INCLUDE_SYS_HIDDEN_FLAG;
inline constexpr uint32_t ZSO_MINORCANCEL = KZ_ZSO_MINORCANCEL;
inline constexpr uint32_t ZSO_SKIPLOCKEDFILES = KZ_ZSO_SKIPLOCKEDFILES;
inline constexpr uint32_t USO_MINORCANCEL = KZ_USO_MINORCANCEL;

// szItem may be null; set DoCancel to stop the engine.
using TStatusCallback = std::function<void(const char *szItem, int32_t Percent, bool &DoCancel)>;
// lpsz1 (KZ_MSG_TEXT_SIZE bytes) is the text, lpsz2 (KZ_MSG_TITLE_SIZE bytes) the title.
using TMessageCallback = std::function<void(uint16_t MsgID, uint16_t mbType, int32_t p1, int32_t p2,
                                            char *lpsz1, char *lpsz2, int32_t &RtnResult)>;
using TRenameCallback = std::function<void(char *name, int32_t &RtnResult)>;

class TKitezip {
public:
    TKitezip(const TKitezip &) = delete;
    TKitezip &operator=(const TKitezip &) = delete;
    virtual ~TKitezip();

    TStatusCallback OnMajorCallback;
    TStatusCallback OnMinorCallback;
    TMessageCallback OnMessageCallback;
    TRenameCallback OnRenameCallback;

    // The engine's result code of the last Execute that called it.
    int ResultCode() const { return FResultCode; }

protected:
    struct Binding {
        const char *library;      // "libkzip.so"
        const char *entry;        // "kzip"
        const char *noLibrary;    // the text shown when the library cannot be loaded
        const char *noEntry;      // the text shown when the entry is missing
    };
    // Binds the library or ends the process with exit code 1 after a "Warning" box.
    explicit TKitezip(const Binding &binding);

    // Runs one engine action with a record whose settings the component has filled:
    // 0 or above 9 calls nothing and answers false; otherwise the record gets its size,
    // the action and the four callbacks (this component as user data), the result code
    // is kept and true means 0.
    template <typename Record> bool Run(int action, Record &cmd)
    {
        if (action <= 0 || action > KZ_ACTION_MAX)
            return false;
        cmd.cbSize = sizeof cmd;
        cmd.action = static_cast<uint32_t>(action);
        cmd.majorCallback = MajorTrampoline;
        cmd.minorCallback = MinorTrampoline;
        cmd.messageCallback = MessageTrampoline;
        cmd.renameCallback = RenameTrampoline;
        cmd.user = this;
        using EntryFn = int (*)(const Record *);
        FResultCode = reinterpret_cast<EntryFn>(FEntry)(&cmd);
        return FResultCode == KZ_OK;
    }

    static int32_t MajorTrampoline(void *user, const char *item, int32_t percent);
    static int32_t MinorTrampoline(void *user, const char *item, int32_t percent);
    static int32_t MessageTrampoline(void *user, uint16_t msgId, uint16_t mbType, int32_t p1, int32_t p2,
                                     char *text, char *title);
    static int32_t RenameTrampoline(void *user, char *name);

private:
    static int32_t RaiseStatus(const TStatusCallback &event, const char *item, int32_t percent);

    void *FLibrary = nullptr;
    void *FEntry = nullptr;
    int FResultCode = 0;
};

// Where the component looks for an engine library, in order: the running program's
// own directory, then the library directory the build recorded. Never the current
// directory and never a path from the environment.
std::string EngineLibraryPath(const char *library, bool installed);
