// sysfault.c - failures at the system-call boundary for the delete's new archive.
//
// Loaded with LD_PRELOAD into a test's process (never installed). SYSFAULT holds
// rules separated by commas, each CALL[=ACTION][@BYTE|#K]:
//
//   CALL    write            pwrite or copy_file_range onto the new archive
//           pwrite, copy_file_range   only that one of the two
//           fsync            fsync of the new archive or of its folder
//           linkat           the link that names an unnamed new archive
//           close            close of the new archive's descriptor
//           renameat         the rename of the temporary file over the original
//           tmpfile          the O_TMPFILE open in the archive's folder
//           fsetxattr        setting an extended attribute (an ACL included) on
//                            the new archive
//   ACTION  an errno name (EIO when left out): the call fails with it
//           short            (write) stores part of its bytes, then nothing more
//           corrupt          (write) the byte at BYTE is stored inverted; no failure
//           append           (close) after the close, one byte is appended to the
//                            original, as a writer that takes no lock would
//   @BYTE   (write) strike the first call whose bytes reach past BYTE of the new
//           archive, and every later one (default 0: every call)
//   #K      strike only the K-th call this rule matches in the process (fsync#1 is
//           the new archive's flush, fsync#2 its folder's); default: every call
//
// The new archive is the descriptor of an O_TMPFILE open of "." in a folder, or
// of a file created with O_EXCL whose name holds ".kztmp-"; its folder is the
// descriptor that open was relative to. Nothing else in the process is touched.
// SYSFAULT_LOG names a file that gets one line per strike ("CALL ACTION").
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

enum call { C_WRITE, C_PWRITE, C_COPY, C_FSYNC, C_LINKAT, C_CLOSE, C_RENAMEAT, C_TMPFILE, C_FSETXATTR, C_COUNT };
static const char *const kCallNames[C_COUNT] = {"write",  "pwrite",   "copy_file_range", "fsync",    "linkat",
                                                "close",  "renameat", "tmpfile",         "fsetxattr"};

enum action { A_ERRNO, A_SHORT, A_CORRUPT, A_APPEND };

struct rule {
    enum call call;
    enum action action;
    int err;
    unsigned long long at; // @BYTE
    long nth;              // #K, 0: every call
    long seen;
};

struct archive {
    int fd;     // -1: free slot
    int dirfd;
    char folder[PATH_MAX];
    char temp[NAME_MAX + 1]; // its temporary name, once it has one
};

#define MAX_RULES 16
#define MAX_TRACKED 32
static struct rule rules[MAX_RULES];
static int ruleCount = -1; // -1: SYSFAULT not read yet
static struct archive archives[MAX_TRACKED];
static int folders[MAX_TRACKED];
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static const struct {
    const char *name;
    int value;
} kErrnos[] = {{"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EXDEV", EXDEV},   {"EOPNOTSUPP", EOPNOTSUPP},
               {"EPERM", EPERM}, {"EACCES", EACCES}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS}, {"ENOTSUP", ENOTSUP},
               {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}, {"EBADF", EBADF}, {"EINTR", EINTR}};

// The next definition of a symbol after this library: libc's, or a sanitizer's.
static void *real(const char *name, void **slot)
{
    void *fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!fn) {
        fn = dlsym(RTLD_NEXT, name);
        if (!fn) {
            fprintf(stderr, "sysfault: no %s to pass calls on to\n", name);
            _exit(125);
        }
        __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    }
    return fn;
}
#define REAL(type, name) ((type)real(#name, &real_##name))
static void *real_pwrite, *real_pwrite64, *real_copy_file_range, *real_fsync, *real_linkat, *real_close,
    *real_renameat, *real_openat, *real_openat64, *real_fsetxattr;

typedef ssize_t (*pwrite_fn)(int, const void *, size_t, off_t);
typedef ssize_t (*copy_fn)(int, off_t *, int, off_t *, size_t, unsigned);
typedef int (*fd_fn)(int);
typedef int (*linkat_fn)(int, const char *, int, const char *, int);
typedef int (*renameat_fn)(int, const char *, int, const char *);
typedef int (*openat_fn)(int, const char *, int, ...);
typedef int (*fsetxattr_fn)(int, const char *, const void *, size_t, int);

static void bad_rules(const char *text, const char *why)
{
    fprintf(stderr, "sysfault: rule \"%s\": %s\n", text, why);
    _exit(125);
}

