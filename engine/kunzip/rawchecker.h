// rawchecker.h - checks an entry from its raw bytes: libdeflate for small ones,
// ISA-L's streaming inflater for large ones, the other methods' own libraries
// (decoders.h), CRC by libdeflate.
#pragma once

#include "centraldirectory.h"
#include "entrychecker.h"

#include <cstdint>
#include <memory>
#include <vector>

struct inflate_state;
struct libdeflate_decompressor;

namespace kitezip {

// What a raw check concluded.
struct Verdict {
    enum class Kind { Sound, Problem, Defer }; // Defer: check it again on the calling thread
    Kind kind = Kind::Sound;
    EntryProblem problem;
};

// Reads an entry's stored bytes straight from the archive (its extent was
// checked against the file already) and checks them: faster than going through
// libzip, which reads through small stdio buffers and zlib. Memory is bounded:
// whole-entry buffers only up to kWholeLimit, fixed chunks beyond.
class RawChecker {
public:
    static constexpr uint64_t kWholeLimit = uint64_t{1} << 20; // one progress step per MiB at most
    // Deflated entries up to this size are inflated in one go on the calling thread too
    // (libdeflate is several times faster than zlib); the CRC pass then reports progress
    // per MiB. Larger ones stream through ISA-L (about twice as fast as zlib here), so memory
    // stays bounded.
    static constexpr uint64_t kInflateWholeLimit = uint64_t{64} << 20;

    explicit RawChecker(int fd);
    ~RawChecker();
    RawChecker(const RawChecker &) = delete;
    RawChecker &operator=(const RawChecker &) = delete;

    // Not encrypted, and stored, deflated or decodable(): the entries this class reads.
    static bool handles(const CentralRecord &entry);
    // Stored or deflated, and small enough to be read and inflated in one go.
    static bool isSmall(const CentralRecord &entry);
    // The "not checked" problem for an entry this class does not handle.
    static EntryProblem notChecked(const CentralRecord &entry);

    // One read, one inflate, one CRC. Only for isSmall() entries.
    Verdict checkWhole(const CentralRecord &entry, const EntryExtent &extent);
    // Fixed-size chunks, progress after each. Throws whatever progress throws.
    // An entry it does not handle gets notChecked().
    Verdict checkStreaming(const CentralRecord &entry, const EntryExtent &extent,
                           const EntryChecker::Progress &progress);

private:
    bool readRaw(uint64_t offset, size_t len, Verdict &verdict);
    // Reads and inflates a deflated entry whole into out_; false with the verdict set.
    bool inflateWhole(const CentralRecord &entry, const EntryExtent &extent, Verdict &verdict);
    Verdict checkInflatedWhole(const CentralRecord &entry, const EntryExtent &extent,
                               const EntryChecker::Progress &progress);
    Verdict streamStored(const CentralRecord &entry, const EntryExtent &extent,
                         const EntryChecker::Progress &progress);
    Verdict streamDeflated(const CentralRecord &entry, const EntryExtent &extent,
                           const EntryChecker::Progress &progress);
    Verdict streamDecoded(const CentralRecord &entry, const EntryExtent &extent,
                          const EntryChecker::Progress &progress);

    struct DecompressorFree {
        void operator()(libdeflate_decompressor *d) const;
    };
    struct StreamFree {
        void operator()(inflate_state *state) const;
    };

    int fd_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater_;
    std::unique_ptr<inflate_state, StreamFree> stream_; // ISA-L's, made on the first large entry
};

} // namespace kitezip
