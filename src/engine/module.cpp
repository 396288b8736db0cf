// The package's engine: whole images of an affine grid, computed tile by tile
// on several threads by the same geometry code as _gorvel.
//
// Every argument is a buffer address or count (unsigned), a double, or the
// thread count, passed by name.  The package checks them all first.
#include <pybind11/pybind11.h>
#include "engine/region_records.hpp"

#include "engine/entries.hpp"
#include "engine/polygon_coverage.hpp"
#include "engine/crossing_check.hpp"
#include "engine/fill.hpp"
#include "engine/matrix_dft.hpp"
#include "engine/parallel.hpp"
#include "engine/tier_choice.hpp"
#include "engine/checks_module.hpp"
#include "engine/region_entries.hpp"
#include "engine/region_layers.hpp"
#include "engine/modes.hpp"
#include "engine/record_batches.hpp"
#include "geometry/region/program.hpp"

namespace py = pybind11;
namespace entries = gorvel::engine::entries;

PYBIND11_MODULE(_engine, m) {
    // Once, before any batch: a tier forced by the environment that cannot run
    // here is refused with a warning naming the variable, and the CPU's choice kept.
    if (const std::string warning = gorvel::engine::apply_tier_from_environment(); !warning.empty())
        if (PyErr_WarnEx(PyExc_RuntimeWarning, warning.c_str(), 1) < 0) throw py::error_already_set();
    m.def("tier", &gorvel::engine::active_tier_name);
    m.def("half_plane", &entries::half_plane,
          py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("line_u"), py::arg("line_v"), py::arg("sin_theta"), py::arg("cos_theta"),
          py::arg("out"), py::arg("threads"), py::arg("band_rows"), py::arg("tile"), py::arg("stores") = 0);
    m.def("half_plane_per_pixel", &entries::half_plane_per_pixel,
          py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("line_u"), py::arg("line_v"), py::arg("sin_theta"), py::arg("cos_theta"),
          py::arg("out"), py::arg("threads"), py::arg("band_rows"), py::arg("tile"), py::arg("stores") = 0);
    m.def("circle", &entries::circle,
          py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("centre_u"), py::arg("centre_v"), py::arg("radius"),
          py::arg("out"), py::arg("threads"), py::arg("band_rows"), py::arg("tile"), py::arg("stores") = 0);
    m.def("strut", &entries::strut,
          py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("length"), py::arg("edge1_u"), py::arg("edge1_v"), py::arg("edge1_sin"),
          py::arg("edge1_cos"), py::arg("edge2_u"), py::arg("edge2_v"), py::arg("edge2_sin"),
          py::arg("edge2_cos"), py::arg("out"), py::arg("threads"), py::arg("band_rows"), py::arg("tile"),
          py::arg("stores") = 0);
    m.def("polygon", &entries::polygon,
          py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("poly_u"), py::arg("poly_v"), py::arg("n_poly"),
          py::arg("out"), py::arg("threads"), py::arg("band_rows"));
    m.def("polygon_coverage_grid", &entries::polygon_coverage_grid,
          py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("ring_u"), py::arg("ring_v"), py::arg("ring_start"), py::arg("n_rings"),
          py::arg("out"), py::arg("threads"), py::arg("band_rows"));
    m.def("polygon_coverage_pixels", &entries::polygon_coverage_pixels,
          py::arg("u"), py::arg("v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"), py::arg("dvdy"),
          py::arg("n"), py::arg("ring_u"), py::arg("ring_v"), py::arg("ring_start"), py::arg("n_rings"),
          py::arg("out"), py::arg("threads"), py::arg("band_pixels"));
    m.def("rings_cross", &entries::rings_cross,
          py::arg("ring_u"), py::arg("ring_v"), py::arg("ring_start"), py::arg("n_rings"), py::arg("threads"),
          py::arg("slab_events") = 0);
    m.def("region_grid", &entries::region_grid,
          py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("ops"), py::arg("n_ops"), py::arg("values"), py::arg("n_values"),
          py::arg("out"), py::arg("threads"), py::arg("band_rows"), py::arg("check_outside") = false);
    m.def("region_grid_tangent", &entries::region_grid_tangent,
          py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("ops"), py::arg("n_ops"), py::arg("values"), py::arg("n_values"),
          py::arg("tangent"), py::arg("grid_tangent"), py::arg("out"), py::arg("threads"));
    m.def("region_grid_gradient", &entries::region_grid_gradient,
          py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("ops"), py::arg("n_ops"), py::arg("values"), py::arg("n_values"),
          py::arg("upstream"), py::arg("out"), py::arg("grid_out"), py::arg("threads"));
    m.def("region_grid_centroids", &entries::region_grid_centroids,
          py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("ops"), py::arg("n_ops"), py::arg("values"), py::arg("n_values"),
          py::arg("coverage"), py::arg("u"), py::arg("v"), py::arg("threads"));
    m.def("region_outside", &entries::region_outside,
          py::arg("row0"), py::arg("col0"), py::arg("rows"), py::arg("cols"),
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("ops"), py::arg("n_ops"), py::arg("values"), py::arg("n_values"));
    m.def("to_grid", &entries::to_grid,
          py::arg("origin_u"), py::arg("origin_v"), py::arg("dudx"), py::arg("dudy"), py::arg("dvdx"),
          py::arg("dvdy"), py::arg("u"), py::arg("v"), py::arg("x"), py::arg("y"), py::arg("n"));
    m.def("fill", &gorvel::engine::fill_on_grid,
          py::arg("rows"), py::arg("cols"), py::arg("value"), py::arg("out"), py::arg("threads"),
          py::arg("stores") = 0);
    m.def("matrix_dft", &gorvel::engine::matrix_dft,
          py::arg("field"), py::arg("field_complex"), py::arg("rows"), py::arg("cols"), py::arg("qx"),
          py::arg("n_qx"), py::arg("qy"), py::arg("n_qy"), py::arg("x0"), py::arg("y0"), py::arg("out"),
          py::arg("threads"));
    m.def("pupil_field", &gorvel::engine::pupil_field, py::arg("amplitude"), py::arg("opd"), py::arg("n"),
          py::arg("wavelength"), py::arg("out"), py::arg("threads"));
    m.def("wake_delays", [](unsigned threads) {
        py::list delays;
        for (const double d : gorvel::engine::wake_delays(threads)) delays.append(d);
        return delays;
    }, py::arg("threads"));
    // The region program's opcodes by name, as the decoder reads them.
    m.def("region_opcodes", [] {
        py::dict codes;
        for (const auto& [name, code] : gorvel::region::op_names) codes[name] = static_cast<std::int64_t>(code);
        return codes;
    });
    gorvel::engine::add_check_entries(m);
    gorvel::engine::register_region_records(m);
    gorvel::engine::register_region_layers(m);
    gorvel::engine::register_modes(m);
    gorvel::engine::register_record_batches(m);
}
