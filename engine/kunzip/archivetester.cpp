#include "archivetester.h"

#include "blockreader.h"
#include "engineerror.h"
#include "wildcard.h"
#include "windowsource.h"
#include "wording.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <memory>
#include <unistd.h>

namespace kitezip {

namespace {

constexpr size_t kListedEntries = 10;

struct ZipCloser {
    void operator()(zip_t *za) const { zip_discard(za); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

std::string libzipReason(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return reason;
}

// Opens the archive through libzip, read-only; fd must outlive the handle.
ZipHandle openWithLibzip(int fd, int flags, int &error)
{
    zip_error_t ze;
    zip_error_init(&ze);
    zip_t *za = openThroughWindow(fd, flags, &ze);
    error = zip_error_code_zip(&ze);
    zip_error_fini(&ze);
    return ZipHandle(za);
}

[[noreturn]] void throwOpenError(int error)
{
    switch (error) {
    case ZIP_ER_NOZIP:
        throw EngineError(KZ_E_NOT_ZIP, {});
    case ZIP_ER_MEMORY:
        throw EngineError(KZ_E_MEMORY, {});
    case ZIP_ER_INCONS:
        throw EngineError(KZ_E_DAMAGED, "its headers are inconsistent");
    case ZIP_ER_EXISTS:
        throw EngineError(KZ_E_DAMAGED, "it holds two entries with one name");
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
        throw EngineError(KZ_E_OPEN, libzipReason(error));
    default:
        throw EngineError(KZ_E_DAMAGED, libzipReason(error));
    }
}

} // namespace

ArchiveTester::ArchiveTester(Messenger &messenger, std::string archive, std::string fileSpec, bool quiet)
    : messenger_(messenger), archive_(std::move(archive)), fileSpec_(std::move(fileSpec)), quiet_(quiet)
{
}

bool ArchiveTester::selected(const std::string &name) const
{
    return fileSpec_.empty() || fileSpec_ == "*.*" || wildcardMatch(fileSpec_, name);
}

kz_result ArchiveTester::run()
{
    messenger_.major(archive_, 0, 1);
    file_ = openArchive(archive_);
    dir_ = CentralDirectory::read(file_.fd.get(), file_.size());

    // Local headers first: an entry whose header disagrees is listed, not read.
    std::vector<EntryExtent> &extents = extents_;
    extents.resize(dir_.entries.size());
    BlockReader reader(file_.fd.get(), dir_.offset);
    std::vector<bool> headerOk(dir_.entries.size(), true);
    for (size_t i = 0; i < dir_.entries.size(); ++i) {
        try {
            extents[i] = dir_.extent(reader, i);
        } catch (const EngineError &e) {
            if (e.code() != KZ_E_DAMAGED)
                throw;
            extents[i] = EntryExtent{};
            headerOk[i] = false;
            found_.push_back({i, {"inconsistent headers: it " + e.detail(), false}});
        }
    }
    dir_.checkOverlaps(extents);

    int error = 0;
    ZipHandle za = openWithLibzip(file_.fd.get(), ZIP_CHECKCONS, error);
    // libzip refuses the whole archive for a header we have already listed;
    // the other entries are still worth testing.
    if (!za && error == ZIP_ER_INCONS && !found_.empty())
        za = openWithLibzip(file_.fd.get(), 0, error);
    if (!za)
        throwOpenError(error);
    if (zip_get_num_entries(za.get(), 0) != static_cast<zip_int64_t>(dir_.entries.size()))
        throw EngineError(KZ_E_DAMAGED, "libzip finds another number of entries in it");

    std::vector<size_t> chosen;
    for (size_t i = 0; i < dir_.entries.size(); ++i) {
        if (selected(dir_.entries[i].name)) {
            chosen.push_back(i);
            total_ += dir_.entries[i].compressedSize + 1;
        }
    }
    if (chosen.empty() && !dir_.entries.empty()) {
        messenger_.report(KZ_E_NO_MATCH, archive_, quoted(fileSpec_, 200));
        return KZ_E_NO_MATCH;
    }
    checkEntries(za.get(), chosen, headerOk);
    messenger_.major(archive_, total_, total_);
    return finish(chosen.size());
}

void ArchiveTester::checkEntries(zip_t *za, const std::vector<size_t> &chosen, const std::vector<bool> &headerOk)
{
    const char *reader = std::getenv("KITEZIP_TEST_READER");
    raw_ = !(reader && std::string_view(reader) == "libzip");
    if (raw_) {
        rawChecker_ = std::make_unique<RawChecker>(file_.fd.get());
        std::vector<AheadChecker::Job> jobs;
        jobs.reserve(chosen.size());
        for (const size_t i : chosen) {
            AheadChecker::Job job{&dir_.entries[i], extents_[i]};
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
    for (size_t k = 0; k < chosen.size(); ++k) {
        const size_t i = chosen[k];
        const CentralRecord &entry = dir_.entries[i];
        const std::string item = "Testing: " + entry.name;
        messenger_.minor(item, 0);
        if (headerOk[i]) {
            const uint64_t size = entry.size;
            const uint64_t packed = entry.compressedSize;
            auto progress = [&](uint64_t bytesRead) {
                // Bytes read are uncompressed; the bar counts archive bytes.
                const auto share = static_cast<uint64_t>(static_cast<double>(packed) * static_cast<double>(bytesRead) /
                                                         static_cast<double>(size));
                messenger_.minor(item, static_cast<int32_t>(std::min<uint64_t>(99, bytesRead * 100 / size)));
                messenger_.major(archive_, done_ + share, total_);
            };
            if (auto problem = checkOne(za, k, i, progress))
                found_.push_back({i, *problem});
        }
        if (ahead_)
            ahead_->advance(k + 1);
        messenger_.minor(item, 100);
        done_ += entry.compressedSize + 1;
        messenger_.major(archive_, done_, total_);
    }
}

std::optional<EntryProblem> ArchiveTester::checkOne(zip_t *za, size_t k, size_t index,
                                                    const EntryChecker::Progress &progress)
{
    const CentralRecord &entry = dir_.entries[index];
    Verdict verdict{Verdict::Kind::Defer, {}};
    if (raw_ && entry.encrypted())
        return EntryProblem{"encrypted, and so not checked", true};
    if (raw_ && RawChecker::isSmall(entry))
        verdict = ahead_ ? ahead_->take(k, *rawChecker_) : rawChecker_->checkWhole(entry, extents_[index]);
    else if (raw_)
        verdict = rawChecker_->checkStreaming(entry, extents_[index], progress);
    switch (verdict.kind) {
    case Verdict::Kind::Sound:
        return std::nullopt;
    case Verdict::Kind::Problem:
        return verdict.problem;
    case Verdict::Kind::Defer:
        break;
    }
    return libzipChecker_.check(za, index, entry.size, progress);
}

kz_result ArchiveTester::finish(size_t tested)
{
    if (found_.empty()) {
        if (!quiet_) {
            const std::string count = tested == 1 ? "1 entry" : std::to_string(tested) + " entries";
            messenger_.send(KZ_MSGID_INFO, KZ_MB_ICONINFORMATION,
                            wordInfo(quoted(archive_) + " is sound: " + count + " tested."));
        }
        return KZ_OK;
    }
    std::sort(found_.begin(), found_.end(), [](const Found &a, const Found &b) { return a.index < b.index; });
    const bool damaged = std::any_of(found_.begin(), found_.end(), [](const Found &f) { return !f.problem.unchecked; });
    std::string detail;
    for (size_t k = 0; k < found_.size() && k < kListedEntries; ++k)
        detail += "\n" + quoted(dir_.entries[found_[k].index].name, 200) + ": " + found_[k].problem.reason;
    if (found_.size() > kListedEntries)
        detail += "\nand " + std::to_string(found_.size() - kListedEntries) + " more";
    const kz_result code = damaged ? KZ_E_BAD_ENTRIES : KZ_E_UNCHECKED;
    messenger_.report(code, archive_, detail);
    return code;
}

} // namespace kitezip
