// timezone.h - one reading of the local time zone per process.
#pragma once

#include <cstdlib>

namespace kitezip {

// libzip turns every entry's DOS time through the local time zone when it opens an
// archive. With TZ unset, glibc looks at /etc/localtime again for each conversion (a
// stat per entry); naming that same file in TZ makes it read the zone once. The zone
// itself does not change. Runs while the library loads, before the host's worker
// threads exist; a TZ the host set is left alone.
inline bool PinLocalTimeZone()
{
    return setenv("TZ", ":/etc/localtime", 0) == 0;
}

} // namespace kitezip
