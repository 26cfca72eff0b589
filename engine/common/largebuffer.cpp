#include "largebuffer.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace kitezip {

namespace {
constexpr size_t kHugePage = size_t{2} << 20; // below this, the advice cannot help
}

void adviseHugePages(void *data, size_t bytes)
{
    if (!data || bytes < 2 * kHugePage)
        return;
    // Whole pages inside the buffer; advice changes no byte, so pages it shares
    // with other allocations at its ends come to no harm.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace kitezip
