#include "deleter.h"

#include "archivewriter.h"
#include "blockreader.h"
#include "bytes.h"
#include "engineerror.h"
#include "inplacemove.h"
#include "itemlist.h"
#include "largebuffer.h"
#include "leftovers.h"
#include "readerlock.h"
#include "wording.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <fcntl.h>
#include <sys/file.h>

namespace kitezip {

namespace {

constexpr uint64_t kChunk = uint64_t{1} << 20; // progress at least once per MiB
constexpr const char *kLockWaitText = "Kitezip note: the archive is in use by another program; waiting for it.";
constexpr const char *kDeletedText = "Kitezip note: the new archive is in place.";

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

// The archive's real location, so that a symbolic link is followed, not replaced.
std::string resolve(const std::string &path)
{
    std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    if (!real)
        throw EngineError(KZ_E_OPEN, systemReason(errno));
    return real.get();
}

// The items that matched nothing, one clause each; an empty item is said in words,
// since two quotes alone read as a slip of the message.
std::string listOf(const std::vector<std::string> &items)
{
    std::string text;
    size_t shown = 0;
    bool empty = false;
    for (const std::string &item : items) {
        if (item.empty()) {
            if (!empty)
                text += std::string(text.empty() ? "" : "; ") + "an empty item (\"\") names no entry";
            empty = true;
        } else if (shown < 10) {
            text += (text.empty() ? "" : "; ") + quoted(item, 200);
            ++shown;
        }
    }
    const size_t more = items.size() - shown - std::count(items.begin(), items.end(), std::string());
    if (more > 0)
        text += "; and " + std::to_string(more) + " more";
    return text;
}

// The original lost its last link with the rename, so closing it makes the file system
// free all its blocks: a while for a large archive. A thread of ours does that while the
// host goes on with its next job; it never calls back.
void closeInBackground(int fd)
{
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error &) {
        ::close(fd);
    }
}

std::string folderOf(const std::string &realPath)
{
    const size_t slash = realPath.rfind('/');
    return slash == 0 ? "/" : realPath.substr(0, slash);
}

// Whether the archive may be replaced: written itself (as "zip -d" demands), and
// renamed over in its folder, which a sticky folder allows only its owners.
void checkReplaceable(const std::string &realPath, const struct stat &file)
{
    if (::faccessat(AT_FDCWD, realPath.c_str(), W_OK, AT_EACCESS) != 0)
        throw EngineError(KZ_E_WRITE, "it cannot be written (" + systemReason(errno) + "); it is left as it is");
    const std::string folder = folderOf(realPath);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        throw EngineError(KZ_E_WRITE, "its folder cannot be written (" + systemReason(errno) +
                                          "); it is left as it is");
    struct stat dir {};
    const uid_t me = ::geteuid();
    if (::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && me != 0 && me != dir.st_uid &&
        me != file.st_uid)
        throw EngineError(KZ_E_WRITE, "it cannot be replaced in its shared folder, which only its owner may do (" +
                                          systemReason(EPERM) + "); it is left as it is");
}

// The new archive does not read back as written: it never replaces the original.
[[noreturn]] void refuse(const std::string &why)
{
    throw EngineError(KZ_E_VERIFY, why + "; the original is unchanged");
}

// What reading the new archive's structure threw: damage, or no zip at all, is a
// refusal; anything else (a read that failed) stays what it is.
[[noreturn]] void refuseUnreadable(const EngineError &e)
{
    if (e.code() != KZ_E_DAMAGED && e.code() != KZ_E_NOT_ZIP)
        throw e;
    refuse("its structure does not read back (" + (e.detail().empty() ? "not a zip archive" : e.detail()) + ")");
}

// Entry r of the new archive: its local header agrees with it, and its bytes lie
// where the delete put them (was).
void checkPlaced(const CentralDirectory &made, BlockReader &reader, const CentralRecord &r, const EntryExtent &was)
{
    EntryExtent e;
    try {
        e = made.extent(reader, r);
    } catch (const EngineError &err) {
        if (err.code() != KZ_E_DAMAGED)
            throw;
        refuse("entry " + quoted(r.shownName()) + " " + err.detail());
    }
    if (e.begin != was.begin || e.dataBegin != was.dataBegin || e.end != was.end)
        refuse("entry " + quoted(r.shownName()) + " does not hold the bytes it held");
}

} // namespace

