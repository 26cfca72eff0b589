/*
 * Serves lines from a file descriptor through one refillable buffer. Open has to succeed first:
 * Eof, ReadLine and Close throw for EBADF while no handle is held. Eof and ReadLine both look
 * ahead through Peek, which alone calls read, so a byte fetched while testing for the end is still
 * there for the next line.
 */
#include "directivefile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int CtrlZ = 26;
constexpr int CarriageReturn = '\r';
constexpr int LineFeed = '\n';
} // namespace

std::string InOutErrorText(int code)
{
    switch (code) {
    case ENOENT: return "File not found";
    case ENAMETOOLONG:
    case ENOTDIR: return "Invalid filename";
    case EMFILE:
    case ENFILE: return "Too many open files";
    case EACCES:
    case EPERM:
    case EWOULDBLOCK: return "File access denied";
    default: return "I/O error " + std::to_string(code);
    }
}

EInOutError::EInOutError(int code) : std::runtime_error(InOutErrorText(code)) {}

// A device passes this test; only Open turns it away.
bool DirectiveExists(const std::string &path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

TDirectiveFile::~TDirectiveFile()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

void TDirectiveFile::Open(const std::string &path)
{
    // O_NONBLOCK keeps a FIFO from stalling the open; reads are made blocking again.
    int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (handle < 0)
        throw EInOutError(errno);
    const int flags = fcntl(handle, F_GETFL);
    if (flags < 0 || fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) < 0 || flock(handle, LOCK_SH | LOCK_NB) < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(handle);
        throw EInOutError(error);
    }
    // A device is no directive file: /dev/zero would grow one endless line until memory ran out.
    struct stat st {};
    if (fstat(handle, &st) != 0 || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        // For a device fstat succeeded and errno says nothing, hence EACCES.
        const int error = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? EACCES : errno;
        ::close(handle);
        throw EInOutError(error);
    }
    // Stored only after every check, so a failed Open leaves the object unchanged.
    FHandle = handle;
    FPos = FLen = 0;
}

void TDirectiveFile::CheckOpen() const
{
    if (FHandle < 0)
        throw EInOutError(EBADF);
}

int TDirectiveFile::Peek()
{
    // Unsigned, so that byte 0xFF gives 255 and not the -1 that marks the end.
    if (FPos < FLen)
        return static_cast<unsigned char>(FBuffer[FPos]);
    ssize_t n;
    do
        n = ::read(FHandle, FBuffer.data(), FBuffer.size());
    while (n < 0 && errno == EINTR);
    if (n < 0)
        throw EInOutError(errno);
    FPos = 0;
    FLen = static_cast<std::size_t>(n);
    return FLen ? static_cast<unsigned char>(FBuffer[0]) : -1;
}

bool TDirectiveFile::Eof()
{
    CheckOpen();
    const int c = Peek();
    return c < 0 || c == CtrlZ;
}

std::string TDirectiveFile::ReadLine()
{
    CheckOpen();
    std::string line;
    for (;;) {
        const int c = Peek();
        if (c < 0 || c == CtrlZ)
            return line;  // a Ctrl-Z stays in place: the file ends there
        if (c == CarriageReturn) {
            Advance();
            // This Peek may refill the buffer, so a CR and LF split between two reads still end
            // one line: "a\r\nb" gives "a", then "b".
            if (Peek() == LineFeed)
                Advance();
            return line;
        }
        // Take the run up to the next special byte in one go.
        std::size_t end = FPos;
        // Peek has ruled out a special byte at FPos, so the run holds at least one byte and the
        // loop advances.
        while (end < FLen && FBuffer[end] != '\r' && FBuffer[end] != CtrlZ)
            ++end;
        line.append(FBuffer.data() + FPos, end - FPos);
        FPos = end;
    }
}

void TDirectiveFile::Close()
{
    CheckOpen();
    const int handle = FHandle;
    // Cleared before close, so that the destructor does not close the same number again after a
    // failure.
    FHandle = -1;
    if (::close(handle) < 0)
        throw EInOutError(errno);
}
