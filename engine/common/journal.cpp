/*
 * Lays out, reads back and checks the journal of a delete that moves an archive's bytes towards
 * its front in place. journalImage builds the fixed part, a header block, two empty progress
 * blocks and the plan of runs and tail, and progressRecord builds the blocks that later fill those
 * two slots. Journal::read takes the same layout apart and throws unless checksums and figures
 * agree. journalBelongs then ties a plan to one archive by device, inode, size, birth time and
 * checksums of the untouched front. interruptedDelete chains these steps to find a leftover
 * journal beside an archive.
 */
#include "journal.h"

#include "bytes.h"
#include "crc32.h"
#include "engineerror.h"
#include "textfit.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kitezip {

namespace {

constexpr char kMagic[8] = {'K', 'Z', 'J', 'R', 'N', 'L', '0', '2'};
// The first journals knew no birth time: their header ends 8 bytes sooner.
constexpr char kMagicUnborn[8] = {'K', 'Z', 'J', 'R', 'N', 'L', '0', '1'};
constexpr uint32_t kRecordSig = 0x52505a4b; // "KZPR"
constexpr uint64_t kBlock = 4096;
// Magic 8, five figures 40, two checksums 8, five figures 40, body checksum 4, birth time 8, own
// checksum 4: 112 bytes. Journal::read relies on these offsets, so a field added here moves them
// there too.
constexpr size_t kHeaderLen = 112;
constexpr size_t kRecordLen = 36;
constexpr uint64_t kRunsAt = 3 * kBlock; // header block, then the two progress records
constexpr uint64_t kNearLen = uint64_t{1} << 20;

uint64_t roundUp(uint64_t v) { return (v + kBlock - 1) / kBlock * kBlock; }

[[noreturn]] void notWhole(const std::string &why)
{
    throw EngineError(KZ_E_DAMAGED, why);
}

void readExactly(int fd, uint8_t *data, size_t len, uint64_t at)
{
    const ssize_t got = preadFull(fd, data, len, at);
    if (got < 0)
        throw EngineError(KZ_E_OPEN, "reading it failed: " + systemReason(errno));
    if (static_cast<size_t>(got) != len)
        notWhole("it ends early");
}

// Reads in pieces of at most 1 MiB, so memory stays bounded for long ranges; an empty range gives
// 0.
uint32_t crcOfRange(int fd, uint64_t from, uint64_t len)
{
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(len, kNearLen)));
    uint32_t crc = 0;
    while (len > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(len, buffer.size()));
        const ssize_t got = preadFull(fd, buffer.data(), n, from);
        if (got < 0)
            throw EngineError(KZ_E_OPEN, "reading it failed: " + systemReason(errno));
        if (static_cast<size_t>(got) != n)
            return crc ^ 0xFFFFFFFFu; // shorter than the journal knows it: no match
        crc = crc32Of(buffer.data(), n, crc);
        from += n;
        len -= n;
    }
    return crc;
}

} // namespace

uint64_t JournalPlan::moved() const
{
    uint64_t total = 0;
    for (const MoveRun &r : runs)
        total += r.len;
    return total;
}

std::string journalName(const std::string &baseName)
{
    static const std::string suffix = ".kzjournal";
    // The dot and the ten-byte suffix leave 244 of the 255 bytes a file name may have. Archives
    // whose long names differ only after that share a journal name, which journalBelongs has to
    // tell apart.
    return "." + std::string(utf8Prefix(baseName, 255 - 1 - suffix.size())) + suffix;
}

void untouchedCrcs(int fd, uint64_t untouched, uint32_t &head, uint32_t &near)
{
    head = crcOfRange(fd, 0, std::min<uint64_t>(untouched, kBlock));
    // With untouched at 5000000, head covers bytes 0 to 4096 and near covers 3951424 to 5000000;
    // below 4096 both cover the same bytes.
    const uint64_t nearLen = std::min<uint64_t>(untouched, kNearLen);
    near = crcOfRange(fd, untouched - nearLen, nearLen);
}

