// Four lanes of AVX2 (built with -mavx2, without -mfma: nothing to fuse even without -ffp-contract=off).
#include "engine/matrix_tiles_impl.hpp"

namespace gorvel::engine::tiles {

void run_avx2(const product_block& block) { run<4, 4>(block); }

}  // namespace gorvel::engine::tiles
