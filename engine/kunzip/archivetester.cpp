#include "archivetester.h"

#include "blockreader.h"
#include "engineerror.h"
#include "journal.h"
#include "largebuffer.h"
#include "leftovers.h"
#include "readerlock.h"
#include "wildcard.h"
#include "wording.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <cerrno>
#include <future>
#include <memory>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace kitezip {

namespace {

constexpr size_t kListedEntries = 10;
constexpr const char *kMoveWaitText = "Kitezip note: a delete is moving the archive's bytes; waiting for it.";
// From this many entries on, a thread for the repeated names costs less than
// the look-up it takes off the checking thread.
constexpr size_t kNamesAside = 50'000;

std::string plural(uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

ArchiveTester::ArchiveTester(Messenger &messenger, std::string archive, std::string fileSpec, bool quiet,
                             EntryReader *reader)
    : messenger_(messenger), archive_(std::move(archive)), fileSpec_(std::move(fileSpec)), quiet_(quiet),
      reader_(reader)
{
}

bool ArchiveTester::selected(std::string_view name) const
{
    return fileSpec_.empty() || fileSpec_ == "*.*" || wildcardMatch(fileSpec_, name);
}

kz_result ArchiveTester::run()
{
    messenger_.major(archive_, 0, 1);
    // A split archive is read from its last volume, whichever of them was named,
    // and then as its volumes read in order as one file.
    const std::string path = lastVolume(archive_);
    file_ = openArchive(path);
    waitForMove();
    const std::string realPath = realPathOf(file_.fd.get(), path);
    beside_ = realPath.empty() ? BesideArchive{} : lookBeside(realPath);
    const std::string journal =
        beside_.journalMayExist && !realPath.empty() ? interruptedDelete(realPath, file_.fd.get(), file_.status) : "";
    if (!journal.empty()) {
        // Not damage: the journal beside it holds what the next delete needs to finish the move.
        messenger_.send(KZ_MSGID_ERROR, KZ_MB_ICONERROR,
                        "Kitezip error: a delete of " + quoted(archive_) +
                            " was interrupted while it moved the archive's bytes in place (its journal is " +
                            quoted(journal) + "); qzip delete " + quoted(archive_) + " finishes it.");
        return KZ_E_DAMAGED;
    }
    try {
        dir_ = CentralDirectory::read(file_.fd.get(), file_.size(), CentralDirectory::Keep::Names);
    } catch (const SplitArchive &split) {
        file_ = openSplitArchive(path, split.disks());
        dir_ = CentralDirectory::read(file_.fd.get(), file_.size(), CentralDirectory::Keep::Names, file_.diskStarts);
    }
    const std::vector<bool> headerOk = placeEntries();
    const Chosen chosen = choose();
    if (chosen.count == 0 && !dir_.entries.empty()) {
        messenger_.report(KZ_E_NO_MATCH, archive_, quoted(fileSpec_, 200));
        return KZ_E_NO_MATCH;
    }
    // The look-up of repeated names needs only the directory: with many entries
    // it runs on a second core while they are checked.
    if (dir_.entries.size() >= kNamesAside) {
        try {
            repeated_ = std::async(std::launch::async, [this] { return dir_.duplicateNames(); });
        } catch (const std::system_error &) {
            // No second thread to be had: remarks() looks them up itself.
        }
    }
    checkEntries(chosen, headerOk);
    messenger_.major(archive_, total_, total_);
    extents_.reset();
    return finish(chosen.count);
}

std::vector<bool> ArchiveTester::placeEntries()
{
    // Local headers first: an entry whose header is broken or disagrees is
    // listed with the reason and not read; the others are.
    extents_ = std::make_unique<Placements>(dir_.entries);
    Placements &extents = *extents_;
    BlockReader reader(file_.fd.get(), dir_.offset);
    std::vector<bool> headerOk(dir_.entries.size(), true);
    for (size_t i = 0; i < dir_.entries.size(); ++i) {
        try {
            const EntryExtent e = dir_.extent(reader, i);
            extents.set(i, e);
            if (e.extraRunsPast)
                localExtraPastEnd_.push_back(i);
        } catch (const HeaderDamage &e) {
            headerOk[i] = false;
            found_.push_back({i, headerProblem(e.fault())});
        }
    }
    dir_.checkOverlaps(extents);
    return headerOk;
}

ArchiveTester::Chosen ArchiveTester::choose()
{
    // A list of the chosen entries only where some are left out: with every
    // entry chosen it would be a table of 0, 1, 2, ... as long as the archive.
    Chosen chosen;
    chosen.all = fileSpec_.empty() || fileSpec_ == "*.*";
    for (size_t i = 0; i < dir_.entries.size(); ++i) {
        if (chosen.all || selected(dir_.entries[i].name)) {
            if (!chosen.all)
                chosen.some.push_back(i);
            total_ += dir_.entries[i].compressedSize + 1;
        }
    }
    chosen.count = chosen.all ? dir_.entries.size() : chosen.some.size();
    return chosen;
}

void ArchiveTester::startAhead(const Chosen &chosen, const std::vector<bool> &headerOk)
{
    uint64_t helpable = 0;
    for (size_t k = 0; k < chosen.count && !AheadChecker::worthStarting(helpable); ++k) {
        const CentralRecord &entry = dir_.entries[chosen[k]];
        if (headerOk[chosen[k]] && AheadChecker::takes(entry))
            helpable += entry.size;
    }
    if (!AheadChecker::worthStarting(helpable))
        return;
    std::vector<AheadChecker::Job> jobs;
    jobs.reserve(chosen.count);
    for (size_t k = 0; k < chosen.count; ++k) {
        const size_t i = chosen[k];
        AheadChecker::Job job{&dir_.entries[i], (*extents_)[i]};
        if (!headerOk[i])
            job.entry = nullptr;
        jobs.push_back(job);
    }
    try {
        ahead_ = std::make_unique<AheadChecker>(file_.fd.get(), std::move(jobs));
    } catch (const std::system_error &) {
        // No second thread to be had: the calling thread does it all.
    }
}

void ArchiveTester::EntryProgress::operator()(uint64_t bytesRead) const
{
    // Bytes read are uncompressed; the bar counts archive bytes.
    Messenger &messenger = tester->messenger_;
    if (size == 0) {
        messenger.minor(*item, 0);
        return;
    }
    const auto share = static_cast<uint64_t>(static_cast<double>(packed) *
                                             static_cast<double>(std::min(bytesRead, size)) /
                                             static_cast<double>(size));
    messenger.minor(*item, std::min(99, percentOf(bytesRead, size)));
    messenger.major(tester->archive_, tester->done_ + share, tester->total_);
}

void ArchiveTester::checkEntries(const Chosen &chosen, const std::vector<bool> &headerOk)
{
    // The given reader, where it reads this archive at all, until the last entry or a throw.
    struct Began {
        EntryReader *reader;
        ~Began()
        {
            if (reader)
                reader->end();
        }
    } began{reader_ && reader_->begin(file_.fd.get(), dir_) ? reader_ : nullptr};
    const bool outside = began.reader != nullptr;
    rawChecker_ = std::make_unique<RawChecker>(file_.fd.get());
    if (!outside)
        startAhead(chosen, headerOk);
    // One buffer for every entry's line: no allocation per entry.
    std::string item;
    for (size_t k = 0; k < chosen.count; ++k) {
        const size_t i = chosen[k];
        const CentralRecord &entry = dir_.entries[i];
        item.assign("Testing: ").append(entry.shownName());
        messenger_.minor(item, 0);
        if (headerOk[i]) {
            const EntryProgress step{this, &item, entry.size, entry.compressedSize};
            // One pointer captured: the callback fits in std::function itself,
            // with no allocation per entry.
            const EntryReader::Progress progress = [s = &step](uint64_t bytesRead) { (*s)(bytesRead); };
            if (auto problem = checkOne(outside, k, i, progress))
                found_.push_back({i, *problem});
        }
        if (ahead_)
            ahead_->advance(k + 1);
        messenger_.minor(item, 100);
        done_ += entry.compressedSize + 1;
        messenger_.major(archive_, done_, total_);
    }
}

std::optional<EntryProblem> ArchiveTester::checkOne(bool outside, size_t k, size_t index,
                                                    const EntryReader::Progress &progress)
{
    const CentralRecord &entry = dir_.entries[index];
    // Whichever reader would read it: stored data has one size, not two.
    if (auto sizes = RawChecker::storedSizesProblem(entry))
        return sizes;
    if (outside && reader_->reads(entry))
        return reader_->check(index, entry, progress);
    if (!RawChecker::handles(entry))
        return RawChecker::notChecked(entry);
    Verdict verdict{Verdict::Kind::Defer, {}};
    // Folders and empty files are common, and the only read they would cost
    // is a second pass over the local headers that were just checked.
    if (auto nothing = RawChecker::withoutData(entry))
        verdict = *nothing;
    else if (RawChecker::isSmall(entry))
        verdict = ahead_ && AheadChecker::takes(entry) ? ahead_->take(k, *rawChecker_)
                                                       : rawChecker_->checkWhole(entry, (*extents_)[index]);
    // Deferred by the helper (out of memory there): the calling thread tries in bounded chunks.
    if (verdict.kind == Verdict::Kind::Defer)
        verdict = rawChecker_->checkStreaming(entry, (*extents_)[index], progress);
    if (verdict.kind == Verdict::Kind::Problem)
        return verdict.problem;
    return std::nullopt;
}

void ArchiveTester::waitForMove()
{
    // A delete that moves the archive's bytes in place holds the readers' lock
    // exclusive: its archive is read once the move is done, never half moved.
    // Its file then stays the same, so the size read before the wait is read again.
    bool waited = false;
    messenger_.waitWhile(archive_, [&] {
        const bool busy = tryReaderLock(file_.fd.get()) == LockTry::Busy;
        waited = waited || busy;
        return busy;
    }, kMoveWaitText);
    if (waited) {
        if (::fstat(file_.fd.get(), &file_.status) != 0)
            throw EngineError(KZ_E_OPEN, systemReason(errno));
    }
}

std::vector<std::string> ArchiveTester::remarks()
{
    // What the format allows but a user may want to know: not damage.
    std::vector<std::string> said;
    if (dir_.trailing)
        said.push_back(plural(dir_.trailing, "byte", "bytes") + " of unknown data follow the archive");
    // An extra field that runs past its area, where the entry needs nothing from it.
    const auto extraRemark = [&](const std::vector<size_t> &entries, const char *header) {
        for (size_t k = 0; k < entries.size() && k < kListedEntries; ++k)
            said.push_back("the extra field of entry " + quoted(dir_.entries[entries[k]].shownName(), 200) +
                           " runs past its end in its " + header + " header");
        if (entries.size() > kListedEntries)
            said.push_back("and " + plural(entries.size() - kListedEntries, "more entry", "more entries") +
                           " whose " + header + " extra field runs past its end");
    };
    extraRemark(dir_.extraPastEnd, "central");
    extraRemark(localExtraPastEnd_, "local");
    const std::vector<std::string> twice = repeated_.valid() ? repeated_.get() : dir_.duplicateNames();
    for (size_t k = 0; k < twice.size() && k < kListedEntries; ++k)
        said.push_back("more than one entry is named " + quoted(twice[k], 200));
    if (twice.size() > kListedEntries)
        said.push_back("and " + plural(twice.size() - kListedEntries, "more name", "more names") +
                       " held by more than one entry");
    for (const std::string &name : beside_.leftovers)
        said.push_back("the temporary file " + quoted(name, 200) +
                       " beside it was left by an interrupted delete (the next delete of it removes it)");
    return said;
}

kz_result ArchiveTester::finish(size_t tested)
{
    // Three kinds of finding, each under its own words and in this order: the
    // damage, the entries not checked, the remarks. At most kListedEntries
    // entries are named in all, damaged ones first.
    std::stable_sort(found_.begin(), found_.end(), [](const Found &a, const Found &b) { return a.index < b.index; });
    std::vector<const Found *> damaged;
    std::vector<const Found *> unchecked;
    for (const Found &f : found_)
        (f.problem.unchecked() ? unchecked : damaged).push_back(&f);
    std::vector<std::string> clauses;
    const size_t namedDamaged = std::min(damaged.size(), kListedEntries);
    for (size_t k = 0; k < namedDamaged; ++k)
        clauses.push_back(quoted(dir_.entries[damaged[k]->index].shownName(), 200) + ": " +
                          wordEntryProblem(damaged[k]->problem));
    if (damaged.size() > namedDamaged)
        clauses.push_back("and " + plural(damaged.size() - namedDamaged, "more damaged entry", "more damaged entries"));
    if (!unchecked.empty()) {
        const size_t namedUnchecked = std::min(unchecked.size(), kListedEntries - namedDamaged);
        std::string list;
        for (size_t k = 0; k < namedUnchecked; ++k)
            list += (list.empty() ? "" : ", ") + quoted(dir_.entries[unchecked[k]->index].shownName(), 200) + " (" +
                    wordEntryProblem(unchecked[k]->problem) + ")";
        if (unchecked.size() > namedUnchecked)
            list += (list.empty() ? "" : " and ") +
                    plural(unchecked.size() - namedUnchecked, namedUnchecked ? "more entry" : "entry",
                           namedUnchecked ? "more entries" : "entries");
        // Under the warning's own headline the list needs no heading of its own.
        clauses.push_back(damaged.empty() ? list : "not checked: " + list);
    }
    const std::vector<std::string> said = remarks();
    clauses.insert(clauses.end(), said.begin(), said.end());
    std::string detail;
    for (const std::string &clause : clauses)
        detail += (detail.empty() ? "" : "; ") + clause;

    if (found_.empty()) {
        if (!said.empty()) {
            messenger_.send(KZ_MSGID_WARNING, KZ_MB_ICONWARNING,
                            wordWarning("the archive " + quoted(archive_) + " is sound, but " + detail + "."));
        } else if (!quiet_) {
            const std::string count = tested == 1 ? "1 entry" : std::to_string(tested) + " entries";
            messenger_.send(KZ_MSGID_INFO, KZ_MB_ICONINFORMATION,
                            wordInfo(quoted(archive_) + " is sound: " + count + " tested."));
        }
        return KZ_OK;
    }
    // Only damage fails the archive; entries not checked alone are a warning.
    const kz_result code = damaged.empty() ? KZ_E_UNCHECKED : KZ_E_BAD_ENTRIES;
    messenger_.report(code, archive_, detail);
    return code;
}

} // namespace kitezip
