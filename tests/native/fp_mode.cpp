// Sets and reads the calling thread's floating-point mode, for tests that call
// gorvel from a caller whose mode is not the default.  Loaded with ctypes.
//
// fp_state() packs the whole of what a caller could observe: on x86-64 the
// x87 control word (bits 32-47) and MXCSR with its sticky flags (bits 0-31),
// on AArch64 FPCR (bits 32-63) and FPSR (bits 0-31).
#include <cfenv>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t mxcsr_ftz = 1u << 15, mxcsr_daz = 1u << 6;
#elif defined(__aarch64__)
constexpr std::uint64_t fpcr_fz = 1u << 24, fpcr_dn = 1u << 25;

std::uint64_t read_fpcr() {
    std::uint64_t r;
    asm volatile("mrs %0, fpcr" : "=r"(r));
    return r;
}
void write_fpcr(std::uint64_t r) { asm volatile("msr fpcr, %0" : : "r"(r) : "memory"); }
#endif

}  // namespace

extern "C" {

unsigned long long fp_state() {
#if defined(__x86_64__)
    std::uint16_t cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return (static_cast<unsigned long long>(cw) << 32) | _mm_getcsr();
#elif defined(__aarch64__)
    std::uint64_t sr;
    asm volatile("mrs %0, fpsr" : "=r"(sr));
    return (read_fpcr() << 32) | (sr & 0xFFFFFFFFu);
#else
    return 0;
#endif
}

// The default environment: round to nearest, no flushing, traps masked, flags clear.
// glibc's default environment on AArch64 keeps FPCR.DN and AHP as it finds them,
// so the registers are written in full.
void fp_reset() {
    std::fesetenv(FE_DFL_ENV);
#if defined(__x86_64__)
    _mm_setcsr(0x1F80u);
#elif defined(__aarch64__)
    write_fpcr(0);
    asm volatile("msr fpsr, %0" : : "r"(std::uint64_t{0}) : "memory");
#endif
}

// Adds one change to the current mode; returns 0, or -1 where the target cannot.
int fp_apply(const char* change) {
    if (!std::strcmp(change, "upward")) return std::fesetround(FE_UPWARD) ? -1 : 0;
    if (!std::strcmp(change, "downward")) return std::fesetround(FE_DOWNWARD) ? -1 : 0;
    if (!std::strcmp(change, "towardzero")) return std::fesetround(FE_TOWARDZERO) ? -1 : 0;
    // Every sticky flag raised, traps left as they are: the work must not clear them.
    if (!std::strcmp(change, "flags")) {
#if defined(__x86_64__)
        _mm_setcsr(_mm_getcsr() | 0x3Fu);
        return 0;
#elif defined(__aarch64__)
        std::uint64_t sr;
        asm volatile("mrs %0, fpsr" : "=r"(sr));
        sr |= 0x9Fu;  // IOC DZC OFC UFC IXC, IDC
        asm volatile("msr fpsr, %0" : : "r"(sr) : "memory");
        return 0;
#endif
    }
    if (!std::strcmp(change, "traps")) {
#if defined(__GLIBC__)
        return feenableexcept(FE_INVALID | FE_DIVBYZERO) == -1 ? -1 : 0;
#else
        return -1;
#endif
    }
    if (!std::strcmp(change, "flush")) {
#if defined(__x86_64__)
        _mm_setcsr(_mm_getcsr() | mxcsr_ftz | mxcsr_daz);
        return 0;
#elif defined(__aarch64__)
        write_fpcr(read_fpcr() | fpcr_fz);
        return 0;
#endif
    }
    if (!std::strcmp(change, "defaultnan")) {
#if defined(__aarch64__)
        write_fpcr(read_fpcr() | fpcr_dn);
        return 0;
#endif
    }
    return -1;
}

// One division in the current mode, to show that a mode took effect.
double fp_divide(double a, double b) {
    volatile double x = a, y = b;
    return x / y;
}

}  // extern "C"
