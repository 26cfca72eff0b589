/*
 * Feeds libzip from a file descriptor through callbacks, keeping one 16 KiB piece of the file in
 * memory so that nearby small reads share a system call. libzip drives it by commands: open and
 * seek only set a position, and read serves bytes from the window, refilling it where the position
 * falls outside. The state belongs to the libzip source once that is created and is deleted by its
 * free command. The descriptor is only read with explicit offsets and is not closed here.
 */
#include "windowsource.h"

#include "uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace kitezip {

namespace {

// Small enough that sparse headers (one per large entry) cost little to read,
// large enough that dense ones (a few KiB apart) share a read.
constexpr size_t kWindow = size_t{16} << 10;

struct Window {
    explicit Window(int descriptor) : fd(descriptor) { zip_error_init(&error); }

    int fd;
    // Taken once when the source is made. Reads stop here and seeks are measured against it, even
    // if the file changes later.
    uint64_t size = 0;
    uint64_t position = 0;
    // Holds the file's bytes from start on. When empty, no position counts as inside, so the next
    // read refills it.
    std::vector<uint8_t> bytes;
    uint64_t start = 0; // file offset of bytes[0]
    zip_error_t error;

    // Reads up to len bytes at position; -1 with the error kept for libzip.
    ssize_t readAt(uint8_t *to, size_t len)
    {
        const ssize_t got = preadFull(fd, to, len, position);
        if (got < 0)
            zip_error_set(&error, ZIP_ER_READ, errno);
        return got;
    }

    // Copies up to len bytes at position into out; -1 on a read error.
    zip_int64_t read(uint8_t *out, uint64_t len)
    {
        uint64_t copied = 0;
        while (copied < len && position < size) {
            const bool inWindow = position >= start && position < start + bytes.size();
            // Only the part not yet copied counts, so a large read that begins inside the window
            // takes those bytes first. The window itself stays as it was and still matches its
            // start.
            if (!inWindow && len - copied >= kWindow) {
                // A large read (the central directory) goes straight to its caller.
                const ssize_t got = readAt(out + copied, static_cast<size_t>(len - copied));
                if (got < 0)
                    return -1;
                copied += static_cast<uint64_t>(got);
                position += static_cast<uint64_t>(got);
                break;
            }
            if (!inWindow) {
                bytes.resize(kWindow);
                const ssize_t got = readAt(bytes.data(), bytes.size());
                if (got < 0) {
                    // The buffer was already resized while start still names the old place, so
                    // keeping it would serve wrong bytes as file data.
                    bytes.clear();
                    return -1;
                }
                bytes.resize(static_cast<size_t>(got));
                start = position;
                if (got == 0)
                    break; // shorter than it was: libzip reports what it missed
            }
            const uint64_t at = position - start;
            // A read may span two windows: 46 bytes at 16380 with a window from 0 take 4 here,
            // then a refill at 16384 gives the other 42.
            const uint64_t n = std::min<uint64_t>(len - copied, bytes.size() - at);
            std::memcpy(out + copied, bytes.data() + at, n);
            copied += n;
            position += n;
        }
        return static_cast<zip_int64_t>(copied);
    }
};

zip_int64_t callback(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *w = static_cast<Window *>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        w->position = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return w->read(static_cast<uint8_t *>(data), len);
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = w->size;
        st->valid |= ZIP_STAT_SIZE;
        // libzip expects the size of the filled structure as the result of this command, not 0.
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SEEK: {
        // Handles the three seek origins and refuses a target outside 0..size, leaving the reason
        // in the window's error.
        const zip_int64_t to = zip_source_seek_compute_offset(w->position, w->size, data, len, &w->error);
        if (to < 0)
            return -1;
        w->position = static_cast<uint64_t>(to);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(w->position);
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&w->error, data, len);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&w->error);
        delete w;
        return 0;
    // The list ends with -1 and names no write command, so libzip treats the source as seekable
    // but read-only.
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&w->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

zip_source_t *windowSource(int fd, zip_error_t *error)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        zip_error_set(error, ZIP_ER_READ, errno);
        return nullptr;
    }
    auto *w = new (std::nothrow) Window(fd);
    if (!w) {
        zip_error_set(error, ZIP_ER_MEMORY, 0);
        return nullptr;
    }
    w->size = static_cast<uint64_t>(st.st_size);
    zip_source_t *source = zip_source_function_create(callback, w, error);
    if (!source) {
        // No source took the state over, so the free command will not come and the cleanup is done
        // here.
        zip_error_fini(&w->error);
        delete w;
    }
    return source;
}

zip_t *openThroughWindow(int fd, int flags, zip_error_t *error)
{
    zip_source_t *source = windowSource(fd, error);
    if (!source)
        return nullptr;
    zip_t *za = zip_open_from_source(source, flags | ZIP_RDONLY, error);
    // On success the archive owns the source. On failure it is still ours, and freeing it also
    // deletes the window through the callback.
    if (!za)
        zip_source_free(source);
    return za;
}

} // namespace kitezip
