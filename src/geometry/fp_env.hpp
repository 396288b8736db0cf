// The floating-point environment in which every result is defined: round to
// nearest with ties to even, subnormals neither flushed nor treated as zero,
// every exception masked (non-trapping).
//
// Any library of the process may change the calling thread's mode (fesetround,
// or a library built with -ffast-math that sets flush-to-zero when it loads),
// so every native entry point holds a default_fp_env for the whole of its work.
// The guard reads the control register, loads the default only when it
// differs, and on every exit, also when an exception leaves, writes back the
// caller's exact control and status register: the caller sees neither a mode
// change nor the exception flags that the work raised.
//
// Only the native function's own work is covered: the binding library converts
// the Python arguments before the entry point runs, and on x86-64 its check of
// a converted subnormal double raises the denormal-operand flag (MXCSR bit 1)
// in the caller's register before the guard saves it.
//
// The register accesses are volatile, and the guarded work must run in a
// function that is not inlined into the guarding one (see run_in_default_fp_env),
// so the compiler cannot move arithmetic of the work across them.
#pragma once

#include <cstdint>
#include <utility>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#elif defined(__aarch64__)
// FPCR and FPSR through mrs/msr.
#else
#include <cfenv>
#endif

namespace gorvel {

#if defined(__x86_64__) || defined(_M_X64)

// MXCSR: bits 0-5 are the sticky exception flags, bit 6 denormals-are-zero,
// bits 7-12 the exception masks, 13-14 the rounding mode, 15 flush-to-zero.
class default_fp_env {
public:
    static constexpr std::uint32_t status_bits = 0x003F;
    static constexpr std::uint32_t default_control = 0x1F80;  // all masked, nearest, no DAZ/FTZ

    default_fp_env() : saved_(_mm_getcsr()) {
        if ((saved_ & ~status_bits) != default_control) _mm_setcsr(default_control | (saved_ & status_bits));
    }
    ~default_fp_env() { _mm_setcsr(saved_); }
    default_fp_env(const default_fp_env&) = delete;
    default_fp_env& operator=(const default_fp_env&) = delete;

private:
    std::uint32_t saved_;
};

#elif defined(__aarch64__)

// FPCR: FIZ, AH, NEP (bits 0-2), the trap enables IOE..IXE (8-12) and IDE (15),
// FZ16 (19), RMode (22-23), FZ (24) and DN (25) must all be clear; the other
// bits are left as the caller has them.  FPSR holds the sticky flags.
class default_fp_env {
public:
    static constexpr std::uint64_t control_bits =
        0x7u | (0x1Fu << 8) | (1u << 15) | (1u << 19) | (3u << 22) | (1u << 24) | (1u << 25);

    default_fp_env() {
        asm volatile("mrs %0, fpcr" : "=r"(fpcr_));
        asm volatile("mrs %0, fpsr" : "=r"(fpsr_));
        if (fpcr_ & control_bits) {
            const std::uint64_t wanted = fpcr_ & ~control_bits;
            asm volatile("msr fpcr, %0" : : "r"(wanted) : "memory");
        }
    }
    ~default_fp_env() {
        if (fpcr_ & control_bits) asm volatile("msr fpcr, %0" : : "r"(fpcr_) : "memory");
        asm volatile("msr fpsr, %0" : : "r"(fpsr_) : "memory");
    }
    default_fp_env(const default_fp_env&) = delete;
    default_fp_env& operator=(const default_fp_env&) = delete;

private:
    std::uint64_t fpcr_;
    std::uint64_t fpsr_;
};

#else

// Elsewhere the portable form: rounding and trapping only (flushing modes, if
// the target has them, are outside <cfenv>).
class default_fp_env {
public:
    default_fp_env() {
        std::feholdexcept(&saved_);  // saves the environment, clears flags, masks traps
        if (std::fegetround() != FE_TONEAREST) std::fesetround(FE_TONEAREST);
    }
    ~default_fp_env() { std::fesetenv(&saved_); }
    default_fp_env(const default_fp_env&) = delete;
    default_fp_env& operator=(const default_fp_env&) = delete;

private:
    std::fenv_t saved_;
};

#endif

// Runs work(args...) in the default environment.  `work` must be a function
// the compiler does not inline here (give it [[gnu::noinline]]): the call is
// then the boundary that keeps every operation of the work between the
// guard's load of the default and its restore of the caller's register.
template <class Work, class... Args>
inline auto run_in_default_fp_env(Work&& work, Args&&... args) {
    const default_fp_env env;
    return std::forward<Work>(work)(std::forward<Args>(args)...);
}

}  // namespace gorvel
