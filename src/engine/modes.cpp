#include "engine/modes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/parallel.hpp"
#include "engine/record_scan.hpp"
#include "geometry/affine_grid.hpp"

namespace py = pybind11;

namespace gorvel::engine {
namespace {

using address = unsigned long;

template <class T>
T* pointer(address a) {
    return reinterpret_cast<T*>(a);
}

// -- indices ------------------------------------------------------------------------------------

struct order_index {
    long n, m;  // radial order, azimuthal frequency (> 0: cosine, < 0: sine)
};

// Noll's index j >= 1: radial order n holds j = n(n+1)/2 + 1 .. (n+1)(n+2)/2, |m| rising from
// n mod 2 in steps of 2, each |m| > 0 twice; an even j is the cosine, an odd one the sine.
order_index noll_index(long j) {
    long n = 0, first = 1;
    while (first + n + 1 <= j) {
        first += n + 1;
        ++n;
    }
    const long r = j - first;
    const long mabs = n % 2 == 0 ? 2 * ((r + 1) / 2) : 2 * (r / 2) + 1;
    return {n, mabs == 0 ? 0 : (j % 2 == 0 ? mabs : -mabs)};
}

// ANSI's (OSA's) index j >= 0: j = (n(n+2) + m) / 2.
order_index ansi_index(long j) {
    long n = 0;
    while ((n + 1) * (n + 2) / 2 <= j) ++n;
    return {n, 2 * j - n * (n + 2)};
}

// -- values at a point -------------------------------------------------------------------------

// The Jacobi polynomial P_k^(0, b)(t) by its three-term recurrence (stable on [-1, 1]); the
// radial polynomial is R_n^|m|(rho) = rho^|m| P_k^(0, |m|)(2 rho^2 - 1), k = (n - |m|) / 2.
double jacobi(long k, long b, double t) {
    if (k == 0) return 1.0;
    double p0 = 1.0, p1 = 1.0 + 0.5 * static_cast<double>(b + 2) * (t - 1.0);
    for (long i = 2; i <= k; ++i) {
        const double s = static_cast<double>(2 * i + b);
        const double a1 = 2.0 * static_cast<double>(i) * static_cast<double>(i + b) * (s - 2.0);
        const double a2 = (s - 1.0) * (s * (s - 2.0) * t - static_cast<double>(b * b));
        const double a3 = 2.0 * static_cast<double>(i - 1) * static_cast<double>(i + b - 1) * s;
        const double p2 = (a2 * p1 - a3 * p0) / a1;
        p0 = p1;
        p1 = p2;
    }
    return p1;
}

struct mode_list {
    const std::int64_t* n;
    const std::int64_t* m;
    long count;
};

// A mode list with what every point shares: each mode's normalisation and the largest |m|.
struct prepared_modes {
    mode_list modes;
    std::vector<double> norms;
    long largest_m = 0;
};

prepared_modes prepared(const mode_list& modes) {
    prepared_modes p{modes, std::vector<double>(modes.count), 0};
    for (long j = 0; j < modes.count; ++j) {
        const long n = modes.n[j], m = modes.m[j];
        p.norms[j] = std::sqrt(static_cast<double>(m == 0 ? n + 1 : 2 * (n + 1)));
        p.largest_m = std::max(p.largest_m, m < 0 ? -m : m);
    }
    return p;
}

// The Zernike polynomials of `modes` at the unit-disc point (x, y), in Noll's normalisation
// (unit mean square over the disc): sqrt(n + 1) for m = 0, sqrt(2 (n + 1)) otherwise.  The
// angular part rho^|m| (cos, sin)(|m| theta) is (x + i y)^|m|, so the centre needs no angle.
// `powers` holds 2 (largest |m| + 1) values: (x + i y)^k for k = 0, 1, ... as (re, im) pairs,
// each power from the one before it.
void raw_values(const prepared_modes& p, double x, double y, double* powers, double* z) {
    const double t = 2.0 * (x * x + y * y) - 1.0;
    powers[0] = 1.0;
    powers[1] = 0.0;
    for (long k = 1; k <= p.largest_m; ++k) {
        const double re = powers[2 * k - 2], im = powers[2 * k - 1];
        powers[2 * k] = re * x - im * y;
        powers[2 * k + 1] = re * y + im * x;
    }
    for (long j = 0; j < p.modes.count; ++j) {
        const long n = p.modes.n[j], m = p.modes.m[j], mabs = m < 0 ? -m : m;
        const double angular = m > 0 ? powers[2 * mabs] : (m < 0 ? powers[2 * mabs + 1] : 1.0);
        z[j] = p.norms[j] * (jacobi((n - mabs) / 2, mabs, t) * angular);
    }
}

// Scratch for one thread's points: raw values, modes, powers.
struct point_scratch {
    std::vector<double> z, q, powers;
    explicit point_scratch(const prepared_modes& p)
        : z(p.modes.count), q(p.modes.count), powers(2 * (p.largest_m + 1)) {}
};

// A set's frame: the polynomials are taken at ((u - cu) / radius, (v - cv) / radius).
struct frame {
    double cu, cv, radius;
};

// The orthonormal modes at one point: q_j = sum over k <= j of z_k T[k][j] (T upper
// triangular, row-major, m x m), summed in increasing k.
// A null transform is the identity (q = z).
const double* mode_point(const prepared_modes& p, const frame& f, const double* transform, double u, double v,
                         point_scratch& s) {
    raw_values(p, (u - f.cu) / f.radius, (v - f.cv) / f.radius, s.powers.data(), s.z.data());
    if (transform == nullptr) return s.z.data();
    const long m = p.modes.count;
    for (long j = 0; j < m; ++j) {
        double sum = 0.0;
        for (long k = 0; k <= j; ++k) sum += s.z[k] * transform[k * m + j];
        s.q[j] = sum;
    }
    return s.q.data();
}

// -- sets and chunks ------------------------------------------------------------------------------

// Points per chunk: fixed, so that every sum is cut the same way whatever the threads.
constexpr std::uint64_t chunk_points = 2048;

struct chunk {
    std::int64_t set;
    std::uint64_t begin, end;
};

struct point_sets {
    const std::uint64_t* starts;  // n_sets + 1 offsets into the points
    long n_sets;
    const double* u;
    const double* v;
    const double* w;  // may be null (mode_values needs none)
};

std::vector<chunk> chunks_of(const point_sets& sets) {
    std::vector<chunk> result;
    for (long s = 0; s < sets.n_sets; ++s) {
        for (std::uint64_t b = sets.starts[s]; b < sets.starts[s + 1]; b += chunk_points)
            result.push_back({s, b, std::min(b + chunk_points, sets.starts[s + 1])});
    }
    return result;
}

// Each set's chunks, as [first, last) indices into chunks_of's list.
std::vector<std::size_t> set_chunk_starts(const std::vector<chunk>& chunks, long n_sets) {
    std::vector<std::size_t> starts(n_sets + 1, chunks.size());
    for (std::size_t c = chunks.size(); c-- > 0;) starts[chunks[c].set] = c;
    for (long s = n_sets; s-- > 0;) starts[s] = std::min(starts[s], starts[s + 1]);
    return starts;
}

void over_chunks(const std::vector<chunk>& chunks, unsigned threads, const std::function<void(std::size_t)>& work) {
    if (chunks.empty()) return;
    run_bands(chunks.size(), 1, threads == 0 ? 1 : threads, [&](band b, unsigned) {
        for (unsigned long c = b.first; c < b.first + b.count; ++c) work(c);
    });
}

// Serial arithmetic of an entry (sums of chunks, factors), on the calling thread in the default
// floating-point mode, as run_bands runs every band.
void serial(const std::function<void()>& work) {
    run_bands(1, 1, 1, [&](band, unsigned) { work(); });
}

// Rows [first, last) of `partials` (each `width` values) added pairwise in a fixed tree into row first.
void pairwise_rows(std::vector<double>& partials, std::size_t width, std::size_t first, std::size_t last) {
    const std::size_t count = last - first;
    for (std::size_t step = 1; step < count; step *= 2) {
        for (std::size_t i = 0; i + step < count; i += 2 * step) {
            double* to = partials.data() + (first + i) * width;
            const double* from = partials.data() + (first + i + step) * width;
            for (std::size_t k = 0; k < width; ++k) to[k] += from[k];
        }
    }
}

// -- orthonormal bases --------------------------------------------------------------------------

// Each set's frame from its covered points (weight > 0): the centre of their box and the
// largest distance from it (1 for a single point).  Minima and maxima do not depend on order.
// status 1: no covered point.
void find_frames(const point_sets& sets, const std::vector<chunk>& chunks, unsigned threads, frame* frames,
                 std::int64_t* status) {
    std::vector<double> box(chunks.size() * 4), reach(chunks.size());
    over_chunks(chunks, threads, [&](std::size_t c) {
        double b[4] = {INFINITY, -INFINITY, INFINITY, -INFINITY};
        for (std::uint64_t p = chunks[c].begin; p < chunks[c].end; ++p) {
            if (!(sets.w[p] > 0.0)) continue;
            b[0] = std::min(b[0], sets.u[p]);
            b[1] = std::max(b[1], sets.u[p]);
            b[2] = std::min(b[2], sets.v[p]);
            b[3] = std::max(b[3], sets.v[p]);
        }
        std::copy(b, b + 4, box.begin() + 4 * c);
    });
    serial([&] {
        std::vector<double> whole(sets.n_sets * 4);
        for (long s = 0; s < sets.n_sets; ++s) {
            double* b = whole.data() + 4 * s;
            b[0] = b[2] = INFINITY;
            b[1] = b[3] = -INFINITY;
        }
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            double* b = whole.data() + 4 * chunks[c].set;
            b[0] = std::min(b[0], box[4 * c]);
            b[1] = std::max(b[1], box[4 * c + 1]);
            b[2] = std::min(b[2], box[4 * c + 2]);
            b[3] = std::max(b[3], box[4 * c + 3]);
        }
        for (long s = 0; s < sets.n_sets; ++s) {
            const double* b = whole.data() + 4 * s;
            status[s] = b[0] <= b[1] ? 0 : 1;
            frames[s] = {status[s] == 0 ? 0.5 * (b[0] + b[1]) : 0.0, status[s] == 0 ? 0.5 * (b[2] + b[3]) : 0.0,
                         0.0};
        }
    });
    over_chunks(chunks, threads, [&](std::size_t c) {
        const frame& f = frames[chunks[c].set];
        double r = 0.0;
        for (std::uint64_t p = chunks[c].begin; p < chunks[c].end; ++p) {
            if (sets.w[p] > 0.0) r = std::max(r, std::hypot(sets.u[p] - f.cu, sets.v[p] - f.cv));
        }
        reach[c] = r;
    });
    serial([&] {
        for (std::size_t c = 0; c < chunks.size(); ++c)
            frames[chunks[c].set].radius = std::max(frames[chunks[c].set].radius, reach[c]);
        for (long s = 0; s < sets.n_sets; ++s)
            if (!(frames[s].radius > 0.0)) frames[s].radius = 1.0;
    });
}

// Each set's weighted Gram matrix of the modes q = z T (lower triangle, row by row, then the
// sum of the weights): sum over points of w q_i q_j.
std::vector<double> gram(const point_sets& sets, const std::vector<chunk>& chunks, const prepared_modes& modes,
                         const frame* frames, const double* transforms, unsigned threads) {
    const long m = modes.modes.count;
    const std::size_t width = static_cast<std::size_t>(m * (m + 1) / 2 + 1);
    std::vector<double> partials(chunks.size() * width, 0.0);
    over_chunks(chunks, threads, [&](std::size_t c) {
        const long s = chunks[c].set;
        point_scratch scratch(modes);
        double* sums = partials.data() + c * width;
        for (std::uint64_t p = chunks[c].begin; p < chunks[c].end; ++p) {
            const double w = sets.w[p];
            if (w == 0.0) continue;
            const double* q = mode_point(modes, frames[s], transforms == nullptr ? nullptr : transforms + s * m * m,
                                         sets.u[p], sets.v[p], scratch);
            std::size_t at = 0;
            for (long i = 0; i < m; ++i) {
                const double wq = w * q[i];
                for (long j = 0; j <= i; ++j) sums[at++] += wq * q[j];
            }
            sums[at] += w;
        }
    });
    const std::vector<std::size_t> first = set_chunk_starts(chunks, sets.n_sets);
    std::vector<double> result(sets.n_sets * width, 0.0);
    serial([&] {
        for (long s = 0; s < sets.n_sets; ++s) {
            if (first[s] == first[s + 1]) continue;
            pairwise_rows(partials, width, first[s], first[s + 1]);
            std::copy(partials.begin() + first[s] * width, partials.begin() + (first[s] + 1) * width,
                      result.begin() + s * width);
        }
    });
    return result;
}

// Cholesky's factor R of the Gram matrix g (lower triangle, row by row): g = R^T R, R upper
// triangular with a positive diagonal, then `transform` := transform R^-1 * scale.  False where
// a pivot is not above `floor` times its diagonal entry: the mode is (nearly) a combination of
// the ones before it on these points.
bool cholesky_step(const double* g, long m, double scale, double* transform) {
    auto at = [&](long i, long j) { return i >= j ? g[i * (i + 1) / 2 + j] : g[j * (j + 1) / 2 + i]; };
    constexpr double floor = 1e-12;
    std::vector<double> r(m * m, 0.0);
    for (long j = 0; j < m; ++j) {
        double d = at(j, j);
        for (long k = 0; k < j; ++k) d -= r[k * m + j] * r[k * m + j];
        if (!(d > floor * at(j, j))) return false;
        r[j * m + j] = std::sqrt(d);
        for (long i = j + 1; i < m; ++i) {
            double e = at(j, i);
            for (long k = 0; k < j; ++k) e -= r[k * m + j] * r[k * m + i];
            r[j * m + i] = e / r[j * m + j];
        }
    }
    // R^-1, upper triangular, column by column by back substitution.
    std::vector<double> inv(m * m, 0.0);
    for (long j = 0; j < m; ++j) {
        for (long i = j; i >= 0; --i) {
            double e = i == j ? 1.0 : 0.0;
            for (long k = i + 1; k <= j; ++k) e -= r[i * m + k] * inv[k * m + j];
            inv[i * m + j] = e / r[i * m + i];
        }
    }
    std::vector<double> product(m * m, 0.0);
    for (long i = 0; i < m; ++i) {
        for (long j = i; j < m; ++j) {
            double sum = 0.0;
            for (long k = i; k <= j; ++k) sum += transform[i * m + k] * inv[k * m + j];
            product[i * m + j] = sum * scale;
        }
    }
    std::copy(product.begin(), product.end(), transform);
    return true;
}

// Two rounds of Gram matrix and Cholesky factor (the second corrects the first's rounding, so
// the modes are orthonormal to about machine precision): sum_p w q_i q_j = delta_ij sum_p w.
// status: 0, 1 no covered point, 2 the modes are not independent on the set's points.
void mode_bases_entry(address n_modes, address ns, address ms, address n_sets, address starts, address u, address v,
                      address w, address frames_out, address transforms_out, address status_out, unsigned threads) {
    const mode_list modes{pointer<const std::int64_t>(ns), pointer<const std::int64_t>(ms),
                          static_cast<long>(n_modes)};
    const point_sets sets{pointer<const std::uint64_t>(starts), static_cast<long>(n_sets), pointer<const double>(u),
                          pointer<const double>(v), pointer<const double>(w)};
    auto* const frames = pointer<frame>(frames_out);
    auto* const transforms = pointer<double>(transforms_out);
    auto* const status = pointer<std::int64_t>(status_out);
    const long m = modes.count;
    const std::vector<chunk> chunks = chunks_of(sets);
    find_frames(sets, chunks, threads, frames, status);
    for (long s = 0; s < sets.n_sets; ++s) {
        double* t = transforms + s * m * m;
        std::fill(t, t + m * m, 0.0);
        for (long j = 0; j < m; ++j) t[j * m + j] = 1.0;
    }
    const std::size_t width = static_cast<std::size_t>(m * (m + 1) / 2 + 1);
    const prepared_modes p = prepared(modes);
    for (int round = 0; round < 2; ++round) {
        // The first round's transform is the identity: the raw polynomials.
        const std::vector<double> g = gram(sets, chunks, p, frames, round == 0 ? nullptr : transforms, threads);
        run_bands(sets.n_sets, 1, threads == 0 ? 1 : threads, [&](band b, unsigned) {
            for (unsigned long s = b.first; s < b.first + b.count; ++s) {
                if (status[s] != 0) continue;
                const double* gs = g.data() + s * width;
                // The second round scales the modes to a mean square of 1 over the weights.
                const double scale = round == 0 ? 1.0 : std::sqrt(gs[width - 1]);
                if (!cholesky_step(gs, m, scale, transforms + s * m * m)) status[s] = 2;
            }
        });
    }
}

// The orthonormal modes of each set at its points: set s's values are m rows of its point count,
// from m * starts[s] on (mode by mode).
void mode_values_entry(address n_modes, address ns, address ms, address n_sets, address starts, address u, address v,
                       address frames_in, address transforms_in, address out, unsigned threads) {
    const mode_list modes{pointer<const std::int64_t>(ns), pointer<const std::int64_t>(ms),
                          static_cast<long>(n_modes)};
    const point_sets sets{pointer<const std::uint64_t>(starts), static_cast<long>(n_sets), pointer<const double>(u),
                          pointer<const double>(v), nullptr};
    const auto* const frames = pointer<const frame>(frames_in);
    const auto* const transforms = pointer<const double>(transforms_in);
    auto* const values = pointer<double>(out);
    const long m = modes.count;
    const std::vector<chunk> chunks = chunks_of(sets);
    const prepared_modes p = prepared(modes);
    over_chunks(chunks, threads, [&](std::size_t c) {
        const long s = chunks[c].set;
        const std::uint64_t first = sets.starts[s], count = sets.starts[s + 1] - first;
        point_scratch scratch(p);
        for (std::uint64_t i = chunks[c].begin; i < chunks[c].end; ++i) {
            const double* q = mode_point(p, frames[s], transforms + s * m * m, sets.u[i], sets.v[i], scratch);
            for (long j = 0; j < m; ++j) values[m * first + j * count + (i - first)] = q[j];
        }
    });
}

// The raw polynomials' coefficients b = T a of a set's OPD sum_j a_j q_j, and of its slopes:
// (u - u_mean) = (radius / 2) (z_1 + z_0 T01 / T11) and (v - v_mean) = (radius / 2) (z_2 + z_0
// (T02 - T12 T01 / T11) / T22), where the means are the weighted means over the set (q_1 and
// q_2 have none) and z_1 = 2x, z_2 = 2y are Noll's tip and tilt.
void opd_coefficients(const double* t, long m, const double* a, const double* slope, double radius, double* b) {
    for (long k = 0; k < m; ++k) {
        double sum = 0.0;
        if (a != nullptr)
            for (long j = k; j < m; ++j) sum += t[k * m + j] * a[j];
        b[k] = sum;
    }
    if (slope == nullptr) return;
    const double half = 0.5 * radius;
    const double mean_u = t[0 * m + 1] / t[1 * m + 1];
    const double mean_v = (t[0 * m + 2] - t[1 * m + 2] * mean_u) / t[2 * m + 2];
    b[1] += slope[0] * half;
    b[2] += slope[1] * half;
    b[0] += slope[0] * half * mean_u + slope[1] * half * mean_v;
}

struct field_job {
    const prepared_modes& modes;
    point_sets sets;
    const frame* frames;
    const double* raw;        // n_sets x m raw coefficients (opd_coefficients), metres
    const double* amplitude;  // n_sets
    double wavenumber;        // 2 pi / wavelength
    double* out;              // (re, im) per point
};

// The field at a chunk's points: amplitude * w * exp(i k opd), opd = sum_k z_k b_k.
void field_chunk(const field_job& job, const chunk& c) {
    const long m = job.modes.modes.count, s = c.set;
    const frame& f = job.frames[s];
    const double* b = job.raw + s * m;
    point_scratch scratch(job.modes);
    for (std::uint64_t p = c.begin; p < c.end; ++p) {
        const double* z = mode_point(job.modes, f, nullptr, job.sets.u[p], job.sets.v[p], scratch);
        double opd = 0.0;
        for (long k = 0; k < m; ++k) opd += z[k] * b[k];
        const double phase = job.wavenumber * opd;
        const double a = job.amplitude[s] * job.sets.w[p];
        job.out[2 * p] = a * std::cos(phase);
        job.out[2 * p + 1] = a * std::sin(phase);
    }
}

// coefficients: n_sets x m metres (0: none); slopes: n_sets x 2 radians (0: none; needs m >= 3
// with Noll's piston, tip and tilt first).
void mode_field_entry(address n_modes, address ns, address ms, address n_sets, address starts, address u, address v,
                      address w, address frames_in, address transforms_in, address coefficients, address slopes,
                      address amplitude, double wavelength, address out, unsigned threads) {
    const mode_list modes{pointer<const std::int64_t>(ns), pointer<const std::int64_t>(ms),
                          static_cast<long>(n_modes)};
    const point_sets sets{pointer<const std::uint64_t>(starts), static_cast<long>(n_sets), pointer<const double>(u),
                          pointer<const double>(v), pointer<const double>(w)};
    const auto* const frames = pointer<const frame>(frames_in);
    const auto* const transforms = pointer<const double>(transforms_in);
    const auto* const a = coefficients == 0 ? nullptr : pointer<const double>(coefficients);
    const auto* const tilt = slopes == 0 ? nullptr : pointer<const double>(slopes);
    const long m = modes.count;
    std::vector<double> raw(sets.n_sets * m);
    double wavenumber = 0.0;
    serial([&] {
        wavenumber = 2.0 * 3.141592653589793 / wavelength;
        for (long s = 0; s < sets.n_sets; ++s)
            opd_coefficients(transforms + s * m * m, m, a == nullptr ? nullptr : a + s * m,
                             tilt == nullptr ? nullptr : tilt + 2 * s, frames[s].radius, raw.data() + s * m);
    });
    const prepared_modes p = prepared(modes);
    const field_job job{p, sets, frames, raw.data(), pointer<const double>(amplitude), wavenumber,
                        pointer<double>(out)};
    const std::vector<chunk> chunks = chunks_of(sets);
    over_chunks(chunks, threads, [&](std::size_t c) { field_chunk(job, chunks[c]); });
}

// -- windows -------------------------------------------------------------------------------------

// A window of the image as the layers' entries lay it out (global indices).
struct window {
    std::int64_t row0, col0, rows, cols;
};

// Every window's pixel centres (affine_centres: the engine's one rule for them), window after
// window from starts[k] on, row-major: the points of the windows' layers.
void window_centres_entry(double origin_u, double origin_v, double dudx, double dudy, double dvdx, double dvdy,
                          address windows, address starts, address n, address u, address v, unsigned threads) {
    const auto* const cut = pointer<const window>(windows);
    const auto* const first = pointer<const std::uint64_t>(starts);
    if (n == 0) return;
    run_bands(n, 1, threads == 0 ? 1 : threads, [&](band b, unsigned) {
        std::vector<double> x, y;
        for (unsigned long k = b.first; k < b.first + b.count; ++k) {
            const window& w = cut[k];
            if (w.rows == 0 || w.cols == 0) continue;
            const affine_grid g{origin_u, origin_v, dudx, dudy, dvdx, dvdy, static_cast<unsigned long>(w.row0),
                                static_cast<unsigned long>(w.col0), static_cast<unsigned long>(w.rows),
                                static_cast<unsigned long>(w.cols)};
            x.resize(static_cast<std::size_t>(w.rows * w.cols));
            y.resize(x.size());
            affine_centres(g, u + 8 * first[k], v + 8 * first[k], reinterpret_cast<address>(x.data()),
                           reinterpret_cast<address>(y.data()));
        }
    });
}

// Adds each window's complex values (re, im pairs from starts[k] on, row-major) into the image
// (rows x cols from global row0, col0).  Bands of image rows: each pixel takes the windows that
// reach it in their order, so overlapping windows add in the same order on any thread count.
void add_windows_entry(address row0, address col0, address rows, address cols, address windows, address starts,
                       address n, address values, address out, unsigned threads) {
    const auto* const cut = pointer<const window>(windows);
    const auto* const first = pointer<const std::uint64_t>(starts);
    const auto* const in = pointer<const double>(values);
    auto* const image = pointer<double>(out);
    const auto top = static_cast<std::int64_t>(row0), left = static_cast<std::int64_t>(col0);
    const auto width = static_cast<std::int64_t>(cols);
    if (rows == 0 || cols == 0) return;
    run_bands(rows, band_rows_for(rows, cols, threads == 0 ? 1 : threads), threads == 0 ? 1 : threads,
              [&](band b, unsigned) {
        const std::int64_t r0 = top + static_cast<std::int64_t>(b.first), r1 = r0 + static_cast<std::int64_t>(b.count);
        for (unsigned long k = 0; k < n; ++k) {
            const window& w = cut[k];
            const std::int64_t from = std::max(r0, w.row0), to = std::min(r1, w.row0 + w.rows);
            for (std::int64_t r = from; r < to; ++r) {
                const double* src = in + 2 * (first[k] + static_cast<std::uint64_t>((r - w.row0) * w.cols));
                double* dst = image + 2 * ((r - top) * width + (w.col0 - left));
                for (std::int64_t j = 0; j < 2 * w.cols; ++j) dst[j] += src[j];
            }
        }
    });
}

py::tuple zernike_index_entry(address ansi, long j) {
    const order_index o = ansi != 0 ? ansi_index(j) : noll_index(j);
    return py::make_tuple(o.n, o.m);
}

}  // namespace

// Positional calls, as the layers' entries.
void register_modes(py::module_& m) {
    m.def("zernike_index", &zernike_index_entry);
    m.def("mode_bases", &mode_bases_entry);
    m.def("mode_values", &mode_values_entry);
    m.def("mode_field", &mode_field_entry);
    m.def("window_centres", &window_centres_entry);
    m.def("add_windows", &add_windows_entry);
}

}  // namespace gorvel::engine
