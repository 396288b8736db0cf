#include "geometry/region/region_area.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace gorvel::region {

void move_to_origin(region& r, double du, double dv) {
    for (leaf& l : r.leaves) {
        for (auto& ring : l.rings)
            for (point& p : ring) p = {p.u - du, p.v - dv};
        for (ellipse& e : l.ellipses) e.centre = {e.centre.u - du, e.centre.v - dv};
    }
}

void scale_by(region& r, double fu, double fv) {
    for (leaf& l : r.leaves) {
        for (auto& ring : l.rings)
            for (point& p : ring) p = {p.u * fu, p.v * fv};
        for (ellipse& e : l.ellipses)
            e = {{e.centre.u * fu, e.centre.v * fv}, e.m00 * fu, e.m01 * fu, e.m10 * fv, e.m11 * fv};
    }
}

area_scale area_scale_for(const box& b) {
    const double width = b.umax - b.umin, height = b.vmax - b.vmin;
    if (!(width > 0.0 && height > 0.0) || !std::isfinite(width) || !std::isfinite(height)) return {};
    const int eu = std::ilogb(width), ev = std::ilogb(height);
    const auto outside = [](int e) { return e < -64 || e > 64; };
    if (outside(eu) || outside(ev) || std::abs(eu - ev) > 32) return {-eu, -ev};
    return {};
}

area_grid area_grid_for(const box& b, std::size_t pieces) {
    if (b.empty()) return {0.0, 0.0, 1.0, 0, 0};
    const double width = b.umax - b.umin, height = b.vmax - b.vmin;
    const double extent = std::max(width, height);
    if (!(width > 0.0 && height > 0.0) || !std::isfinite(extent)) return {0.0, 0.0, 1.0, 0, 0};
    const double across = std::min(2048.0, std::max(16.0, std::ceil(4.0 * std::sqrt(static_cast<double>(pieces)))));
    const double size = extent / across;
    const auto cols = static_cast<std::int64_t>(std::ceil(width / size));
    const auto rows = static_cast<std::int64_t>(std::ceil(height / size));
    return {b.umin, b.vmin, size, std::max<std::int64_t>(cols, 1), std::max<std::int64_t>(rows, 1)};
}

void area_rows(const region_index& ix, const area_grid& g, std::int64_t first, std::int64_t count,
               pixel_scratch& s, exact_sum& sum) {
    for (std::int64_t j = first; j < first + count; ++j) {
        const double v = g.v0 + (static_cast<double>(j) + 0.5) * g.size;
        for (std::int64_t i = 0; i < g.cols; ++i) {
            const double u = g.u0 + (static_cast<double>(i) + 0.5) * g.size;
            const double c = region_pixel(ix, u, v, g.size, 0.0, 0.0, g.size, s);
            if (c != 0.0) add(sum, {c, 0.0});
        }
    }
}

}  // namespace gorvel::region
