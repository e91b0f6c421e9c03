// Which vector code the stages run: the widest that the build and the processor have, unless a test
// lowers the ceiling to run the narrower paths on a processor that has more.
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#define ORVELIN_HAVE_SSE2 1
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ORVELIN_HAVE_AVX2 1
#define ORVELIN_AVX2_TARGET __attribute__((target("avx2")))
#endif
#endif

namespace orvelin {

enum class VectorLevel : int { Portable = 0, Sse2 = 1, Avx2 = 2 };

VectorLevel BestVectorLevel();
VectorLevel ActiveVectorLevel();
void LimitVectorLevel(VectorLevel ceiling);

}  // namespace orvelin
