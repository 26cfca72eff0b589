// sysfault.c - failures at the system-call boundary for the delete's new archive.
//
// Loaded with LD_PRELOAD into a test's process (never installed). SYSFAULT holds
// rules separated by commas, each CALL[:TARGET][=ACTION][@BYTE|#K]:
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
//           truncate         ftruncate (archive, journal)
//           open             the journal's creation (journal)
//           unlink           the journal's removal (journal)
//   TARGET  new              the new archive and its folder (the default)
//           archive          the archive a delete works on in place: any other
//                            regular file written, flushed or cut (write, fsync
//                            and fdatasync, truncate)
//           journal          a file named ".NAME.kzjournal" (write, fsync and
//                            fdatasync, truncate, open, unlink)
//           folder           any folder flushed (fsync)
//   ACTION  an errno name (EIO when left out): the call fails with it
//           short            (write) stores part of its bytes, then nothing more
//           corrupt          (write) the byte at BYTE is stored inverted; no failure
//           append           (close) after the close, one byte is appended to the
//                            original, as a writer that takes no lock would
//   @BYTE   (write) strike the first call whose bytes reach past BYTE of the new
//           archive, and every later one (default 0: every call)
//   #K      strike only the K-th call this rule matches in the process (fsync#1 is
//           the new archive's flush, fsync#2 its folder's; fsync:archive#1 the
//           first flush of the archive in place); default: every call
//
// The new archive is the descriptor of an O_TMPFILE open of "." in a folder, or
// of a file created with O_EXCL whose name holds ".kztmp-"; its folder is the
// descriptor that open was relative to. Nothing else in the process is touched,
// but for what a rule with another target names.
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
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

enum call {
    C_WRITE, C_PWRITE, C_COPY, C_FSYNC, C_LINKAT, C_CLOSE, C_RENAMEAT, C_TMPFILE, C_FSETXATTR,
    C_TRUNCATE, C_OPEN, C_UNLINK, C_COUNT
};
static const char *const kCallNames[C_COUNT] = {"write",    "pwrite",    "copy_file_range", "fsync",
                                                "linkat",   "close",     "renameat",        "tmpfile",
                                                "fsetxattr", "truncate", "open",            "unlink"};

enum target { T_NEW, T_ARCHIVE, T_JOURNAL, T_FOLDER, T_COUNT, T_NONE = T_COUNT };
static const char *const kTargetNames[T_COUNT] = {"new", "archive", "journal", "folder"};
// The calls each target takes, as bits of enum call.
#define BIT(c) (1u << (c))
static const unsigned kTargetCalls[T_COUNT] = {
    BIT(C_WRITE) | BIT(C_PWRITE) | BIT(C_COPY) | BIT(C_FSYNC) | BIT(C_LINKAT) | BIT(C_CLOSE) | BIT(C_RENAMEAT) |
        BIT(C_TMPFILE) | BIT(C_FSETXATTR),
    BIT(C_WRITE) | BIT(C_PWRITE) | BIT(C_COPY) | BIT(C_FSYNC) | BIT(C_TRUNCATE),
    BIT(C_WRITE) | BIT(C_PWRITE) | BIT(C_COPY) | BIT(C_FSYNC) | BIT(C_TRUNCATE) | BIT(C_OPEN) | BIT(C_UNLINK),
    BIT(C_FSYNC),
};

enum action { A_ERRNO, A_SHORT, A_CORRUPT, A_APPEND };

