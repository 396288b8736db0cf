#include "engine/fill.hpp"

#include "engine/tiling.hpp"
#include "geometry/affine_grid.hpp"
#include "geometry/affine_image.hpp"

namespace gorvel::engine {

void fill_on_grid(unsigned long rows, unsigned long cols, double value, unsigned long out, unsigned threads,
                  unsigned long store_choice) {
    // A window of no extent in the plane: only its rows and columns matter.
    const affine_grid grid{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, rows, cols};
    for_each_run(grid, tiling{threads, 0, 0, store_choice}, [&](unsigned long first, unsigned long count, stores how) {
        gorvel::constant_on_image(grid, first, count, value, out + first * sizeof(double), how);
    });
}

}  // namespace gorvel::engine
