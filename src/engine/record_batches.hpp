// The batch functions of _gorvel on pixel records, registered in the engine
// as its submodule `records`, for interpreters that _gorvel is not built for.
#pragma once

#include <pybind11/pybind11.h>

namespace gorvel::engine {

void register_record_batches(pybind11::module_& m);

}  // namespace gorvel::engine