struct rule {
    enum call call;
    enum target target;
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
static int aimsElsewhere;  // a rule's target is not the new archive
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
    char *target = strchr(text, ':');
    if (target)
        *target++ = '\0';
    int c = 0;
    while (c < C_COUNT && strcmp(text, kCallNames[c]) != 0)
        ++c;
    if (c == C_COUNT)
        bad_rules(text, "unknown call");
    r->call = (enum call)c;
    int t = 0;
    while (target && t < T_COUNT && strcmp(target, kTargetNames[t]) != 0)
        ++t;
    if (t == T_COUNT)
        bad_rules(target, "unknown target");
    if (!(kTargetCalls[t] & BIT(c)))
        bad_rules(text, "not a call this target takes");
    r->target = (enum target)t;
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
        parse_rule(item, &rules[ruleCount]);
        aimsElsewhere |= rules[ruleCount++].target != T_NEW;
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
    const int len = snprintf(line, sizeof line, "%s%s%s %s\n", kCallNames[r->call], r->target ? ":" : "",
                             r->target ? kTargetNames[r->target] : "", what ? what : "?");
    const int fd = REAL(openat_fn, openat)(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (REAL(pwrite_fn, pwrite)(fd, line, (size_t)len, 0) < 0) { /* a lost log line is only a lost line */
    }
    REAL(fd_fn, close)(fd);
}

// The rule that strikes this call on target, counting it; with the lock held.
// For writes, [pos, end) is where the call's bytes go.
static struct rule *strike_on(enum target target, enum call call, unsigned long long pos, unsigned long long end)
{
    read_rules();
    for (int i = 0; i < ruleCount; ++i) {
        struct rule *r = &rules[i];
        const int writes = call == C_PWRITE || call == C_COPY;
        if (r->target != target || (r->call != call && !(r->call == C_WRITE && writes)))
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

static struct rule *strike(enum call call, unsigned long long pos, unsigned long long end)
{
    return strike_on(T_NEW, call, pos, end);
}

static int journal_name(const char *path);

// What a rule aimed past the new archive takes fd for (T_NONE: nothing it aims at);
// with the lock held. Asked only when such a rule exists: it costs a call or two.
static enum target target_of(int fd)
{
    struct stat st;
    if (!aimsElsewhere || fd < 0 || fstat(fd, &st) != 0)
        return T_NONE;
    if (S_ISDIR(st.st_mode))
        return T_FOLDER;
    if (!S_ISREG(st.st_mode))
        return T_NONE;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return journal_name(path) ? T_JOURNAL : T_ARCHIVE;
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

static int journal_name(const char *path)
{
    static const char suffix[] = ".kzjournal";
    const char *base = path ? base_name(path) : "";
    const size_t len = strlen(base);
    return base[0] == '.' && len > sizeof suffix && strcmp(base + len - (sizeof suffix - 1), suffix) == 0;
}

// The rule that strikes a call on fd: the new archive's own, or one aimed at what
// else fd is. With the lock held.
static struct rule *strike_fd(enum call call, int fd, unsigned long long pos, unsigned long long end)
{
    if (archive_of(fd))
        return strike_on(T_NEW, call, pos, end);
    const enum target t = target_of(fd);
    return t == T_NONE ? NULL : strike_on(t, call, pos, end);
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

// ---- Record mode -------------------------------------------------------------
// SYSFAULT_RECORD names a folder and SYSFAULT_RECORD_LOG a file outside it: every
// call that changes the folder's files or names is appended to the log, in the
// order the calls ended, for crashreplay.py to rebuild what a crash could leave.
// Files are named by an id ("PID.N") given when the process first meets the file:
// at its creation, or as an existing file of the folder ("seen", by inode).
// One line a call; a write's line is followed by the bytes it stored:
//   seen ID INO SIZE          tmpfile ID            create ID NAME
//   write ID CALL OFFSET LEN  truncate ID LEN       fsync ID CALL
//   dirsync CALL              link ID NAME          unlink ID NAME
//   rename ID OLD NEW FLAGS [ID2]   (OLD or NEW "-": outside the folder; ID2: the
//                                    other file of an exchange)
// Names are in hex. Only calls that succeed are logged; the log is written with
// the calls next in line after this library, so logging never logs itself.

static void *real_write, *real_writev, *real_pwritev, *real_pwritev64, *real_pwritev2, *real_pwritev64v2,
    *real_ftruncate, *real_ftruncate64, *real_truncate, *real_truncate64, *real_fdatasync, *real_link,
    *real_renameat2, *real_unlinkat, *real_open, *real_open64,
    *real___open_2, *real___open64_2, *real___openat_2, *real___openat64_2;

typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef ssize_t (*writev_fn)(int, const struct iovec *, int);
typedef ssize_t (*pwritev_fn)(int, const struct iovec *, int, off_t);
typedef ssize_t (*pwritev2_fn)(int, const struct iovec *, int, off_t, int);
typedef int (*ftruncate_fn)(int, off_t);
typedef int (*truncate_fn)(const char *, off_t);
typedef int (*path2_fn)(const char *, const char *);
typedef int (*renameat2_fn)(int, const char *, int, const char *, unsigned);
typedef int (*unlinkat_fn)(int, const char *, int);
typedef int (*open_fn)(const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*openat2_fn)(int, const char *, int);

struct known {
    dev_t dev;
    ino_t ino;
    char id[24];
};
#define MAX_KNOWN 1024
static pthread_mutex_t recLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static int recording = -1; // -1: not read yet
static char recFolder[PATH_MAX];
static char recLog[PATH_MAX];
static dev_t recDev;
static ino_t recIno;
static struct known known[MAX_KNOWN];
static int knownCount;
static unsigned long nextId;

// Takes recLock; 1 when recording (the lock stays held), else 0 (released).
static int record_enter(void)
{
    pthread_mutex_lock(&recLock);
    if (recording < 0) {
        recording = 0;
        const char *folder = getenv("SYSFAULT_RECORD");
        const char *log = getenv("SYSFAULT_RECORD_LOG");
        struct stat st;
        if (folder && *folder) {
            if (!log || !*log || !realpath(folder, recFolder) || stat(recFolder, &st) != 0 ||
                strlen(log) >= sizeof recLog) {
                fprintf(stderr, "sysfault: SYSFAULT_RECORD needs a folder and SYSFAULT_RECORD_LOG a file\n");
                _exit(125);
            }
            strcpy(recLog, log);
            recDev = st.st_dev;
            recIno = st.st_ino;
            recording = 1;
        }
    }
    if (recording)
        return 1;
    pthread_mutex_unlock(&recLock);
    return 0;
}

static void record_leave(void) { pthread_mutex_unlock(&recLock); }

static void emit(const void *data, size_t len, const char *format, ...)
{
    char line[3 * PATH_MAX];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0 || n >= (int)sizeof line - 1)
        return;
    line[n] = '\n';
    char *record = malloc((size_t)n + 1 + len);
    if (!record) {
        fprintf(stderr, "sysfault: no memory for the record log\n");
        _exit(125);
    }
    memcpy(record, line, (size_t)n + 1);
    if (len)
        memcpy(record + n + 1, data, len);
    // Opened for each record: a program may close descriptors it does not know.
    const int fd = REAL(openat_fn, openat)(AT_FDCWD, recLog, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    size_t done = 0;
    while (fd >= 0 && done < (size_t)n + 1 + len) {
        const ssize_t w = REAL(write_fn, write)(fd, record + done, (size_t)n + 1 + len - done);
        if (w <= 0)
            break;
        done += (size_t)w;
    }
    if (fd < 0 || done != (size_t)n + 1 + len) {
        fprintf(stderr, "sysfault: the record log %s cannot be written\n", recLog);
        _exit(125);
    }
    REAL(fd_fn, close)(fd);
    free(record);
}

static void hex(const char *name, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (; *name; ++name) {
        *out++ = digits[(unsigned char)*name >> 4];
        *out++ = digits[(unsigned char)*name & 15];
    }
    *out = '\0';
}

static const char *new_id(const struct stat *st)
{
    if (knownCount == MAX_KNOWN) {
        fprintf(stderr, "sysfault: too many files to record\n");
        _exit(125);
    }
    struct known *k = &known[knownCount++];
    k->dev = st->st_dev;
    k->ino = st->st_ino;
    snprintf(k->id, sizeof k->id, "%ld.%lu", (long)getpid(), ++nextId);
    return k->id;
}

static const char *known_id(const struct stat *st)
{
    for (int i = knownCount - 1; i >= 0; --i) // the newest: an inode may be used again
        if (known[i].dev == st->st_dev && known[i].ino == st->st_ino)
            return known[i].id;
    return NULL;
}

// A path's folder and last name; 1 when the folder is the recorded one.
static int folder_name(int dirfd, const char *path, char *name)
{
    char full[2 * PATH_MAX + 2];
    if (!path || !*path)
        return 0;
    if (path[0] == '/')
        snprintf(full, sizeof full, "%s", path);
    else {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (!getcwd(base, sizeof base))
                return 0;
        } else {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            const ssize_t n = readlink(link, base, sizeof base - 1);
            if (n <= 0)
                return 0;
            base[n] = '\0';
        }
        snprintf(full, sizeof full, "%s/%s", base, path);
    }
    char *slash = strrchr(full, '/');
    const char *last = slash + 1;
    if (!*last || strcmp(last, ".") == 0 || strcmp(last, "..") == 0 || strlen(last) > NAME_MAX)
        return 0;
    if (name)
        strcpy(name, last);
    if (slash == full)
        slash[1] = '\0';
    else
        *slash = '\0';
    char parent[PATH_MAX];
    return realpath(full, parent) && strcmp(parent, recFolder) == 0;
}

// The id of a regular file of the folder that st describes, or NULL. A file met the
// first time is logged as seen; whether it is in the folder, inFolder says (-1: ask
// /proc about fd).
static const char *file_id(const struct stat *st, int fd, int inFolder)
{
    if (!S_ISREG(st->st_mode) || st->st_dev != recDev)
        return NULL;
    const char *id = known_id(st);
    if (id)
        return id;
    if (inFolder < 0) {
        char link[64], path[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, path, sizeof path - 1);
        if (n <= 0)
            return NULL;
        path[n] = '\0';
        char *deleted = strstr(path, " (deleted)");
        if (deleted && deleted[10] == '\0')
            *deleted = '\0';
        inFolder = folder_name(AT_FDCWD, path, NULL);
    }
    if (!inFolder)
        return NULL;
    id = new_id(st);
    emit(NULL, 0, "seen %s %llu %lld", id, (unsigned long long)st->st_ino, (long long)st->st_size);
    return id;
}

static const char *fd_id(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 ? file_id(&st, fd, -1) : NULL;
}

static int is_record_folder(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == recDev && st.st_ino == recIno;
}

// A write of the file id: its bytes are buf, or gathered from iov.
static void emit_write(const char *id, const char *call, long long offset, const void *buf, const struct iovec *iov,
                       int count, ssize_t n)
{
    if (n <= 0)
        return;
    char *gathered = NULL;
    if (!buf) {
        gathered = malloc((size_t)n);
        if (!gathered) {
            fprintf(stderr, "sysfault: no memory for the record log\n");
            _exit(125);
        }
        size_t at = 0;
        for (int i = 0; i < count && at < (size_t)n; ++i) {
            const size_t take = iov[i].iov_len < (size_t)n - at ? iov[i].iov_len : (size_t)n - at;
            memcpy(gathered + at, iov[i].iov_base, take);
            at += take;
        }
        buf = gathered;
    }
    emit(buf, (size_t)n, "write %s %s %lld %lld", id, call, offset, (long long)n);
    free(gathered);
}

// Where a write without an offset stores its bytes.
static long long current_offset(int fd)
{
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_APPEND) && fstat(fd, &st) == 0)
        return (long long)st.st_size;
    return (long long)lseek(fd, 0, SEEK_CUR);
}

// An open that may create or empty a file of the folder, through open_real.
static int recorded_open(int (*open_real)(int, const char *, int, mode_t), int dirfd, const char *path, int flags,
                         mode_t mode)
{
    const int unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    const int creates = (flags & O_CREAT) != 0;
    const int empties = (flags & O_TRUNC) != 0 && (flags & O_ACCMODE) != O_RDONLY;
    if (!(unnamed || creates || empties) || !path || !record_enter())
        return open_real(dirfd, path, flags, mode);
    char name[NAME_MAX + 1];
    int inFolder;
    if (unnamed) {
        struct stat folder;
        inFolder = fstatat(dirfd, path, &folder, 0) == 0 && S_ISDIR(folder.st_mode) && folder.st_dev == recDev &&
                   folder.st_ino == recIno;
    } else
        inFolder = folder_name(dirfd, path, name);
    struct stat before;
    const int existed = !unnamed && inFolder && fstatat(dirfd, path, &before, 0) == 0;
    const int fd = open_real(dirfd, path, flags, mode);
    const int saved = errno;
    struct stat st;
    if (fd >= 0 && inFolder && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (unnamed)
            emit(NULL, 0, "tmpfile %s", new_id(&st));
        else if (!existed) {
            char coded[2 * NAME_MAX + 1];
            hex(name, coded);
            emit(NULL, 0, "create %s %s", new_id(&st), coded);
        } else if (empties) {
            before.st_size = 0;
            const char *id = file_id(&before, fd, 1);
            if (id)
                emit(NULL, 0, "truncate %s 0", id);
        }
    }
    record_leave();
    errno = saved;
    return fd;
}

static int plain_openat(int dirfd, const char *path, int flags, mode_t mode)
{
    return REAL(openat_fn, openat)(dirfd, path, flags, mode);
}

static int plain_openat64(int dirfd, const char *path, int flags, mode_t mode)
{
    return REAL(openat_fn, openat64)(dirfd, path, flags, mode);
}

struct name_change {
    int on;
    int oldIn, newIn;
    char oldName[NAME_MAX + 1], newName[NAME_MAX + 1];
    char id[24], id2[24];
};

static void copy_id(char *to, const char *id) { snprintf(to, 24, "%s", id ? id : "-"); }

// Before a link, rename or unlink: which files of the folder it names. Leaves recLock
// held when it returns 1.
static int names_before(struct name_change *c, int oldDir, const char *oldPath, int statFlags, int newDir,
                        const char *newPath, int exchange)
{
    memset(c, 0, sizeof *c);
    if (!record_enter())
        return 0;
    c->oldIn = oldPath && *oldPath && folder_name(oldDir, oldPath, c->oldName);
    c->newIn = newPath && folder_name(newDir, newPath, c->newName);
    if (!c->oldIn && !c->newIn) {
        record_leave();
        return 0;
    }
    struct stat st;
    const char *id = NULL;
    if (oldPath && !*oldPath && (statFlags & AT_EMPTY_PATH))
        id = fd_id(oldDir);
    else if (oldPath && fstatat(oldDir, oldPath, &st, statFlags & ~AT_EMPTY_PATH) == 0) {
        id = known_id(&st);
        if (!id && strncmp(oldPath, "/proc/self/fd/", 14) == 0)
            id = fd_id(atoi(oldPath + 14));
        else if (!id)
            id = file_id(&st, -1, c->oldIn);
    }
    copy_id(c->id, id);
    if (exchange && newPath && fstatat(newDir, newPath, &st, AT_SYMLINK_NOFOLLOW) == 0)
        copy_id(c->id2, file_id(&st, -1, c->newIn));
    c->on = id != NULL;
    if (!c->on)
        record_leave();
    return c->on;
}

static void names_after(struct name_change *c, const char *what, int result, unsigned flags)
{
    if (!c->on)
        return;
    const int saved = errno;
    if (result == 0) {
        char oldCoded[2 * NAME_MAX + 1] = "-", newCoded[2 * NAME_MAX + 1] = "-";
        if (c->oldIn)
            hex(c->oldName, oldCoded);
        if (c->newIn)
            hex(c->newName, newCoded);
        if (strcmp(what, "link") == 0)
            emit(NULL, 0, "link %s %s", c->id, newCoded);
        else if (strcmp(what, "unlink") == 0)
            emit(NULL, 0, "unlink %s %s", c->id, oldCoded);
        else if (c->id2[0] && strcmp(c->id2, "-") != 0)
            emit(NULL, 0, "rename %s %s %s %u %s", c->id, oldCoded, newCoded, flags, c->id2);
        else
            emit(NULL, 0, "rename %s %s %s %u", c->id, oldCoded, newCoded, flags);
    }
    record_leave();
    errno = saved;
}

static int recorded_sync(int fd, int data, fd_fn sync_real)
{
    if (!record_enter())
        return sync_real(fd);
    const char *call = data ? "fdatasync" : "fsync";
    const int folder = is_record_folder(fd);
    const char *id = folder ? NULL : fd_id(fd);
    char copy[24];
    copy_id(copy, id);
    const int result = sync_real(fd);
    const int saved = errno;
    if (result == 0 && folder)
        emit(NULL, 0, "dirsync %s", call);
    else if (result == 0 && id)
        emit(NULL, 0, "fsync %s %s", copy, call);
    record_leave();
    errno = saved;
    return result;
}

static ssize_t record_pwrite(pwrite_fn fn, const char *call, int fd, const void *buf, size_t len, off_t pos)
{
    if (!record_enter())
        return fn(fd, buf, len, pos);
    const char *id = fd_id(fd);
    const ssize_t n = fn(fd, buf, len, pos);
    const int saved = errno;
    if (id)
        emit_write(id, call, (long long)pos, buf, NULL, 0, n);
    record_leave();
    errno = saved;
    return n;
}

static int record_renameat(int oldDir, const char *oldPath, int newDir, const char *newPath, unsigned flags)
{
    struct name_change c;
    const int on = names_before(&c, oldDir, oldPath, AT_SYMLINK_NOFOLLOW, newDir, newPath, (flags & RENAME_EXCHANGE) != 0);
    const int result = flags ? REAL(renameat2_fn, renameat2)(oldDir, oldPath, newDir, newPath, flags)
                             : REAL(renameat_fn, renameat)(oldDir, oldPath, newDir, newPath);
    if (on)
        names_after(&c, "rename", result, flags);
    return result;
}

static int tracked_open(int dirfd, const char *path, int flags, mode_t mode,
                        int (*plain)(int, const char *, int, mode_t))
{
    const int unnamed = (flags & O_TMPFILE) == O_TMPFILE && dirfd >= 0 && path && strcmp(path, ".") == 0;
    const int named = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && temporary_name(path);
    if (journal_name(path) && (flags & O_CREAT)) {
        pthread_mutex_lock(&lock);
        read_rules();
        const struct rule *r = strike_on(T_JOURNAL, C_OPEN, 0, 0);
        pthread_mutex_unlock(&lock);
        if (r)
            return fail_with(r->err);
    }
    if (!unnamed && !named)
        return recorded_open(plain, dirfd, path, flags, mode);
    pthread_mutex_lock(&lock);
    const struct rule *r = unnamed ? strike(C_TMPFILE, 0, 0) : NULL;
    pthread_mutex_unlock(&lock);
    if (r)
        return fail_with(r->err);
    const int fd = recorded_open(plain, dirfd, path, flags, mode);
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
    return tracked_open(dirfd, path, flags, mode, plain_openat);
}

EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    return tracked_open(dirfd, path, flags, mode, plain_openat64);
}

// A write of len bytes at pos onto fd: what the matching rule makes of it.
// Returns 1 when the caller is to return *result as it stands.
static int write_fault(enum call call, int fd, unsigned long long pos, size_t *len, ssize_t *result,
                       const struct rule **corrupt)
{
    *corrupt = NULL;
    pthread_mutex_lock(&lock);
    read_rules();
    const struct rule *r = strike_fd(call, fd, pos, pos + *len);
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
    if (record_pwrite(REAL(pwrite_fn, pwrite), "pwrite", fd, &byte, 1, (off_t)r->at) != 1)
        fprintf(stderr, "sysfault: the byte at %llu could not be changed\n", r->at);
}

static ssize_t faulty_pwrite(pwrite_fn fn, const char *name, int fd, const void *buf, size_t len, off_t pos)
{
    const struct rule *corrupt;
    ssize_t result;
    if (write_fault(C_PWRITE, fd, (unsigned long long)pos, &len, &result, &corrupt))
        return result;
    result = record_pwrite(fn, name, fd, buf, len, pos);
    const int saved = errno;
    corrupt_byte(fd, corrupt, (unsigned long long)pos, result);
    errno = saved;
    return result;
}

EXPORT ssize_t pwrite(int fd, const void *buf, size_t len, off_t pos)
{
    return faulty_pwrite(REAL(pwrite_fn, pwrite), "pwrite", fd, buf, len, pos);
}

EXPORT ssize_t pwrite64(int fd, const void *buf, size_t len, off_t pos)
{
    return faulty_pwrite(REAL(pwrite_fn, pwrite64), "pwrite64", fd, buf, len, pos);
}

// The copy, logged with the bytes it copied: read from its source before the call.
static ssize_t record_copy(int in, off_t *inPos, int out, off_t *outPos, size_t len, unsigned flags)
{
    const copy_fn copy = REAL(copy_fn, copy_file_range);
    if (!record_enter())
        return copy(in, inPos, out, outPos, len, flags);
    const char *id = fd_id(out);
    const long long at = id ? (outPos ? (long long)*outPos : current_offset(out)) : 0;
    char *bytes = id ? malloc(len ? len : 1) : NULL;
    ssize_t got = 0;
    if (bytes) {
        const off_t from = inPos ? *inPos : lseek(in, 0, SEEK_CUR);
        while ((size_t)got < len) {
            const ssize_t n = pread(in, bytes + got, len - (size_t)got, from + got);
            if (n <= 0)
                break;
            got += n;
        }
    } else if (id) {
        fprintf(stderr, "sysfault: no memory for the record log\n");
        _exit(125);
    }
    const ssize_t n = copy(in, inPos, out, outPos, len, flags);
    const int saved = errno;
    if (id && n > got) {
        fprintf(stderr, "sysfault: a copy stored more than its source held before it\n");
        _exit(125);
    }
    if (id)
        emit_write(id, "copy_file_range", at, bytes, NULL, 0, n);
    free(bytes);
    record_leave();
    errno = saved;
    return n;
}

EXPORT ssize_t copy_file_range(int in, off_t *inPos, int out, off_t *outPos, size_t len, unsigned flags)
{
    const off_t at = outPos ? *outPos : lseek(out, 0, SEEK_CUR);
    const struct rule *corrupt;
    ssize_t result;
    if (write_fault(C_COPY, out, (unsigned long long)at, &len, &result, &corrupt))
        return result;
    result = record_copy(in, inPos, out, outPos, len, flags);
    const int saved = errno;
    corrupt_byte(out, corrupt, (unsigned long long)at, result);
    errno = saved;
    return result;
}

EXPORT int fsync(int fd)
{
    pthread_mutex_lock(&lock);
    read_rules();
    const struct rule *r = is_folder(fd) ? strike(C_FSYNC, 0, 0) : strike_fd(C_FSYNC, fd, 0, 0);
    if (!r && is_folder(fd) && target_of(fd) == T_FOLDER)
        r = strike_on(T_FOLDER, C_FSYNC, 0, 0);
    pthread_mutex_unlock(&lock);
    return r ? fail_with(r->err) : recorded_sync(fd, 0, REAL(fd_fn, fsync));
}

EXPORT int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
    pthread_mutex_lock(&lock);
    read_rules();
    const struct rule *r = archive_of(fd) ? strike(C_FSETXATTR, 0, 0) : NULL;
    pthread_mutex_unlock(&lock);
    return r ? fail_with(r->err) : REAL(fsetxattr_fn, fsetxattr)(fd, name, value, size, flags);
}

