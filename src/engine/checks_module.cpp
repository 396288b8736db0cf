// Positional arguments only: these run on every call of the package, where a
// keyword match would cost more than the arithmetic.
#include "engine/checks_module.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>

#include "engine/grid_maps.hpp"
#include "engine/hex_layout.hpp"
#include "engine/record_scan.hpp"
#include "engine/vertex_columns.hpp"
#include "geometry/fp_env.hpp"

namespace py = pybind11;

namespace gorvel::engine {
namespace {

using address = unsigned long;

py::object scale_range_entry(address dudx, address dudy, address dvdx, address dvdy, address n) {
    const scale_range r = finite_scale_range(dudx, dudy, dvdx, dvdy, n);
    if (!r.found) return py::tuple();
    return py::make_tuple(r.smallest, r.largest);
}

void affine_centres_entry(address row0, address col0, address rows, address cols, double origin_u,
                          double origin_v, double dudx, double dudy, double dvdx, double dvdy, address u, address v,
                          address x, address y) {
    const affine_grid grid{origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols};
    // Only new arrays of the package are written: no Python object is touched.
    const py::gil_scoped_release unlocked;
    affine_centres(grid, u, v, x, y);
}

py::tuple pitch_origin_entry(address rows, address cols, double pu, double pv, double cu, double cv) {
    const plane_point p = pitch_origin(rows, cols, pu, pv, cu, cv);
    return py::make_tuple(p.u, p.v);
}

py::tuple centre_entry(address row0, address col0, address rows, address cols, double origin_u, double origin_v,
                       double dudx, double dudy, double dvdx, double dvdy) {
    const plane_point p = window_centre({origin_u, origin_v, dudx, dudy, dvdx, dvdy, row0, col0, rows, cols});
    return py::make_tuple(p.u, p.v);
}

py::tuple transformed_entry(double m00, double m01, double m10, double m11, double dudx, double dudy,
                            double dvdx, double dvdy, double origin_u, double origin_v, double about_u,
                            double about_v) {
    // The map alone moves: no window enters.
    const affine_grid g = transformed({m00, m01, m10, m11}, {origin_u, origin_v, dudx, dudy, dvdx, dvdy, 0, 0, 0, 0},
                                      {about_u, about_v});
    return py::make_tuple(g.dudx, g.dudy, g.dvdx, g.dvdy, g.origin_u, g.origin_v);
}

py::tuple rotation_entry(double angle) {
    const turn t = rotation(angle);
    return py::make_tuple(t.cos, t.sin);
}

py::tuple strut_edges_entry(double u1, double v1, double s1, double c1, double u2, double v2, double s2, double c2,
                            double scale, double tolerance) {
    const edge_pair e = strut_edges({u1, v1, s1, c1}, {u2, v2, s2, c2}, scale, tolerance);
    return py::make_tuple(e.norm1, e.norm2, e.width, e.unit1, e.unit2, e.parallel, e.same_sense, e.left, e.too_wide);
}

// For a grid: its one footprint scale (grid_scale) as the tenth item, so
// that a strut on a grid makes one call for both.  None when the package has
// nothing to refuse (the call of nearly every strut, which then makes no tuple
// of ten objects): every field finite, and edges that make a strut fitting the grid.
py::object grid_strut_edges_entry(double u1, double v1, double s1, double c1, double u2, double v2, double s2,
                                  double c2, double dudx, double dudy, double dvdx, double dvdy, double tolerance) {
    const double scale = footprint_scale({dudx, dudy, dvdx, dvdy});
    const edge_pair e = strut_edges({u1, v1, s1, c1}, {u2, v2, s2, c2}, scale, tolerance);
    const bool finite = std::isfinite(u1) && std::isfinite(v1) && std::isfinite(s1) && std::isfinite(c1) &&
                        std::isfinite(u2) && std::isfinite(v2) && std::isfinite(s2) && std::isfinite(c2);
    if (finite && e.unit1 && e.unit2 && e.parallel && e.same_sense && !e.left && !e.too_wide) return py::none();
    return py::make_tuple(e.norm1, e.norm2, e.width, e.unit1, e.unit2, e.parallel, e.same_sense, e.left, e.too_wide,
                          scale);
}

// hex_segments' layout: its kept segments as the package lists them, (id,
// ring, (u, v)) in id order, their vertices as one new (segments, 6, 2)
// array, and whether that block is a Polygon's rings as they are (hex_layout).
// `absent` holds ids below the segment count (the package has checked them).
py::tuple hex_layout_entry(double flat_to_flat, double gap, std::int64_t rings, double rotation, double centre_u,
                           double centre_v, const py::iterable& absent) {
    const std::int64_t total = hex_segment_count(rings);
    std::vector<unsigned char> gone;
    std::int64_t kept = total;
    for (const py::handle id : absent) {
        if (gone.empty()) gone.assign(static_cast<std::size_t>(total), 0);
        unsigned char& mark = gone[id.cast<std::size_t>()];
        kept -= mark == 0;
        mark = 1;
    }
    std::vector<std::int64_t> ids(2 * static_cast<std::size_t>(kept));
    std::vector<double> centres(2 * static_cast<std::size_t>(kept));
    py::array_t<double> block({static_cast<py::ssize_t>(kept), py::ssize_t{6}, py::ssize_t{2}});
    const bool open = hex_layout({flat_to_flat, gap, rings, rotation, centre_u, centre_v},
                                 gone.empty() ? nullptr : gone.data(), ids.data(), centres.data(),
                                 block.mutable_data());
    py::list segments(kept);
    for (std::size_t k = 0; k < static_cast<std::size_t>(kept); ++k) {
        // A thousand rings make three million tuples: Ctrl-C is heard meanwhile.
        if (k % 65536 == 65535 && PyErr_CheckSignals() != 0) throw py::error_already_set();
        segments[k] = py::make_tuple(ids[2 * k], ids[2 * k + 1], py::make_tuple(centres[2 * k], centres[2 * k + 1]));
    }
    return py::make_tuple(std::move(segments), std::move(block), open);
}

// hexagons' sites as (ring, i, j) tuples in id order (hex_sites).
py::list hex_sites_entry(std::int64_t rings) {
    const std::int64_t total = hex_segment_count(rings);
    std::vector<std::int64_t> sites(3 * static_cast<std::size_t>(total));
    hex_sites(rings, sites.data());
    py::list result(total);
    for (std::size_t k = 0; k < static_cast<std::size_t>(total); ++k) {
        if (k % 65536 == 65535 && PyErr_CheckSignals() != 0) throw py::error_already_set();
        result[k] = py::make_tuple(sites[3 * k], sites[3 * k + 1], sites[3 * k + 2]);
    }
    return result;
}

// hexagons' kept sites: their ids and a new (sites, 2) array of their shifts
// from the lattice centre (hex_annulus_layout), and the hexagons' circumradius
// flat_to_flat / sqrt(3), as hex_layout's.  outer NaN: no outer limit.
// `absent` holds ids below the segment count (the package has checked them).
py::tuple hex_annulus_entry(double flat_to_flat, double gap, std::int64_t rings, double inner, double outer,
                            const py::iterable& absent) {
    const std::int64_t total = hex_segment_count(rings);
    std::vector<unsigned char> gone;
    for (const py::handle id : absent) {
        if (gone.empty()) gone.assign(static_cast<std::size_t>(total), 0);
        gone[id.cast<std::size_t>()] = 1;
    }
    std::vector<std::int64_t> ids(static_cast<std::size_t>(total));
    std::vector<double> shifts(2 * static_cast<std::size_t>(total));
    bool overflow = false;
    double corner = 0.0;
    const std::int64_t kept = hex_annulus_layout({flat_to_flat, gap, inner, outer, !std::isnan(outer), rings},
                                                 gone.empty() ? nullptr : gone.data(), ids.data(), shifts.data(),
                                                 &corner, &overflow);
    if (overflow) {
        // Python's float ** 2 raises this where its result overflows.
        errno = ERANGE;
        PyErr_SetFromErrno(PyExc_OverflowError);
        throw py::error_already_set();
    }
    py::list sites(kept);
    py::array_t<double> block({static_cast<py::ssize_t>(kept), py::ssize_t{2}});
    double* to = block.mutable_data();
    for (std::size_t k = 0; k < static_cast<std::size_t>(kept); ++k) {
        sites[k] = ids[k];
        to[2 * k] = shifts[2 * k];
        to[2 * k + 1] = shifts[2 * k + 1];
    }
    return py::make_tuple(std::move(sites), std::move(block), corner);
}

// The address of the first element of a C-contiguous buffer (a validated
// ndarray), through the buffer protocol: numpy's __array_interface__ builds a
// dictionary for it.
address buffer_address(const py::handle& array) {
    Py_buffer view;
    if (PyObject_GetBuffer(array.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) throw py::error_already_set();
    const auto result = reinterpret_cast<address>(view.buf);
    PyBuffer_Release(&view);
    return result;
}

// A Python call made in the default environment.  The call is opaque to the
// compiler, so none of the guard's work moves across it.
[[gnu::noinline]] py::object call_work(const py::function& f, const py::args& args, const py::kwargs& kwargs) {
    return f(*args, **kwargs);
}

// Python code may compute with the x87 unit as well (numpy's FFT makes its
// twiddle factors in long double), which has a rounding mode and sticky flags
// of its own: on x86-64 its whole environment is saved, set to the default for
// the call (as fesetround sets both units) and given back after it.  The
// native geometry computes in SSE registers only, which the shared guard covers.
class default_x87_env {
public:
#if defined(__x86_64__)
    default_x87_env() {
        asm volatile("fnstenv %0" : "=m"(saved_));
        const std::uint16_t control = default_control;
        asm volatile("fldcw %0" : : "m"(control));
    }
    ~default_x87_env() { asm volatile("fldenv %0" : : "m"(saved_)); }

private:
    static constexpr std::uint16_t default_control = 0x037F;  // every exception masked, extended precision, nearest
    struct environment {
        std::uint8_t bytes[28];
    } saved_;
#endif
};

py::object in_default_fp_env(const py::function& f, const py::args& args, const py::kwargs& kwargs) {
    const default_x87_env x87;
    return run_in_default_fp_env(call_work, f, args, kwargs);
}

}  // namespace

void add_check_entries(py::module_& m) {
    m.def("address", &buffer_address);
    m.def("scale_range", &scale_range_entry);
    m.def("footprint_scales", &footprint_scales);
    m.def("vertex_columns", &vertex_columns);
    m.def("ascending", &ascending);
    m.def("finite_extent", &finite_extent);
    m.def("all_finite", &all_finite);
    m.def("affine_centres", &affine_centres_entry);
    m.def("determinant", [](double a, double b, double c, double d) { return determinant({a, b, c, d}); });
    m.def("grid_scale", [](double a, double b, double c, double d) { return footprint_scale({a, b, c, d}); });
    m.def("pitch_origin", &pitch_origin_entry);
    m.def("centre", &centre_entry);
    m.def("transformed", &transformed_entry);
    m.def("rotation", &rotation_entry);
    m.def("strut_edges", &strut_edges_entry);
    m.def("grid_strut_edges", &grid_strut_edges_entry);
    m.def("in_default_fp_env", &in_default_fp_env);
    m.def("hex_layout", &hex_layout_entry);
    m.def("hex_segment_count", &hex_segment_count);
    m.def("hex_sites", &hex_sites_entry);
    m.def("hex_rings_within", &hex_rings_within);
    m.def("hex_annulus", &hex_annulus_entry);
}

}  // namespace gorvel::engine
