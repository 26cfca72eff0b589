// entrychecker.h - reads one entry through to its end and says what is wrong with it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <zip.h>

#include "wording.h"

namespace kitezip {

// One entry streamed through libzip in fixed-size chunks until zip_fread
// returns 0, which is when libzip compares the CRC and the size. Memory stays
// at one chunk whatever the entry's size. The tester's raw reader is faster;
// this one is the second opinion that holds the raw reader to the same
// verdicts (ArchiveTester's EntryReader::Libzip).
class EntryChecker {
public:
    // progress gets the bytes of the entry's data read so far; it may throw to cancel.
    using Progress = std::function<void(uint64_t bytesRead)>;

    EntryChecker();
    std::optional<EntryProblem> check(zip_t *archive, zip_uint64_t index, uint64_t declaredSize,
                                      const Progress &progress);

private:
    std::vector<char> buffer_;
};

} // namespace kitezip