Deleter::Deleter(Messenger &messenger, std::string archive, std::string itemList, bool quiet)
    : messenger_(messenger), archive_(std::move(archive)), itemList_(std::move(itemList)), quiet_(quiet)
{
}

kz_result Deleter::run()
{
    messenger_.major(archive_, 0, 1);
    const std::vector<std::string> items = parseItemList(itemList_);
    openLocked();
    // No items asks only that an interrupted delete be finished: none is no failure.
    if (items.empty()) {
        if (!quiet_ || rolledForward_)
            messenger_.send(KZ_MSGID_INFO, KZ_MB_ICONINFORMATION,
                            wordInfo(rolledForward_ ? "the interrupted delete of " + quoted(archive_) + " was finished."
                                                    : "no delete of " + quoted(archive_) +
                                                          " was left to finish; nothing was changed."));
        return KZ_OK;
    }
    if (rolledForward_ && !quiet_)
        messenger_.send(KZ_MSGID_INFO, KZ_MB_ICONINFORMATION,
                        wordInfo("the interrupted delete of " + quoted(archive_) + " was finished first."));
    try {
        return deleteOnce(items, false);
    } catch (const NoRoom &) {
        // The disk or a quota has no room for a second archive: in place needs none.
        done_ = total_ = 0;
        return deleteOnce(items, true);
    }
}

kz_result Deleter::deleteOnce(const std::vector<std::string> &items, bool forceInPlace)
{
    dir_ = CentralDirectory::read(file_.fd.get(), file_.size());
    const Selection selection = selectEntries(items, dir_.entries);
    if (selection.removed == 0)
        return finish(0, selection.unmatched);

    // Everything the new archive's check would refuse is refused here, before any copy.
    const Placements extents = readExtents(selection.remove);
    dir_.checkOverlaps(extents);
    KeptOrder order{selection.remove, extents.byteOrder([&](size_t i) { return !selection.remove[i]; }),
                    extents.size() - selection.removed};
    for (size_t i = 0; i < extents.size(); ++i) {
        if (!selection.remove[i]) {
            const EntryExtent e = extents[i];
            total_ += e.end - e.begin;
        }
    }
    const uint64_t prefix = prefixLength();
    // The central directory is rewritten too; count it so the bar ends at 100 with the work.
    total_ += prefix + dir_.trailing + dir_.bytes.size() + 1;
    const Layout where = layout(extents, order, prefix);
    if (movesInPlace(selection.remove, where, order.count, forceInPlace))
        return deleteInPlace(selection, extents, where, order.count);
    return deleteByCopy(selection, extents, order, prefix);
}

bool Deleter::movesInPlace(const std::vector<bool> &remove, const Layout &where, uint64_t count,
                           bool forceInPlace) const
{
    // In place where a second archive does not fit beside this one, or is not worth
    // writing: the move then takes less than a tenth of what the copy would write.
    // Other names of the file would see the new archive too: only when the copy cannot fit.
    uint64_t cdSize = 0;
    for (size_t i = 0; i < dir_.entries.size(); ++i)
        if (!remove[i])
            cdSize += dir_.entries[i].recordLen();
    const uint64_t endLen = endRecords(cdSize, where.dataEnd - dir_.base, count).size();
    const uint64_t copyBytes = where.dataEnd + cdSize + endLen + dir_.trailing;
    uint64_t moveBytes = cdSize + endLen + dir_.trailing;
    for (const MoveRun &r : where.runs)
        moveBytes += r.len;
    const uint64_t free = folderSpace(file_.fd.get()); // the archive's file system is its folder's
    const bool noRoom = forceInPlace || free < copyBytes;
    const bool linked = file_.status.st_nlink > 1;
    return noRoom || (!linked && moveBytes < copyBytes / 10 && foreignJournal_.empty());
}