static int record_linkat(int oldDir, const char *oldPath, int newDir, const char *newPath, int flags)
{
    struct name_change c;
    const int statFlags = (flags & AT_EMPTY_PATH) | (flags & AT_SYMLINK_FOLLOW ? 0 : AT_SYMLINK_NOFOLLOW);
    const int on = names_before(&c, oldDir, oldPath, statFlags, newDir, newPath, 0);
    const int result = REAL(linkat_fn, linkat)(oldDir, oldPath, newDir, newPath, flags);
    if (on)
        names_after(&c, "link", result, 0);
    return result;
}

EXPORT int linkat(int oldDir, const char *oldPath, int newDir, const char *newPath, int flags)
{
    if (!temporary_name(newPath))
        return record_linkat(oldDir, oldPath, newDir, newPath, flags);
    pthread_mutex_lock(&lock);
    const struct rule *r = strike(C_LINKAT, 0, 0);
    pthread_mutex_unlock(&lock);
    if (r)
        return fail_with(r->err);
    const int result = record_linkat(oldDir, oldPath, newDir, newPath, flags);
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
        return record_renameat(oldDir, oldPath, newDir, newPath, 0);
    pthread_mutex_lock(&lock);
    const struct rule *r = strike(C_RENAMEAT, 0, 0);
    pthread_mutex_unlock(&lock);
    return r ? fail_with(r->err) : record_renameat(oldDir, oldPath, newDir, newPath, 0);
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

// ---- Calls that only record ---------------------------------------------------

EXPORT ssize_t write(int fd, const void *buf, size_t len)
{
    if (!record_enter())
        return REAL(write_fn, write)(fd, buf, len);
    const char *id = fd_id(fd);
    const long long at = id ? current_offset(fd) : 0;
    const ssize_t n = REAL(write_fn, write)(fd, buf, len);
    const int saved = errno;
    if (id)
        emit_write(id, "write", at, buf, NULL, 0, n);
    record_leave();
    errno = saved;
    return n;
}

EXPORT ssize_t writev(int fd, const struct iovec *iov, int count)
{
    if (!record_enter())
        return REAL(writev_fn, writev)(fd, iov, count);
    const char *id = fd_id(fd);
    const long long at = id ? current_offset(fd) : 0;
    const ssize_t n = REAL(writev_fn, writev)(fd, iov, count);
    const int saved = errno;
    if (id)
        emit_write(id, "writev", at, NULL, iov, count, n);
    record_leave();
    errno = saved;
    return n;
}

static ssize_t record_pwritev(int fd, const struct iovec *iov, int count, off_t pos, int flags, int two, void **slot,
                              const char *name)
{
    void *fn = real(name, slot);
    if (!record_enter())
        return two ? ((pwritev2_fn)fn)(fd, iov, count, pos, flags) : ((pwritev_fn)fn)(fd, iov, count, pos);
    const char *id = fd_id(fd);
    const long long at = id ? (pos == -1 ? current_offset(fd) : (long long)pos) : 0;
    const ssize_t n = two ? ((pwritev2_fn)fn)(fd, iov, count, pos, flags) : ((pwritev_fn)fn)(fd, iov, count, pos);
    const int saved = errno;
    if (id)
        emit_write(id, two ? "pwritev2" : "pwritev", at, NULL, iov, count, n);
    record_leave();
    errno = saved;
    return n;
}

EXPORT ssize_t pwritev(int fd, const struct iovec *iov, int count, off_t pos)
{
    return record_pwritev(fd, iov, count, pos, 0, 0, &real_pwritev, "pwritev");
}

EXPORT ssize_t pwritev64(int fd, const struct iovec *iov, int count, off_t pos)
{
    return record_pwritev(fd, iov, count, pos, 0, 0, &real_pwritev64, "pwritev64");
}

EXPORT ssize_t pwritev2(int fd, const struct iovec *iov, int count, off_t pos, int flags)
{
    return record_pwritev(fd, iov, count, pos, flags, 1, &real_pwritev2, "pwritev2");
}

EXPORT ssize_t pwritev64v2(int fd, const struct iovec *iov, int count, off_t pos, int flags)
{
    return record_pwritev(fd, iov, count, pos, flags, 1, &real_pwritev64v2, "pwritev64v2");
}

static int record_ftruncate(ftruncate_fn fn, int fd, off_t len)
{
    if (!record_enter())
        return fn(fd, len);
    const char *id = fd_id(fd);
    const int result = fn(fd, len);
    const int saved = errno;
    if (id && result == 0)
        emit(NULL, 0, "truncate %s %lld", id, (long long)len);
    record_leave();
    errno = saved;
    return result;
}

static int faulty_ftruncate(ftruncate_fn fn, int fd, off_t len)
{
    pthread_mutex_lock(&lock);
    read_rules();
    const struct rule *r = strike_fd(C_TRUNCATE, fd, 0, 0);
    pthread_mutex_unlock(&lock);
    return r ? fail_with(r->err) : record_ftruncate(fn, fd, len);
}

EXPORT int ftruncate(int fd, off_t len) { return faulty_ftruncate(REAL(ftruncate_fn, ftruncate), fd, len); }

EXPORT int ftruncate64(int fd, off_t len) { return faulty_ftruncate(REAL(ftruncate_fn, ftruncate64), fd, len); }

static int record_truncate(truncate_fn fn, const char *path, off_t len)
{
    if (!record_enter())
        return fn(path, len);
    struct stat st;
    const char *id = stat(path, &st) == 0 ? file_id(&st, -1, folder_name(AT_FDCWD, path, NULL)) : NULL;
    const int result = fn(path, len);
    const int saved = errno;
    if (id && result == 0)
        emit(NULL, 0, "truncate %s %lld", id, (long long)len);
    record_leave();
    errno = saved;
    return result;
}

EXPORT int truncate(const char *path, off_t len) { return record_truncate(REAL(truncate_fn, truncate), path, len); }

EXPORT int truncate64(const char *path, off_t len)
{
    return record_truncate(REAL(truncate_fn, truncate64), path, len);
}

EXPORT int fdatasync(int fd)
{
    pthread_mutex_lock(&lock);
    read_rules();
    const struct rule *r = archive_of(fd) ? NULL : strike_fd(C_FSYNC, fd, 0, 0);
    pthread_mutex_unlock(&lock);
    return r ? fail_with(r->err) : recorded_sync(fd, 1, REAL(fd_fn, fdatasync));
}

EXPORT int link(const char *oldPath, const char *newPath)
{
    struct name_change c;
    if (!names_before(&c, AT_FDCWD, oldPath, AT_SYMLINK_NOFOLLOW, AT_FDCWD, newPath, 0))
        return REAL(path2_fn, link)(oldPath, newPath);
    const int result = REAL(path2_fn, link)(oldPath, newPath);
    names_after(&c, "link", result, 0);
    return result;
}

EXPORT int rename(const char *oldPath, const char *newPath)
{
    return record_renameat(AT_FDCWD, oldPath, AT_FDCWD, newPath, 0);
}

EXPORT int renameat2(int oldDir, const char *oldPath, int newDir, const char *newPath, unsigned flags)
{
    return record_renameat(oldDir, oldPath, newDir, newPath, flags);
}

static int record_unlinkat(int dir, const char *path, int flags)
{
    struct name_change c;
    const int on = !(flags & AT_REMOVEDIR) && names_before(&c, dir, path, AT_SYMLINK_NOFOLLOW, -1, NULL, 0);
    const int result = REAL(unlinkat_fn, unlinkat)(dir, path, flags);
    if (on)
        names_after(&c, "unlink", result, 0);
    return result;
}

EXPORT int unlink(const char *path) { return record_unlinkat(AT_FDCWD, path, 0); }

EXPORT int unlinkat(int dir, const char *path, int flags)
{
    const struct rule *r = NULL;
    if (journal_name(path)) {
        pthread_mutex_lock(&lock);
        read_rules();
        r = strike_on(T_JOURNAL, C_UNLINK, 0, 0);
        pthread_mutex_unlock(&lock);
    }
    return r ? fail_with(r->err) : record_unlinkat(dir, path, flags);
}

static int plain_open(int dirfd, const char *path, int flags, mode_t mode)
{
    (void)dirfd;
    return REAL(open_fn, open)(path, flags, mode);
}

static int plain_open64(int dirfd, const char *path, int flags, mode_t mode)
{
    (void)dirfd;
    return REAL(open_fn, open64)(path, flags, mode);
}

EXPORT int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    return recorded_open(plain_open, AT_FDCWD, path, flags, mode);
}

