/*
 * kitezip.h - the C interface of the Kitezip archive engine.
 *
 * Two shared libraries carry the engine, each exporting one entry:
 *
 *   libkzip.so    int kzip(const kz_zip_cmd *cmd);      the zip side
 *   libkunzip.so  int kunzip(const kz_unzip_cmd *cmd);  the unzip side
 *
 * A host fills a command record (zeroed, cbSize first), calls the entry once per
 * action and reads the result code. Everything the engine reports on the way comes
 * through the four callbacks of the record.
 *
 * Thread rules
 * - An entry may be called from any thread, and from several threads at once with
 *   different records. One record is used by one call at a time.
 * - Every callback runs on the thread that called the entry, inside that call, and
 *   never after the entry has returned. The engine may use threads of its own, but
 *   they never call back.
 * - While a callback runs the engine holds no lock that another call or the host
 *   needs, so a host may block in a callback (to pause the work) for as long as it
 *   likes. A callback must not call the engine again.
 *
 * Names
 * - Entry names reach the host in UTF-8 as their writers meant them (flag bit 11, the
 *   Unicode Path extra field, valid UTF-8, else code page 437); in message texts they
 *   are quoted with control characters, quotes and bytes that are not UTF-8 escaped
 *   ("\n", "\"", "\x82"), so that a message is one line.
 * - An item names an entry by its stored bytes; an item that names no stored name is
 *   matched against the names as meant, Unicode normalisation aside.
 *
 * Buffers
 * - The strings of a record are read only during the call; the engine keeps no
 *   pointer to them afterwards.
 * - The message callback gets two writable buffers owned by the engine:
 *   text of KZ_MSG_TEXT_SIZE bytes and title of KZ_MSG_TITLE_SIZE bytes, both
 *   zero-terminated. A host may rewrite them in place, zero included, within those
 *   sizes. They are valid only until the callback returns.
 *
 * What a failure leaves behind
 * - Delete writes the new archive to a temporary file beside the archive and renames
 *   it over the original only once it is complete, flushed and checked. A delete that
 *   fails or is cancelled leaves the original byte for byte as it was and no
 *   temporary file. Deleting every entry leaves a valid empty archive. The temporary
 *   file is locked (flock) while a delete uses it; the next delete of the archive
 *   removes those nobody holds, which only a crash leaves.
 * - In place instead, when the file system has less room than the new archive takes
 *   (asked up front, or met as ENOSPC or EDQUOT before the rename), or when the move
 *   takes less than a tenth of what the new archive would (entries deleted near the
 *   end); an archive with other hard links only in the first case, and a warning then
 *   says every name holds the new archive. The kept bytes after the first deleted entry
 *   slide toward the start in the archive's own file, the new central directory
 *   follows, the file is cut short; the result is byte for byte what the copy leaves.
 *   A journal ".<name>.kzjournal" beside it (the archive's owner, no wider mode)
 *   is flushed before the first byte of the archive changes. The commit point is that
 *   first byte. Before it, a cancel, a failure or a crash leaves the original as it
 *   was (a crash may leave the journal, which the next delete then uses). From it on,
 *   KZ_STATE_MOVING_IN_PLACE is sent, a cancel answer is noted and not obeyed (KZ_OK,
 *   with an info message saying so), a process that ends through exit or quick_exit
 *   finishes the move first, and a crash or a failure part-way (KZ_E_WRITE) leaves the
 *   journal: the next delete of the archive, also one with an empty item list, finishes
 *   the move before anything else (an empty list with nothing to finish is KZ_OK and an
 *   info message that nothing was changed). A journal that does not belong to the file beside it
 *   is named in a warning and left alone. A program that writes the archive without
 *   any lock is caught up to the commit point, not after it.
 * - Readers of this engine take a shared open file description lock (F_OFD_SETLK) on
 *   the byte at offset INT64_MAX - 1 of the archive; a delete in place takes it
 *   exclusive for its move, so a test waits for a move and a move for the tests
 *   running on it (reported as KZ_STATE_LOCK_WAIT / _OVER). The replacing copy does
 *   not take it. A test of an archive whose delete was interrupted fails with
 *   KZ_E_DAMAGED and a message that says how to finish it.
 * - The new archive keeps the original's owner and group (where the system allows),
 *   permission bits, access control list and extended attributes (security.* and
 *   trusted.* where the process may set them). When the access control list or a
 *   user.* attribute cannot be set on it, the delete fails with KZ_E_WRITE before the
 *   rename. An archive with other hard links is replaced under the name given only;
 *   the delete then ends with KZ_OK and a warning message that says how many other
 *   names still hold the old archive. A symbolic link stays a link; its target is replaced.
 * - A delete refuses an archive split into volumes (zip -s) with KZ_E_WRITE and
 *   changes none of them.
 * - Test never writes anything. It reads a split archive's volumes, named by any of
 *   them, in order as one archive; a missing volume is KZ_E_OPEN, named in the message.
 *   It names a temporary file a crashed delete left beside the archive as a remark.
 */
