// rawchecker.h - checks an entry from its raw bytes: deflate streamed through
// ISA-L's inflater, the other methods through their own decoders (decoders.h,
// ppmdchecker.h), stored data read as it is; CRC by libdeflate.
//
// Which reader reads which entry (ArchiveTester::checkOne decides):
//
//   entry                          reader                        thread          memory
//   stored, both sizes <= 1 MiB    checkWhole: one read, CRC     the helper      a 256 KiB window
//     and >= 32 KiB                                              (AheadChecker)  (reads <= 64 KiB) or
//                                                                or the caller   a 1 MiB buffer
//   stored < 32 KiB                checkWhole                    the caller      the window
//   deflated, both sizes <= 1 MiB  checkWhole: one ISA-L round   the helper      the window or 1 MiB
//     and >= 1 KiB inflated                                      or the caller   in, 1 MiB out, and
//                                                                                the inflater's state
//   deflated < 1 KiB inflated      checkWhole                    the caller      the same
//   stored or deflated, larger     checkStreaming: 1 MiB chunks, the caller      1 MiB in, 1 MiB out
//                                  progress after each
//   Deflate64, bzip2, LZMA, xz,    checkStreaming through        the caller      1 MiB in, 1 MiB out,
//     Zstandard                    decoders.h, 1 MiB chunks                      decoder <= 256 MiB
//   PPMd                           checkStreaming through        the caller      1 MiB in, 1 MiB out,
//                                  ppmdchecker.h, 1 MiB chunks                   model <= 256 MiB
//   encrypted, other methods       none: "not checked"           -               -
//   what a test's EntryReader      that reader                   the caller      that reader's
//     reads()
//
// Each thread has its own RawChecker; the helper never calls back. Entries
// too small to be worth handing over stay on the caller (AheadChecker::takes).
//
// One streaming inflater serves deflated entries of every size. Measured on
// this project's corpus (in memory, CRC included, 1 MiB chunks, a busy 2-core
// machine, rough): entries of 1-64 KiB inflate as fast through ISA-L as through
// libdeflate's whole-buffer call (0.31 s against 0.33 s, medians, for 100 MB in
// 3,600 entries); entries of 1-64 MiB about 1.8 times as fast (0.68 s against
// 1.2-1.3 s for 550 MB; 2-3 times against a fresh whole buffer per entry), as
// a 1 MiB output chunk stays in cache and a whole entry does not; one 1 GiB
// entry in 1.4 s against zlib's 3.1-3.8 s, in 8 MiB. So no entry needs a
// buffer larger than a chunk.
#pragma once

#include "blockreader.h"
#include "centraldirectory.h"
#include "datacheck.h"
#include "entryreader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct inflate_state;

namespace kitezip {

// Reads an entry's stored bytes straight from the archive (its extent was
// checked against the file already), feeds them to the entry's decoder and
// holds what comes out to the central record (DataCheck). Memory is bounded: buffers of one chunk (kWholeLimit), reused from entry to entry.
class RawChecker {
public:
    static constexpr uint64_t kWholeLimit = uint64_t{1} << 20; // one progress step per MiB at most

    explicit RawChecker(int fd);
    ~RawChecker();
    RawChecker(const RawChecker &) = delete;
    RawChecker &operator=(const RawChecker &) = delete;

    // Not encrypted, and stored, deflated, PPMd or decodable(): the entries this class reads.
    static bool handles(const CentralRecord &entry);
    // Stored or deflated, and small enough to be read and inflated in one go.
    static bool isSmall(const CentralRecord &entry);
    // The problem of a stored entry (not encrypted) whose two sizes differ, which
    // checkWhole() and checkStreaming() refuse to read; nothing for any other.
    static std::optional<EntryProblem> storedSizesProblem(const CentralRecord &entry);
    // The "not checked" problem for an entry this class does not handle.
    static EntryProblem notChecked(const CentralRecord &entry);
    // A stored entry of no bytes (a folder, an empty file): nothing to read, and
    // the CRC of nothing is 0. Its verdict, or nothing for any other entry.
    static std::optional<Verdict> withoutData(const CentralRecord &entry);

    // One read, one inflate, one CRC, no progress. Only for isSmall() entries.
    Verdict checkWhole(const CentralRecord &entry, const EntryExtent &extent);
    // Fixed-size chunks, progress after each. Throws whatever progress throws.
    // An entry it does not handle gets notChecked().
    Verdict checkStreaming(const CentralRecord &entry, const EntryExtent &extent,
                           const EntryReader::Progress &progress);

private:
    // The len stored bytes at offset, or null with the verdict set. Small
    // reads come from a window shared by neighbouring entries: tiny entries
    // cost no system call each. Valid until the next read.
    const uint8_t *readRaw(uint64_t offset, size_t len, Verdict &verdict);
    Verdict streamStored(const CentralRecord &entry, const EntryExtent &extent,
                         const EntryReader::Progress &progress);
    // PROGRESS may be null (a small entry on the helper thread).
    Verdict streamDeflated(const CentralRecord &entry, const EntryExtent &extent,
                           const EntryReader::Progress *progress);
    Verdict streamDecoded(const CentralRecord &entry, const EntryExtent &extent,
                          const EntryReader::Progress &progress);
    struct StreamInput;
    // The next chunk of the entry's stored bytes once the decoder has taken all of
    // the last; false with the verdict set when it cannot be read.
    bool refill(StreamInput &input, const CentralRecord &entry, const EntryExtent &extent, Verdict &verdict);
    // The read/decode/CRC loop both run, in 1 MiB chunks; Stream is one of the
    // two kinds in rawchecker.cpp. PROGRESS may be null.
    template <typename Stream>
    Verdict decodeStream(Stream &stream, const CentralRecord &entry, const EntryExtent &extent,
                         const EntryReader::Progress *progress);
    // PPMd (ppmdchecker.h), which pulls the entry's bytes from readRaw().
    Verdict streamPpmd(const CentralRecord &entry, const EntryExtent &extent,
                       const EntryReader::Progress &progress);

    struct StreamFree {
        void operator()(inflate_state *state) const;
    };

    int fd_;
    BlockReader window_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_;
    std::unique_ptr<inflate_state, StreamFree> stream_; // ISA-L's, made on the first deflated entry
};

} // namespace kitezip
