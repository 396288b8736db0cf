// How a job over a window is cut up: bands of rows handed to threads, and
// within a band, tiles of pixels small enough to stay in the core's cache.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/affine_grid.hpp"
#include "engine/parallel.hpp"

namespace gorvel::engine {

struct tiling {
    unsigned threads;         // at least 1
    unsigned long band_rows;  // rows per band; 0 chooses, and gives a small image fewer threads
    unsigned long tile;       // pixels per tile; 0 chooses
};

// 512 pixels: eight arrays of 4 KiB, well inside a core's level-2 cache with
// the output they produce.
constexpr unsigned long default_tile_pixels = 512;

// Pixels per band: at most about 32768 (tens of microseconds of work, so the
// calling thread looks for signals often), yet at least four bands per thread
// so that threads which finish early take over the rest.
inline unsigned long band_pixels_for(unsigned long pixels, unsigned threads) {
    return std::max(1ul, std::min(32768ul, pixels / (4ul * threads)));
}

// Calls each(tile, first, count) for consecutive runs of the window's pixels,
// first .. first + count - 1 counted row-major, with `tile` holding their
// record.  Every pixel of the window is in exactly one run.  The bands that
// run_bands hands out are runs of pixels, not of rows, so that one long row
// is shared by every thread too; a band given in rows (how.band_rows) is that
// many whole rows.  Each thread fills its own tile, allocated on first use by
// that thread.
template <class Each>
void for_each_tile(const affine_grid& grid, const tiling& how, Each each) {
    const unsigned long pixels = grid.rows * grid.cols;
    if (pixels == 0) return;
    // Bands chosen by the caller get the threads asked for; otherwise a small
    // image gets fewer.
    const unsigned threads = how.band_rows != 0 ? std::max(how.threads, 1u) : threads_for(how.threads, pixels);
    const unsigned long band_pixels = how.band_rows == 0 ? band_pixels_for(pixels, threads)
                                      : std::min(how.band_rows, grid.rows) * grid.cols;
    const unsigned long capacity = std::min(how.tile != 0 ? how.tile : default_tile_pixels, band_pixels);
    std::vector<std::unique_ptr<pixel_tile>> tiles(threads);
    run_bands(pixels, band_pixels, threads, [&](band b, unsigned worker) {
        std::unique_ptr<pixel_tile>& tile = tiles[worker];
        if (!tile) tile = std::make_unique<pixel_tile>(grid, capacity);
        const unsigned long end = b.first + b.count;
        for (unsigned long first = b.first; first < end; first += capacity) {
            const unsigned long count = std::min(capacity, end - first);
            tile->fill(grid, first, count);
            each(*tile, first, count);
        }
    });
}

}  // namespace gorvel::engine
