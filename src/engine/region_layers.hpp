// Exact coverage of many regions (segments of one aperture), each on its own
// window of one affine image, in one call: the windows are shared out among
// the threads, one region at a time, with the interpreter lock released once
// for the whole run.
#pragma once

#include <pybind11/pybind11.h>

namespace gorvel::engine {

// Registers region_layers, and region_ids: many regions, each on the window
// of the image it reaches, reduced to the map of the region that covers most
// of each pixel (segment ids).
void register_region_layers(pybind11::module_& m);

}  // namespace gorvel::engine
