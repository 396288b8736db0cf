// The same geometry functions as _gorvel's, with the same argument lists,
// overload order and conversions, and the same calling thread holding the
// interpreter lock: a record gives the same bits through either module, and
// the package calls whichever this interpreter has (gorvel.shapes._record).
// The floating-point guard is the geometry functions' own.
#include "engine/record_batches.hpp"

#include "geometry/geometry.hpp"

namespace gorvel::engine {
namespace {

using address = unsigned long;

using pixel_frac_one_line = void (*)(double, double, double, double,
                                     address, address, address, address,
                                     address, address, address, address,
                                     address, address);

using pixel_frac_per_pixel = void (*)(address, address, address, address,
                                      address, address, address, address,
                                      address, address, address, address,
                                      address, address);

}  // namespace

void register_record_batches(pybind11::module_& m) {
    pybind11::module_ records = m.def_submodule(
        "records", "_gorvel's batch functions on pixel records, for interpreters without _gorvel");
    // One line (four floats) is tried before one line per pixel (fourteen ints), as in _gorvel.
    records.def("poly_grid_contains", &gorvel::poly_grid_contains);
    records.def("pixel_frac", static_cast<pixel_frac_one_line>(&gorvel::pixel_frac));
    records.def("pixel_frac", static_cast<pixel_frac_per_pixel>(&gorvel::pixel_frac));
    records.def("enclosed_circle", &gorvel::enclosed_circle);
    records.def("enclosed_strut", &gorvel::enclosed_strut);
}

}  // namespace gorvel::engine
