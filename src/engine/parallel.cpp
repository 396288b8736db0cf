#include "engine/parallel.hpp"

#include <pthread.h>
#include <sched.h>
#include <pybind11/pybind11.h>
#include <signal.h>
#include <unistd.h>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "geometry/fp_env.hpp"
#include "geometry/region/stop_check.hpp"

namespace gorvel::engine {
namespace {

namespace py = pybind11;
using clock = std::chrono::steady_clock;

// How long the calling thread works between two looks for signals.  Short
// enough that Ctrl-C feels immediate, long enough that taking the lock back
// costs nothing measurable.
constexpr auto signal_poll_interval = std::chrono::milliseconds(5);

// How long an idle worker, and a caller waiting for its last bands, look for
// news before they sleep.  Waking a sleeping thread is a system call that
// takes from tens of microseconds to milliseconds on a busy virtual machine;
// a call that follows within this time (a loop of calls) finds its workers
// awake, at the price of that much spinning after each call.
constexpr auto spin_time = std::chrono::microseconds(200);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins until ready() or spin_time has passed; true when ready.
template <class Ready>
bool spin_until(Ready ready) {
    if (ready()) return true;  // without reading the clock: the caller of a small call waits for nobody
    const auto until = clock::now() + spin_time;
    for (unsigned i = 0;; ++i) {
        if (ready()) return true;
        for (int k = 0; k < 16; ++k) cpu_relax();
        if (i % 16 == 15 && clock::now() >= until) return ready();
    }
}

// How long a sleeping worker takes from the notify that wakes it to being at
// work: measured at every wake-up and weighted towards the recent ones, so that
// it follows the machine (microseconds when idle, milliseconds when every CPU
// is taken).  Before the first wake-up, tens of microseconds.
class wake_latency {
public:
    long nanoseconds() const { return ns_.load(std::memory_order_relaxed); }
    // Updates from several workers at once may lose one another's: an estimate.
    void saw(clock::duration d) {
        const long seen = std::min<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(), cap_ns);
        ns_.store((3 * nanoseconds() + std::max(seen, 0l)) / 4, std::memory_order_relaxed);
    }

private:
    // One slow wake-up on a busy machine must not keep every later call of
    // some milliseconds from waking its workers.
    static constexpr long cap_ns = 2'000'000;
    std::atomic<long> ns_{50'000};
};

wake_latency the_wake_latency;

// A sleeper is woken only when the rest of the run, shared among the threads
// at work, lasts this many times the wake-up: it then arrives with work to
// take, and the wake-up's system call costs the waker less than it gains.
// A call too small for that runs on the threads already awake, however many
// it asked for.  Nor are sleepers woken for the calls that may follow (a loop
// of small calls): the call that wakes them was measured to take up to several
// times as long (bench/image.py, "2nd after pause"), while a call long enough
// to pay wakes them anyway, and the workers awake after it join the next calls.
constexpr long wake_margin = 2;

struct run_state;

// One of the pool's threads.
struct pool_worker {
    std::mutex mutex;
    std::condition_variable wake;
    clock::time_point woken;   // when it was last notified, guarded by mutex
    unsigned index = 0;        // its index in the run, written before job
    std::atomic<run_state*> job{nullptr};
};

// The pool's workers that belong to no run, under one mutex: those still
// spinning for a job and those asleep.  A worker moves itself from awake to
// asleep under the mutex before it sleeps, so a run takes the awake ones
// without touching the others, whose cache lines are on other CPUs: a call
// that finds every worker asleep, and wakes none, costs what a call on one
// thread costs.
struct idle_workers {
    std::mutex mutex;
    std::vector<pool_worker*> awake;
    std::vector<pool_worker*> asleep;
    unsigned workers = 0;      // started so far
    unsigned most_wanted = 0;  // the most workers a call has asked for
};

// What the threads of one run share.  It lives on the heap and is freed by
// whichever of its threads lets go of it last: the caller returns as soon as
// every band is done, without waiting for a worker that was woken too late to
// take one (waking is slow), and such a worker still reads the counters.
struct run_state {
    unsigned long rows;
    unsigned long band_rows;
    unsigned long bands;
    const band_work& work;  // called for a band taken, so never after the caller returned
    std::atomic<unsigned long> next_band{0};
    std::atomic<bool> stop{false};
    // A signal handler raised on the calling thread, between its bands or
    // inside one (stop is set too): its Python error is set on that thread.
    std::atomic<bool> signalled{false};
    std::mutex error_mutex;
    std::exception_ptr error;  // the first exception thrown by a band
    // Threads inside run_next, between looking for a band and finishing it.
    std::atomic<unsigned> in_band{0};
    std::atomic<bool> caller_waiting{false};
    std::mutex done_mutex;
    std::condition_variable done;
    std::atomic<unsigned> holders{1};  // the caller and the workers handed this run
    // How many of the pool's sleeping workers this run may still wake, with
    // the indices first_woken, first_woken + 1, ...: the threads already at
    // work wake them, each a few, and only while bands are left.  They stay
    // in the pool's asleep list until then, free for any run to wake.
    idle_workers* idle = nullptr;
    unsigned first_woken = 1;
    unsigned wake_limit = 0;
    std::atomic<unsigned> next_woken{0};
    // What the wake-ups are decided on: the mean time of the caller's bands
    // so far (0 until its first ends) and the threads at work or woken.
    std::atomic<long> band_ns{0};
    std::atomic<unsigned> at_work{1};
    // Wake every sleeper while bands are left, whatever the bands' times:
    // for a run of few long bands, whose first would be too large a part of
    // it to wait for, and for wake_delays.
    bool wake_at_once = false;
    // The work treats any rows alike however they are cut (run_bands' `joinable`).
    bool joinable = false;

