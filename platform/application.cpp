#include "application.h"

#include <cstdlib>
#include <cstring>

namespace {
bool headless = false;

bool Set(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}
} // namespace

void ChooseQtPlatform()
{
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0)) {
        headless = true;
        return;
    }
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        headless = true;
    }
}

bool IsHeadless()
{
    return headless;
}
