#include "displaychoice.h"

#include <QGuiApplication>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {
bool headless = false;

const char *Get(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool IsHeadlessPlatform(std::string_view name)
{
    return name.starts_with("offscreen") || name.starts_with("minimal");
}

bool IsWaylandPlatform(std::string_view name)
{
    return name.starts_with("wayland");
}

bool IsXPlatform(std::string_view name)
{
    return name.starts_with("xcb");
}

std::vector<std::string> Split(std::string_view list)
{
    std::vector<std::string> names;
    while (!list.empty()) {
        const std::size_t end = std::min(list.find(';'), list.size());
        if (end > 0)
            names.emplace_back(list.substr(0, end));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return names;
}

// GNOME's Wayland session runs Qt programs on XWayland unless told otherwise, as Qt
// itself does: its compositor draws no window frames for them.
bool OnGnome()
{
    for (const char *name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP"}) {
        std::string value = Get(name) ? Get(name) : "";
        for (char &c : value)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (value.find("gnome") != std::string::npos)
            return true;
    }
    return false;
}

// True when a Wayland compositor accepts a connection at display (a WAYLAND_DISPLAY
// value: a name under XDG_RUNTIME_DIR, or an absolute path); the connection is closed
// again at once.
bool WaylandDisplayReachable(const char *display)
{
    if (!display || !*display)
        return false;
    std::string path = display;
    if (path.front() != '/') {
        const char *runtime = Get("XDG_RUNTIME_DIR");
        if (!runtime)
            return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking: a compositor that hangs with a full backlog counts as none.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    int result;
    do
        result = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    close(fd);
    return result == 0;
}

// True when an X server answers at display (a DISPLAY value); the connection is closed
// again at once.
bool XDisplayReachable(const char *display)
{
    xcb_connection_t *connection = xcb_connect(display, nullptr);
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);  // also frees a connection in its error state
    return reachable;
}
} // namespace

void ChooseQtPlatform()
{
    const char *given = Get("QT_QPA_PLATFORM");
    if (given && IsHeadlessPlatform(given)) {
        headless = true;
        return;
    }
    const bool wayland = WaylandDisplayReachable(Get("WAYLAND_DISPLAY"));
    const bool x = Get("DISPLAY") && XDisplayReachable(Get("DISPLAY"));
    std::vector<std::string> candidates;
    if (given)
        candidates = Split(given);
    else if (OnGnome())
        candidates = {"xcb", "wayland"};
    else
        candidates = {"wayland", "xcb"};
    std::string list;
    for (const std::string &name : candidates) {
        if ((IsWaylandPlatform(name) && !wayland) || (IsXPlatform(name) && !x))
            continue;
        list += name + ";";
    }
    if (list.empty())
        headless = true;
    list += "offscreen";
    setenv("QT_QPA_PLATFORM", list.c_str(), 1);
}

bool IsHeadless()
{
    return headless || (qApp && IsHeadlessPlatform(QGuiApplication::platformName().toStdString()));
}
