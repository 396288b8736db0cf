#include "engine/fill.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/parallel.hpp"
#include "engine/tiling.hpp"

namespace gorvel::engine {
namespace {

// n copies of value from first on, by streaming stores where they exist
// (the baseline's 16 bytes at a time: whole lines to memory all the same).
void stream_fill(double* first, unsigned long n, double value) {
#if defined(__SSE2__)
    if (reinterpret_cast<std::uintptr_t>(first) % sizeof(double) == 0) {
        unsigned long i = 0;
        if (n > 0 && reinterpret_cast<std::uintptr_t>(first) % 16 != 0) first[i++] = value;
        const __m128d v = _mm_set1_pd(value);
        for (; n - i >= 2; i += 2) _mm_stream_pd(first + i, v);
        if (i < n) first[i] = value;
        _mm_sfence();  // seen by whoever learns of the band's end, as the batches' (affine_image.hpp)
        return;
    }
#endif
    std::fill_n(first, n, value);
}

}  // namespace

void fill_on_grid(unsigned long rows, unsigned long cols, double value, unsigned long out, unsigned threads,
                  unsigned long store_choice) {
    if (rows == 0 || cols == 0) return;
    double* const first = reinterpret_cast<double*>(out);
    threads = threads_for(threads, rows * cols);
    const stores written = stores_for(rows * cols * sizeof(double), threads, store_choice);
    run_bands(rows, band_rows_for(rows, cols, threads), threads, [&](band b, unsigned) {
        if (written == stores::streaming) {
            stream_fill(first + b.first * cols, b.count * cols, value);
        } else {
            std::fill_n(first + b.first * cols, b.count * cols, value);
        }
    });
}

}  // namespace gorvel::engine