#ifndef KITEZIP_H
#define KITEZIP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes: one list, returned by kzip() and kunzip() ---------------- */
enum kz_result {
    KZ_OK = 0,               /* the action did all it was asked */
    KZ_E_CANCELLED = 1,      /* a callback answered cancel; nothing was changed */
    KZ_E_BAD_RECORD = 2,     /* null record or a cbSize the engine does not know */
    KZ_E_BAD_ACTION = 3,     /* the action, or its flags, are not supported */
    KZ_E_NO_ARCHIVE = 4,     /* the archive path is empty or names no file */
    KZ_E_OPEN = 5,           /* the archive (or a volume of it) cannot be opened or read */
    KZ_E_NOT_ZIP = 6,        /* the file is not a zip archive */
    KZ_E_DAMAGED = 7,        /* the archive's structure is inconsistent or truncated */
    KZ_E_BAD_ENTRIES = 8,    /* test: one or more entries failed their check */
    KZ_E_UNCHECKED = 9,      /* test: entries could not be checked (encrypted, method) */
    KZ_E_NO_MATCH = 10,      /* delete: some items matched no entry; the rest went */
    KZ_E_WRITE = 11,         /* delete: writing, flushing or renaming the new archive failed,
                                or the archive is split into volumes */
    KZ_E_VERIFY = 12,        /* delete: the new archive did not pass its check */
    KZ_E_MEMORY = 13,        /* out of memory */
    KZ_E_INTERNAL = 14       /* an unexpected failure inside the engine */
};

/* ---- Actions -------------------------------------------------------------- */
#define KZ_ZIP_ACTION_DELETE 2     /* delete lpszItemList from lpszZipFile */
#define KZ_UNZIP_ACTION_EXTRACT 8  /* with KZ_TEST_FLAG: test lpszFileSpec of lpszZipFile */
#define KZ_ACTION_MAX 9            /* actions above this do not exist */

/* ---- Flags ------------------------------------------------------------------ */
/* zip side, zipFormats */
#define KZ_QUIET_FLAG 0x0001u            /* no message for an action that succeeds */
/* zip side, options */
#define KZ_GROW_EXISTING_FLAG 0x0001u    /* work on the existing archive; accepted, ignored: a delete
                                           always works on the existing archive */
#define KZ_INCLUDE_SYS_HIDDEN_FLAG 0x0002u /* accepted, ignored: a delete adds no files */
#define KZ_RECURSE_FLAG 0x0004u          /* also used on the unzip side; accepted, ignored on
                                           both: patterns already span "/" */
/* zip side, zipSubOptions */
#define KZ_ZSO_MINORCANCEL 0x0001u       /* a cancel answer from a minor callback counts */
#define KZ_ZSO_SKIPLOCKEDFILES 0x0002u   /* accepted, ignored: a delete adds no files */
/* unzip side, options (KZ_QUIET_FLAG and KZ_RECURSE_FLAG as on the zip side) */
#define KZ_TEST_FLAG 0x0008u             /* action 8 tests instead of extracting */
/* unzip side, unzipSubOptions */
#define KZ_USO_MINORCANCEL 0x0001u       /* a cancel answer from a minor callback counts */

/* ---- Messages --------------------------------------------------------------- */
#define KZ_MSG_TEXT_SIZE 4096   /* bytes of the text buffer (lpsz1), zero included */
#define KZ_MSG_TITLE_SIZE 256   /* bytes of the title buffer (lpsz2), zero included */

/* MsgID: what kind of message. Every text starts with "Kitezip " so that a host
 * may cut the engine's name and keep a clean sentence. */
#define KZ_MSGID_ERROR 1
#define KZ_MSGID_WARNING 2
#define KZ_MSGID_INFO 3
#define KZ_MSGID_QUESTION 13    /* a question to the host; p1 says which (KZ_ASK_*) */
#define KZ_MSGID_STATE 14       /* the action's state changed; p1 says to what (KZ_STATE_*) */

/* Questions (MsgID 13, p1). The host writes its answer into the text buffer and
 * returns 1, or returns 0 to let the engine go on with its default. */
#define KZ_ASK_HOST_NAME 142    /* the name of the host program */

/* States (MsgID 14, p1): for a host that shows what the action is doing; never a box
 * and never a question, so the return value means nothing. The text buffer holds the
 * engine's own sentence for the state. A delete whose archive is locked by another
 * program (an exclusive flock on it, as every delete takes) waits for the lock, and
 * says so once when the wait begins and once when it ends. While it waits, it calls
 * the major callback (percent as it stands) about twenty times a second, so a cancel
 * answer ends the wait and the action; a wait ended so is also followed by
 * KZ_STATE_LOCK_WAIT_OVER before the call returns. */
