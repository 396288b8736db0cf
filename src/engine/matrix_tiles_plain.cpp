// Two lanes, in the instruction set of the build's target (SSE2 on x86-64, NEON on AArch64).
#include "engine/matrix_tiles_impl.hpp"

namespace gorvel::engine::tiles {

void run_plain(const product_block& block) { run<2, 4>(block); }

}  // namespace gorvel::engine::tiles
