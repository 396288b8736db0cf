#include "polygon_grid_coverage.hpp"

#include <algorithm>
#include <cmath>

#include "simd/tier.hpp"

namespace gorvel {

bool make_cell_frame(const affine_map& g, cell_frame& f) {
    const double det = g.dudx * g.dvdy - g.dudy * g.dvdx;
    if (!(det != 0.0) || !std::isfinite(det)) return false;
    f.map = g;
    f.det = plus(two_product(g.dudx, g.dvdy), negated(two_product(g.dudy, g.dvdx)));
    // A mirroring grid runs every ring the other way round in the cell frame.
    f.mirror = det > 0.0 ? 1.0 : -1.0;
    return true;
}

std::int64_t frame_point_count(const rings_view& rings) {
    return rings.n_rings != 0 ? rings.start[rings.n_rings] - rings.start[0] + rings.n_rings : 0;
}

namespace {

// Vertices [0, count) of u, v into points [0, count) of the four arrays, and
// whether all are finite.  One vertex's point depends on that vertex alone
// and the loop has no branch, so the compiler runs it several vertices at a
// time: the same IEEE operations on each lane (no contraction, as everywhere),
// the same bits.
[[gnu::always_inline]] inline bool map_vertices_loop(const cell_frame& f, const double* __restrict u,
                                                     const double* __restrict v, std::int64_t count,
                                                     double* __restrict x_hi, double* __restrict x_lo,
                                                     double* __restrict y_hi, double* __restrict y_lo) {
    // The frame in locals: the stores below cannot then alias it.
    const double u0 = f.map.u0, v0 = f.map.v0, dudx = f.map.dudx, dudy = f.map.dudy, dvdx = f.map.dvdx,
                 dvdy = f.map.dvdy;
    const exact_sum det = f.det;
    for (std::int64_t i = 0; i < count; ++i) {
        const exact_sum x = grid_frame_coordinate(dvdy, u[i], u0, -dudy, v[i], v0, det);
        const exact_sum y = grid_frame_coordinate(-dvdx, u[i], u0, dudx, v[i], v0, det);
        x_hi[i] = x.hi;
        x_lo[i] = x.lo;
        y_hi[i] = y.hi;
        y_lo[i] = y.lo;
    }
    // Checked apart, so that the loop above has no branch.
    bool finite = true;
    for (std::int64_t i = 0; i < count; ++i)
        finite &= std::isfinite(x_hi[i] + x_lo[i]) & std::isfinite(y_hi[i] + y_lo[i]);
    return finite;
}

using map_vertices_fn = bool (*)(const cell_frame&, const double*, const double*, std::int64_t, double*, double*,
                                 double*, double*);

bool map_vertices_baseline(const cell_frame& f, const double* u, const double* v, std::int64_t count, double* x_hi,
                           double* x_lo, double* y_hi, double* y_lo) {
    return map_vertices_loop(f, u, v, count, x_hi, x_lo, y_hi, y_lo);
}

#if defined(__x86_64__)
// The same loop for the wider vector tiers, compiled here with their target
// (every call inlined into it, so no code of these instruction sets is shared
// with callers on other CPUs), chosen by the tier the batches run on.
[[gnu::target("avx2"), gnu::flatten]] bool map_vertices_avx2(const cell_frame& f, const double* u, const double* v,
                                                             std::int64_t count, double* x_hi, double* x_lo,
                                                             double* y_hi, double* y_lo) {
    return map_vertices_loop(f, u, v, count, x_hi, x_lo, y_hi, y_lo);
}

[[gnu::target("avx512f"), gnu::flatten]] bool map_vertices_avx512(const cell_frame& f, const double* u,
                                                                  const double* v, std::int64_t count,
                                                                  double* x_hi, double* x_lo, double* y_hi,
                                                                  double* y_lo) {
    return map_vertices_loop(f, u, v, count, x_hi, x_lo, y_hi, y_lo);
}
#endif

map_vertices_fn map_vertices_for_this_cpu() {
#if defined(__x86_64__)
    switch (simd::active_tier()) {
        case simd::tier::avx512: return map_vertices_avx512;
        case simd::tier::avx2: return map_vertices_avx2;
        default: break;
    }
#endif
    return map_vertices_baseline;
}

// The points [first, last) of the rings in order: vertices(k, p, end, vertex)
// for each run [p, end) of ring k's own points, the first of them vertex
// `vertex`, and closing(k, p) for ring k's closing point p.
template <class Vertices, class Closing>
void for_each_point_run(const rings_view& rings, std::int64_t first, std::int64_t last, Vertices vertices,
                        Closing closing) {
    if (first >= last) return;
    const std::int64_t base = rings.start[0];
    // Ring k's points begin at start[k] - base + k; the ring of point `first`
    // is the last one beginning at or before it.
    auto ring_begin = [&](std::int64_t k) { return rings.start[k] - base + k; };
    std::int64_t lo = 0, hi = rings.n_rings;  // ring_begin(lo) <= first < ring_begin(hi)
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        (ring_begin(mid) <= first ? lo : hi) = mid;
    }
    for (std::int64_t k = lo, p = first; p < last; ++k) {
        const std::int64_t begin = ring_begin(k), closing_point = ring_begin(k + 1) - 1;
        const std::int64_t end = std::min(closing_point, last);
        if (p < end) {
            vertices(k, p, end, rings.start[k] + (p - begin));
            p = end;
        }
        if (p == closing_point && p < last) {
            closing(k, p);
            ++p;
        }
    }
}

}  // namespace