static void parse_rule(char *text, struct rule *r)
{
    memset(r, 0, sizeof *r);
    r->err = EIO;
    char *mark = strpbrk(text, "@#");
    if (mark) {
        char *end;
        const unsigned long long n = strtoull(mark + 1, &end, 10);
        if (end == mark + 1 || *end)
            bad_rules(text, "a number must follow @ or #");
        if (*mark == '@')
            r->at = n;
        else if ((r->nth = (long)n) == 0)
            bad_rules(text, "calls are counted from 1");
        *mark = '\0';
    }
    char *action = strchr(text, '=');
    if (action)
        *action++ = '\0';
    int c = 0;
    while (c < C_COUNT && strcmp(text, kCallNames[c]) != 0)
        ++c;
    if (c == C_COUNT)
        bad_rules(text, "unknown call");
    r->call = (enum call)c;
    if (!action || !*action)
        return;
    const int writes = r->call == C_WRITE || r->call == C_PWRITE || r->call == C_COPY;
    if (strcmp(action, "short") == 0 && writes)
        r->action = A_SHORT;
    else if (strcmp(action, "corrupt") == 0 && writes)
        r->action = A_CORRUPT;
    else if (strcmp(action, "append") == 0 && r->call == C_CLOSE)
        r->action = A_APPEND;
    else {
        size_t i = 0;
        while (i < sizeof kErrnos / sizeof kErrnos[0] && strcmp(action, kErrnos[i].name) != 0)
            ++i;
        if (i == sizeof kErrnos / sizeof kErrnos[0])
            bad_rules(action, "unknown action for this call");
        r->err = kErrnos[i].value;
    }
}

// Called with the lock held.
static void read_rules(void)
{
    if (ruleCount >= 0)
        return;
    ruleCount = 0;
    for (int i = 0; i < MAX_TRACKED; ++i) {
        archives[i].fd = -1;
        folders[i] = -1;
    }
    const char *env = getenv("SYSFAULT");
    if (!env)
        return;
    char text[1024];
    if (strlen(env) >= sizeof text)
        bad_rules(env, "too long");
    strcpy(text, env);
    char *save = NULL;
    for (char *item = strtok_r(text, ",", &save); item; item = strtok_r(NULL, ",", &save)) {
        if (ruleCount == MAX_RULES)
            bad_rules(item, "too many rules");
        parse_rule(item, &rules[ruleCount++]);
    }
}

static void note_strike(const struct rule *r)
{
    const char *path = getenv("SYSFAULT_LOG");
    if (!path)
        return;
    const char *what = r->action == A_SHORT     ? "short"
                       : r->action == A_CORRUPT ? "corrupt"
                       : r->action == A_APPEND  ? "append"
                                                : strerrorname_np(r->err);
    char line[128];
    const int len = snprintf(line, sizeof line, "%s %s\n", kCallNames[r->call], what ? what : "?");
    const int fd = REAL(openat_fn, openat)(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (REAL(pwrite_fn, pwrite)(fd, line, (size_t)len, 0) < 0) { /* a lost log line is only a lost line */
    }
    REAL(fd_fn, close)(fd);
}

// The rule that strikes this call, counting it; with the lock held. For writes,
// [pos, end) is where the call's bytes go.
static struct rule *strike(enum call call, unsigned long long pos, unsigned long long end)
{
    read_rules();
    for (int i = 0; i < ruleCount; ++i) {
        struct rule *r = &rules[i];
        const int writes = call == C_PWRITE || call == C_COPY;
        if (r->call != call && !(r->call == C_WRITE && writes))
            continue;
        if (writes && r->action == A_CORRUPT ? (r->at < pos || r->at >= end) : (writes && end <= r->at))
            continue;
        if (r->nth && ++r->seen != r->nth)
            continue;
        note_strike(r);
        return r;
    }
    return NULL;
}

static struct archive *archive_of(int fd)
{
    for (int i = 0; fd >= 0 && i < MAX_TRACKED; ++i)
        if (archives[i].fd == fd)
            return &archives[i];
    return NULL;
}

static int is_folder(int fd)
{
    for (int i = 0; fd >= 0 && i < MAX_TRACKED; ++i)
        if (folders[i] == fd)
            return 1;
    return 0;
}

static void track(int fd, int dirfd, const char *temp)
{
    struct archive *a = NULL;
    for (int i = 0; !a && i < MAX_TRACKED; ++i)
        if (archives[i].fd < 0)
            a = &archives[i];
    if (!a)
        return;
    a->fd = fd;
    a->dirfd = dirfd;
    a->temp[0] = '\0';
    if (temp)
        snprintf(a->temp, sizeof a->temp, "%s", temp);
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, a->folder, sizeof a->folder - 1);
    a->folder[n > 0 ? n : 0] = '\0';
    if (!is_folder(dirfd))
        for (int i = 0; i < MAX_TRACKED; ++i)
            if (folders[i] < 0) {
                folders[i] = dirfd;
                break;
            }
}

