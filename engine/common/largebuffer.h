// largebuffer.h - room for per-entry tables of large archives, backed by huge pages.
#pragma once

#include <cstddef>
#include <vector>

namespace kitezip {

// Asks the kernel to back a large buffer that nothing has touched yet with
// huge pages. An archive of 200,000 entries otherwise spends more time in
// page faults, one per 4 KiB of its tables, than in reading them. Advice
// only: where the kernel does not take it, nothing changes.
void adviseHugePages(void *data, size_t bytes);

// v.reserve(n), with the new room advised as above. Call it on an empty vector.
template <typename T>
void reserveLarge(std::vector<T> &v, size_t n)
{
    v.reserve(n);
    adviseHugePages(v.data(), v.capacity() * sizeof(T));
}

} // namespace kitezip
