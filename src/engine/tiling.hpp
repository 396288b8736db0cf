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
    unsigned long band_rows;  // rows per band; 0 chooses, and for a small image fewer threads too
    unsigned long tile;       // pixels per tile; 0 chooses
};

// 512 pixels: eight arrays of 4 KiB, well inside a core's level-2 cache with
// the output they produce.
constexpr unsigned long default_tile_pixels = 512;

// Calls each(tile, first, count) for consecutive runs of the window's pixels,
// first .. first + count - 1 counted row-major, with `tile` holding their
// record.  Every pixel of the window is in exactly one run; runs never
// straddle two bands.  Each thread fills its own tile, allocated on first use
// by that thread.
template <class Each>
void for_each_tile(const affine_grid& grid, const tiling& how, Each each) {
    if (grid.rows == 0 || grid.cols == 0) return;
    const unsigned threads = how.band_rows != 0 ? std::max(how.threads, 1u)
                                                : threads_for(how.threads, grid.rows * grid.cols);
    const unsigned long band_rows =
        how.band_rows != 0 ? how.band_rows : band_rows_for(grid.rows, grid.cols, threads);
    const unsigned long tile_pixels = how.tile != 0 ? how.tile : default_tile_pixels;
    std::vector<std::unique_ptr<pixel_tile>> tiles(threads);
    run_bands(grid.rows, band_rows, threads, [&](band b, unsigned worker) {
        const unsigned long begin = b.first * grid.cols;
        const unsigned long end = begin + b.count * grid.cols;
        std::unique_ptr<pixel_tile>& tile = tiles[worker];
        if (!tile) tile = std::make_unique<pixel_tile>(grid, std::min(tile_pixels, end - begin));
        for (unsigned long first = begin; first < end; first += tile->capacity) {
            const unsigned long count = std::min(tile->capacity, end - first);
            tile->fill(grid, first, count);
            each(*tile, first, count);
        }
    });
}

}  // namespace gorvel::engine
