// libzipreader.h - reads entries through libzip: the second opinion on the raw reader.
#pragma once

#include "entryreader.h"

#include <memory>
#include <vector>
#include <zip.h>

namespace kitezip {

// Each entry whose method libzip decodes, streamed through libzip in
// fixed-size chunks until zip_fread returns 0, which is when libzip compares
// the CRC and the size. Memory stays at one chunk whatever the entry's size.
// The tester's raw reader is faster; this one holds it to the same verdicts.
class LibzipReader : public EntryReader {
public:
    LibzipReader();
    // Where libzip reads the archive at all: not with a prefix its offsets do not count, for one.
    bool begin(int fd, const CentralDirectory &dir) override;
    void end() override;
    bool reads(const CentralRecord &entry) const override;
    std::optional<EntryProblem> check(size_t index, const CentralRecord &entry, const Progress &progress) override;

private:
    struct ZipCloser {
        void operator()(zip_t *za) const { zip_discard(za); }
    };
    std::unique_ptr<zip_t, ZipCloser> archive_;
    std::vector<char> buffer_;
};

} // namespace kitezip
