#include "engine/crossing_check.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/parallel.hpp"
#include "geometry/convex_ring.hpp"
#include "geometry/ring_crossings.hpp"

namespace gorvel::engine::entries {
namespace {

// Vertices per step: sorting a run of them, or sweeping past them, takes well
// under a millisecond.
constexpr std::size_t per_step = 8192;

std::size_t steps(std::size_t n, std::size_t size) { return (n + size - 1) / size; }

// Runs of per_step sorted on the threads, then merged pairwise, one merge a step.
void sort_all(std::vector<sweep_vertex>& events, unsigned threads) {
    const std::size_t n = events.size();
    run_bands(steps(n, per_step), 1, threads_for(threads, n, per_step), [&](band b, unsigned) {
        sort_events(events.data(), b.first * per_step, std::min(n, (b.first + 1) * per_step));
    });
    std::vector<sweep_vertex> other(n);
    for (std::size_t width = per_step; width < n; width *= 2) {
        const std::size_t pairs = steps(n, 2 * width);
        run_bands(pairs, 1, threads_for(threads, pairs, 1), [&](band b, unsigned) {
            const std::size_t begin = b.first * 2 * width;
            merge_events(events.data(), begin, std::min(n, begin + width), std::min(n, begin + 2 * width),
                         other.data());
        });
        events.swap(other);
    }
}

}  // namespace

bool rings_cross(address ring_u, address ring_v, address ring_start, address n_rings, unsigned threads,
                 address slab_events) {
    const rings_view rings{reinterpret_cast<const double*>(ring_u), reinterpret_cast<const double*>(ring_v),
                           reinterpret_cast<const std::int64_t*>(ring_start), static_cast<std::int64_t>(n_rings)};
    bool apart = false;
    run_bands(1, 1, 1, [&](band, unsigned) { apart = convex_rings_apart(rings); });
    if (apart) return false;
    crossing_sweep sweep;
    run_bands(1, 1, 1, [&](band, unsigned) { prepare_sweep(rings, sweep); });
    sort_all(sweep.events, std::max(threads, 1u));
    const std::size_t n = sweep.events.size();
    const unsigned workers = threads_for(std::max(threads, 1u), n, 4 * per_step);
    if (slab_events != 0 || workers > 1) {
        // Slabs on the threads, a few per thread so that those that finish
        // early take over; each costs the edges its first line cuts besides
        // its vertices.
        const std::size_t slabs = slab_events != 0 ? steps(n, slab_events) : std::min<std::size_t>(2 * workers, steps(n, per_step));
        run_bands(1, 1, 1, [&](band, unsigned) { prepare_slabs(sweep, slabs); });
        std::atomic<bool> found{false};
        run_bands(sweep.slab_first.size() - 1, 1, std::max(workers, 1u), [&](band b, unsigned) {
            if (!found.load(std::memory_order_relaxed) && sweep_slab(sweep, b.first, found))
                found.store(true, std::memory_order_relaxed);
        });
        return found.load();
    }
    // Each step passes at least per_step vertices, or the rest.
    run_bands(steps(n, per_step), 1, 1, [&](band, unsigned) {
        if (!sweep.crossing) sweep_step(sweep, per_step);
    });
    return sweep.crossing;
}

}  // namespace gorvel::engine::entries
