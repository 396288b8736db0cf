// The engine's entries for the package's checks and scalar arithmetic
// (record_scan, grid_maps, vertex_columns, hex_layout) and for running Python code in the default
// floating-point environment, added to the module by module.cpp.
#pragma once

#include <pybind11/pybind11.h>

namespace gorvel::engine {

void add_check_entries(pybind11::module_& m);

}  // namespace gorvel::engine