std::vector<uint8_t> journalImage(const JournalPlan &plan, uint64_t &stagingAt)
{
    std::vector<uint8_t> out(kRunsAt, 0);
    for (const MoveRun &r : plan.runs) {
        append64(out, r.src);
        append64(out, r.dst);
        append64(out, r.len);
    }
    out.insert(out.end(), plan.tail.begin(), plan.tail.end());
    // The header stores this checksum and is itself covered by its own, so a header that checks
    // out also vouches for the runs and tail.
    const uint32_t bodyCrc = crc32Of(out.data() + kRunsAt, out.size() - kRunsAt);
    std::vector<uint8_t> h;
    h.insert(h.end(), kMagic, kMagic + sizeof kMagic);
    for (uint64_t v : {plan.dev, plan.ino, plan.oldSize, plan.newSize, plan.untouched})
        append64(h, v);
    append32(h, plan.headCrc);
    append32(h, plan.nearCrc);
    for (uint64_t v : {plan.endSigAt, plan.locatorSigAt, plan.batch, uint64_t{plan.runs.size()},
                       uint64_t{plan.tail.size()}})
        append64(h, v);
    append32(h, bodyCrc);
    append64(h, plan.born);
    append32(h, crc32Of(h.data(), h.size()));
    std::copy(h.begin(), h.end(), out.begin());
    // Two runs and a tail of 100 bytes end at 12288 + 48 + 100 = 12436, so staging starts at
    // 16384. The returned image is not padded up to there.
    stagingAt = roundUp(out.size());
    return out;
}

std::vector<uint8_t> progressRecord(const JournalProgress &progress)
{
    std::vector<uint8_t> out;
    append32(out, kRecordSig);
    append64(out, progress.seq);
    append64(out, progress.moved);
    append64(out, progress.stagedLen);
    append32(out, progress.stagedCrc);
    append32(out, crc32Of(out.data(), out.size()));
    // Padding to a whole block means that writing one record never touches the other slot's block.
    out.resize(kBlock, 0);
    return out;
}

// Even numbers go to block 1, odd ones to block 2, so a new record overwrites the one before the
// last and a torn write leaves the last one readable.
uint64_t progressRecordAt(uint64_t seq) { return kBlock * (1 + seq % 2); }

bool journalCutShort(int fd)
{
    uint8_t head[sizeof kMagic] = {};
    const ssize_t got = preadFull(fd, head, sizeof head, 0);
    if (got < 0)
        return false;
    const uint8_t zeros[sizeof kMagic] = {};
    // Compares only the bytes that were there, so an empty file counts too. A complete magic also
    // passes: this says nothing about the rest of the header.
    return std::equal(head, head + got, kMagic) || std::equal(head, head + got, kMagicUnborn) ||
           std::equal(head, head + got, zeros);
}

namespace {

// The progress record of the higher number that reads whole: the one that holds.
JournalProgress latestProgress(int fd)
{
    JournalProgress latest;
    for (uint64_t slot = 0; slot < 2; ++slot) {
        uint8_t r[kRecordLen];
        if (preadFull(fd, r, sizeof r, kBlock * (1 + slot)) != static_cast<ssize_t>(sizeof r))
            continue;
        if (get32(r) != kRecordSig || get32(r + 32) != crc32Of(r, 32))
            continue;
        const JournalProgress pr{get64(r + 4), get64(r + 12), get64(r + 20), get32(r + 28)};
        // A record must also lie in the slot its number belongs to.
        if (progressRecordAt(pr.seq) != kBlock * (1 + slot) || pr.seq <= latest.seq)
            continue;
        latest = pr;
    }
    return latest;
}

} // namespace