bool map_frame_points(const rings_view& rings, const cell_frame& f, std::int64_t first, std::int64_t last,
                      const frame_points& pts) {
    const map_vertices_fn map_vertices = map_vertices_for_this_cpu();
    bool finite = true;
    for_each_point_run(
        rings, first, last,
        [&](std::int64_t, std::int64_t p, std::int64_t end, std::int64_t vertex) {
            finite &= map_vertices(f, rings.u + vertex, rings.v + vertex, end - p, pts.x_hi + p, pts.x_lo + p,
                                   pts.y_hi + p, pts.y_lo + p);
        },
        [&](std::int64_t k, std::int64_t p) {
            // The ring's first vertex again: the same bits as its own point
            // (an empty ring, which has no vertex, keeps a point that starts no edge).
            if (rings.start[k + 1] == rings.start[k]) {
                pts.x_hi[p] = pts.x_lo[p] = pts.y_hi[p] = pts.y_lo[p] = 0.0;
            } else {
                finite &= map_vertices(f, rings.u + rings.start[k], rings.v + rings.start[k], 1, pts.x_hi + p,
                                       pts.x_lo + p, pts.y_hi + p, pts.y_lo + p);
            }
        });
    return finite;
}

void frame_point_signs(const rings_view& rings, const cell_frame& f, const double* weight, std::int64_t first,
                       std::int64_t last, const frame_points& pts) {
    for_each_point_run(
        rings, first, last,
        [&](std::int64_t k, std::int64_t p, std::int64_t end, std::int64_t) {
            std::fill(pts.sign + p, pts.sign + end, static_cast<signed char>(weight[k] * f.mirror));
        },
        [&](std::int64_t, std::int64_t p) { pts.sign[p] = 0; });
}

namespace {

// The events of a band kept by row, to be sorted by cell.
struct event_sink {
    std::vector<grid_row_events::event>& events;
    void area(std::int64_t cell, double value) { events.push_back({cell, value, 0.0, false}); }
    void step(std::int64_t cell, exact_sum height) { events.push_back({cell, height.hi, height.lo, true}); }
};

// The same summed at once into the row's cells: the sums of one cell are
// folded in the order the events come, which is the order the sorted events
// give them (the sort is stable), so the bits are the same.  Cells left of
// the window's columns (steps only) stay events.
struct dense_sink {
    cell_sums* row;  // the entries of columns col0 ..
    std::int64_t col0;
    std::vector<std::int64_t>& touched;
    std::vector<grid_row_events::event>& left;
    cell_sums& at(std::int64_t cell) {
        cell_sums& s = row[cell - col0];
        if (!s.touched) {
            s.touched = true;
            touched.push_back(cell);
        }
        return s;
    }
    void area(std::int64_t cell, double value) {
        cell_sums& s = at(cell);
        s.area += value;
        s.has_area = true;
    }
    void step(std::int64_t cell, exact_sum height) {
        if (cell < col0) {
            left.push_back({cell, height.hi, height.lo, true});
        } else {
            add(at(cell).step, height);
        }
    }
};

void fill(double* first, double* last, double value) { std::fill(first, last, value); }

// One row's values from its cells' sums, taken in ascending cell order: the
// level (the steps of every cell to the left) is carried across the row as a
// pair, and each run of cells without sums takes it as it is.
struct row_writer {
    double* line;
    std::int64_t col0, col1;
    exact_sum level;
    std::int64_t done;  // columns [col0, done) are written

