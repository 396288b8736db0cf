// A constant image: the output of rows x cols doubles filled with one value,
// over the same bands and threads as every grid job.  It writes what a job
// writes and computes nothing, so its time is the memory bound that the
// benchmarks set the coverage jobs against.
#pragma once

namespace gorvel::engine {

void fill_on_grid(unsigned long rows, unsigned long cols, double value, unsigned long out, unsigned threads);

}  // namespace gorvel::engine
