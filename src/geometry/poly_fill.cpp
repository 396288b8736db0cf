// The polygon fill as a sweep: the same bytes as the row-by-row scanline loop
// in a time that grows with the crossings and the runs instead of with rows
// times edges.
//
// The rows are visited in ascending ordinate.  Each edge is filed under the
// first row above its lower end (a bucket sort of the edges by lower end), so
// a row's crossing edges are those of an active list: the edges filed so far
// whose upper end is not below the row.  This is exactly the set the scanline
// loop finds by testing every edge.
//
// Without a NaN among a row's crossings the scanline loop's insertion leaves
// them in ascending order, equal values in an order that no byte can show
// (-0.0 and 0.0 compare equal everywhere), so sorting gives the same list.
// With a NaN the list's order depends on the order of insertion, so such a row
// replays the insertion in ring order.  For ascending NaN-free columns, byte k
// is the parity of the crossings below grid_x[k]: each crossing's column is
// searched from the previous row's and each run between two crossings written
// as one block; other columns take the scanline loop's walk.
//
// Visiting the rows out of order cannot be seen: rows are independent and out
// is only written (the entry point sends an out that overlaps an input to the
// scanline loop).  Nor can a memory failure: every buffer is taken before the
// first byte is written, so the caller can run the scanline loop instead.
#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "buffer.hpp"
#include "poly_fill.hpp"
#include "scanline.hpp"

