// archivetester.h - unzip action 8 with the test flag: reads every selected entry.
#pragma once

#include "aheadchecker.h"
#include "archivefile.h"
#include "centraldirectory.h"
#include "entryreader.h"
#include "kitezip.h"
#include "leftovers.h"
#include "messenger.h"

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kitezip {

// Tests one archive read-only: its structure (end records, central directory,
// local headers, overlaps), then every entry that lpszFileSpec selects,
// streamed to its end. Problems come back in one message per archive.
//
// Entries are read raw (RawChecker), small ones partly on a second thread
// (AheadChecker). A tester given another reader (a test's) sends it the
// entries it reads() instead, all on the calling thread; an archive that
// reader does not begin() is read raw all the same.
class ArchiveTester {
public:
    ArchiveTester(Messenger &messenger, std::string archive, std::string fileSpec, bool quiet,
                  EntryReader *reader = nullptr);
    kz_result run();

    struct Found {
        size_t index;
        EntryProblem problem;
    };
    // What run() found wrong, entry by entry, in central directory order.
    const std::vector<Found> &problems() const { return found_; }

private:
    // The entries lpszFileSpec selects, in central directory order.
    struct Chosen {
        bool all = false;         // every entry: some stays empty
        std::vector<size_t> some; // else their indices
        size_t count = 0;
        size_t operator[](size_t k) const { return all ? k : some[k]; }
    };
    bool selected(std::string_view name) const;
    // Reads every local header; returns which entries' headers agree with their records.
    std::vector<bool> placeEntries();
    // The entries lpszFileSpec selects, their bytes counted into total_.
    Chosen choose();
    // Starts the second thread that checks small entries ahead, where enough of them are chosen.
    void startAhead(const Chosen &chosen, const std::vector<bool> &headerOk);
    void checkEntries(const Chosen &chosen, const std::vector<bool> &headerOk);
    // What an entry's reader says of its progress, passed on as the window's two bars.
    struct EntryProgress {
        ArchiveTester *tester;
        const std::string *item; // the entry's line
        uint64_t size;
        uint64_t packed;
        void operator()(uint64_t bytesRead) const;
    };
    // outside: the given reader began this archive.
    std::optional<EntryProblem> checkOne(bool outside, size_t k, size_t index, const EntryReader::Progress &progress);
    // Waits while a delete moves the archive's bytes in place.
    void waitForMove();
    // The temporary files a crashed delete of it left beside it.
    // Remarks on what the format allows but is unusual: bytes after the end record, repeated
    // names, extra fields that run past their end where nothing needed is lost.
    std::vector<std::string> remarks();
    kz_result finish(size_t tested);

    Messenger &messenger_;
    std::string archive_;
    std::string fileSpec_;
    bool quiet_;
    ArchiveFile file_;
    BesideArchive beside_; // what a crashed delete may have left beside it
    CentralDirectory dir_;
    std::unique_ptr<Placements> extents_;
    std::vector<Found> found_;
    std::vector<size_t> localExtraPastEnd_; // entries whose local extra field runs past its end, harmlessly
    EntryReader *reader_; // null: every entry read raw
    std::unique_ptr<RawChecker> rawChecker_;
    std::unique_ptr<AheadChecker> ahead_;
    // The repeated names, looked up on another thread while the entries are
    // checked; its destructor waits for it, before dir_ goes.
    std::future<std::vector<std::string>> repeated_;
    uint64_t done_ = 0;
    uint64_t total_ = 0;
};

} // namespace kitezip