    void cell(std::int64_t cell, const cell_sums& s) {
        if (cell >= col0) {
            fill(line + (done - col0), line + (cell - col0), unit_clamp(level.hi + level.lo));
            line[cell - col0] = s.has_area ? unit_clamp(level.hi + (level.lo + s.area)) : unit_clamp(level.hi + level.lo);
            done = cell + 1;
        }
        add(level, s.step);
    }
    void finish() { fill(line + (done - col0), line + (col1 - col0), unit_clamp(level.hi + level.lo)); }
};

// The events of one row, sorted by cell (stable: each cell's events stay in
// edge order) and summed cell by cell.
void write_events(std::vector<grid_row_events::event>& events, row_writer& w) {
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.cell < b.cell; });
    for (std::size_t next = 0; next < events.size();) {
        const std::int64_t cell = events[next].cell;
        cell_sums s;
        for (; next < events.size() && events[next].cell == cell; ++next) {
            if (events[next].is_step) {
                add(s.step, {events[next].hi, events[next].lo});
            } else {
                s.area += events[next].hi;
                s.has_area = true;
            }
        }
        w.cell(cell, s);
    }
}

}  // namespace

band_layout make_band_layout(std::int64_t row0, std::int64_t rows, std::int64_t band_rows) {
    return {row0, rows, band_rows, (rows + band_rows - 1) / band_rows, 1.0 / static_cast<double>(band_rows)};
}

band_run bands_near(double bottom, double top, const band_layout& l) {
    const std::int64_t bands = l.bands;
    auto lo = [&](std::int64_t b) { return static_cast<double>(l.row0 + b * l.band_rows); };
    auto hi = [&](std::int64_t b) { return static_cast<double>(l.row0 + std::min((b + 1) * l.band_rows, l.rows)); };
    // Only where the searches begin: they end on the same bands from any start.
    auto guess = [&](double y) {
        const double b = std::floor((y - static_cast<double>(l.row0)) * l.step);
        return static_cast<std::int64_t>(std::max(-1.0, std::min(b, static_cast<double>(bands))));
    };
    // The last band whose first row is not above the edge's top ...
    std::int64_t last = std::min(guess(top), bands - 1);
    while (last + 1 < bands && top >= lo(last + 1)) ++last;
    while (last >= 0 && !(top >= lo(last))) --last;
    // ... and the first whose end is not below its bottom.
    std::int64_t first = std::max<std::int64_t>(guess(bottom) - 1, 0);
    while (first < bands && !(bottom <= hi(first))) ++first;
    while (first > 0 && bottom <= hi(first - 1)) --first;
    return {first, last};
}

namespace {

// bands_near_point for the edges of consecutive points: an edge strictly
// inside the rows of the band its predecessor was alone in is near that band
// only (the bands' rows overlap at their ends, nowhere else), which is most
// edges of a finely sampled ring.
struct band_finder {
    const band_layout& layout;
    std::int64_t band = -1;
    double lo = 0.0, hi = 0.0;

    band_run operator()(const frame_points& pts, std::int64_t p) {
        if (pts.sign[p] == 0) return {0, -1};  // no edge (and, at the last point, no point after it)
        const double a = pts.y_hi[p], b = pts.y_hi[p + 1];
        const double bottom = a < b ? a : b, top = a < b ? b : a;
        if (band >= 0 && lo < bottom && top < hi && !(a == b && pts.y_lo[p] == pts.y_lo[p + 1]))
            return {band, band};
        const band_run run = bands_near_point(pts, p, layout);
        if (run.first == run.last) {
            band = run.first;
            lo = static_cast<double>(layout.row0 + band * layout.band_rows);
            hi = static_cast<double>(layout.row0 + std::min((band + 1) * layout.band_rows, layout.rows));
        }
        return run;
    }
};

}  // namespace

