#include "geometry/region/region_centroids.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gorvel::region {
namespace {

// A moment over an area as a coordinate within the cell: rounding may carry
// the quotient of a sliver's moments a little outside, never the centroid.
double within_cell(double moment, double area) {
    const double c = moment / area;
    return c > 0.0 ? (c < 1.0 ? c : 1.0) : 0.0;
}

}  // namespace

cell_point_xy cell_centroid(const cell_moments& m, double value) {
    if (!(m.area > 0.0) || value == 1.0) return {0.5, 0.5};
    return {within_cell(m.mx, m.area), within_cell(m.my, m.area)};
}

namespace {

class centroid_visitor final : public cell_visitor {
public:
    centroid_visitor(const affine_grid& f, double* coverage, double* u, double* v, std::int64_t row0,
                     std::int64_t col0, std::int64_t width)
        : f_(f), coverage_(coverage), u_(u), v_(v), row0_(row0), col0_(col0), width_(width) {}
    void run(std::int64_t row, std::int64_t from, std::int64_t to, bool inside) override {
        const std::int64_t at = (row - row0_) * width_ - col0_;
        std::fill(coverage_ + (at + from), coverage_ + (at + to), inside ? 1.0 : 0.0);
        for (std::int64_t col = from; col < to; ++col) put(row, col, inside, 0.5, 0.5);
    }
    void cell(std::int64_t row, std::int64_t col, const fragment* f, std::size_t n, const std::int32_t* winding,
              csg_state& csg, cell_work& work) override {
        cell_moments m;
        const double value = cell_coverage(f, n, winding, csg, work, m);
        coverage_[(row - row0_) * width_ + (col - col0_)] = value;
        const cell_point_xy c = cell_centroid(m, value);
        put(row, col, value != 0.0, c.x, c.y);
    }

private:
    // The frame point (col + x, row + y) in the shape plane, p = origin + J (x - 1/2), grouped as
    // the grid's pixel centres are (Grid.pixels): a covered pixel's centroid is its centre bit for bit.
    void put(std::int64_t row, std::int64_t col, bool covered, double x, double y) {
        const std::int64_t at = (row - row0_) * width_ + (col - col0_);
        if (!covered) {
            u_[at] = v_[at] = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        const double gx = static_cast<double>(col) + (x - 0.5), gy = static_cast<double>(row) + (y - 0.5);
        u_[at] = (f_.origin_u + f_.dudx * gx) + f_.dudy * gy;
        v_[at] = (f_.origin_v + f_.dvdx * gx) + f_.dvdy * gy;
    }

    const affine_grid& f_;
    double *coverage_, *u_, *v_;
    std::int64_t row0_, col0_, width_;
};

}  // namespace

void pixel_centroid(const region_index& ix, const pixel_record& p, std::int64_t i, pixel_scratch& s,
                    double* coverage, double* u, double* v) {
    cell_moments m{0.0, 0.0, 0.0};
    const double value = region_pixel(ix, p.u[i], p.v[i], p.dudx[i], p.dudy[i], p.dvdx[i], p.dvdy[i], s, nullptr, &m);
    coverage[i] = value;
    if (!(value != 0.0) || std::isnan(value)) {
        u[i] = v[i] = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    // The footprint's frame has the pixel's centre at (1/2, 1/2): a pixel reading 1 gets (u, v) exactly.
    const cell_point_xy c = cell_centroid(m, value);
    const double x = c.x - 0.5, y = c.y - 0.5;
    u[i] = p.u[i] + (p.dudx[i] * x + p.dudy[i] * y);
    v[i] = p.v[i] + (p.dvdx[i] * x + p.dvdy[i] * y);
}

void centroid_rows(const compiled_grid& g, const affine_grid& f, std::int64_t row0, std::int64_t row1,
                   std::int64_t col0, std::int64_t col1, double* coverage, double* u, double* v, grid_scratch& s) {
    centroid_visitor visitor(f, coverage, u, v, row0, col0, col1 - col0);
    visit_grid_rows(g, row0, row1, col0, col1, s, visitor);
}

}  // namespace gorvel::region
