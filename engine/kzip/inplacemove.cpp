#include "inplacemove.h"

#include "crc32.h"
#include "engineerror.h"
#include "wording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace kitezip {

namespace {

constexpr size_t kCompareChunk = size_t{1} << 20;
constexpr uint64_t kMostBatch = uint64_t{63} << 20;
constexpr uint64_t kLeastBatch = uint64_t{256} << 10;
constexpr uint64_t kLeastDirectBatch = uint64_t{1} << 20; // below this, two flushes a batch cost more than staging
constexpr uint64_t kBatchStep = uint64_t{64} << 10;
constexpr uint64_t kSlack = uint64_t{64} << 10;
constexpr const char *kPastCommitText =
    "Kitezip note: the archive's bytes are being moved in place; the delete can no longer be "
    "cancelled and finishes first.";

void writeFully(int fd, const uint8_t *data, uint64_t len, uint64_t at, int &err)
{
    err = 0;
    while (len > 0) {
        const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(std::min<uint64_t>(len, size_t{1} << 30)),
                                   static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            return;
        }
        data += n;
        len -= static_cast<uint64_t>(n);
        at += static_cast<uint64_t>(n);
    }
}

} // namespace

namespace {

// The move under way in this process, for the exit handler: closing the window or
// SIGTERM past the commit point ends the process only once the move is done. The
// mover holds the lock while it changes files and never while it calls the host, so
// the handler never waits for a host that is waiting for it (a paused window).
struct ActiveMove {
    std::mutex mutex;
    InPlaceMove *move = nullptr;
};

ActiveMove &activeMove()
{
    static ActiveMove *instance = new ActiveMove; // never destroyed: the handler may run late
    return *instance;
}

void finishAtExit()
{
    ActiveMove &a = activeMove();
    // Left locked: a worker that comes back from its host stops at its next step.
    a.mutex.lock();
    if (a.move)
        a.move->finishAlone();
}

void installExitHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::at_quick_exit(finishAtExit);
        std::atexit(finishAtExit);
    });
}

} // namespace

uint64_t folderSpace(int fd)
{
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0)
        return UINT64_MAX;
    return static_cast<uint64_t>(::geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * fs.f_frsize;
}

bool needsStaging(const JournalPlan &plan, uint64_t batch)
{
    const uint64_t total = plan.moved();
    size_t run = 0;
    uint64_t runStart = 0;
    for (uint64_t p = 0; p < total; p += batch) {
        while (p >= runStart + plan.runs[run].len)
            runStart += plan.runs[run++].len;
        const uint64_t src = plan.runs[run].src + (p - runStart);
        if (plan.untouched + p + std::min(batch, total - p) > src)
            return true;
    }
    return false;
}

uint64_t moveBatch(const JournalPlan &plan, uint64_t freeBytes)
{
    if (!needsStaging(plan, kMostBatch))
        return kMostBatch;
    // A batch no longer than the first gap (the deleted bytes ahead of the first kept
    // run) never lands on its own bytes, since the gap only grows: its source stays
    // whole until its copy is flushed, and no byte is written twice.
    const uint64_t gap = plan.runs.empty() ? 0 : plan.runs.front().src - plan.runs.front().dst;
    const uint64_t direct = gap / kBatchStep * kBatchStep;
    if (direct >= kLeastDirectBatch && !needsStaging(plan, direct))
        return direct;
    // The journal's plan, rounded to blocks, and room for its folder entry and records.
    const uint64_t fixed = 4 * 4096 + plan.runs.size() * 24 + plan.tail.size() + kSlack;
    const uint64_t room = freeBytes > fixed ? (freeBytes - fixed) / kBatchStep * kBatchStep : 0;
    const uint64_t batch = std::min(room, kMostBatch);
    if (batch < kLeastBatch && (batch == 0 || needsStaging(plan, batch)))
        throw EngineError(KZ_E_WRITE, "there is no room beside it for a second archive, nor for the journal of a "
                                      "delete in place (" + systemReason(ENOSPC) + ": " + std::to_string(freeBytes) +
                                      " bytes free, " + std::to_string(fixed + kLeastBatch) +
                                      " needed); it is left as it is");
    // The staging room is written whole before the move: no larger than what moves.
    const uint64_t moved = (plan.moved() + kBatchStep - 1) / kBatchStep * kBatchStep;
    return std::max(kBatchStep, std::min(batch, moved));
}

InPlaceMove::InPlaceMove(Messenger &messenger, const std::string &archive, int dirFd, std::string baseName, int fd)
    : messenger_(messenger), archive_(archive), dirFd_(dirFd), journalName_(journalName(baseName)), fd_(fd)
{
}

InPlaceMove::~InPlaceMove()
{
    if (committed_) {
        const auto lock = step();
        if (activeMove().move == this)
            activeMove().move = nullptr;
    }
    // Before the commit point the journal describes a move that never began.
    if (journalFd_ && !committed_) {
        ::unlinkat(dirFd_, journalName_.c_str(), 0);
        (void)::fsync(dirFd_);
    }
}