#define KZ_STATE_LOCK_WAIT 1        /* the archive is in use by another program: waiting */
#define KZ_STATE_LOCK_WAIT_OVER 2   /* the wait has ended: the lock is taken, or cancelled */
/* A delete that rewrote its archive says once, after the new archive is in place and
 * before its last message, how many entries it took out: p2 holds the count. */
#define KZ_STATE_DELETED 3
#define KZ_STATE_MOVING_IN_PLACE 4  /* a delete has passed its commit point and moves the archive's
                                       bytes in place: a cancel answer no longer stops it */

/* mbType: the box a host would show. */
#define KZ_MB_OK 0x0000u
#define KZ_MB_ICONERROR 0x0010u
#define KZ_MB_ICONQUESTION 0x0020u
#define KZ_MB_ICONWARNING 0x0030u
#define KZ_MB_ICONINFORMATION 0x0040u

/* ---- Callbacks -------------------------------------------------------------- */
/* Status (major and minor). item: zero-terminated, or null. percent: 0..100.
 * Return 0 to go on, non-zero (the components answer -1) to cancel.
 * Major: item is the archive, percent the progress of the whole action in bytes,
 * reported at the action's start, whenever it grows, and otherwise at most about
 * 50 ms apart while the work goes on (not once per entry).
 * Minor: item is the current entry (unzip: behind the nine-character prefix
 * "Testing: "), percent its progress, 0 at its start and 100 at its end, at least
 * once per MiB of its data. */
typedef int32_t (*kz_status_fn)(void *user, const char *item, int32_t percent);

/* Message. text and title are the writable buffers described above. The return
 * value is the host's answer (see KZ_MSGID_QUESTION); 0 for all other messages. */
typedef int32_t (*kz_message_fn)(void *user, uint16_t msg_id, uint16_t mb_type, int32_t p1,
                                 int32_t p2, char *text, char *title);

/* Rename: offered a name the engine is about to write, in a buffer of
 * KZ_MSG_TEXT_SIZE bytes. Return 0 to keep it. Actions 2 and 8 never call it. */
typedef int32_t (*kz_rename_fn)(void *user, char *name);

/* ---- Command records -------------------------------------------------------- */
typedef struct kz_zip_cmd {
    uint32_t cbSize;              /* sizeof(kz_zip_cmd) */
    uint32_t action;              /* KZ_ZIP_ACTION_* */
    uint32_t zipFormats;          /* KZ_QUIET_FLAG */
    uint32_t zipSubOptions;       /* KZ_ZSO_* */
    uint32_t options;             /* KZ_GROW_EXISTING_FLAG, ...; accepted, ignored */
    int32_t compFactor;           /* 0..9; accepted, ignored: deleting never recompresses */
    const char *lpszZipFile;      /* the archive; null reads as empty */
    const char *lpszItemList;     /* items in double quotes, separated by blanks */
    kz_status_fn majorCallback;
    kz_status_fn minorCallback;
    kz_message_fn messageCallback;
    kz_rename_fn renameCallback;  /* accepted, never called (see kz_rename_fn) */
    void *user;                   /* handed to every callback */
} kz_zip_cmd;

typedef struct kz_unzip_cmd {
    uint32_t cbSize;              /* sizeof(kz_unzip_cmd) */
    uint32_t action;              /* KZ_UNZIP_ACTION_* */
    uint32_t options;             /* KZ_QUIET_FLAG, KZ_TEST_FLAG, KZ_RECURSE_FLAG */
    uint32_t unzipSubOptions;     /* KZ_USO_* */
    int32_t indexOfItem;          /* accepted, ignored: lpszFileSpec alone selects */
    const char *lpszZipFile;      /* the archive; null reads as empty */
    const char *lpszFileSpec;     /* entries to act on; "*.*" or null selects all */
    const char *lpszDestination;  /* extraction only; accepted, ignored by the test */
    kz_status_fn majorCallback;
    kz_status_fn minorCallback;
    kz_message_fn messageCallback;
    kz_rename_fn renameCallback;  /* accepted, never called (see kz_rename_fn) */
    void *user;
} kz_unzip_cmd;

/* ---- Entries ---------------------------------------------------------------- */
#define KZ_ZIP_ENTRY "kzip"
#define KZ_UNZIP_ENTRY "kunzip"
typedef int (*kz_zip_entry_fn)(const kz_zip_cmd *cmd);
typedef int (*kz_unzip_entry_fn)(const kz_unzip_cmd *cmd);

int kzip(const kz_zip_cmd *cmd);
int kunzip(const kz_unzip_cmd *cmd);

#ifdef __cplusplus
}
#endif

#endif /* KITEZIP_H */
