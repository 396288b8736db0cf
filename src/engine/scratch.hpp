// Working arrays of one call, not initialised: each is written by the threads
// that compute it, page by page, before anything reads it.
//
// A large one is asked to be backed by transparent huge pages, as numpy asks
// for its own large arrays: the tens of megabytes a polygon of a million
// vertices needs then cost a few dozen page faults instead of thousands
// (each taking the kernel's page lock, which sixteen threads faulting at once
// contend for), and are unmapped as quickly.  Without huge pages (another
// system, or the kernel's setting) they are plain memory.  An allocation that
// fails throws std::bad_alloc, which reaches Python as MemoryError.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gorvel::engine {

namespace scratch_detail {

constexpr std::size_t huge_page = std::size_t{1} << 21;

struct free_memory {
    void operator()(void* p) const { std::free(p); }
};

inline void* allocate(std::size_t bytes) {
    void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= 2 * huge_page) {
        const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
        p = std::aligned_alloc(huge_page, rounded);
        if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);  // a hint: its failure changes nothing
    } else {
        p = std::malloc(bytes != 0 ? bytes : 1);
    }
#else
    p = std::malloc(bytes != 0 ? bytes : 1);
#endif
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace scratch_detail

template <class T>
using scratch_array = std::unique_ptr<T[], scratch_detail::free_memory>;

// n elements of a trivial type T, not initialised.
template <class T>
scratch_array<T> make_scratch_array(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return scratch_array<T>(static_cast<T*>(scratch_detail::allocate(n * sizeof(T))));
}

}  // namespace gorvel::engine
