#include "archivefile.h"

#include "engineerror.h"

#include <cerrno>
#include <fcntl.h>

namespace kitezip {

ArchiveFile openArchive(const std::string &path)
{
    if (path.empty())
        throw EngineError(KZ_E_NO_ARCHIVE, {});
    ArchiveFile file;
    // O_NONBLOCK: opening a pipe with no writer must not wait.
    file.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.fd) {
        const int err = errno;
        if (err == ENOENT)
            throw EngineError(KZ_E_NO_ARCHIVE, {});
        if (err == ENOTDIR)
            throw EngineError(KZ_E_NO_ARCHIVE, "a part of its path is not a directory");
        throw EngineError(KZ_E_OPEN, systemReason(err));
    }
    if (::fstat(file.fd.get(), &file.status) != 0)
        throw EngineError(KZ_E_OPEN, systemReason(errno));
    if (S_ISDIR(file.status.st_mode))
        throw EngineError(KZ_E_OPEN, "it is a directory");
    if (!S_ISREG(file.status.st_mode))
        throw EngineError(KZ_E_OPEN, "it is not a regular file");
    // Reads from a plain file never block; blocking mode keeps later reads simple.
    const int flags = ::fcntl(file.fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw EngineError(KZ_E_OPEN, systemReason(errno));
    return file;
}

} // namespace kitezip
