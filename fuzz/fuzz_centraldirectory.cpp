// Any bytes through the archive parser: no crash, no hang, no leak, and every failure
// an EngineError.
#include "blockreader.h"
#include "centraldirectory.h"
#include "engineerror.h"
#include "itemlist.h"

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    // After a short write the file would hold fewer bytes than the size given to read(), so the
    // parse is skipped.
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        try {
            const auto dir = kitezip::CentralDirectory::read(fd, size);
            kitezip::BlockReader reader(fd, dir.offset);
            kitezip::Placements extents(dir.entries);
            // Each entry's extent is filled in before checkOverlaps gets the whole set.
            for (size_t i = 0; i < dir.entries.size(); ++i)
                extents.set(i, dir.extent(reader, i));
            dir.checkOverlaps(extents);
            // Three kinds of item: a "*" pattern, an unquoted directory, a "?" pattern.
            kitezip::selectEntries(kitezip::parseItemList("\"*a*\" b/ \"c?\""), dir.entries);
        } catch (const kitezip::EngineError &) {
        }
    }
    // Reached after a caught EngineError too, so repeated runs don't use up descriptors.
    close(fd);
    return 0;
}
