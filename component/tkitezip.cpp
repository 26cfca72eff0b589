/*
 * Loads one engine library and looks up its entry function at construction, then turns the
 * engine's C callbacks into events of the component that travels along as user data. A failed
 * binding ends the process, so a constructed object has both pointers set. The status and message
 * callbacks pass TThread::HoldPoint before the handler runs; the rename callback goes straight to
 * its handler.
 */
#include "tkitezip.h"

#include "messagebox.h"
#include "posixprocess.h"
#include "tthread.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

#ifndef KZ_INSTALL_LIBDIR
#define KZ_INSTALL_LIBDIR "/usr/local/lib"
#endif

namespace {

[[noreturn]] void BindingFailed(const char *text)
{
    ShowMessageBox("Warning", text, TMsgIcon::Warning);
    // _Exit runs no destructors or exit handlers and may leave stdio buffers unwritten, so they
    // are flushed first.
    std::fflush(nullptr);
    std::_Exit(1);
}

TMsgIcon IconOf(uint16_t mbType)
{
    // The mask leaves bits 4 to 7, so the low button bits play no part: 0x34 is compared as 0x30.
    switch (mbType & 0xF0u) {
    case KZ_MB_ICONERROR: return TMsgIcon::Error;
    case KZ_MB_ICONWARNING: return TMsgIcon::Warning;
    case KZ_MB_ICONINFORMATION: return TMsgIcon::Information;
    default: return TMsgIcon::None;
    }
}

} // namespace

std::string EngineLibraryPath(const char *library, bool installed)
{
    const std::string dir = installed ? std::string(KZ_INSTALL_LIBDIR) : ProgramDirectory();
    return dir.empty() ? std::string() : dir + "/" + library;
}

TKitezip::TKitezip(const Binding &binding)
{
    for (bool installed : {false, true}) {
        const std::string path = EngineLibraryPath(binding.library, installed);
        // dlopen searches the system's library path for a name without a slash and takes a
        // relative path from the current directory, so only absolute paths get through.
        if (path.empty() || path[0] != '/')
            continue;
        FLibrary = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (FLibrary)
            break;
    }
    if (!FLibrary)
        BindingFailed(binding.noLibrary);
    FEntry = dlsym(FLibrary, binding.entry);
    if (!FEntry)
        BindingFailed(binding.noEntry);
}

TKitezip::~TKitezip()
{
    if (FLibrary)
        dlclose(FLibrary);
}

int32_t TKitezip::RaiseStatus(const TStatusCallback &event, const char *item, int32_t percent)
{
    TThread::HoldPoint();
    if (!event)
        return 0;
    // Starts false, so a handler that leaves it alone lets the engine go on.
    bool doCancel = false;
    event(item, percent, doCancel);
    return doCancel ? -1 : 0;
}

int32_t TKitezip::MajorTrampoline(void *user, const char *item, int32_t percent)
{
    return RaiseStatus(static_cast<TKitezip *>(user)->OnMajorCallback, item, percent);
}

int32_t TKitezip::MinorTrampoline(void *user, const char *item, int32_t percent)
{
    return RaiseStatus(static_cast<TKitezip *>(user)->OnMinorCallback, item, percent);
}

int32_t TKitezip::MessageTrampoline(void *user, uint16_t msgId, uint16_t mbType, int32_t p1, int32_t p2,
                                    char *text, char *title)
{
    TThread::HoldPoint();
    auto *self = static_cast<TKitezip *>(user);
    int32_t result = 0;
    // The handler runs before the box, so the box shows what the handler may have written into
    // text and title.
    if (self->OnMessageCallback)
        self->OnMessageCallback(msgId, mbType, p1, p2, text, title, result);
    // Questions and states are the host's to answer or show, never boxes.
    if (msgId != KZ_MSGID_QUESTION && msgId != KZ_MSGID_STATE && text && title)
        ShowMessageBox(title, text, IconOf(mbType));
    return result;
}

int32_t TKitezip::RenameTrampoline(void *user, char *name)
{
    auto *self = static_cast<TKitezip *>(user);
    int32_t result = 0;
    if (self->OnRenameCallback)
        self->OnRenameCallback(name, result);
    return result;
}
