// How a job over a window is cut up: bands of pixels handed to threads, and
// within a band, runs of pixels that one batch call covers.
#pragma once

#include <algorithm>

#include "engine/parallel.hpp"
#include "geometry/affine_grid.hpp"
#include "geometry/affine_image.hpp"

namespace gorvel::engine {

struct tiling {
    unsigned threads;         // at least 1
    unsigned long band_rows;  // rows per band; 0 chooses, and gives a small image fewer threads
    unsigned long tile;       // pixels per batch call; 0: the whole band
    unsigned long store_choice = 0;  // 0: by output and threads (stores_for), 1: cached, 2: streaming
};

// Streaming stores for an output of at least streaming_from_bytes written by
// at least streaming_from_threads threads.  Such an output is larger than the
// last-level cache of the machines measured (32 MiB), so its lines are gone
// from the caches long before anyone reads them, and a store through the
// caches reads each line from memory before writing it: with several threads
// at once the memory's bandwidth is the limit, and streaming halves the
// traffic (bench/image.py: 15-25 % faster for the circle and the strut on
// 8-16 threads at 4096 x 4096).  One or two threads do not reach that limit,
// and one thread's streaming stores were no faster there.  Smaller outputs
// stay in the caches for whatever reads them next.
constexpr unsigned long streaming_from_bytes = 64ul << 20;
constexpr unsigned streaming_from_threads = 4;

inline stores stores_for(unsigned long output_bytes, unsigned threads, unsigned long choice) {
    if (choice == 0)
        return output_bytes >= streaming_from_bytes && threads >= streaming_from_threads ? stores::streaming
                                                                                          : stores::cached;
    return choice == 2 ? stores::streaming : stores::cached;
}

// Pixels per band: at most about 32768 (tens of microseconds of work, so the
// calling thread looks for signals often), yet at least four bands per thread
// so that threads which finish early take over the rest.  On one thread,
// with nobody to share it, an image of at most one band's pixels is one band:
// one batch call.
constexpr unsigned long most_band_pixels = 32768;

inline unsigned long band_pixels_for(unsigned long pixels, unsigned threads) {
    if (threads <= 1 && pixels <= most_band_pixels) return std::max(1ul, pixels);
    return std::max(1ul, std::min(most_band_pixels, pixels / (4ul * threads)));
}

// Calls each(first, count, how) for consecutive runs of the window's pixels,
// first .. first + count - 1 counted row-major, with `how` the stores for the
// whole window; every pixel of the window is in exactly one run.  The batches
// generate the runs' records themselves (affine_image.hpp), so a run needs no
// scratch memory and may be as long as a band.  The bands that run_bands
// hands out are runs of pixels, not of rows, so that one long row is shared by
// every thread too; a band given in rows (how.band_rows) is that many whole rows.
template <class Each>
void for_each_run(const affine_grid& grid, const tiling& how, Each each) {
    const unsigned long pixels = grid.rows * grid.cols;
    if (pixels == 0) return;
    // Bands chosen by the caller get the threads asked for; otherwise a small
    // image gets fewer.
    const unsigned threads = how.band_rows != 0 ? std::max(how.threads, 1u) : threads_for(how.threads, pixels);
    const unsigned long band_pixels = how.band_rows == 0 ? band_pixels_for(pixels, threads)
                                      : std::min(how.band_rows, grid.rows) * grid.cols;
    // No tile: one run per band, also for bands that the calling thread joins.
    const unsigned long run = how.tile != 0 ? std::min(how.tile, band_pixels) : 0;
    const stores written = stores_for(pixels * sizeof(double), threads, how.store_choice);
    run_bands(pixels, band_pixels, threads, [&](band b, unsigned) {
        const unsigned long end = b.first + b.count;
        const unsigned long step = run != 0 ? run : b.count;
        for (unsigned long first = b.first; first < end; first += step)
            each(first, std::min(step, end - first), written);
    }, /*joinable=*/true);
}

}  // namespace gorvel::engine
