#include "engine/affine_grid.hpp"

namespace gorvel::engine {

pixel_tile::pixel_tile(const affine_grid& grid, unsigned long capacity_)
    : capacity(capacity_),
      u_(capacity_), v_(capacity_), x_(capacity_), y_(capacity_),
      dudx_(capacity_, grid.dudx), dudy_(capacity_, grid.dudy),
      dvdx_(capacity_, grid.dvdx), dvdy_(capacity_, grid.dvdy) {}

void pixel_tile::fill(const affine_grid& g, unsigned long first, unsigned long count) {
    unsigned long row = first / g.cols;
    unsigned long col = first % g.cols;
    double y = static_cast<double>(g.row0 + row);
    for (unsigned long i = 0; i < count; ++i) {
        const double x = static_cast<double>(g.col0 + col);
        // The grouping of the explicit record: origin plus the column term
        // first, then the row term.  Built without contraction, so no FMA.
        u_[i] = (g.origin_u + g.dudx * x) + g.dudy * y;
        v_[i] = (g.origin_v + g.dvdx * x) + g.dvdy * y;
        x_[i] = x;
        y_[i] = y;
        if (++col == g.cols) {
            col = 0;
            ++row;
            y = static_cast<double>(g.row0 + row);
        }
    }
}

}  // namespace gorvel::engine