void count_by_band(const frame_points& pts, const band_layout& l, std::int64_t begin, std::int64_t end,
                   std::size_t* counts, std::size_t stride) {
    band_finder near{l};
    for (std::int64_t p = begin; p < end; ++p) {
        const band_run run = near(pts, p);
        for (std::int64_t b = run.first; b <= run.last; ++b) ++counts[b * stride];
    }
}

void place_by_band(const frame_points& pts, const band_layout& l, std::int64_t begin, std::int64_t end,
                   std::size_t* at, std::size_t stride, std::int64_t* edges) {
    band_finder near{l};
    for (std::int64_t p = begin; p < end; ++p) {
        const band_run run = near(pts, p);
        for (std::int64_t b = run.first; b <= run.last; ++b) edges[at[b * stride]++] = p;
    }
}

void polygon_grid_rows(const frame_points& pts, const std::int64_t* edges, std::size_t n, std::int64_t row0,
                       std::int64_t row1, std::int64_t col0, std::int64_t col1, double* out,
                       grid_row_events& scratch) {
    const std::int64_t width = col1 - col0;
    if (row1 <= row0 || width <= 0) return;
    const double lo = static_cast<double>(row0), hi = static_cast<double>(row1);
    scratch.active.clear();
    for (std::size_t i = 0; i < n; ++i) {
        cell_edge e;
        if (edge_from_point(pts, edges[i], e) && edge_near_rows(e, lo, hi)) scratch.active.push_back(e);
    }
    // Events in edge order within each row, so that the contributions to one
    // cell are added in the same order for any band.
    const auto band = static_cast<std::size_t>(row1 - row0);
    const std::size_t cells = band * static_cast<std::size_t>(width);
    const bool dense = cells <= grid_row_events::dense_cells && scratch.active.size() * 32 >= cells;
    auto& rows = scratch.rows;
    if (rows.size() < band) rows.resize(band);
    for (auto& events : rows) events.clear();
    if (dense) {
        if (scratch.cells.size() < cells) scratch.cells.resize(cells);
        if (scratch.touched.size() < band) scratch.touched.resize(band);
        for (auto& cells : scratch.touched) cells.clear();
    }
    for (const cell_edge& e : scratch.active) {
        // One strip more on each side than the high parts show; piece_in_strip
        // drops a strip that the edge does not enter.
        const double first = std::max(std::floor(e.y0.hi) - 1.0, lo);
        const double last = std::min(std::ceil(e.y1.hi) + 1.0, hi);
        for (double r = first; r < last; r += 1.0) {
            strip_piece piece;
            if (!piece_in_strip(e, r, piece)) continue;
            const auto k = static_cast<std::size_t>(static_cast<std::int64_t>(r) - row0);
            if (dense) {
                dense_sink sink{scratch.cells.data() + k * static_cast<std::size_t>(width), col0, scratch.touched[k],
                                rows[k]};
                edge_piece_cells(piece, e.sign, col0, col1, sink);
            } else {
                event_sink sink{rows[k]};
                edge_piece_cells(piece, e.sign, col0, col1, sink);
            }
        }
    }
    for (std::size_t k = 0; k < band; ++k) {
        row_writer w{out + k * static_cast<std::size_t>(width), col0, col1, {}, col0};
        // Cells left of the columns come first, as they lie left of every other.
        write_events(rows[k], w);
        if (dense) {
            std::vector<std::int64_t>& touched = scratch.touched[k];
            std::sort(touched.begin(), touched.end());
            cell_sums* const row = scratch.cells.data() + k * static_cast<std::size_t>(width);
            for (const std::int64_t cell : touched) {
                w.cell(cell, row[cell - col0]);
                row[cell - col0] = cell_sums{};
            }
        }
        w.finish();
    }
}

}  // namespace gorvel
