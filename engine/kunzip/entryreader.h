// entryreader.h - a reader of entries a tester can be given besides its own.
#pragma once

#include "centraldirectory.h"
#include "wording.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace kitezip {

// Reads some entries of an archive in place of the tester's raw reader
// (RawChecker), which reads the rest. The shipped tester has none; a test
// gives one to hold a second reader to the raw reader's verdicts.
class EntryReader {
public:
    // Gets the bytes of the entry's data read so far; it may throw to cancel.
    using Progress = std::function<void(uint64_t bytesRead)>;

    virtual ~EntryReader() = default;
    // Before the entries of an archive: whether this reader reads any of them.
    // fd stays open and dir as it is until end().
    virtual bool begin(int fd, const CentralDirectory &dir) = 0;
    // After the entries of an archive that begin() took, however they ended.
    virtual void end() = 0;
    // Whether it reads this entry of the archive it began; the raw reader reads the others.
    virtual bool reads(const CentralRecord &entry) const = 0;
    // What is wrong with entries[index] of that archive, read to its end; nothing when it is sound.
    virtual std::optional<EntryProblem> check(size_t index, const CentralRecord &entry, const Progress &progress) = 0;
};

} // namespace kitezip
