// A constant image: the output of rows x cols doubles filled with one value,
// over the same bands and threads as every grid job.  It writes what a job
// writes and computes nothing, so its time is the memory bound that the
// benchmarks set the coverage jobs against.  It stores as the shapes' batches
// do for an output of its size on as many threads (stores_for in tiling.hpp), or as store_choice
// says: 1 through the caches, 2 by streaming stores.
#pragma once

namespace gorvel::engine {

void fill_on_grid(unsigned long rows, unsigned long cols, double value, unsigned long out, unsigned threads,
                  unsigned long store_choice = 0);

}  // namespace gorvel::engine
