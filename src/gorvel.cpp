// The road from Python to the geometry: the module _gorvel and its registrations.
//
// Every array crosses as a buffer address (a Python int), every count as an
// unsigned long, every scalar as a double.  The registrations carry no names,
// defaults or docstrings: dispatch, conversion and error messages are the
// binding library's own for exactly these declarations, and the order below
// is the order in which the two pixel_frac overloads are tried.
#include <pybind11/pybind11.h>

#include "geometry/geometry.hpp"

namespace {

using address = unsigned long;

// One line, four doubles, for every pixel.
using pixel_frac_one_line = void (*)(double, double, double, double,
                                     address, address, address, address,
                                     address, address, address, address,
                                     address, address);

// One line per pixel, from four arrays.
using pixel_frac_per_pixel = void (*)(address, address, address, address,
                                      address, address, address, address,
                                      address, address, address, address,
                                      address, address);

}  // namespace

PYBIND11_MODULE(_gorvel, m) {
    m.def("poly_grid_contains", &gorvel::poly_grid_contains);
    m.def("pixel_frac", static_cast<pixel_frac_one_line>(&gorvel::pixel_frac));
    m.def("pixel_frac", static_cast<pixel_frac_per_pixel>(&gorvel::pixel_frac));
    m.def("enclosed_circle", &gorvel::enclosed_circle);
    m.def("enclosed_strut", &gorvel::enclosed_strut);
}
