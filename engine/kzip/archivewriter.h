// archivewriter.h - the new archive: a temporary file beside the original until
// commit() puts it in the original's place.
#pragma once

#include "engineerror.h"
#include "uniquefd.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace kitezip {

// What the writer throws when the disk or a quota has no room for the new archive
// (ENOSPC, EDQUOT): the delete may then work in place instead.
class NoRoom : public EngineError {
public:
    using EngineError::EngineError;
};

class ArchiveWriter {
public:
    // dirPath/baseName is the archive (symbolic links already resolved), open
    // as originalFd; original describes it. The temporary file gets what the
    // original's file carries: owner and group where the system lets us, its
    // permission bits and access control list, and its extended attributes
    // (security.* and trusted.* where the process may set them). Throws
    // KZ_E_WRITE when no temporary file can be made, or when the access control
    // list or a user.* attribute cannot be kept: the new archive would give
    // other access than the original, or lose what its owner put on it.
    ArchiveWriter(const std::string &dirPath, const std::string &baseName, int originalFd,
                  const struct stat &original);
    ArchiveWriter(const ArchiveWriter &) = delete;
    ArchiveWriter &operator=(const ArchiveWriter &) = delete;
    // Rolls back unless committed: the temporary file is removed.
    ~ArchiveWriter();

    // Appends bytes. Throws KZ_E_WRITE.
    void write(const void *data, size_t len);
    // Appends len bytes of source from sourceOffset, in the kernel where it can.
    void copyFrom(int source, uint64_t sourceOffset, uint64_t len);
    uint64_t size() const { return size_; }

    // Flushes the new archive to disk. Throws KZ_E_WRITE.
    void flush();
    // A new descriptor reading the new archive (for its check); the caller owns it.
    int readDescriptor() const;
    // Puts the new archive in the original's place: link (unnamed file), close,
    // beforeRename (which may throw to stop it), rename, flush of the directory.
    // Nothing here calls the host back. Returns false when the process is
    // ending, with nothing done.
    bool commit(const std::function<void()> &beforeRename = {});

private:
    void makeTemporary(const struct stat &original);
    void keepAttributes(int originalFd);
    void discard();
    bool tryUnnamed();
    void makeNamed();
    void copyByReading(int source, uint64_t sourceOffset, uint64_t len);
    void writeAt(const uint8_t *data, size_t len);
    void startWriteback();
    void linkUnnamed();
    // Inside TempRegistry::locked(), the one home of the temporary name:
    // adoptName() makes name, just made in the directory, the temporary name and
    // registers it (a name the registry cannot hold is removed again);
    // dropName() forgets it once the file is renamed or removed.
    void adoptName(const std::string &name);
    void dropName();
    [[noreturn]] void fail(const std::string &what, int err) const;

    std::string dirPath_;
    std::string baseName_;
    UniqueFd dir_;
    UniqueFd file_;
    std::string tempName_; // empty while the file has no name
    uint64_t size_ = 0;
    uint64_t writebackFrom_ = 0; // where the data not yet handed to the disk begins
    bool useCopyRange_ = true;
    bool committed_ = false;
};

} // namespace kitezip
