// entrychecker.h - reads one entry through to its end and says what is wrong with it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <zip.h>

namespace kitezip {

// What a check found wrong with an entry.
struct EntryProblem {
    std::string reason;
    bool unchecked = false; // could not be checked at all (encrypted, method)
};

// One entry streamed through libzip in fixed-size chunks until zip_fread
// returns 0, which is when libzip compares the CRC and the size. Memory stays
// at one chunk whatever the entry's size. The tester's raw reader is faster;
// this one reads what the raw reader leaves (methods other than stored and
// deflated) and every entry when KITEZIP_TEST_READER=libzip.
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
