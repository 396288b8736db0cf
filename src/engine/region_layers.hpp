// Exact coverage of many regions (segments of one aperture), each on its own
// window of one affine image, in one call: the windows are shared out among
// the threads, one region at a time, with the interpreter lock released once
// for the whole run.  The windows themselves (the rows and columns a region's
// box can reach) come from one rule, for segment_layers and segment_ids alike.
#pragma once

#include <pybind11/pybind11.h>

namespace gorvel::engine {

// Registers region_windows, region_layers and region_layer_ids.
void register_region_layers(pybind11::module_& m);

}  // namespace gorvel::engine
