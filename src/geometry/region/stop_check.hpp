// A way for the caller of a long computation to stop it from inside.
//
// One cell crossed by thousands of arcs takes seconds, one band of cells much
// longer, so the caller cannot wait for a band to end before it answers
// Ctrl-C.  The engine installs a check for the thread that runs a band; the
// cell loops count their work and call it every few milliseconds of it, and
// when it says stop they throw `stopped`.  What the band was writing is then
// incomplete: the caller discards it (the engine's calls document their output
// as unspecified after an interrupt).  Every scratch that a throw leaves half
// updated is per call or cleared at its next use.
#pragma once

#include <cstddef>

namespace gorvel::region {

// True when the computation should end.  Called often enough that it must be
// cheap: an atomic read, or a clock read now and then.
using stop_check = bool (*)();

struct stopped {};

// This thread's check from now on (nullptr: none), read by cell_coverage and
// by the loops that call it.
void set_stop_check(stop_check check);

// For the loops around the cells (pixels, outline samples): `units` more of
// work done, in units of about one fragment evaluated; throws `stopped` when
// the check says so.
void count_stop_work(std::size_t units);

}  // namespace gorvel::region
