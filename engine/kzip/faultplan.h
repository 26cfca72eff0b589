// faultplan.h - injected failures, so tests can make the rewrite fail at each step.
//
// KITEZIP_FAULT names the steps to fail, separated by commas; it is read once
// at the start of every delete. A write step may carry "@N": it strikes at the
// first write or copy that reaches byte N of the new archive (default 0).
//
//   eio, enospc   a write or copy fails with EIO / ENOSPC ("write" is eio)
//   short-write   a write or copy stores part of its bytes, then no more
//   fsync         flushing the new archive fails (EIO)
//   link          giving the unnamed new archive its temporary name fails (EIO)
//   close         closing the new archive fails (EIO)
//   rename        the rename over the original fails (EIO)
//   dir-fsync     flushing the directory after the rename fails (EIO)
//   verify        the check of the new archive fails
//   foreign-append right before the rename, another writer (one that takes no
//                 lock) appends a byte to the original
//   no-tmpfile    never use an unnamed (O_TMPFILE) file: always a named one
//   no-copy-range never use copy_file_range: always read and write
//
// Unset or empty, nothing is injected. Unknown names are ignored.
#pragma once

#include <cstdint>
#include <string>

namespace kitezip {

class FaultPlan {
public:
    static FaultPlan fromEnvironment();
    static FaultPlan parse(const std::string &steps);

    bool has(const std::string &step) const;
    // The write fault that strikes a write reaching position end of the output,
    // as an errno value (0: none; -1: the write stores nothing more).
    int writeFault(uint64_t end) const;
    // How much of a write of len bytes at position pos a short write keeps.
    uint64_t shortWriteKeeps(uint64_t pos, uint64_t len) const;

private:
    std::string steps_ = ","; // ",step,step,"
    std::string writeStep_;
    uint64_t writeAt_ = 0;
};

} // namespace kitezip