void InPlaceMove::begin(JournalPlan plan)
{
    plan_ = std::move(plan);
    struct stat archive {};
    if (::fstat(fd_, &archive) != 0)
        throw EngineError(KZ_E_OPEN, systemReason(errno));
    // It holds the archive's bytes: no one may read it who may not read the archive.
    const mode_t mode = archive.st_mode & 0600;
    journalFd_ = UniqueFd(::openat(dirFd_, journalName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!journalFd_)
        throw EngineError(KZ_E_WRITE, "its journal " + quoted(journalName_) + " cannot be made (" +
                                          systemReason(errno) + "); it is left as it is");
    const auto refuse = [&](const std::string &what, int err) {
        ::unlinkat(dirFd_, journalName_.c_str(), 0);
        journalFd_.close();
        throw EngineError(KZ_E_WRITE, what + " failed (" + systemReason(err) + "); it is left as it is");
    };
    if (::fchown(journalFd_.get(), archive.st_uid, archive.st_gid) != 0)
        (void)::fchown(journalFd_.get(), static_cast<uid_t>(-1), archive.st_gid);
    if (::fchmod(journalFd_.get(), mode) != 0)
        refuse("giving its journal the archive's owner", errno);
    const std::vector<uint8_t> image = journalImage(plan_, journal_.stagingAt);
    int err = 0;
    writeFully(journalFd_.get(), image.data(), image.size(), 0, err);
    if (err != 0)
        refuse("writing its journal", err);
    // The staging room is written now: once the move has begun, a full disk must not stop it.
    if (needsStaging(plan_, plan_.batch)) {
        const std::vector<uint8_t> zeros(std::min<uint64_t>(plan_.batch, kCompareChunk), 0);
        for (uint64_t at = 0; at < plan_.batch; at += zeros.size()) {
            writeFully(journalFd_.get(), zeros.data(), std::min<uint64_t>(zeros.size(), plan_.batch - at),
                       journal_.stagingAt + at, err);
            if (err != 0)
                refuse("writing its journal", err);
        }
    }
    if (::fsync(journalFd_.get()) != 0)
        refuse("flushing its journal to disk", errno);
    if (::fsync(dirFd_) != 0)
        refuse("flushing its folder to disk", errno);
}

void InPlaceMove::adopt(Journal journal, UniqueFd journalFd)
{
    journal_ = std::move(journal);
    journalFd_ = std::move(journalFd);
    committed_ = true;
}

uint64_t InPlaceMove::srcAt(uint64_t p) const
{
    for (const MoveRun &r : plan_.runs) {
        if (p < r.len)
            return r.src + p;
        p -= r.len;
    }
    return plan_.oldSize;
}

void InPlaceMove::gather(uint64_t p, uint64_t n, uint8_t *out) const
{
    uint64_t runStart = 0;
    for (const MoveRun &r : plan_.runs) {
        if (n == 0)
            return;
        if (p < runStart + r.len) {
            const uint64_t from = r.src + (p - runStart);
            const uint64_t len = std::min(n, runStart + r.len - p);
            const ssize_t got = preadFull(fd_, out, static_cast<size_t>(len), from);
            if (got < 0)
                stopped("reading the bytes to move", errno);
            if (static_cast<uint64_t>(got) != len)
                stopped("reading the bytes to move", EIO);
            out += len;
            p += len;
            n -= len;
        }
        runStart += r.len;
    }
}

void InPlaceMove::writeArchive(const uint8_t *data, uint64_t len, uint64_t at)
{
    int err = 0;
    writeFully(fd_, data, len, at, err);
    if (err != 0)
        stopped("writing the archive", err);
}

void InPlaceMove::readBack(const uint8_t *data, uint64_t len, uint64_t at)
{
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(len, kCompareChunk)));
    for (uint64_t done = 0; done < len;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(len - done, chunk.size()));
        const ssize_t got = preadFull(fd_, chunk.data(), n, at + done);
        if (got < 0)
            stopped("reading the moved bytes back", errno);
        if (static_cast<size_t>(got) != n || std::memcmp(chunk.data(), data + done, n) != 0)
            stopped("the moved bytes read back differ from those written");
        done += n;
    }
}

void InPlaceMove::flushArchive()
{
    if (::fdatasync(fd_) != 0)
        stopped("flushing the archive to disk", errno);
}

void InPlaceMove::record(JournalProgress progress)
{
    progress.seq = journal_.progress.seq + 1;
    const std::vector<uint8_t> bytes = progressRecord(progress);
    int err = 0;
    writeFully(journalFd_.get(), bytes.data(), bytes.size(), progressRecordAt(progress.seq), err);
    if (err != 0)
        stopped("writing its journal", err);
    if (::fdatasync(journalFd_.get()) != 0)
        stopped("flushing its journal to disk", errno);
    journal_.progress = progress;
}

void InPlaceMove::report(uint64_t done, uint64_t total)
{
    if (alone_)
        return; // the process is ending: no host to tell
    // Past the commit point a cancel answer is noted and not obeyed: an archive half
    // moved is no archive.
    try {
        messenger_.major(archive_, static_cast<int64_t>(done), static_cast<int64_t>(total));
    } catch (const EngineError &e) {
        if (e.code() != KZ_E_CANCELLED)
            throw;
        cancelTooLate_ = true;
    }
}

