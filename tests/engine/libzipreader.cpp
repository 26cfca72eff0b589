#include "libzipreader.h"

#include "windowsource.h"

namespace kitezip {

namespace {

constexpr size_t kChunk = 256 * 1024;

struct FileCloser {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, FileCloser>;

// The reason for a libzip error met while opening or reading an entry.
EntryProblem problemFor(const zip_error_t *error)
{
    const int code = zip_error_code_zip(error);
    switch (code) {
    case ZIP_ER_CRC:
        return {EntryFault::BadCrc, {}};
    case ZIP_ER_INCONS:
        return {EntryFault::InconsistentHeaders, {}};
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return {EntryFault::DamagedData, {}};
    case ZIP_ER_READ:
        return {EntryFault::Unreadable, zip_error_strerror(const_cast<zip_error_t *>(error))};
    case ZIP_ER_EOF: // the compressed data ran out; its extent lies inside the file
        return {EntryFault::EndsEarly, {}};
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
        return {EntryFault::Encrypted, {}};
    case ZIP_ER_COMPNOTSUPP:
        return {EntryFault::UnsupportedMethod, {}};
    default:
        return {EntryFault::Other, zip_error_strerror(const_cast<zip_error_t *>(error))};
    }
}

} // namespace

LibzipReader::LibzipReader() : buffer_(kChunk) {}

bool LibzipReader::begin(int fd, const CentralDirectory &dir)
{
    // Read-only and without libzip's own consistency rules: the central
    // directory has been judged already.
    zip_error_t ze;
    zip_error_init(&ze);
    archive_.reset(openThroughWindow(fd, 0, &ze));
    zip_error_fini(&ze);
    if (archive_ && zip_get_num_entries(archive_.get(), 0) != static_cast<zip_int64_t>(dir.entries.size()))
        archive_.reset();
    return archive_ != nullptr;
}

void LibzipReader::end()
{
    archive_.reset();
}

bool LibzipReader::reads(const CentralRecord &entry) const
{
    return zip_compression_method_supported(entry.method, 0) != 0;
}

std::optional<EntryProblem> LibzipReader::check(size_t index, const CentralRecord &entry, const Progress &progress)
{
    const uint64_t declaredSize = entry.size;
    ZipFile file(zip_fopen_index(archive_.get(), index, 0));
    if (!file)
        return problemFor(zip_get_error(archive_.get()));
    uint64_t read = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(file.get(), buffer_.data(), buffer_.size());
        if (got < 0) {
            // libzip checks the CRC where the data ends; that it ended too soon says more.
            const zip_error_t *error = zip_file_get_error(file.get());
            if (zip_error_code_zip(error) == ZIP_ER_CRC && read < declaredSize)
                return EntryProblem{EntryFault::ShortData, {}};
            return problemFor(error);
        }
        if (got == 0)
            break;
        read += static_cast<uint64_t>(got);
        // Data beyond the declared size is wrong whatever follows; stopping here
        // also bounds the work a hostile entry can cause.
        if (read > declaredSize)
            return EntryProblem{EntryFault::LongData, {}};
        progress(read);
    }
    if (read != declaredSize)
        return EntryProblem{EntryFault::ShortData, {}};
    return std::nullopt;
}

} // namespace kitezip
