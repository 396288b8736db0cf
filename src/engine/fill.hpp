// A constant image: the output of rows x cols doubles filled with one value,
// over the same bands and threads as the shapes' jobs (tiling.hpp) and by the
// same store path as their batches (geometry's constant_on_image).  It writes
// what a job writes and computes nothing, so its time is the memory bound
// that the benchmarks set the coverage jobs against.  It stores as they do
// for an output of its size on as many threads (stores_for), or as
// store_choice says: 1 through the caches, 2 by streaming stores.
#pragma once

namespace gorvel::engine {

void fill_on_grid(unsigned long rows, unsigned long cols, double value, unsigned long out, unsigned threads,
                  unsigned long store_choice = 0);

}  // namespace gorvel::engine
