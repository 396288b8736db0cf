#include "geometry/region/region_grid.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "geometry/edge_cells.hpp"
#include "geometry/huge_pages.hpp"
#include "geometry/region/stable_order.hpp"

namespace gorvel::region {
namespace {

struct end_point {
    exact_sum x, y;
};

exact_sum clamped(exact_sum x, exact_sum a, exact_sum b) {
    const exact_sum lo = less(a, b) ? a : b, hi = less(a, b) ? b : a;
    return less(x, lo) ? lo : (less(hi, x) ? hi : x);
}

bool same(exact_sum a, exact_sum b) { return a.hi == b.hi && a.lo == b.lo; }

// The rows [first, last] whose strip or lower line the piece reaches.
void rows_of(const piece& p, double& first, double& last) {
    const bool up = less(p.y0, p.y1);
    const exact_sum lo = up ? p.y0 : p.y1, hi = up ? p.y1 : p.y0;
    first = floor_of(lo);
    last = ceil_of(hi) - 1.0;
}

exact_sum min_x(const piece& p) { return less(p.x0, p.x1) ? p.x0 : p.x1; }

// A segment lying exactly on a row line.
bool on_row_line(const piece& p) {
    return !p.is_arc && same(p.y0, p.y1) && p.y0.lo == 0.0 && std::floor(p.y0.hi) == p.y0.hi;
}

}  // namespace

bool compile_grid(const region& r, const affine_grid& frame, std::int64_t row0, std::int64_t rows,
                  std::int64_t col1, compiled_grid& out) {
    if (!map_to_frame(r, frame, out.frame)) return false;
    index_rows(row0, rows, col1, out);
    return true;
}

void index_rows(std::int64_t row0, std::int64_t rows, std::int64_t col1, compiled_grid& out) {
    out.row0 = row0;
    out.rows = rows;
    out.col1 = col1;
    out.leaves = 1;
    while (out.leaves < rows) out.leaves *= 2;
    out.node_start.assign(static_cast<std::size_t>(2 * out.leaves) + 1, 0);
    const double lo = static_cast<double>(row0), hi = static_cast<double>(row0 + rows - 1);
    const double right = static_cast<double>(col1);
    const auto& pieces = out.frame.pieces;
    // The canonical nodes of the piece's rows (relative to row0), bottom-up.
    auto for_nodes = [&](const piece& p, auto&& visit) {
        double first, last;
        rows_of(p, first, last);
        if (out.flat_on_lines && on_row_line(p)) last = first;
        if (!less(min_x(p), right)) return;  // right of every pixel of the call
        first = std::max(first, lo);
        last = std::min(last, hi);
        if (!(first <= last)) return;
        std::int64_t a = cell_index(first) - row0 + out.leaves, b = cell_index(last) - row0 + out.leaves + 1;
        for (; a < b; a /= 2, b /= 2) {
            if (a & 1) visit(a++);
            if (b & 1) visit(--b);
        }
    };
    for (const piece& p : pieces) for_nodes(p, [&](std::int64_t k) { ++out.node_start[static_cast<std::size_t>(k) + 1]; });
    std::partial_sum(out.node_start.begin(), out.node_start.end(), out.node_start.begin());
    reserve_huge(out.node_pieces, static_cast<std::size_t>(out.node_start.back()));
    out.node_pieces.resize(static_cast<std::size_t>(out.node_start.back()));
    std::vector<std::int64_t> next(out.node_start.begin(), out.node_start.end() - 1);
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for_nodes(pieces[i], [&](std::int64_t k) {
            out.node_pieces[static_cast<std::size_t>(next[static_cast<std::size_t>(k)]++)] = static_cast<std::int32_t>(i);
        });
}

namespace {

// The pieces of one row strip cut into cells, and its crossings of y = r + e2.
// A segment on the row's bottom line cut into its cells' fragments along their
// bottom sides (compiled_grid::flat_on_lines): in travel order, crossing nothing.
void cut_flat(const piece& p, std::int32_t index, std::int64_t col0, std::int64_t col1, row_buffers& s) {
    const exact_sum left = min_x(p), right = less(p.x0, p.x1) ? p.x1 : p.x0;
    const std::int64_t from = std::max(cell_index(floor_of(left)), col0);
    const std::int64_t to = std::min(cell_index(ceil_of(right) - 1.0), col1 - 1);
    for (std::int64_t c = from; c <= to; ++c) {
        const double k = static_cast<double>(c);
        fragment f{};
        f.leaf = p.leaf;
        f.source = index;
        f.turn = 1.0;
        f.xa = unit_interval(offset(p.x0, k));
        f.xb = unit_interval(offset(p.x1, k));
        if (f.xa == f.xb) continue;
        s.cells.push_back(c);
        s.fragments.push_back(f);
    }
}

void cut_row(const compiled_grid& g, std::int64_t row, std::int64_t col0, std::int64_t col1, row_buffers& s) {
    s.crossings.clear();
    s.cells.clear();
    s.fragments.clear();
    const double R = static_cast<double>(row), T = R + 1.0;
    const exact_sum bottom{R, 0.0}, top{T, 0.0};
    const frame_pieces& fp = g.frame;
    // The pieces listed on the row's path to the root, in piece order: the
    // order, and so every sum over them, is the same for any call's rows.
    s.row_pieces.clear();
    for (std::int64_t node = row - g.row0 + g.leaves; node >= 1; node /= 2) {
        const auto k0 = static_cast<std::size_t>(g.node_start[static_cast<std::size_t>(node)]);
        const auto k1 = static_cast<std::size_t>(g.node_start[static_cast<std::size_t>(node) + 1]);
        s.row_pieces.insert(s.row_pieces.end(), g.node_pieces.begin() + static_cast<std::ptrdiff_t>(k0),
                            g.node_pieces.begin() + static_cast<std::ptrdiff_t>(k1));
    }
    std::sort(s.row_pieces.begin(), s.row_pieces.end());
    for (std::int32_t index : s.row_pieces) {
        const piece& p = fp.pieces[static_cast<std::size_t>(index)];
        const bool up = less(p.y0, p.y1);
        const end_point lo = up ? end_point{p.x0, p.y0} : end_point{p.x1, p.y1};
        const end_point hi = up ? end_point{p.x1, p.y1} : end_point{p.x0, p.y0};
        const bool flat = same(p.y0, p.y1);
        // A piece that crosses y = R starts its strip part there (crosses_bottom
        // below implies it): the one crossing serves both.
        exact_sum at_bottom{};
        if (!flat && !greater(lo.y, R) && greater(hi.y, R)) {
            at_bottom = x_at_y(fp, p, R);
            s.crossings.push_back({at_bottom, p.leaf, up ? -1 : 1});
        }
        const bool in_strip = flat ? greater(lo.y, R) && less(lo.y, T) : greater(hi.y, R) && less(lo.y, T);
        if (!in_strip) {
            if (g.flat_on_lines && flat && same(lo.y, bottom) && on_row_line(p)) cut_flat(p, index, col0, col1, s);
            continue;
        }
        const bool crosses_bottom = !greater(lo.y, R);
        const end_point b = crosses_bottom ? end_point{at_bottom, bottom} : lo;
        const end_point t = less(hi.y, T) ? hi : end_point{x_at_y(fp, p, T), top};
        const bool rightward = less(b.x, t.x);
        const end_point& left = rightward ? b : t;
        const end_point& right = rightward ? t : b;
        const bool wide = less(left.x, right.x);
        const double first = floor_of(left.x);
        const double last = wide ? ceil_of(right.x) - 1.0 : first;
        const std::int64_t c_first = cell_index(first), c_last = cell_index(last);
        const std::int64_t from = std::max(c_first, col0), to = std::min(c_last, col1 - 1);
        if (from > to) continue;
        const bool travel_right = less(p.x0, p.x1);
        const bool vertical = !wide;
        fragment f{};
        f.leaf = p.leaf;
        f.is_arc = p.is_arc;
        f.source = index;
        f.turn = 1.0;
        if (p.is_arc) {
            const frame_ellipse& e = fp.ellipses[static_cast<std::size_t>(p.ellipse)];
            f.m00 = e.m00, f.m01 = e.m01, f.m10 = e.m10, f.m11 = e.m11, f.det = e.det;
        }
        auto column_point = [&](std::int64_t c) {
            const double X = static_cast<double>(c);
            return end_point{exact_sum{X, 0.0}, clamped(y_at_x(fp, p, X), left.y, right.y)};
        };
        end_point a = from == c_first ? left : column_point(from);
        for (std::int64_t c = from; c <= to; ++c) {
            const end_point z = c == c_last ? right : column_point(c + 1);
            const double k = static_cast<double>(c);
            const double xa = unit_interval(offset(a.x, k)), ya = unit_interval(offset(a.y, R));
            const double xb = unit_interval(offset(z.x, k)), yb = unit_interval(offset(z.y, R));
            // In travel order: a vertical piece by its direction in y, any other by x.
            const bool forward = vertical ? (less(a.y, z.y) == up) : travel_right;
            if (forward) {
                f.xa = xa, f.ya = ya, f.xb = xb, f.yb = yb;
            } else {
                f.xa = xb, f.ya = yb, f.xb = xa, f.yb = ya;
            }
            // The cell whose bottom side the piece crosses (b is its left end
            // when the strip part runs rightwards, else its right end).
            const bool holds_b = rightward ? c == c_first : c == c_last;
            f.bottom = crosses_bottom && holds_b ? (up ? -1 : 1) : 0;
            s.cells.push_back(c);
            s.fragments.push_back(f);
            a = z;
        }
    }
}

// Looked up once per call of region_grid_rows: a thread_local named in the
// loops is looked up again at every use.
[[gnu::noinline]] row_buffers& this_threads_row_buffers() {
    static thread_local row_buffers buffers;
    return buffers;
}

// A thread keeps what a usual row needs, not what the longest row of some
// earlier call needed (a ring of a million vertices can cut one row into as
// many fragments).
template <class T>
void release_if_large(std::vector<T>& v) {
    constexpr std::size_t kept_bytes = 4u << 20;
    if (v.capacity() * sizeof(T) > kept_bytes) std::vector<T>().swap(v);
}

void release_if_large(row_buffers& b) {
    release_if_large(b.crossings);
    release_if_large(b.row_pieces);
    release_if_large(b.cells);
    release_if_large(b.fragments);
    release_if_large(b.order);
    release_if_large(b.sorted);
}

}  // namespace

namespace {

// The value path's visitor: the coverage written to the image.
struct image_writer {
    double* out;
    std::int64_t row0, col0, width;
    void run(std::int64_t row, std::int64_t from, std::int64_t to, bool inside) {
        double* line = out + (row - row0) * width;
        std::fill(line + (from - col0), line + (to - col0), inside ? 1.0 : 0.0);
    }
    void cell(std::int64_t row, std::int64_t col, const fragment* f, std::size_t n, const std::int32_t* winding,
              csg_state& csg, cell_work& work) {
        out[(row - row0) * width + (col - col0)] = cell_coverage(f, n, winding, csg, work);
    }
};

// Any other visitor, through its interface.
struct to_visitor {
    cell_visitor& v;
    void run(std::int64_t row, std::int64_t from, std::int64_t to, bool inside) { v.run(row, from, to, inside); }
    void cell(std::int64_t row, std::int64_t col, const fragment* f, std::size_t n, const std::int32_t* winding,
              csg_state& csg, cell_work& work) {
        v.cell(row, col, f, n, winding, csg, work);
    }
};

template <class Visitor>
void sweep_rows(const compiled_grid& g, std::int64_t row0, std::int64_t row1, std::int64_t col0,
                std::int64_t col1, grid_scratch& s, Visitor visit) {
    const std::int64_t width = col1 - col0;
    if (row1 <= row0 || width <= 0) return;
    row_buffers& buf = this_threads_row_buffers();
    cell_work& work = this_threads_cell_work();
    for (std::int64_t row = row0; row < row1; ++row) {
        cut_row(g, row, col0, col1, buf);
        // Crossings from left to right; fragments by cell, each cell's in piece order.
        stable_order(buf.crossings.begin(), buf.crossings.end(),
                     [](const row_buffers::crossing& x, const row_buffers::crossing& y) { return less(x.x, y.x); });
        buf.order.resize(buf.cells.size());
        std::iota(buf.order.begin(), buf.order.end(), std::size_t{0});
        stable_order(buf.order.begin(), buf.order.end(),
                     [&](std::size_t a, std::size_t b) { return buf.cells[a] < buf.cells[b]; });
        buf.sorted.resize(buf.order.size());
        for (std::size_t i = 0; i < buf.order.size(); ++i) buf.sorted[i] = buf.fragments[buf.order[i]];
        std::size_t next_crossing = 0, next_fragment = 0;
        std::int64_t col = col0;
        bool inside = s.csg.value();
        while (col < col1) {
            const double c = static_cast<double>(col);
            while (next_crossing < buf.crossings.size() && !greater(buf.crossings[next_crossing].x, c)) {
                const auto& x = buf.crossings[next_crossing++];
                std::int32_t& w = s.winding[static_cast<std::size_t>(x.leaf)];
                w += x.step;
                inside = s.csg.set_winding(x.leaf, w);
            }
            if (next_fragment < buf.order.size() && buf.cells[buf.order[next_fragment]] == col) {
                std::size_t end = next_fragment;
                while (end < buf.order.size() && buf.cells[buf.order[end]] == col) ++end;
                visit.cell(row, col, buf.sorted.data() + next_fragment, end - next_fragment, s.winding.data(), s.csg,
                           work);
                next_fragment = end;
                ++col;
                continue;
            }
            // A run of cells without fragments, up to the next cell that has
            // some or the next column whose corner lies right of a crossing.
            std::int64_t stop = col1;
            if (next_fragment < buf.order.size()) stop = std::min(stop, buf.cells[buf.order[next_fragment]]);
            if (next_crossing < buf.crossings.size())
                stop = std::min(stop, std::max(cell_index(ceil_of(buf.crossings[next_crossing].x)), col + 1));
            visit.run(row, col, stop, inside);
            col = stop;
        }
        // Every leaf back outside for the next row.
        for (const auto& x : buf.crossings) {
            std::int32_t& w = s.winding[static_cast<std::size_t>(x.leaf)];
            if (w != 0) {
                w = 0;
                s.csg.set_winding(x.leaf, 0);
            }
        }
    }
    release_if_large(buf);
}

}  // namespace

void region_grid_rows(const compiled_grid& g, std::int64_t row0, std::int64_t row1, std::int64_t col0,
                      std::int64_t col1, double* out, grid_scratch& s) {
    sweep_rows(g, row0, row1, col0, col1, s, image_writer{out, row0, col0, col1 - col0});
}

void visit_grid_rows(const compiled_grid& g, std::int64_t row0, std::int64_t row1, std::int64_t col0,
                     std::int64_t col1, grid_scratch& s, cell_visitor& visitor) {
    sweep_rows(g, row0, row1, col0, col1, s, to_visitor{visitor});
}

}  // namespace gorvel::region
