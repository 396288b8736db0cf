// The outline of a region, for plotting: every leaf curve sampled (arcs so
// that no chord strays more than `tolerance` from its arc, edges in steps of
// about 8 tolerances), each sample segment kept where the region differs just
// left and just right of its middle, and runs of kept segments chained into
// polylines with the region on their left.  A run ends where the region's
// side changes along its curve, found by bisection (where another curve
// crosses it), and the runs that meet there are joined: the polylines are
// closed where the outline closes, and every point lies on the outline to
// within the tolerance.
#pragma once

#include <vector>

#include "geometry/region/region_index.hpp"

namespace gorvel::region {

// Appends the polylines of every leaf curve to `out`; csg all-false on entry and return.
void region_outline(const region& r, const region_index& ix, double tolerance, winding_scratch& w, csg_state& csg,
                    std::vector<std::vector<point>>& out);

}  // namespace gorvel::region
