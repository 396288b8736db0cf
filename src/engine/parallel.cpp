#include "engine/parallel.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "geometry/fp_env.hpp"

namespace gorvel::engine {
namespace {

namespace py = pybind11;
using clock = std::chrono::steady_clock;

// How long the calling thread works between two looks for signals.  Short
// enough that Ctrl-C feels immediate, long enough that taking the lock back
// costs nothing measurable.
constexpr auto signal_poll_interval = std::chrono::milliseconds(5);

// What the threads of one run share.
struct run_state {
    unsigned long rows;
    unsigned long band_rows;
    unsigned long bands;
    const band_work& work;
    std::atomic<unsigned long> next_band{0};
    std::atomic<bool> stop{false};
    std::mutex error_mutex;
    std::exception_ptr error;  // the first exception thrown by a band

    run_state(unsigned long rows_, unsigned long band_rows_, const band_work& work_)
        : rows(rows_), band_rows(band_rows_), bands(rows_ / band_rows_ + (rows_ % band_rows_ != 0)), work(work_) {}

    void fail(std::exception_ptr e) {
        {
            const std::lock_guard<std::mutex> lock(error_mutex);
            if (!error) error = std::move(e);
        }
        stop.store(true, std::memory_order_relaxed);
    }

    // Runs the next band; false when none is left or the run was stopped.
    bool run_next(unsigned worker) {
        if (stop.load(std::memory_order_relaxed)) return false;
        const unsigned long b = next_band.fetch_add(1, std::memory_order_relaxed);
        if (b >= bands) return false;
        const unsigned long first = b * band_rows;
        work(band{first, std::min(band_rows, rows - first)}, worker);
        return true;
    }
};

// The interpreter lock, released for the lifetime of this object; poll()
// takes it back just long enough to run the signal handlers.
class released_interpreter {
public:
    released_interpreter() : state_(PyEval_SaveThread()) {}
    ~released_interpreter() { PyEval_RestoreThread(state_); }
    released_interpreter(const released_interpreter&) = delete;
    released_interpreter& operator=(const released_interpreter&) = delete;

    // False when a signal handler raised; the Python error then stays set on
    // this thread's state until the caller throws it.
    bool poll() {
        PyEval_RestoreThread(state_);
        const bool ok = PyErr_CheckSignals() == 0;
        state_ = PyEval_SaveThread();
        return ok;
    }

private:
    PyThreadState* state_;
};

[[gnu::noinline]] void worker_loop(run_state& run, unsigned worker) {
    try {
        while (run.run_next(worker)) {
        }
    } catch (...) {
        run.fail(std::current_exception());
    }
}

// The calling thread's share: bands like any worker, and a look for signals
// between them.  Returns false when a signal handler raised.
[[gnu::noinline]] bool calling_thread_loop(run_state& run, released_interpreter* interpreter) {
    auto last_poll = clock::now();
    try {
        while (run.run_next(0)) {
            if (interpreter == nullptr) continue;
            const auto now = clock::now();
            if (now - last_poll < signal_poll_interval) continue;
            if (!interpreter->poll()) {
                run.stop.store(true, std::memory_order_relaxed);
                return false;
            }
            last_poll = clock::now();
        }
    } catch (...) {
        run.fail(std::current_exception());
    }
    return true;
}

bool on_main_thread() {
    const py::object main = py::module_::import("threading").attr("main_thread")();
    return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

}  // namespace

void run_bands(unsigned long rows, unsigned long band_rows, unsigned threads, const band_work& work) {
    if (rows == 0) return;
    band_rows = std::max(band_rows, 1ul);
    run_state run(rows, band_rows, work);
    const unsigned n_threads = static_cast<unsigned>(std::min<unsigned long>(std::max(threads, 1u), run.bands));
    const bool watch_signals = on_main_thread();

    bool signalled = false;
    {
        released_interpreter interpreter;
        std::vector<std::thread> pool;
        try {
            pool.reserve(n_threads - 1);
            for (unsigned w = 1; w < n_threads; ++w) {
                pool.emplace_back([&run, w] { run_in_default_fp_env(worker_loop, run, w); });
            }
        } catch (...) {
            run.fail(std::current_exception());
        }
        signalled = !run_in_default_fp_env(calling_thread_loop, run, watch_signals ? &interpreter : nullptr);
        for (std::thread& t : pool) t.join();
    }
    // The lock is held again from here on.
    if (signalled) throw py::error_already_set();
    if (run.error) std::rethrow_exception(run.error);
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