namespace gorvel {
namespace {

using active_edge = poly_active_edge;

// First r with ys[r] > value (m when none) for ascending ys and a non-NaN
// value, searched outward from `hint`: consecutive edges of a ring mostly
// start near the same row.
std::size_t first_above(const double* ys, std::size_t m, double value, std::size_t hint) {
    std::size_t lo, hi;  // the answer lies in [lo, hi]
    if (ys[hint] > value) {
        hi = hint;
        lo = 0;
        for (std::size_t step = 1; step <= hi; step *= 2) {
            const std::size_t probe = hi - step;
            if (!(ys[probe] > value)) {
                lo = probe + 1;
                break;
            }
            hi = probe;
        }
    } else {
        lo = hint + 1;
        hi = m;
        for (std::size_t step = 1; lo + step - 1 < m; step *= 2) {
            const std::size_t probe = lo + step - 1;
            if (ys[probe] > value) {
                hi = probe;
                break;
            }
            lo = probe + 1;
        }
    }
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (ys[mid] > value) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

// The rows at positions [0, m) of the sweep in ascending ordinate, then the
// NaN rows, which no edge crosses.
void sort_rows(const poly_grid_args& a, unsigned long row_begin, unsigned long row_end, poly_sweep& s) {
    std::vector<std::pair<double, unsigned long>> rows;
    rows.reserve(row_end - row_begin);
    for (unsigned long i = row_begin; i < row_end; ++i) {
        const double y = load(a.grid_y, i);
        if (y == y) rows.emplace_back(y, i);
    }
    // Rows that already ascend (a grid's) need no sort; equal ordinates may
    // come in any order, as the rows they index get the same bytes.
    const auto below = [](const auto& p, const auto& q) { return p.first < q.first; };
    if (!std::is_sorted(rows.begin(), rows.end(), below)) std::sort(rows.begin(), rows.end(), below);
    s.ys.resize(rows.size());
    s.row_of.resize(row_end - row_begin);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        s.ys[r] = rows[r].first;
        s.row_of[r] = rows[r].second;
    }
    std::size_t r = rows.size();
    for (unsigned long i = row_begin; i < row_end; ++i) {
        const double y = load(a.grid_y, i);
        if (y != y) s.row_of[r++] = i;
    }
}

// Files every edge that crosses at least one of the rows under the first row
// it crosses: an edge crosses the rows r with lo < ys[r] <= hi, which start at
// the first row above lo and end before the first row above hi.  A band that
// starts at row P carries the edges filed before P that still cross P.
void file_edges(const poly_grid_args& a, poly_sweep& s) {
    const std::size_t m = s.ys.size();
    const unsigned long bands = s.row_of.size() / s.band_rows + (s.row_of.size() % s.band_rows != 0);
    s.carried_first.assign(bands + 1, 0);
    s.most = 0;
    if (m == 0) {
        s.first.assign(1, 0);
        return;
    }
    const double* const ys = s.ys.data();
    struct filed_edge {
        unsigned long first, end, j;  // rows [first, end) crossed, from vertex j - 1
    };
    std::vector<filed_edge> filed;
    filed.reserve(a.n_poly);
    std::vector<unsigned long> ending(m + 1, 0);  // [r]: edges whose last row crossed is r - 1
    std::size_t hint = 0;
    for (unsigned long j = 1; j <= a.n_poly; ++j) {
        const unsigned long k = j < a.n_poly ? j : 0;
        const edge_span e = span_of(load(a.poly_y, j - 1), load(a.poly_y, k));
        if (!(e.lo < e.hi)) continue;  // horizontal, or a NaN end: crosses no row
        const std::size_t r = first_above(ys, m, e.lo, hint);
        if (r == m) continue;
        hint = r;
        if (!(e.hi >= ys[r])) continue;
        const std::size_t end = first_above(ys, m, e.hi, r);
        filed.push_back({r, end, j});
        ++ending[end];
    }
    s.first.assign(m + 1, 0);
    for (const filed_edge& f : filed) ++s.first[f.first + 1];
    for (std::size_t r = 0; r < m; ++r) s.first[r + 1] += s.first[r];
    std::vector<unsigned long> next(s.first.begin(), s.first.end() - 1);
    s.edges.resize(filed.size());
    for (const filed_edge& f : filed) s.edges[next[f.first]++] = f.j;
    // The most edges active at once, the room a band needs: at row r, the
    // edges filed up to r less those that ended by r.
    std::size_t ended = 0;
    for (std::size_t r = 0; r < m; ++r) {
        ended += ending[r];
        s.most = std::max<std::size_t>(s.most, s.first[r + 1] - ended);
    }
    // Carried into band b: first < b * band_rows <= end - 1.
    const unsigned long br = s.band_rows;
    for (const filed_edge& f : filed) {
        for (unsigned long b = f.first / br + 1; b <= (f.end - 1) / br; ++b) ++s.carried_first[b + 1];
    }
    for (unsigned long b = 0; b < bands; ++b) s.carried_first[b + 1] += s.carried_first[b];
    s.carried.resize(s.carried_first[bands]);
    std::vector<unsigned long> at(s.carried_first.begin(), s.carried_first.end() - 1);
    for (const filed_edge& f : filed) {
        for (unsigned long b = f.first / br + 1; b <= (f.end - 1) / br; ++b) s.carried[at[b]++] = f.j;
    }
}

void sort_crossings(double* first, std::size_t n) {
    if (n > 32) {
        std::sort(first, first + n);
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const double X = first[i];
        std::size_t k = i;
        for (; k > 0 && X < first[k - 1]; --k) first[k] = first[k - 1];
        first[k] = X;
    }
}

// The scanline loop's insertion, edge by edge in ring order.
void replay_insertion(active_edge* active, std::size_t n, double y, double* crossings) {
    std::sort(active, active + n, [](const active_edge& p, const active_edge& q) { return p.j < q.j; });
    for (std::size_t size = 0; size < n; ++size) {
        const active_edge& e = active[size];
        const double X = crossing_abscissa(y, e.x0, e.y0, e.x1, e.y1);
        const std::size_t at = insertion_index(crossings, size, X);
        std::copy_backward(crossings + at, crossings + size, crossings + size + 1);
        crossings[at] = X;
    }
}

// First k in [lo, hi) with grid_x[k] > X (hi when none), for ascending
// NaN-free grid_x.  The halving has no data-dependent branch.
unsigned long bisect_columns(unsigned long grid_x, unsigned long lo, unsigned long hi, double X) {
    if (lo == hi) return hi;
    unsigned long base = lo;
    unsigned long len = hi - lo;
    while (len > 1) {
        const unsigned long half = len / 2;
        base = load(grid_x, base + half - 1) > X ? base : base + half;
        len -= half;
    }
    return base + (load(grid_x, base) > X ? 0 : 1);
}

// The same column, searched outward from `hint` (any value): the crossings of
// neighbouring rows mostly lie a few columns apart, so a gallop from the
// previous row's column needs a few probes instead of a whole halving.
unsigned long column_above(unsigned long grid_x, unsigned long lo, unsigned long nx, double X,
                           unsigned long hint) {
    unsigned long h = hint < lo ? lo : hint > nx ? nx : hint;
    unsigned long first = lo, last = nx;  // the answer lies in [first, last]
    if (h < nx && !(load(grid_x, h) > X)) {
        first = h + 1;
        for (unsigned long step = 1; h + step < nx; step *= 2) {
            if (load(grid_x, h + step) > X) {
                last = h + step;
                break;
            }
            first = h + step + 1;
        }
    } else {
        last = h;
        for (unsigned long step = 1; step <= h - lo; step *= 2) {
            if (!(load(grid_x, h - step) > X)) {
                first = h - step + 1;
                break;
            }
            last = h - step;
        }
    }
    return bisect_columns(grid_x, first, last, X);
}

// Runs between the ascending, NaN-free crossings, each written as one block.
// columns[c] holds on entry a guess of crossing c's column (the previous
// row's), on return its column.
void fill_runs(unsigned long grid_x, unsigned long nx, const double* crossings, std::size_t n,
               unsigned long* columns, unsigned char* row) {
    unsigned char inside = 0;
    unsigned long k = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const unsigned long next = column_above(grid_x, k, nx, crossings[c], columns[c]);
        columns[c] = next;
        fill_bytes(row + k, inside, next - k);
        k = next;
        inside ^= 1;
    }
    fill_bytes(row + k, inside, nx - k);
}

active_edge edge_from(const poly_grid_args& a, unsigned long j) {
    const unsigned long k = j < a.n_poly ? j : 0;
    active_edge e;
    e.x0 = load(a.poly_x, j - 1);
    e.y0 = load(a.poly_y, j - 1);
    e.x1 = load(a.poly_x, k);
    e.y1 = load(a.poly_y, k);
    e.hi = span_of(e.y0, e.y1).hi;
    e.j = j;
    return e;
}

// The sweep over positions [r0, r1) of the sorted rows, starting with the
// edges in carried[0 .. n_carried).  The active list's order differs from a
// sweep begun at row 0, which no byte shows: a NaN-free row's crossings are
// sorted, and a row with a NaN replays the insertion in ring order.
void sweep(const poly_sweep& s, std::size_t r0, std::size_t r1, const unsigned long* carried,
           std::size_t n_carried, poly_sweep_scratch& scratch) {
    const poly_grid_args& a = s.args;
    unsigned char* const grid = reinterpret_cast<unsigned char*>(a.out);
    active_edge* const active = scratch.active.data();
    double* const crossings = scratch.crossings.data();
    std::size_t n_active = 0;
    for (std::size_t c = 0; c < n_carried; ++c) active[n_active++] = edge_from(a, carried[c]);
    for (std::size_t r = r0; r < r1; ++r) {
        const double y = s.ys[r];
        // Rows ascend, so an edge ending below this row crosses no later one.
        std::size_t kept = 0;
        for (std::size_t t = 0; t < n_active; ++t) {
            if (active[t].hi >= y) active[kept++] = active[t];
        }
        n_active = kept;
        for (unsigned long f = s.first[r]; f < s.first[r + 1]; ++f) active[n_active++] = edge_from(a, s.edges[f]);

        bool has_nan = false;
        for (std::size_t t = 0; t < n_active; ++t) {
            const active_edge& e = active[t];
            const double X = crossing_abscissa(y, e.x0, e.y0, e.x1, e.y1);
            crossings[t] = X;
            has_nan |= X != X;
        }
        unsigned char* const row = grid + s.row_of[r] * a.nx;
        if (has_nan) {
            replay_insertion(active, n_active, y, crossings);
            walk_columns(a.grid_x, a.nx, crossings, n_active, row);
            continue;
        }
        sort_crossings(crossings, n_active);
        if (s.sorted_columns) {
            fill_runs(a.grid_x, a.nx, crossings, n_active, scratch.columns.data(), row);
        } else {
            walk_columns(a.grid_x, a.nx, crossings, n_active, row);
        }
    }
}

}  // namespace

