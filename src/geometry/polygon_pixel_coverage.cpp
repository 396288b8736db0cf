#include "polygon_pixel_coverage.hpp"

#include <cmath>

#include "edge_cells.hpp"

namespace gorvel {

ring_table make_ring_table(const rings_view& rings) {
    ring_table t{ring_weights(rings), std::vector<bounds>(static_cast<std::size_t>(rings.n_rings))};
    for (std::int64_t k = 0; k < rings.n_rings; ++k)
        if (rings.start[k + 1] > rings.start[k]) t.box[k] = ring_bounds(rings, k);
    return t;
}

namespace {

// The single cell 0 of the pixel's frame: steps of pieces wholly left of it
// (cell index below 0) cover it completely.
struct cell_sink {
    exact_sum level;
    double inside = 0.0;
    void area(std::int64_t, double value) { inside += value; }
    void step(std::int64_t cell, exact_sum height) {
        if (cell < 0) add(level, height);
    }
};

}  // namespace

double polygon_pixel_coverage_1(const rings_view& rings, const ring_table& table, double u, double v,
                                double dudx, double dudy, double dvdx, double dvdy) {
    const double det = dudx * dvdy - dudy * dvdx;
    if (!(det != 0.0) || !std::isfinite(det) || !std::isfinite(u) || !std::isfinite(v)) return NAN;
    const double mirror = det > 0.0 ? 1.0 : -1.0;
    // Half the footprint's extent along u and v, a little generous so that a
    // rounding in the box never drops a ring that reaches the footprint.
    const double hu = (std::fabs(dudx) + std::fabs(dudy)) * 0.5000001;
    const double hv = (std::fabs(dvdx) + std::fabs(dvdy)) * 0.5000001;
    auto cell_x = [&](double pu, double pv) { return (dvdy * (pu - u) - dudy * (pv - v)) / det + 0.5; };
    auto cell_y = [&](double pu, double pv) { return (dudx * (pv - v) - dvdx * (pu - u)) / det + 0.5; };
    cell_sink sink;
    for (std::int64_t k = 0; k < rings.n_rings; ++k) {
        if (table.weight[k] == 0.0) continue;
        const bounds& b = table.box[k];
        if (u + hu < b.u_min || u - hu > b.u_max || v + hv < b.v_min || v - hv > b.v_max) continue;
        const std::int64_t first = rings.start[k], end = rings.start[k + 1];
        // x is mapped only for edges that reach the cell's rows: the others are
        // exactly the ones that make_cell_edge or piece_in_strip would drop.
        std::int64_t prev = end - 1;
        double ay = cell_y(rings.u[prev], rings.v[prev]), ax = 0.0;
        bool ax_known = false;
        for (std::int64_t i = first; i < end; prev = i, ++i) {
            const double by = cell_y(rings.u[i], rings.v[i]);
            if (!std::isfinite(by)) return NAN;
            const bool in_rows = !((ay <= 0.0 && by <= 0.0) || (ay >= 1.0 && by >= 1.0));
            double bx = 0.0;
            if (in_rows) {
                if (!ax_known) ax = cell_x(rings.u[prev], rings.v[prev]);
                bx = cell_x(rings.u[i], rings.v[i]);
                if (!std::isfinite(ax) || !std::isfinite(bx)) return NAN;
                cell_edge e;
                strip_piece piece;
                if (make_cell_edge({ax, 0.0}, {ay, 0.0}, {bx, 0.0}, {by, 0.0}, table.weight[k] * mirror, e) &&
                    piece_in_strip(e, 0.0, piece))
                    edge_piece_cells(piece, e.sign, 0, 1, sink);
            }
            ax = bx;
            ax_known = in_rows;
            ay = by;
        }
    }
    return unit_clamp(sink.level.hi + (sink.level.lo + sink.inside));
}

void polygon_pixel_coverage(const rings_view& rings, const ring_table& table, const pixel_arrays& p,
                            std::int64_t first, std::int64_t last, double* out) {
    for (std::int64_t i = first; i < last; ++i)
        out[i] = polygon_pixel_coverage_1(rings, table, p.u[i], p.v[i], p.dudx[i], p.dudy[i], p.dvdx[i], p.dvdy[i]);
}

}  // namespace gorvel
