// The vertices of a ring as the engine takes them: the caller's (n, 2) array
// of (u, v) pairs copied into a column of u and a column of v in memory of the
// package's own, and checked to be finite on the way.
#pragma once

namespace gorvel::engine {

// Copies the n pairs at `pairs` into columns[0, n) (their u) and
// columns[n, 2n) (their v), which overlap no pair, bit for bit; false when
// one of the 2n values is infinite or NaN.  A long ring is copied on up to
// `threads` threads, with the interpreter lock released (run_bands).  Each value is checked as it
// is copied, so what the columns hold is what was checked, even if another
// Python thread writes to the pairs meanwhile.
bool vertex_columns(unsigned long pairs, unsigned long n, unsigned long columns, unsigned threads);

}  // namespace gorvel::engine