Journal Journal::read(int fd)
{
    Journal j;
    uint8_t h[kHeaderLen];
    readExactly(fd, h, sizeof h, 0);
    const bool unborn = std::equal(kMagicUnborn, kMagicUnborn + sizeof kMagicUnborn, h);
    // In the older header the checksum stands where the birth time is now, and born becomes 0,
    // which makes journalBelongs skip that test.
    const size_t crcAt = unborn ? 100 : 108;
    if ((!unborn && !std::equal(kMagic, kMagic + sizeof kMagic, h)) || get32(h + crcAt) != crc32Of(h, crcAt))
        notWhole("its header does not read whole");
    JournalPlan &p = j.plan;
    p.born = unborn ? 0 : get64(h + 100);
    p.dev = get64(h + 8);
    p.ino = get64(h + 16);
    p.oldSize = get64(h + 24);
    p.newSize = get64(h + 32);
    p.untouched = get64(h + 40);
    p.headCrc = get32(h + 48);
    p.nearCrc = get32(h + 52);
    p.endSigAt = get64(h + 56);
    p.locatorSigAt = get64(h + 64);
    p.batch = get64(h + 72);
    const uint64_t runCount = get64(h + 80);
    const uint64_t tailLen = get64(h + 88);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw EngineError(KZ_E_OPEN, systemReason(errno));
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // The order matters: bounding runCount by size / 24 first keeps runCount * 24 from
    // overflowing, and both bounds keep the allocation below within the journal's own size.
    if (runCount > size / 24 || tailLen > size || kRunsAt + runCount * 24 + tailLen > size ||
        tailLen > p.newSize || p.newSize > p.oldSize || p.batch == 0)
        notWhole("its figures do not add up");
    std::vector<uint8_t> body(static_cast<size_t>(runCount * 24 + tailLen));
    readExactly(fd, body.data(), body.size(), kRunsAt);
    if (crc32Of(body.data(), body.size()) != get32(h + 96))
        notWhole("its plan does not read whole");
    p.runs.resize(static_cast<size_t>(runCount));
    uint64_t dst = p.untouched;
    for (size_t i = 0; i < p.runs.size(); ++i) {
        const uint8_t *r = body.data() + i * 24;
        p.runs[i] = {get64(r), get64(r + 8), get64(r + 16)};
        const MoveRun &run = p.runs[i];
        // Runs must fill the file without gaps from untouched on and never move bytes backwards.
        // With untouched at 1000, a run of 300 bytes from 1500 goes to 1000, and the next must go
        // to 1300. Testing src against oldSize first keeps the subtraction from wrapping.
        if (run.dst != dst || run.src < run.dst || run.src > p.oldSize || run.len > p.oldSize - run.src)
            notWhole("its plan does not add up");
        dst += run.len;
    }
    p.tail.assign(body.begin() + static_cast<std::ptrdiff_t>(runCount * 24), body.end());
    if (dst != p.tailAt())
        notWhole("its plan does not add up");
    j.stagingAt = roundUp(kRunsAt + body.size());
    j.progress = latestProgress(fd);
    // The first test keeps the subtraction in the second from wrapping.
    if (j.progress.moved > p.moved() || j.progress.stagedLen > p.moved() - j.progress.moved ||
        j.progress.stagedLen > p.batch)
        notWhole("its progress does not add up");
    return j;
}

// Nanoseconds since the epoch, or 0 when the file system does not report a birth time, which statx
// shows by leaving the bit out of stx_mask.
uint64_t birthTime(int fd)
{
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &st) != 0 || !(st.stx_mask & STATX_BTIME))
        return 0;
    return static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
}

bool journalBelongs(const JournalPlan &plan, int fd, const struct stat &status)
{
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    // Either size will do, as the archive may already have been cut to its new length. These cheap
    // tests come before up to 1 MiB is read for the checksums.
    if (static_cast<uint64_t>(status.st_dev) != plan.dev || static_cast<uint64_t>(status.st_ino) != plan.ino ||
        (size != plan.oldSize && size != plan.newSize) || plan.untouched > size)
        return false;
    // With nothing before the first deleted entry the bytes say little: the birth time does.
    if (plan.born != 0 && birthTime(fd) != plan.born)
        return false;
    uint32_t head = 0, near = 0;
    untouchedCrcs(fd, plan.untouched, head, near);
    return head == plan.headCrc && near == plan.nearCrc;
}

} // namespace kitezip

namespace kitezip {

std::string interruptedDelete(const std::string &realPath, int fd, const struct stat &status)
{
    const size_t slash = realPath.rfind('/');
    if (slash == std::string::npos)
        return {};
    const std::string name = journalName(realPath.substr(slash + 1));
    // For /data/a.zip this gives /data/.a.zip.kzjournal; an archive in the root directory gets an
    // empty directory part, so the slash is not doubled.
    const std::string at = (slash == 0 ? std::string() : realPath.substr(0, slash)) + "/" + name;
    // O_NOFOLLOW refuses a symbolic link under that name, and O_NONBLOCK keeps the open from
    // hanging on a FIFO, which the S_ISREG test then turns away.
    const UniqueFd journal(::open(at.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat js {};
    if (!journal || ::fstat(journal.get(), &js) != 0 || !S_ISREG(js.st_mode))
        return {};
    try {
        return journalBelongs(Journal::read(journal.get()).plan, fd, status) ? name : std::string();
    } catch (const EngineError &) {
        // A journal that is damaged or cannot be read counts as none, so the caller gets an empty
        // string rather than an error.
        return {};
    }
}

} // namespace kitezip