    run_state(unsigned long rows_, unsigned long band_rows_, const band_work& work_)
        : rows(rows_), band_rows(band_rows_), bands(rows_ / band_rows_ + (rows_ % band_rows_ != 0)), work(work_) {}

    bool worth_waking() const {
        const unsigned long taken = next_band.load(std::memory_order_relaxed);
        if (stop.load(std::memory_order_relaxed) || taken >= bands) return false;
        if (wake_at_once) return true;
        const long band = band_ns.load(std::memory_order_relaxed);
        if (band == 0) return false;
        // In double: bands times nanoseconds may pass 2^63 for a long run.
        const double rest = static_cast<double>(bands - taken) * static_cast<double>(band) /
                            at_work.load(std::memory_order_relaxed);
        return rest > static_cast<double>(wake_margin * the_wake_latency.nanoseconds());
    }

    void fail(std::exception_ptr e) {
        {
            const std::lock_guard<std::mutex> lock(error_mutex);
            if (!error) error = std::move(e);
        }
        stop.store(true);
    }

    // The calling thread's next `take` bands (consecutive, as one band when
    // the work allows it); false when none is left or the run was stopped.
    // The caller waits for in_band itself, after its own loop, so it need not count.
    bool run_next_of_caller(unsigned long take) {
        if (stop.load()) return false;
        const unsigned long b = next_band.fetch_add(take);
        if (b >= bands) return false;
        const unsigned long first = b * band_rows;
        const unsigned long count = std::min(take, bands - b) * band_rows;
        work(band{first, std::min(count, rows - first)}, 0);
        return true;
    }

    // A worker's next band; false when none is left or the run was stopped.
    // in_band is raised before stop and the counter are read, so once the
    // caller has seen it at 0 after the last band was taken (or stop was
    // set), no thread calls work again.
    bool run_next(unsigned worker) {
        in_band.fetch_add(1);
        struct leave {
            run_state& run;
            ~leave() { run.leave_band(); }
        } guard{*this};
        if (stop.load()) return false;
        const unsigned long b = next_band.fetch_add(1);
        if (b >= bands) return false;
        const unsigned long first = b * band_rows;
        work(band{first, std::min(band_rows, rows - first)}, worker);
        return true;
    }

    void leave_band() {
        if (in_band.fetch_sub(1) == 1 && caller_waiting.load()) {
            const std::lock_guard<std::mutex> lock(done_mutex);
            done.notify_one();
        }
    }

    // For the caller, once its own loop has ended: every band taken is done.
    void wait_for_bands() {
        if (spin_until([this] { return in_band.load() == 0; })) return;
        std::unique_lock<std::mutex> lock(done_mutex);
        caller_waiting.store(true);
        done.wait(lock, [this] { return in_band.load() == 0; });
    }

    // As wait_for_bands, for at most `d`: true when every band taken is done.
    bool wait_for_bands_for(clock::duration d) {
        if (spin_until([this] { return in_band.load() == 0; })) return true;
        std::unique_lock<std::mutex> lock(done_mutex);
        caller_waiting.store(true);
        return done.wait_for(lock, d, [this] { return in_band.load() == 0; });
    }