static const char *base_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static int temporary_name(const char *path)
{
    return path && strstr(base_name(path), ".kztmp-") != NULL;
}

// ".<name>.kztmp-XXXXXX" in folder: folder/<name>.
static int original_of(const struct archive *a, char *out, size_t size)
{
    const char *suffix = strstr(a->temp, ".kztmp-");
    if (a->temp[0] != '.' || !suffix || !a->folder[0])
        return 0;
    return snprintf(out, size, "%s/%.*s", a->folder, (int)(suffix - a->temp - 1), a->temp + 1) < (int)size;
}

static int fail_with(int err)
{
    errno = err;
    return -1;
}

static int tracked_open(int dirfd, const char *path, int flags, mode_t mode, void **slot, const char *name)
{
    const openat_fn open_real = (openat_fn)real(name, slot);
    const int unnamed = (flags & O_TMPFILE) == O_TMPFILE && dirfd >= 0 && path && strcmp(path, ".") == 0;
    const int named = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && temporary_name(path);
    if (!unnamed && !named)
        return open_real(dirfd, path, flags, mode);
    pthread_mutex_lock(&lock);
    const struct rule *r = unnamed ? strike(C_TMPFILE, 0, 0) : NULL;
    pthread_mutex_unlock(&lock);
    if (r)
        return fail_with(r->err);
    const int fd = open_real(dirfd, path, flags, mode);
    if (fd >= 0) {
        pthread_mutex_lock(&lock);
        read_rules();
        track(fd, dirfd, named ? base_name(path) : NULL);
        pthread_mutex_unlock(&lock);
    }
    return fd;
}

/* The mode argument is there only when the flags create a file; it can be
 * read only in the variadic function itself. */
#define OPEN_MODE(flags, mode)                                                                     \
    do {                                                                                           \
        if ((flags) & (O_CREAT | __O_TMPFILE)) {                                                   \
            va_list args;                                                                          \
            va_start(args, flags);                                                                 \
            (mode) = va_arg(args, mode_t);                                                         \
            va_end(args);                                                                          \
        }                                                                                          \
    } while (0)

EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    return tracked_open(dirfd, path, flags, mode, &real_openat, "openat");
}

EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    return tracked_open(dirfd, path, flags, mode, &real_openat64, "openat64");
}

// A write of len bytes at pos onto fd: what the matching rule makes of it.
// Returns 1 when the caller is to return *result as it stands.
static int write_fault(enum call call, int fd, unsigned long long pos, size_t *len, ssize_t *result,
                       const struct rule **corrupt)
{
    *corrupt = NULL;
    pthread_mutex_lock(&lock);
    read_rules();
    const struct rule *r = archive_of(fd) ? strike(call, pos, pos + *len) : NULL;
    pthread_mutex_unlock(&lock);
    if (!r)
        return 0;
    if (r->action == A_CORRUPT) {
        *corrupt = r;
        return 0;
    }
    if (r->action == A_SHORT) {
        // The bytes before BYTE, at most half of the call; then no more.
        const unsigned long long before = r->at > pos ? r->at - pos : 0;
        const size_t keep = before < *len / 2 ? (size_t)before : *len / 2;
        if (keep > 0) {
            *len = keep;
            return 0;
        }
        // A full disk: pwrite stores nothing, a copy fails as the kernel's does.
        *result = call == C_PWRITE ? 0 : fail_with(ENOSPC);
        return 1;
    }
    *result = fail_with(r->err);
    return 1;
}

// The byte at r->at, just written, stored inverted.
static void corrupt_byte(int fd, const struct rule *r, unsigned long long pos, ssize_t written)
{
    if (!r || written <= 0 || r->at < pos || r->at >= pos + (unsigned long long)written)
        return;
    unsigned char byte;
    if (pread(fd, &byte, 1, (off_t)r->at) != 1)
        return;
    byte = (unsigned char)~byte;
    if (REAL(pwrite_fn, pwrite)(fd, &byte, 1, (off_t)r->at) != 1)
        fprintf(stderr, "sysfault: the byte at %llu could not be changed\n", r->at);
}

static ssize_t faulty_pwrite(pwrite_fn fn, int fd, const void *buf, size_t len, off_t pos)
{
    const struct rule *corrupt;
    ssize_t result;
    if (write_fault(C_PWRITE, fd, (unsigned long long)pos, &len, &result, &corrupt))
        return result;
    result = fn(fd, buf, len, pos);
    const int saved = errno;
    corrupt_byte(fd, corrupt, (unsigned long long)pos, result);
    errno = saved;
    return result;
}