kz_result Deleter::deleteByCopy(const Selection &selection, const Placements &extents, KeptOrder &order,
                                uint64_t prefix)
{
    ArchiveWriter writer(folder(), baseName(), file_.fd.get(), file_.status);
    // A program in front of the archive (a self-extractor) stays as it is.
    copyAsItStands(writer, 0, prefix);
    copyPieces(writer, extents, order);
    std::vector<size_t>().swap(order.sorted);

    // Offsets are written as the original wrote them: counted from the file's
    // start, or from the archive's start when its prefix is not counted (base).
    const uint64_t cdOffset = writer.size() - dir_.base;
    const uint64_t written = writeCentralDirectory(writer, selection.remove);
    const std::vector<uint8_t> end = endRecords(written, cdOffset, order.count);
    writer.write(end.data(), end.size());
    // Bytes that followed the end record stay behind it.
    copyAsItStands(writer, dir_.end, dir_.trailing);
    flushWhileChecking(writer, Plan{selection.remove, extents, written});
    // The last callback before the commit: once it begins, it runs to its end.
    messenger_.major(archive_, total_ - 1, total_);
    if (!writer.commit([this] { checkUnchanged(); }))
        throw EngineError(KZ_E_CANCELLED, {});
    // Names the original had besides the one given (hard links) still name it:
    // a rename replaces one name only. The links it keeps now are those names.
    struct stat old {};
    const nlink_t otherNames = ::fstat(file_.fd.get(), &old) == 0 ? old.st_nlink
                               : file_.status.st_nlink > 0        ? file_.status.st_nlink - 1
                                                                  : 0;
    closeInBackground(file_.fd.release());
    // The new archive is in place: a cancel answered now comes too late to undo it,
    // and "cancelled" would tell the host that nothing changed.
    try {
        messenger_.major(archive_, total_, total_);
    } catch (const EngineError &e) {
        if (e.code() != KZ_E_CANCELLED)
            throw;
    }
    return finish(selection.removed, selection.unmatched, otherNames);
}

Deleter::Layout Deleter::layout(const Placements &extents, const KeptOrder &order, uint64_t prefix) const
{
    Layout where;
    uint64_t dst = prefix;
    bool moving = false;
    KeptOrder::Cursor first = order.begin();
    while (!order.done(first)) {
        uint64_t runEnd = 0;
        const KeptOrder::Cursor last = order.runFrom(extents, first, runEnd);
        const uint64_t runBegin = extents[first.index].begin;
        if (!moving && runBegin != dst) {
            where.untouched = dst;
            moving = true;
        }
        if (moving)
            where.runs.push_back({runBegin, dst, runEnd - runBegin});
        dst += runEnd - runBegin;
        first = last;
    }
    if (!moving)
        where.untouched = dst;
    where.dataEnd = dst;
    return where;
}

std::vector<uint8_t> Deleter::newTail(const Placements &extents, const Layout &where,
                                      const std::vector<bool> &remove, uint64_t count, uint64_t &cdSize)
{
    // The records of the entries that move now say where they go (runs are in the
    // order of their bytes, so each entry finds its own by where it begins).
    for (size_t i = 0; i < dir_.entries.size(); ++i) {
        if (remove[i])
            continue;
        const uint64_t begin = extents[i].begin;
        auto run = std::upper_bound(where.runs.begin(), where.runs.end(), begin,
                                    [](uint64_t at, const MoveRun &r) { return at < r.src; });
        if (run == where.runs.begin())
            continue;
        --run;
        if (begin < run->src + run->len)
            dir_.entries[i].localOffset -= run->src - run->dst;
    }
    std::vector<uint8_t> tail;
    for (size_t i = 0; i < dir_.entries.size(); ++i)
        if (!remove[i])
            appendRecord(tail, i);
    cdSize = tail.size();
    const std::vector<uint8_t> end = endRecords(cdSize, where.dataEnd - dir_.base, count);
    tail.insert(tail.end(), end.begin(), end.end());
    const size_t at = tail.size();
    tail.resize(at + dir_.trailing);
    if (preadFull(file_.fd.get(), tail.data() + at, dir_.trailing, dir_.end) != static_cast<ssize_t>(dir_.trailing))
        throw EngineError(KZ_E_OPEN, "reading it failed: " + systemReason(errno ? errno : EIO));
    return tail;
}