    static void let_go(run_state* run) {
        if (run->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete run;
    }
};

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// A daemon thread that takes the lock back while the interpreter shuts down
// is ended by pthread_exit, whose unwinding runs destructors (ours and
// pybind11's) that need the interpreter.  Such a thread waits for the process
// to end instead, as the interpreters after 3.13 make it do themselves.
void take_lock_back(PyThreadState* state) {
    while (interpreter_finalizing()) std::this_thread::sleep_for(std::chrono::seconds(1));
    PyEval_RestoreThread(state);
}

// The interpreter lock, released for the lifetime of this object; poll()
// takes it back just long enough to run the signal handlers.
class released_interpreter {
public:
    released_interpreter() : state_(PyEval_SaveThread()) {}
    // Should shutdown begin just after take_lock_back looked, pthread_exit
    // unwinds from here (or from poll, when the lock must not be taken again).
    ~released_interpreter() noexcept(false) {
        if (state_ != nullptr) take_lock_back(state_);
    }
    released_interpreter(const released_interpreter&) = delete;
    released_interpreter& operator=(const released_interpreter&) = delete;

    // False when a signal handler raised; the Python error then stays set on
    // this thread's state until the caller throws it.
    bool poll() {
        PyThreadState* const state = state_;
        state_ = nullptr;
        take_lock_back(state);
        const bool ok = PyErr_CheckSignals() == 0;
        state_ = PyEval_SaveThread();
        return ok;
    }

private:
    PyThreadState* state_;
};

// What the stop check of a thread at work on a run reads (stop_check.hpp):
// the run, and on the calling thread of the main thread the interpreter and
// the time of its last look for signals, shared with the looks between bands.
struct band_context {
    run_state* run = nullptr;
    released_interpreter* interpreter = nullptr;
    clock::time_point last_poll{};
};

thread_local band_context this_threads_band;

// The stop check: the run's stop flag, and on the calling thread a look for
// signals every signal_poll_interval, so that Ctrl-C is answered inside a
// band that lasts seconds (a cell crossed by thousands of arcs).
bool band_should_stop() {
    band_context& b = this_threads_band;
    if (b.run == nullptr) return false;
    if (b.run->stop.load(std::memory_order_relaxed)) return true;
    if (b.interpreter == nullptr) return false;
    const auto now = clock::now();
    if (now - b.last_poll < signal_poll_interval) return false;
    const bool ok = b.interpreter->poll();
    b.last_poll = clock::now();
    if (ok) return false;
    b.run->signalled.store(true);
    b.run->stop.store(true);
    return true;
}

// The stop check installed for the life of this object, on this thread.
class watched_bands {
public:
    watched_bands(run_state& run, released_interpreter* interpreter) {
        this_threads_band = band_context{&run, interpreter, clock::now()};
        region::set_stop_check(band_should_stop);
    }
    ~watched_bands() {
        region::set_stop_check(nullptr);
        this_threads_band = band_context{};
    }
    watched_bands(const watched_bands&) = delete;
    watched_bands& operator=(const watched_bands&) = delete;
};

// Wakes up to `count` of the pool's sleeping workers for the run while that
// pays (worth_waking) and the run may wake more.  Called by a holder of the
// run, so it cannot be freed meanwhile; cheap when the run may wake no more,
// as it is called after every band.
void wake_sleepers(run_state& run, unsigned count) {
    if (run.next_woken.load(std::memory_order_relaxed) >= run.wake_limit) return;
    for (; count > 0 && run.worth_waking(); --count) {
        const unsigned i = run.next_woken.fetch_add(1);
        if (i >= run.wake_limit) return;
        pool_worker* w = nullptr;
        {
            const std::lock_guard<std::mutex> lock(run.idle->mutex);
            if (!run.idle->asleep.empty()) {
                w = run.idle->asleep.back();
                run.idle->asleep.pop_back();
            }
        }
        if (w == nullptr) {  // other calls have them: this one goes on with the threads it has
            run.next_woken.store(run.wake_limit);
            return;
        }
        run.holders.fetch_add(1, std::memory_order_relaxed);
        run.at_work.fetch_add(1, std::memory_order_relaxed);
        {
            const std::lock_guard<std::mutex> lock(w->mutex);
            w->index = run.first_woken + i;
            w->woken = clock::now();
            w->job.store(&run, std::memory_order_release);
        }
        w->wake.notify_one();
    }
}

[[gnu::noinline]] void worker_loop(run_state& run, unsigned worker) {
    const watched_bands watched(run, nullptr);
    try {
        while (run.run_next(worker)) wake_sleepers(run, 2);
    } catch (...) {
        run.fail(std::current_exception());
    }
}

// The engine's threads, started on first use and kept for the life of the
// process.  A worker belongs to one run at a time: it is taken from the idle
// lists by the call that lends it the run (awake) or by a thread of the run
// that wakes it (asleep), and goes back when it finds no band of that run
// left, so a call never waits for another call's bands.  Calls from several
// interpreter threads at once split the idle workers between them (a call
// that finds none runs on its own thread); the pool grows to the most threads
// any call has asked for, and to one thread per CPU of the process at most.
//
// Nothing here is ever destroyed: at interpreter exit the workers sleep (they
// never touch Python) and end with the process, and a forked child, which
// inherits none of them, forgets this pool and starts a new one.
class worker_pool {
public:
    using worker = pool_worker;

