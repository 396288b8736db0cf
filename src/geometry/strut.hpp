// A strut as the batch loops see it: both edge lines and the disc derived from
// them once per call.
#pragma once

namespace gorvel {

struct edge {
    double u, v, sin_theta, cos_theta;
};

struct strut {
    edge edge1, edge2;
    double disc_u, disc_v, half_length_sq;
};

}  // namespace gorvel