bool ascending_without_nan(unsigned long values, unsigned long n) {
    if (n == 0) return true;
    double previous = load(values, 0);
    if (previous != previous) return false;
    for (unsigned long k = 1; k < n; ++k) {
        const double v = load(values, k);
        if (!(v >= previous)) return false;  // descending, or NaN
        previous = v;
    }
    return true;
}

bool prepare_poly_sweep(const poly_grid_args& a, unsigned long row_begin, unsigned long row_end,
                        bool sorted_columns, unsigned long band_rows, poly_sweep& s) {
    s.args = a;
    s.sorted_columns = sorted_columns;
    s.band_rows = std::max(band_rows, 1ul);
    try {
        sort_rows(a, row_begin, row_end, s);
        file_edges(a, s);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

bool make_scratch(const poly_sweep& s, poly_sweep_scratch& scratch) {
    try {
        scratch.active.resize(s.most);
        scratch.crossings.resize(s.most);
        scratch.columns.assign(s.most, 0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

void poly_sweep_band(const poly_sweep& s, unsigned long band, poly_sweep_scratch& scratch) {
    const std::size_t n = s.row_of.size(), m = s.ys.size();
    const std::size_t p0 = std::min<std::size_t>(band * s.band_rows, n);
    const std::size_t p1 = std::min<std::size_t>(p0 + s.band_rows, n);
    if (p0 < m) {
        const unsigned long* const carried = s.carried.data() + s.carried_first[band];
        sweep(s, p0, std::min(p1, m), carried, s.carried_first[band + 1] - s.carried_first[band], scratch);
    }
    unsigned char* const grid = reinterpret_cast<unsigned char*>(s.args.out);
    for (std::size_t p = std::max(p0, m); p < p1; ++p) fill_bytes(grid + s.row_of[p] * s.args.nx, 0, s.args.nx);
}

bool poly_fill_rows(const poly_grid_args& a, unsigned long row_begin, unsigned long row_end,
                    bool sorted_columns) {
    if (row_begin >= row_end) return true;
    poly_sweep s;
    poly_sweep_scratch scratch;
    if (!prepare_poly_sweep(a, row_begin, row_end, sorted_columns, row_end - row_begin, s) ||
        !make_scratch(s, scratch)) {
        return false;
    }
    poly_sweep_band(s, 0, scratch);
    return true;
}

}  // namespace gorvel