std::unique_lock<std::mutex> InPlaceMove::step() const
{
    return alone_ ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(activeMove().mutex);
}

void InPlaceMove::run()
{
    installExitHandler();
    {
        const auto lock = step();
        committed_ = true;
        activeMove().move = this;
    }
    messenger_.state(KZ_STATE_MOVING_IN_PLACE, kPastCommitText);
    moveAll();
}

void InPlaceMove::finishAlone() noexcept
{
    alone_ = true;
    try {
        moveAll();
        removeJournal();
    } catch (...) {
        // The journal stays: the next delete of the archive finishes the move.
    }
}

void InPlaceMove::moveAll()
{
    const uint64_t total = plan_.moved();
    const uint64_t work = total + plan_.tail.size() + 1;
    if (journal_.progress.seq == 0)
        invalidateOldEnd();
    std::vector<uint8_t> buffer;
    while (journal_.progress.moved < total) {
        moveBatch(buffer);
        report(journal_.progress.moved, work);
    }
    std::vector<uint8_t>().swap(buffer);
    writeTail();
    report(work, work);
}

void InPlaceMove::invalidateOldEnd()
{
    // No reader may take a half-moved archive for a sound one: its old end records go
    // first, and that is on the disk before any kept byte moves.
    const auto lock = step();
    static const uint8_t zeros[4] = {};
    writeArchive(zeros, sizeof zeros, plan_.endSigAt);
    if (plan_.locatorSigAt != 0)
        writeArchive(zeros, sizeof zeros, plan_.locatorSigAt);
    flushArchive();
    record({0, 0, 0, 0});
}

void InPlaceMove::moveBatch(std::vector<uint8_t> &buffer)
{
    const auto lock = step();
    const uint64_t p = journal_.progress.moved;
    uint64_t n = std::min(plan_.batch, plan_.moved() - p);
    buffer.resize(static_cast<size_t>(n));
    bool fromJournal = false;
    if (journal_.progress.stagedLen > 0) {
        // A batch put into the journal before the crash goes from there: its old place
        // may be half overwritten. A copy that does not read whole was never flushed,
        // and then its old place was never touched.
        n = journal_.progress.stagedLen;
        buffer.resize(static_cast<size_t>(n));
        fromJournal = preadFull(journalFd_.get(), buffer.data(), buffer.size(), journal_.stagingAt) ==
                          static_cast<ssize_t>(n) &&
                      crc32Of(buffer.data(), n) == journal_.progress.stagedCrc;
    }
    if (!fromJournal) {
        gather(p, n, buffer.data());
        // Where the batch lands on its own bytes, they are written to the journal and
        // flushed first; otherwise its old place stays whole until the journal moves past it.
        if (dstAt(p + n) > srcAt(p)) {
            int err = 0;
            writeFully(journalFd_.get(), buffer.data(), n, journal_.stagingAt, err);
            if (err != 0)
                stopped("writing its journal", err);
            record({0, p, n, crc32Of(buffer.data(), n)});
        }
    }
    writeArchive(buffer.data(), n, dstAt(p));
    flushArchive();
    readBack(buffer.data(), n, dstAt(p));
    record({0, p + n, 0, 0});
}

void InPlaceMove::writeTail()
{
    const auto lock = step();
    writeArchive(plan_.tail.data(), plan_.tail.size(), plan_.tailAt());
    flushArchive();
    readBack(plan_.tail.data(), plan_.tail.size(), plan_.tailAt());
    while (::ftruncate(fd_, static_cast<off_t>(plan_.newSize)) != 0) {
        if (errno != EINTR)
            stopped("cutting the archive to its new size", errno);
    }
    if (::fsync(fd_) != 0)
        stopped("flushing the archive to disk", errno);
}

void InPlaceMove::close()
{
    const auto lock = step();
    removeJournal();
}

void InPlaceMove::removeJournal()
{
    if (activeMove().move == this)
        activeMove().move = nullptr;
    if (::unlinkat(dirFd_, journalName_.c_str(), 0) != 0 && errno != ENOENT)
        throw EngineError(KZ_E_WRITE, "the archive is rewritten, but its journal " + quoted(journalName_) +
                                          " cannot be removed: " + systemReason(errno));
    journalFd_.close();
    if (::fsync(dirFd_) != 0)
        throw EngineError(KZ_E_WRITE, "the archive is rewritten, but flushing its folder to disk failed: " +
                                          systemReason(errno));
}

void InPlaceMove::stopped(const std::string &what, int err) const
{
    stopped(what + " failed (" + systemReason(err) + ")");
}

void InPlaceMove::stopped(const std::string &why) const
{
    throw EngineError(KZ_E_WRITE, why + " while its bytes were moved in place; its journal " + quoted(journalName_) +
                                      " keeps what the next delete of it needs to finish the move");
}

} // namespace kitezip
