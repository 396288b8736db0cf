// Eight lanes of AVX-512F; -ffp-contract=off keeps the products and sums apart although it has fused forms.
#include "engine/matrix_tiles_impl.hpp"

namespace gorvel::engine::tiles {

void run_avx512(const product_block& block) { run<8, 8>(block); }

}  // namespace gorvel::engine::tiles