    // Lends up to `wanted` workers, indices 1, 2, ..., to `run`: those awake
    // start on it at once; as many of those asleep as make up the rest may be
    // woken later (wake_sleepers), which the threads at work decide after
    // each band.  Only the threads that neither list can give are started.
    void lend(run_state& run, unsigned wanted) {
        // More threads than CPUs make no call faster, and each would hold its
        // stack (8 MiB of address space) and a malloc arena for the rest of
        // the process: the call runs on one thread per CPU, its own included.
        wanted = std::min(wanted, most_workers_);
        const std::lock_guard<std::mutex> lock(idle_.mutex);
        idle_.most_wanted = std::max(idle_.most_wanted, wanted);
        while (idle_.awake.size() + idle_.asleep.size() < wanted && idle_.workers < idle_.most_wanted)
            if (!start_worker()) break;  // the threads this run already has will do
        // Everything the run's threads read is written before the first one is handed it.
        const auto awake = static_cast<unsigned>(std::min<std::size_t>(wanted, idle_.awake.size()));
        run.idle = &idle_;
        run.first_woken = awake + 1;
        run.wake_limit = wanted - awake;
        for (unsigned index = 1; index <= awake; ++index) {
            worker* w = idle_.awake.back();
            idle_.awake.pop_back();
            hand(run, *w, index);
        }
    }

    // No more wake-ups for the run: its calling thread has left its loop.
    static void close_wakes(run_state& run) { run.next_woken.store(run.wake_limit); }

private:
    idle_workers idle_;
    // Read when the pool is made: a forked child makes its own.
    const unsigned most_workers_ = process_cpus() - 1;

    static unsigned process_cpus() {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
        return std::max(std::thread::hardware_concurrency(), 1u);
    }

    // A worker that is not asleep sees its job before it sleeps: it looks
    // again under the idle lists' mutex, which the caller holds.
    static void hand(run_state& run, worker& w, unsigned index) {
        run.holders.fetch_add(1, std::memory_order_relaxed);
        run.at_work.fetch_add(1, std::memory_order_relaxed);
        w.index = index;
        w.job.store(&run, std::memory_order_release);
    }

    run_state* next_job(worker& w) {
        run_state* job = nullptr;
        auto ready = [&] { return (job = w.job.load(std::memory_order_acquire)) != nullptr; };
        if (spin_until(ready)) return job;
        std::unique_lock<std::mutex> idle_lock(idle_.mutex);
        if (ready()) return job;  // lent while this worker was on its way here
        // Not lent, so still in the awake list.
        *std::find(idle_.awake.begin(), idle_.awake.end(), &w) = idle_.awake.back();
        idle_.awake.pop_back();
        idle_.asleep.push_back(&w);
        // Its own mutex before the lists' is let go: a waker, which takes it
        // from the list first, sets the job only once this worker waits.
        std::unique_lock<std::mutex> lock(w.mutex);
        idle_lock.unlock();
        w.wake.wait(lock, ready);
        the_wake_latency.saw(clock::now() - w.woken);
        return job;
    }

    void serve(worker& w) {
        for (;;) {
            run_state* run = next_job(w);
            wake_sleepers(*run, 2);
            run_in_default_fp_env(worker_loop, *run, w.index);
            w.job.store(nullptr, std::memory_order_relaxed);
            {
                const std::lock_guard<std::mutex> lock(idle_.mutex);
                idle_.awake.push_back(&w);
            }
            run_state::let_go(run);
        }
    }

