#include "engine/fill.hpp"

#include <algorithm>

#include "engine/parallel.hpp"

namespace gorvel::engine {

void fill_on_grid(unsigned long rows, unsigned long cols, double value, unsigned long out, unsigned threads) {
    if (rows == 0 || cols == 0) return;
    double* const first = reinterpret_cast<double*>(out);
    threads = threads_for(threads, rows * cols);
    run_bands(rows, band_rows_for(rows, cols, threads), threads, [&](band b, unsigned) {
        std::fill_n(first + b.first * cols, b.count * cols, value);
    });
}

}  // namespace gorvel::engine
