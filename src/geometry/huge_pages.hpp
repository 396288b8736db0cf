// Large working vectors of one call, backed by transparent huge pages where
// the system offers them (a hint, as numpy gives for its own large arrays).
//
// A region of a million vertices is compiled into about a hundred megabytes of
// pieces, filled once and freed at the end of the call: in 4 KiB pages each
// call takes tens of thousands of page faults, which cost more than filling
// the memory (and more again when the memory is returned).  Huge pages make
// them a few dozen.  Nothing computed depends on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gorvel {

// Asks for the whole 2 MiB pages inside [p, p + bytes) to be huge; below a few
// of them there is nothing to gain.
inline void advise_huge_pages(const void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    if (bytes < 4 * huge) return;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (a + huge - 1) & ~(huge - 1), last = (a + bytes) & ~(huge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // its failure changes nothing
#else
    (void)p;
    (void)bytes;
#endif
}

// v.reserve(n), the new storage asked for huge pages before anything touches it.
template <class T>
void reserve_huge(std::vector<T>& v, std::size_t n) {
    v.reserve(n);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace gorvel