    // A new worker, in the awake list; false when no thread can be started
    // (a thread cap, no address space for its stack, no memory).  Called with
    // idle_.mutex held.
    bool start_worker() {
        worker* w = nullptr;
        try {
            // So that serve() and next_job() never allocate.
            idle_.awake.reserve(idle_.workers + 1);
            idle_.asleep.reserve(idle_.workers + 1);
            w = new worker;
            // Workers take no signals: they go to the threads that handle them.
            sigset_t all, previous;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &previous);
            try {
                std::thread(&worker_pool::serve, this, std::ref(*w)).detach();
            } catch (...) {
                pthread_sigmask(SIG_SETMASK, &previous, nullptr);
                throw;
            }
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        } catch (const std::system_error&) {
            delete w;
            return false;
        } catch (const std::bad_alloc&) {
            delete w;
            return false;
        }
        ++idle_.workers;
        idle_.awake.push_back(w);
        return true;
    }
};

// Read and replaced with the interpreter lock held (run_bands is called with it).
worker_pool* the_pool = nullptr;

// The interpreter's main thread (on_main_thread), once known.
bool main_thread_known = false;
unsigned long main_thread_ident = 0;

void forget_in_child() {
    // The child has none of the workers, and their locks may have been held
    // by threads that no longer exist: the old pool is left untouched.  Its
    // main thread is the one that forked.
    the_pool = nullptr;
    main_thread_known = false;
}

// Once, before the first run looks for the main thread or the pool.
void forget_in_children() {
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, forget_in_child);
        return true;
    }();
    (void)registered;
}

worker_pool& pool() {
    if (the_pool == nullptr) the_pool = new worker_pool;
    return *the_pool;
}

// How long the calling thread's joined bands may last: short beside the look
// for signals and beside a wake-up, so that a wake-up that starts to pay
// (bands slower than the first) is decided on soon enough.
constexpr long joined_bands_ns = 100'000;

// The bands the calling thread takes next, after `taken` at a time: one while
// other threads share the run (they balance it), otherwise twice as many
// each time, up to joined_bands_ns of them.  A caller alone has woken nobody
// because that did not pay: taken one by one, its bands would gain it nothing
// and cost it their hand-over each (~45 ns).
unsigned long next_take(const run_state& run, unsigned long taken) {
    if (!run.joinable || run.at_work.load(std::memory_order_relaxed) != 1) return 1;
    const long band = std::max(run.band_ns.load(std::memory_order_relaxed), 1l);
    return std::max(1ul, std::min(2 * taken, static_cast<unsigned long>(joined_bands_ns / band)));
}

// The calling thread's share: bands like any worker, and a look for signals
// between them.  Returns false when a signal handler raised.
// Its bands are timed too: their mean is what the wake-ups are decided on.
[[gnu::noinline]] bool calling_thread_loop(run_state& run, released_interpreter* interpreter) {
    const auto start = clock::now();
    const watched_bands watched(run, interpreter);
    clock::time_point& last_poll = this_threads_band.last_poll;
    unsigned long done = 0;
    unsigned long take = 1;
    try {
        // The calling thread wakes one at a time, the woken ones two each: the
        // wake-ups' system calls are spread over the threads.  A run that wakes
        // at once leaves the rest to the first one woken, so that its calling
        // thread makes one system call, however small the call; otherwise it
        // wakes one more after each band while its bands show that this pays.
        wake_sleepers(run, 1);  // nothing to decide on yet, unless run.wake_at_once
        while (run.run_next_of_caller(take)) {
            const auto now = clock::now();
            done += take;
            run.band_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count() /
                                  static_cast<long>(std::min(done, run.bands)),
                              std::memory_order_relaxed);
            if (!run.wake_at_once) wake_sleepers(run, 1);
            take = next_take(run, take);
            if (interpreter == nullptr) continue;
            if (now - last_poll < signal_poll_interval) continue;
            if (!interpreter->poll()) {
                run.signalled.store(true);
                run.stop.store(true);
                return false;
            }
            last_poll = clock::now();
        }
#if defined(__GLIBCXX__)
    } catch (abi::__forced_unwind&) {
        // A daemon thread ended at shutdown (see take_lock_back) while its
        // workers may still be in bands that write to its memory.
        run.stop.store(true);
        run.wait_for_bands();
        throw;
#endif
    } catch (...) {
        // A band stopped by a signal found inside it (band_should_stop) ends here too.
        run.fail(std::current_exception());
    }
    return !run.signalled.load();
}

