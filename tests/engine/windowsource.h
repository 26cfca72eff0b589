// windowsource.h - a libzip source that reads a descriptor through a small window.
#pragma once

#include <zip.h>

namespace kitezip {

// libzip's own file source seeks and reads through stdio for every local header,
// two system calls per entry; this one serves those small reads from a window
// of the file read with pread, so checking 50,000 entries takes a few thousand
// calls. The descriptor stays the caller's and must outlive the source.
// Returns nullptr with error set when libzip cannot make the source.
zip_source_t *windowSource(int fd, zip_error_t *error);

// Opens the archive on fd read-only through such a source (flags as zip_open's).
// Returns nullptr with error set when libzip refuses it.
zip_t *openThroughWindow(int fd, int flags, zip_error_t *error);

} // namespace kitezip