EXPORT ssize_t pwrite(int fd, const void *buf, size_t len, off_t pos)
{
    return faulty_pwrite(REAL(pwrite_fn, pwrite), fd, buf, len, pos);
}

EXPORT ssize_t pwrite64(int fd, const void *buf, size_t len, off_t pos)
{
    return faulty_pwrite(REAL(pwrite_fn, pwrite64), fd, buf, len, pos);
}

EXPORT ssize_t copy_file_range(int in, off_t *inPos, int out, off_t *outPos, size_t len, unsigned flags)
{
    const off_t at = outPos ? *outPos : lseek(out, 0, SEEK_CUR);
    const struct rule *corrupt;
    ssize_t result;
    if (write_fault(C_COPY, out, (unsigned long long)at, &len, &result, &corrupt))
        return result;
    result = REAL(copy_fn, copy_file_range)(in, inPos, out, outPos, len, flags);
    const int saved = errno;
    corrupt_byte(out, corrupt, (unsigned long long)at, result);
    errno = saved;
    return result;
}

EXPORT int fsync(int fd)
{
    pthread_mutex_lock(&lock);
    read_rules();
    const struct rule *r = archive_of(fd) || is_folder(fd) ? strike(C_FSYNC, 0, 0) : NULL;
    pthread_mutex_unlock(&lock);
    return r ? fail_with(r->err) : REAL(fd_fn, fsync)(fd);
}

EXPORT int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    pthread_mutex_lock(&lock);
    read_rules();
    const struct rule *r = archive_of(fd) ? strike(C_FSETXATTR, 0, 0) : NULL;
    pthread_mutex_unlock(&lock);
    return r ? fail_with(r->err) : REAL(fsetxattr_fn, fsetxattr)(fd, name, value, size, flags);
}

EXPORT int linkat(int oldDir, const char *oldPath, int newDir, const char *newPath, int flags)
{
    if (!temporary_name(newPath))
        return REAL(linkat_fn, linkat)(oldDir, oldPath, newDir, newPath, flags);
    pthread_mutex_lock(&lock);
    const struct rule *r = strike(C_LINKAT, 0, 0);
    pthread_mutex_unlock(&lock);
    if (r)
        return fail_with(r->err);
    const int result = REAL(linkat_fn, linkat)(oldDir, oldPath, newDir, newPath, flags);
    if (result == 0) {
        // The file linked: the descriptor itself, or its /proc/self/fd entry.
        int fd = oldDir;
        if (*oldPath && sscanf(oldPath, "/proc/self/fd/%d", &fd) != 1)
            fd = -1;
        pthread_mutex_lock(&lock);
        struct archive *a = archive_of(fd);
        if (a)
            snprintf(a->temp, sizeof a->temp, "%s", base_name(newPath));
        pthread_mutex_unlock(&lock);
    }
    return result;
}

EXPORT int renameat(int oldDir, const char *oldPath, int newDir, const char *newPath)
{
    if (!temporary_name(oldPath))
        return REAL(renameat_fn, renameat)(oldDir, oldPath, newDir, newPath);
    pthread_mutex_lock(&lock);
    const struct rule *r = strike(C_RENAMEAT, 0, 0);
    pthread_mutex_unlock(&lock);
    return r ? fail_with(r->err) : REAL(renameat_fn, renameat)(oldDir, oldPath, newDir, newPath);
}

EXPORT int close(int fd)
{
    const struct rule *r = NULL;
    char original[PATH_MAX + NAME_MAX + 2];
    int haveOriginal = 0;
    pthread_mutex_lock(&lock);
    read_rules();
    struct archive *a = archive_of(fd);
    if (a) {
        r = strike(C_CLOSE, 0, 0);
        haveOriginal = original_of(a, original, sizeof original);
        a->fd = -1;
    }
    for (int i = 0; fd >= 0 && i < MAX_TRACKED; ++i)
        if (folders[i] == fd)
            folders[i] = -1;
    pthread_mutex_unlock(&lock);
    // Linux frees the descriptor even when close reports an error.
    const int result = REAL(fd_fn, close)(fd);
    if (!r || result != 0)
        return result;
    if (r->action != A_APPEND)
        return fail_with(r->err);
    if (haveOriginal) {
        const int other = REAL(openat_fn, openat)(AT_FDCWD, original, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (other >= 0) {
            if (write(other, "X", 1) != 1)
                fprintf(stderr, "sysfault: nothing appended to %s\n", original);
            REAL(fd_fn, close)(other);
        }
    }
    return 0;
}