// The interpreter's main thread is asked of `threading` once per process (a
// forked child's main thread is the one that forked, and the child forgets the
// answer), not on every call: the lookup costs microseconds, as much as a
// whole small call, and even getpid() is a system call.  Called with the
// interpreter lock held, which guards the two variables.
bool on_main_thread() {
    if (!main_thread_known) {
        const py::object main = py::module_::import("threading").attr("main_thread")();
        main_thread_ident = main.attr("ident").cast<unsigned long>();
        main_thread_known = true;
    }
    return main_thread_ident == PyThread_get_thread_ident();
}

// The calling thread, its own bands done, waits for the others' and looks for
// signals meanwhile: a worker's band may last seconds.  False when a signal
// handler raised (the run is stopped then; its bands are still to be waited for).
bool wait_watching_signals(run_state& run, released_interpreter& interpreter) {
    while (!run.wait_for_bands_for(signal_poll_interval)) {
        if (interpreter.poll()) continue;
        run.signalled.store(true);
        run.stop.store(true);
        return false;
    }
    return true;
}

// The caller's hold on a run, let go however run_bands ends.
struct run_holder {
    run_state* run;
    ~run_holder() { run_state::let_go(run); }
};

// Fewer bands per thread than this is a job cut into few long bands (the
// engine's own jobs on several threads cut at least this many: band_rows_for,
// band_pixels_for).
constexpr unsigned long fine_bands_per_thread = 4;

void run_bands_on(run_state& run, unsigned threads) {
    const unsigned n_threads = static_cast<unsigned>(std::min<unsigned long>(std::max(threads, 1u), run.bands));
    if (run.bands < fine_bands_per_thread * n_threads) run.wake_at_once = true;
    forget_in_children();
    const bool watch_signals = on_main_thread();
    worker_pool* const workers = n_threads > 1 ? &pool() : nullptr;

    bool signalled = false;
    {
        released_interpreter interpreter;
        if (workers != nullptr) workers->lend(run, n_threads - 1);
        signalled = !run_in_default_fp_env(calling_thread_loop, run, watch_signals ? &interpreter : nullptr);
        worker_pool::close_wakes(run);
        if (!signalled && watch_signals && workers != nullptr) signalled = !wait_watching_signals(run, interpreter);
        run.wait_for_bands();
    }
    // The lock is held again from here on.
    if (signalled) throw py::error_already_set();
    if (run.error) std::rethrow_exception(run.error);
}

}  // namespace

void run_bands(unsigned long rows, unsigned long band_rows, unsigned threads, const band_work& work,
               bool joinable) {
    if (rows == 0) return;
    const run_holder holder{new run_state(rows, std::max(band_rows, 1ul), work)};
    holder.run->joinable = joinable;
    run_bands_on(*holder.run, threads);
}

std::vector<double> wake_delays(unsigned threads) {
    threads = std::max(threads, 1u);
    std::vector<double> delays(threads, std::numeric_limits<double>::quiet_NaN());
    std::atomic<unsigned> arrived{0};
    const auto start = clock::now();
    // Every thread takes one band and holds it until all have arrived (or a
    // while has passed: a worker that cannot start), so no band is left to
    // one that is awake already.  It waits asleep: a spinning thread would
    // keep a CPU from the workers it waits for.
    const band_work work = [&](band, unsigned worker) {
        if (!std::isnan(delays[worker])) return;  // the band of one that never came
        delays[worker] = std::chrono::duration<double>(clock::now() - start).count();
        arrived.fetch_add(1);
        const auto until = clock::now() + std::chrono::milliseconds(100);
        while (arrived.load() < threads && clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    };
    const run_holder holder{new run_state(threads, 1, work)};  // fewer bands than fine: all woken at once
    run_bands_on(*holder.run, threads);
    return delays;
}

unsigned long band_rows_for(unsigned long rows, unsigned long cols, unsigned threads,
                            unsigned long pixels_per_band) {
    const unsigned long by_size = std::max(1ul, pixels_per_band / std::max(cols, 1ul));
    const unsigned long per_thread = 4;
    const unsigned long by_balance =
        std::max(1ul, rows / (std::max<unsigned long>(threads, 1) * per_thread));
    return std::min(by_size, by_balance);
}

unsigned threads_for(unsigned threads, unsigned long pixels, unsigned long pixels_per_thread) {
    const unsigned long useful = std::max(1ul, pixels / std::max(pixels_per_thread, 1ul));
    return static_cast<unsigned>(std::min<unsigned long>(std::max(threads, 1u), useful));
}

}  // namespace gorvel::engine
