// readerlock.h - the lock that keeps the project's own readers off an archive whose
// bytes a delete moves in place.
//
// An open file description lock on one byte far beyond any real file's size: it
// covers no data, so it stops no other program, and it is the project's own
// agreement. Readers take it shared, a delete that works in place exclusive; the
// replacing copy leaves the file it reads as it is and takes it not at all. Held
// by the open file description, it ends with its last descriptor, a crash
// included.
#pragma once

namespace kitezip {

enum class LockTry {
    Taken,
    Busy,         // another holds it the other way
    Unsupported,  // the file system has no such locks
};

// Shared, for a reader; fd may be read-only.
LockTry tryReaderLock(int fd);
// Shared, waiting as long as a move takes. Returns false where the file system has
// no such locks (there is then nothing to wait for).
bool waitReaderLock(int fd);
// Exclusive, for an in-place delete; fd must be open for writing.
LockTry tryMoverLock(int fd);

} // namespace kitezip
