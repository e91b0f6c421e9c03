#include "stages/simd.h"

#include <atomic>

namespace orvelin {

namespace {

VectorLevel Detect() {
#if ORVELIN_HAVE_AVX2
    if (__builtin_cpu_supports("avx2")) return VectorLevel::Avx2;
#endif
#if ORVELIN_HAVE_SSE2
    return VectorLevel::Sse2;
#else
    return VectorLevel::Portable;
#endif
}

std::atomic<int> ceiling{static_cast<int>(VectorLevel::Avx2)};

}  // namespace

VectorLevel BestVectorLevel() {
    static const VectorLevel best = Detect();
    return best;
}

VectorLevel ActiveVectorLevel() {
    const int limit = ceiling.load(std::memory_order_relaxed);
    const int best = static_cast<int>(BestVectorLevel());
    return static_cast<VectorLevel>(limit < best ? limit : best);
}

void LimitVectorLevel(VectorLevel limit) { ceiling.store(static_cast<int>(limit), std::memory_order_relaxed); }

}  // namespace orvelin
