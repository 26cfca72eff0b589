#include "application.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
bool headless = false;

bool Set(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

void GoHeadless()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    headless = true;
}
} // namespace

bool XDisplayReachable(const char *display)
{
    xcb_connection_t *connection = xcb_connect(display, nullptr);
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);  // also frees a connection in its error state
    return reachable;
}

void ChooseQtPlatform()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0)) {
        headless = true;
        return;
    }
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        GoHeadless();
        return;
    }
    // Qt goes to X when no Wayland session is named (or it is told to): an X server that
    // does not answer would end the process in Qt before any check of ours has run.
    const bool wantsX = platform && *platform ? std::strncmp(platform, "xcb", 3) == 0 : !Set("WAYLAND_DISPLAY");
    if (wantsX && !(Set("DISPLAY") && XDisplayReachable(std::getenv("DISPLAY"))))
        GoHeadless();
}

bool IsHeadless()
{
    return headless;
}

std::string ProgramDirectory()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string exe(path, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}