kz_result Deleter::deleteInPlace(const Selection &selection, const Placements &extents, const Layout &where,
                                 uint64_t count)
{
    if (!foreignJournal_.empty())
        throw EngineError(KZ_E_WRITE, "a second archive does not fit beside it, and the journal a delete in place "
                                      "needs cannot be made while " + quoted(foreignJournal_) +
                                      " stands in its way; it is left as it is");
    const UniqueFd rw(::open(realPath_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    struct stat same {};
    if (!rw || ::fstat(rw.get(), &same) != 0)
        throw EngineError(KZ_E_WRITE, "it cannot be opened for writing (" + systemReason(errno) +
                                          "); it is left as it is");
    if (same.st_dev != file_.status.st_dev || same.st_ino != file_.status.st_ino)
        throw EngineError(KZ_E_WRITE, "it was changed by something else while it was rewritten; it is left as it "
                                      "is now");
    const UniqueFd dir(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        throw EngineError(KZ_E_WRITE, "opening its directory failed (" + systemReason(errno) +
                                          "); it is left as it is");
    waitForMoverLock(rw.get());

    JournalPlan plan;
    plan.dev = static_cast<uint64_t>(file_.status.st_dev);
    plan.ino = static_cast<uint64_t>(file_.status.st_ino);
    plan.oldSize = file_.size();
    plan.untouched = where.untouched;
    plan.runs = where.runs;
    uint64_t cdSize = 0;
    plan.tail = newTail(extents, where, selection.remove, count, cdSize);
    plan.newSize = where.dataEnd + plan.tail.size();
    untouchedCrcs(file_.fd.get(), plan.untouched, plan.headCrc, plan.nearCrc);
    plan.born = birthTime(file_.fd.get());
    plan.endSigAt = dir_.end - dir_.comment.size() - kEndLen;
    uint8_t sig[4] = {};
    if (dir_.zip64 && plan.endSigAt >= kZip64LocatorLen &&
        preadFull(file_.fd.get(), sig, sizeof sig, plan.endSigAt - kZip64LocatorLen) == 4 &&
        get32(sig) == kZip64LocatorSig)
        plan.locatorSigAt = plan.endSigAt - kZip64LocatorLen;
    plan.batch = moveBatch(plan, folderSpace(dir.get()));
    const uint64_t newSize = plan.newSize;

    InPlaceMove move(messenger_, archive_, dir.get(), baseName(), rw.get());
    move.begin(std::move(plan));
    // The last moment a change by a program that takes no lock can still be refused.
    checkUnchanged();
    // The last callback before the commit point; the move reports its own progress.
    messenger_.majorAgain(archive_);
    move.run();
    verify(rw.get(), newSize, Plan{selection.remove, extents, cdSize});
    move.close();
    inPlaceOthers_ = file_.status.st_nlink > 1;
    if (move.cancelTooLate())
        messenger_.send(KZ_MSGID_INFO, KZ_MB_ICONINFORMATION,
                        wordInfo("the delete from " + quoted(archive_) +
                                 " had begun to move its bytes in place when it was cancelled, and was finished."));
    return finish(selection.removed, selection.unmatched);
}

void Deleter::openLocked()
{
    for (;;) {
        file_ = openArchive(archive_);
        realPath_ = resolve(archive_);
        checkReplaceable(realPath_, file_.status);
        waitForLock();
        // Another delete may have put a new archive at the path while this one
        // waited: the lock on the old file then guards nothing. Work on the new one.
        struct stat atPath {};
        if (::stat(realPath_.c_str(), &atPath) == 0 && atPath.st_dev == file_.status.st_dev &&
            atPath.st_ino == file_.status.st_ino) {
            rollForward();
            removeLeftovers();
            // Its state from now on: what the last check before the rename compares with.
            if (::fstat(file_.fd.get(), &file_.status) != 0)
                throw EngineError(KZ_E_OPEN, systemReason(errno));
            return;
        }
    }
}

void Deleter::waitForLock()
{
    // Deletes of one archive take turns: each holds this lock from here to its rename.
    // A waiting delete asks the host at each turn, so it can still be cancelled, and
    // tells it when the wait begins and ends, so a window can say why nothing moves.
    messenger_.waitWhile(archive_, [this] {
        for (;;) {
            if (::flock(file_.fd.get(), LOCK_EX | LOCK_NB) == 0)
                return false;
            if (errno == EINTR)
                continue;
            // A file system without locks: the check before the rename still guards the archive.
            return errno == EWOULDBLOCK;
        }
    }, kLockWaitText);
}

void Deleter::waitForMoverLock(int fd)
{
    // Tests of the archive that run now finish first; those that come later wait for the move.
    messenger_.waitWhile(archive_, [fd] { return tryMoverLock(fd) == LockTry::Busy; }, kLockWaitText);
}

bool Deleter::archiveReads() const
{
    try {
        CentralDirectory::read(file_.fd.get(), file_.size());
        return true;
    } catch (const EngineError &) {
        return false;
    }
}

std::optional<Journal> Deleter::ownJournal(int dirFd, const std::string &name, const UniqueFd &journalFd)
{
    // What cannot be opened (a folder, a link, a file of someone else's) is no journal of ours.
    struct stat js {};
    try {
        if (journalFd && ::fstat(journalFd.get(), &js) == 0 && S_ISREG(js.st_mode)) {
            Journal journal = Journal::read(journalFd.get());
            if (journalBelongs(journal.plan, file_.fd.get(), file_.status))
                return journal;
        }
    } catch (const EngineError &e) {
        if (e.code() != KZ_E_DAMAGED)
            throw;
        // A journal is whole and on the disk before the archive's end record is made
        // invalid: one cut short beside an archive that still reads is of a move that
        // never began, and nothing needs it.
        if (journalCutShort(journalFd.get()) && archiveReads()) {
            ::unlinkat(dirFd, name.c_str(), 0);
            (void)::fsync(dirFd);
            return std::nullopt;
        }
    }
    // Not this file's: another archive's of that name, or something else. Nothing
    // of it is used or removed.
    foreignJournal_ = name;
    messenger_.send(KZ_MSGID_WARNING, KZ_MB_ICONWARNING,
                    wordWarning("the journal " + quoted(name) + " beside " + quoted(archive_) +
                                " belongs to no delete of it; it is left alone."));
    return std::nullopt;
}

void Deleter::rollForward()
{
    const std::string name = journalName(baseName());
    const UniqueFd dir(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return;
    UniqueFd journalFd(::openat(dir.get(), name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!journalFd && errno == ENOENT)
        return;
    std::optional<Journal> journal = ownJournal(dir.get(), name, journalFd);
    if (!journal)
        return;
    const UniqueFd rw(::open(realPath_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!rw)
        throw EngineError(KZ_E_WRITE, "an interrupted delete of it cannot be finished: it cannot be opened for "
                                      "writing (" + systemReason(errno) + ")");
    waitForMoverLock(rw.get());
    const uint64_t newSize = journal->plan.newSize;
    InPlaceMove move(messenger_, archive_, dir.get(), baseName(), rw.get());
    move.adopt(std::move(*journal), std::move(journalFd));
    move.run();
    checkFinished(rw.get(), newSize, name);
    move.close();
    rolledForward_ = true;
}

void Deleter::checkFinished(int fd, uint64_t size, const std::string &journal) const
{
    // Checked as every delete's result: the central directory and each entry's headers.
    try {
        CentralDirectory made = CentralDirectory::read(fd, size);
        Placements placed(made.entries);
        BlockReader reader(fd, made.offset);
        for (size_t i = 0; i < made.entries.size(); ++i)
            placed.set(i, made.extent(reader, i));
        made.checkOverlaps(placed);
    } catch (const EngineError &e) {
        if (e.code() != KZ_E_DAMAGED && e.code() != KZ_E_NOT_ZIP)
            throw;
        throw EngineError(KZ_E_VERIFY, "the interrupted delete was finished, but the archive does not read back (" +
                                           e.detail() + "); its journal " + quoted(journal) + " is kept");
    }
}

void Deleter::removeLeftovers() const
{
    // Under the archive's lock, so no delete of it is between making and renaming one.
    const UniqueFd dir(::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return;
    bool removed = false;
    for (const std::string &name : findLeftovers(dir.get(), baseName()))
        removed = ::unlinkat(dir.get(), name.c_str(), 0) == 0 || removed;
    if (removed)
        (void)::fsync(dir.get());
}

std::string Deleter::folder() const { return folderOf(realPath_); }

std::string Deleter::baseName() const { return realPath_.substr(realPath_.rfind('/') + 1); }

Placements Deleter::readExtents(const std::vector<bool> &remove) const
{
    Placements extents(dir_.entries);
    BlockReader reader(file_.fd.get(), dir_.offset);
    for (size_t i = 0; i < dir_.entries.size(); ++i) {
        try {
            extents.set(i, dir_.extent(reader, i));
        } catch (const EngineError &e) {
            if (e.code() != KZ_E_DAMAGED)
                throw;
            // An entry that goes is never copied: its headers need not add up.
            if (remove[i])
                continue;
            throw EngineError(KZ_E_DAMAGED, "entry " + quoted(dir_.entries[i].shownName()) + " " + e.detail());
        }
    }
    return extents;
}

uint64_t Deleter::prefixLength() const
{
    // Whatever stands before the first entry's local header is not the archive's.
    uint64_t first = dir_.offset;
    for (const CentralRecord &r : dir_.entries)
        first = std::min(first, r.localOffset);
    if (first == 0 || dir_.base > 0)
        return first;
    // A file that starts with a local header has no prefix: the bytes before the
    // first entry the records place belong to an entry whose record is broken.
    uint8_t head[4] = {};
    if (preadFull(file_.fd.get(), head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
        get32(head) == kLocalSig)
        return 0;
    return first;
}

Deleter::KeptOrder::Cursor Deleter::KeptOrder::at(Cursor c) const
{
    if (c.pos >= count)
        return {count, 0};
    if (!sorted.empty())
        return {c.pos, sorted[c.pos]};
    while (remove[c.index])
        ++c.index;
    return c;
}

Deleter::KeptOrder::Cursor Deleter::KeptOrder::runFrom(const Placements &extents, Cursor first,
                                                       uint64_t &end) const
{
    Cursor last = first;
    end = extents[last.index].end;
    advance(last);
    while (!done(last) && extents[last.index].begin == end) {
        end = extents[last.index].end;
        advance(last);
    }
    return last;
}

void Deleter::copyPieces(ArchiveWriter &writer, const Placements &extents, const KeptOrder &order)
{
    KeptOrder::Cursor first = order.begin();
    while (!order.done(first)) {
        uint64_t runEnd = 0;
        const KeptOrder::Cursor last = order.runFrom(extents, first, runEnd);
        const uint64_t outBase = writer.size();
        const uint64_t runBegin = extents[first.index].begin;
        copyRun(writer, extents, order, first, last.pos, runEnd);
        // Copied: the records now say where the entries are in the new archive.
        for (KeptOrder::Cursor c = first; c.pos < last.pos; order.advance(c)) {
            uint64_t &offset = dir_.entries[c.index].localOffset;
            offset = outBase + (offset - runBegin);
        }
        first = last;
    }
}

void Deleter::copyAsItStands(ArchiveWriter &writer, uint64_t from, uint64_t len)
{
    for (uint64_t a = from; a < from + len;) {
        const uint64_t b = std::min(from + len, a + kChunk);
        writer.copyFrom(file_.fd.get(), a, b - a);
        done_ += b - a;
        messenger_.major(archive_, done_, total_);
        a = b;
    }
}

void Deleter::copyRun(ArchiveWriter &writer, const Placements &extents, const KeptOrder &order,
                      KeptOrder::Cursor first, size_t last, uint64_t runEnd)
{
    KeptOrder::Cursor current = first; // the first piece not yet reported at 100
    bool started = false;              // whether it was reported at 0
    std::string name;
    for (uint64_t a = extents[first.index].begin; a < runEnd;) {
        const uint64_t b = std::min(runEnd, a + kChunk);
        writer.copyFrom(file_.fd.get(), a, b - a);
        // One entry after the other, each from 0 to 100, however many a chunk held.
        while (current.pos < last && extents[current.index].begin < b) {
            const EntryExtent p = extents[current.index];
            name.assign(dir_.entries[current.index].shownName()); // zero-terminated for the host
            if (!started)
                messenger_.minor(name, 0);
            started = true;
            if (p.end > b) {
                messenger_.minor(name, percentOf(b - p.begin, p.end - p.begin));
                break;
            }
            messenger_.minor(name, 100);
            order.advance(current);
            started = false;
        }
        done_ += b - a;
        messenger_.major(archive_, done_, total_);
        a = b;
    }
}

void Deleter::appendRecord(std::vector<uint8_t> &out, size_t i) const
{
    const CentralRecord &r = dir_.entries[i];
    const size_t at = out.size();
    out.insert(out.end(), r.record(), r.record() + r.recordLen());
    // Offsets only shrink, so a 4-byte field still holds its new value. They
    // count from where the original's counted (base).
    uint8_t *field = &out[at + r.offsetField()];
    const uint64_t recorded = r.localOffset - dir_.base;
    if (r.offsetInZip64())
        put64(field, recorded);
    else
        put32(field, static_cast<uint32_t>(recorded));
}

uint64_t Deleter::writeCentralDirectory(ArchiveWriter &writer, const std::vector<bool> &remove) const
{
    // In chunks: a second whole copy of a large central directory is memory nobody needs.
    std::vector<uint8_t> chunk;
    chunk.reserve(kChunk + kCentralLen + 3 * 0xFFFF);
    uint64_t written = 0;
    for (size_t i = 0; i < dir_.entries.size(); ++i) {
        if (remove[i])
            continue;
        appendRecord(chunk, i);
        if (chunk.size() >= kChunk) {
            writer.write(chunk.data(), chunk.size());
            written += chunk.size();
            chunk.clear();
        }
    }
    writer.write(chunk.data(), chunk.size());
    return written + chunk.size();
}

std::vector<uint8_t> Deleter::endRecords(uint64_t cdSize, uint64_t cdOffset, uint64_t count) const
{
    // Zip64 end records where the values need them, and where the original had
    // them; an empty archive is always the plain 22 bytes (and its comment).
    const bool zip64 = (dir_.zip64 && count > 0) || count >= 0xFFFF || cdSize >= 0xFFFFFFFFu ||
                       cdOffset >= 0xFFFFFFFFu;
    std::vector<uint8_t> out;
    if (zip64) {
        const uint64_t zip64End = cdOffset + cdSize;
        append32(out, kZip64EndSig);
        append64(out, kZip64EndLen - 12);
        append16(out, dir_.zip64MadeBy);
        append16(out, 45);
        append32(out, 0);
        append32(out, 0);
        append64(out, count);
        append64(out, count);
        append64(out, cdSize);
        append64(out, cdOffset);
        append32(out, kZip64LocatorSig);
        append32(out, 0);
        append64(out, zip64End);
        append32(out, 1);
    }
    append32(out, kEndSig);
    append16(out, 0);
    append16(out, 0);
    append16(out, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
    append16(out, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
    append32(out, static_cast<uint32_t>(std::min<uint64_t>(cdSize, 0xFFFFFFFFu)));
    append32(out, static_cast<uint32_t>(std::min<uint64_t>(cdOffset, 0xFFFFFFFFu)));
    append16(out, static_cast<uint16_t>(dir_.comment.size()));
    out.insert(out.end(), dir_.comment.begin(), dir_.comment.end());
    return out;
}

void Deleter::flushWhileChecking(ArchiveWriter &writer, const Plan &plan) const
{
    // The flush waits on the disk and the check on the processor: one does not
    // need the other, so they run side by side. Neither calls the host back.
    std::exception_ptr flushError;
    std::thread flusher;
    try {
        flusher = std::thread([&writer, &flushError] {
            try {
                writer.flush();
            } catch (...) {
                flushError = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        writer.flush();
    }
    std::exception_ptr checkError;
    try {
        const UniqueFd fd(writer.readDescriptor());
        verify(fd.get(), writer.size(), plan);
    } catch (...) {
        checkError = std::current_exception();
    }
    if (flusher.joinable())
        flusher.join();
    if (checkError)
        std::rethrow_exception(checkError);
    if (flushError)
        std::rethrow_exception(flushError);
}

void Deleter::verify(int fd, uint64_t size, const Plan &plan) const
{
    // The new archive is read back with the same rules the original passed: its
    // central directory, then every entry's headers and where its bytes lie.
    CentralDirectory made;
    try {
        made = CentralDirectory::readEnds(fd, size);
    } catch (const EngineError &e) {
        refuseUnreadable(e);
    }
    if (made.size != plan.cdSize)
        refuse("its central directory is not the one written");
    const size_t kept = static_cast<size_t>(std::count(plan.remove.begin(), plan.remove.end(), false));
    if (made.count != kept)
        refuse("it holds the wrong number of entries");
    if (made.base != dir_.base || made.trailing != dir_.trailing || made.comment != dir_.comment)
        refuse("its end records do not read back as written");
    // Record by record, each compared with the one planned and its local header
    // read: no second copy of the central directory is held.
    BlockReader reader(fd, made.offset);
    std::vector<uint8_t> planned;
    size_t i = 0;
    const auto check = [&](const CentralRecord &r, const uint8_t *bytes) {
        while (i < plan.remove.size() && plan.remove[i])
            ++i;
        if (i == plan.remove.size())
            refuse("it holds the wrong number of entries");
        planned.clear();
        appendRecord(planned, i);
        if (r.recordLen() != planned.size() || !std::equal(planned.begin(), planned.end(), bytes))
            refuse("its central directory is not the one written");
        if (r.name != dir_.entries[i].name || r.localOffset != dir_.entries[i].localOffset)
            refuse("its entries are not the ones kept");
        checkPlaced(made, reader, r, plan.extents[i]);
        ++i;
    };
    try {
        made.forEachRecord(fd, check);
    } catch (const EngineError &e) {
        refuseUnreadable(e);
    }
}

void Deleter::checkUnchanged() const
{
    // Made as late as it can be, right before the rename: a program that takes no
    // lock and wrote to the archive meanwhile changed its size or change time.
    struct stat now {};
    const bool same = ::stat(realPath_.c_str(), &now) == 0 && now.st_dev == file_.status.st_dev &&
                      now.st_ino == file_.status.st_ino && now.st_size == file_.status.st_size &&
                      now.st_ctim.tv_sec == file_.status.st_ctim.tv_sec &&
                      now.st_ctim.tv_nsec == file_.status.st_ctim.tv_nsec &&
                      now.st_mtim.tv_sec == file_.status.st_mtim.tv_sec &&
                      now.st_mtim.tv_nsec == file_.status.st_mtim.tv_nsec;
    if (!same)
        throw EngineError(KZ_E_WRITE, "it was changed by something else while it was rewritten; it is left as it "
                                      "is now");
}

kz_result Deleter::finish(size_t removed, const std::vector<std::string> &unmatched, uint64_t otherNames)
{
    // Only a rewritten archive gets here with entries removed.
    if (removed > 0)
        messenger_.state(KZ_STATE_DELETED, kDeletedText,
                         static_cast<int32_t>(std::min<size_t>(removed, INT32_MAX)));
    if (inPlaceOthers_) {
        // Said even when quiet: every name of the file now holds the new archive.
        const std::string count = removed == 1 ? "1 entry was" : std::to_string(removed) + " entries were";
        messenger_.send(KZ_MSGID_WARNING, KZ_MB_ICONWARNING,
                        wordWarning(count + " deleted from " + quoted(archive_) +
                                    " in place, as a second archive did not fit beside it: its other names (hard "
                                    "links) hold the new archive too."));
        if (unmatched.empty())
            return KZ_OK;
    }
    if (otherNames > 0) {
        // Said even when quiet: the user may believe the old entries are gone everywhere.
        const std::string count = removed == 1 ? "1 entry was" : std::to_string(removed) + " entries were";
        const std::string names = otherNames == 1 ? "its 1 other name (a hard link) still holds"
                                                  : "its " + std::to_string(otherNames) +
                                                        " other names (hard links) still hold";
        messenger_.send(KZ_MSGID_WARNING, KZ_MB_ICONWARNING,
                        wordWarning(count + " deleted from " + quoted(archive_) + ", but " + names +
                                    " the archive as it was, deleted entries included."));
        if (unmatched.empty())
            return KZ_OK;
    }
    if (removed == 0 && unmatched.empty()) {
        messenger_.send(KZ_MSGID_WARNING, KZ_MB_ICONWARNING,
                        "Kitezip warning: nothing was deleted from " + quoted(archive_) +
                            ": the list of items to delete is empty.");
        return KZ_E_NO_MATCH;
    }
    if (!unmatched.empty()) {
        std::string detail = listOf(unmatched);
        detail += removed == 0 ? "; nothing was deleted" : "; the other items were deleted";
        messenger_.report(KZ_E_NO_MATCH, archive_, detail);
        return KZ_E_NO_MATCH;
    }
    if (!quiet_) {
        const std::string count = removed == 1 ? "1 entry was" : std::to_string(removed) + " entries were";
        messenger_.send(KZ_MSGID_INFO, KZ_MB_ICONINFORMATION, wordInfo(count + " deleted from " + quoted(archive_) + "."));
    }
    return KZ_OK;
}

} // namespace kitezip