EXPORT int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    return recorded_open(plain_open64, AT_FDCWD, path, flags, mode);
}

EXPORT int creat(const char *path, mode_t mode)
{
    return recorded_open(plain_open, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

EXPORT int creat64(const char *path, mode_t mode)
{
    return recorded_open(plain_open64, AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

// The checked opens of _FORTIFY_SOURCE: never with a mode, so they only empty files.
static int plain_open_2(int dirfd, const char *path, int flags, mode_t mode)
{
    (void)dirfd, (void)mode;
    return REAL(open2_fn, __open_2)(path, flags);
}

static int plain_open64_2(int dirfd, const char *path, int flags, mode_t mode)
{
    (void)dirfd, (void)mode;
    return REAL(open2_fn, __open64_2)(path, flags);
}

static int plain_openat_2(int dirfd, const char *path, int flags, mode_t mode)
{
    (void)mode;
    return REAL(openat2_fn, __openat_2)(dirfd, path, flags);
}

static int plain_openat64_2(int dirfd, const char *path, int flags, mode_t mode)
{
    (void)mode;
    return REAL(openat2_fn, __openat64_2)(dirfd, path, flags);
}

EXPORT int __open_2(const char *path, int flags) { return recorded_open(plain_open_2, AT_FDCWD, path, flags, 0); }

EXPORT int __open64_2(const char *path, int flags) { return recorded_open(plain_open64_2, AT_FDCWD, path, flags, 0); }

EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    return recorded_open(plain_openat_2, dirfd, path, flags, 0);
}

EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    return recorded_open(plain_openat64_2, dirfd, path, flags, 0);
}
