// datacheck.h - what the check of an entry's data concludes, and the data held to its record.
#pragma once

#include "centraldirectory.h"
#include "crc32.h"
#include "wording.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace kitezip {

// The readers hand over data in rounds of at most this much: progress, and a
// chance to cancel, at least once per MiB.
constexpr size_t kChunk = size_t{1} << 20;

// What a check of an entry's data concluded.
struct Verdict {
    enum class Kind { Sound, Problem, Defer }; // Defer: check it again on the calling thread
    Kind kind = Kind::Sound;
    EntryProblem problem;
};

inline Verdict problem(EntryProblem found)
{
    Verdict v;
    v.kind = Verdict::Kind::Problem;
    v.problem = std::move(found);
    return v;
}

inline Verdict problem(EntryFault fault, std::string detail = {})
{
    return problem(EntryProblem{fault, std::move(detail)});
}

inline Verdict crcVerdict(uint32_t crc, const CentralRecord &entry)
{
    return crc == entry.crc ? Verdict{} : problem(EntryFault::BadCrc);
}

// The data a decoder has made of an entry so far, held to what its central
// record declares: no byte past its size, and at the data's end its size and
// CRC, in that order (data too long or too short is damage whatever its CRC).
class DataCheck {
public:
    explicit DataCheck(const CentralRecord &entry) : entry_(entry) {}

    // A block more; false once the data runs past the declared size (the block
    // is not counted into the CRC then: the verdict is LongData).
    bool add(const void *data, size_t len)
    {
        made_ += len;
        if (made_ > entry_.size)
            return false;
        crc_ = crc32Of(data, len, crc_);
        return true;
    }
    uint64_t made() const { return made_; }
    bool crcMatches() const { return crc_ == entry_.crc; }
    // Every declared byte came out.
    bool whole() const { return made_ == entry_.size; }
    static Verdict longData() { return problem(EntryFault::LongData); }
    // At the data's end: ShortData, BadCrc, or sound.
    Verdict atEnd() const { return whole() ? crcVerdict(crc_, entry_) : problem(EntryFault::ShortData); }

private:
    const CentralRecord &entry_;
    uint64_t made_ = 0;
    uint32_t crc_ = 0;
};

} // namespace kitezip
