// Running one job over the rows of an image (or any items that can be done
// independently: the coverage jobs count pixels) on several threads, with the
// interpreter lock released.
//
//     gorvel::engine::run_bands(rows, band_rows, threads,
//                               [&](gorvel::engine::band b, unsigned worker) { ... });
//
// The rows [0, rows) are cut into bands of band_rows consecutive rows (the last
// band may be shorter).  work(b, worker) is called exactly once for every band
// b (or for a band that joins b to the next ones, see `joinable` below), from
// one of at most `threads` threads: the calling thread is one of
// them, so threads == 1 runs every band on the calling thread, in increasing
// order, and involves no other thread.  With more threads, bands are handed
// out in increasing order from a shared counter; which thread runs which band
// is unspecified.  `worker` is the index in [0, threads) of the thread that
// runs the band, so a job can keep per-thread scratch memory in a table of
// `threads` entries.  No more threads take part than there are bands.
//
// The other threads come from one pool of workers, started on first use,
// grown to the most threads a call has asked for and kept for the life of the
// process (a forked child starts its own).  Calls from several interpreter
// threads at once each get their own run and share the idle workers; a call
// that finds none, or whose threads cannot be started (a thread cap, no
// address space for a stack), runs on the threads it has, at least its own.
// Idle workers spin a little while before they sleep: those still awake
// join a call at once.  Those asleep are woken only while the rest of the
// call, shared among the threads at work, lasts a few times what a wake-up
// takes (the pool measures it as it goes: tens of microseconds on an idle
// machine, milliseconds on a busy one), judged by the calling thread's bands
// so far: a small call after a pause runs on the threads awake, often its own
// alone, makes no system call and touches none of the sleepers (with joinable
// bands it costs what the call on one thread costs).  A call cut into fewer
// than four bands per thread wakes them at once, as long as bands are left.
//
// Contract:
//  - Call with the interpreter lock held.  It is released for the whole run
//    and held again when run_bands returns or throws; `work` must not touch
//    Python objects.
//  - Every thread runs its bands inside gorvel::run_in_default_fp_env: the
//    floating-point mode is per thread, and results are defined in the default.
//  - Between two of its bands, and once its own are done while it waits for
//    the others', the calling thread looks for signals (only when it is the
//    interpreter's main thread, the one that receives them, and at most every
//    few milliseconds): it takes the lock back for the moment of a
//    PyErr_CheckSignals call, which runs the Python signal handlers.  When a
//    handler raises (KeyboardInterrupt for Ctrl-C), no band is started any
//    more, the threads finish the band they are in, all are joined, and
//    pybind11::error_already_set is thrown with that Python error.
//  - Inside a band, every thread of the run has the region geometry's stop
//    check installed (geometry/region/stop_check.hpp): the region's cell loops
//    call it every so often, and the calling thread then looks for signals
//    as between bands.  When the run is being stopped (a handler raised, or a
//    band threw), the check says so and the band ends by throwing
//    region::stopped, which is never what run_bands throws.
//  - When `work` throws on any thread, the same happens and the first
//    exception thrown is rethrown on the calling thread, unchanged
//    (std::bad_alloc reaches Python as MemoryError through pybind11).
//  - Whatever the outcome, no thread is still in a band of the call when
//    run_bands returns or throws.  After an error, the bands that completed,
//    and the part of a band that a throwing `work` did, are written; the rest
//    is not: callers document their output as unspecified then.
//  - Ctrl-C waits for the calling thread's current band unless the band's work
//    calls the stop check: keep a band to well under a millisecond of work
//    (band_rows_for), and split one long row by counting pixels instead of
//    rows (as tiling.hpp does).
//
// A new engine function: a plain function of addresses, counts and doubles
// that builds its job and calls run_bands (see coverage_on_grid.cpp and
// polygon_on_grid.cpp), registered by name in module.cpp, its source added to
// the _engine target in CMakeLists.txt and its signature to _engine.pyi.  The
// package converts and checks every argument before the call.
#pragma once

#include <functional>
#include <vector>

namespace gorvel::engine {

struct band {
    unsigned long first;  // first row
    unsigned long count;  // number of rows, at least 1
};

using band_work = std::function<void(band, unsigned worker)>;

// `joinable`: the work does the same for any run of consecutive rows, however
// they are cut (no per-band state, no scratch sized by band_rows).  The
// calling thread, while no other thread works on the run, may then take
// several consecutive bands as one band: a call that wakes nobody pays for
// its bands' hand-over about as often as on one thread.
void run_bands(unsigned long rows, unsigned long band_rows, unsigned threads, const band_work& work,
               bool joinable = false);

// Rows per band for a job over rows of `cols` pixels: about `pixels_per_band`
// pixels per band, yet at least a few bands per thread so that threads which
// finish early take over the rest of the image.
unsigned long band_rows_for(unsigned long rows, unsigned long cols, unsigned threads,
                            unsigned long pixels_per_band = 32768);

// At most `threads`, and no more than leaves each about `pixels_per_thread`
// pixels of work (some microseconds of a batch): a worker that has just
// finished a call takes the next at once (one that sleeps is woken only where
// that pays, see above), and on a busy machine every extra thread is one more
// that may be descheduled mid-band.
unsigned threads_for(unsigned threads, unsigned long pixels, unsigned long pixels_per_thread = 8192);

// For the bench: the seconds from the start of a run on `threads` threads
// until each of them (index 0 the calling thread, then the workers) is at
// work, when the run wakes every worker at once (as a long call does; call it
// after the workers have had time to fall asleep to see what a wake-up costs).
// NaN for a thread that never came (another call had the workers, or one
// could not start).  Called with the interpreter lock held, like run_bands.
std::vector<double> wake_delays(unsigned threads);

}  // namespace gorvel::engine
