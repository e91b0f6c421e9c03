#include <cstddef>
#include <cstring>

#include "stages/histogram.h"
#include "stages/simd.h"

#if ORVELIN_HAVE_SSE2
#include <emmintrin.h>
#endif
#if ORVELIN_HAVE_AVX2
#include <immintrin.h>
#endif

namespace orvelin {

// The page is swept twice. The first sweep forms both maps of a row, a chunk of columns at a time, in a
// small stack array and counts them and the gray samples into the histograms the levels come from. The
// second sweep, with the levels known, forms the maps again and writes the mask and the first result:
// forming them twice costs less than writing both maps to the buffers and reading them back.

namespace {

constexpr int32_t kChunk = 256;

uint8_t RaisedLevel(uint8_t threshold) { return threshold < 64 ? 64 : threshold; }

// The magnitude is stored modulo 256, not clamped: 256 becomes 0. That is the behaviour.
inline uint8_t MapByte(int value, int edgeFloor) {
    const int magnitude = value < 0 ? -value : value;
    return magnitude <= edgeFloor ? 0 : static_cast<uint8_t>(magnitude & 0xFF);
}

// Both maps of `count` interior columns; above, row and below point at the first of them, whose left and
// right neighbours are inside the row.
using SobelKernel = void (*)(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                             uint8_t* mapY, uint8_t* mapX, int edgeFloor);

void SobelScalar(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count, uint8_t* mapY,
                 uint8_t* mapX, int edgeFloor) {
    for (int32_t x = 0; x < count; ++x) {
        const int up = above[x - 1] + 2 * above[x] + above[x + 1];
        const int down = below[x - 1] + 2 * below[x] + below[x + 1];
        const int right = above[x + 1] + 2 * row[x + 1] + below[x + 1];
        const int left = above[x - 1] + 2 * row[x - 1] + below[x - 1];
        mapY[x] = MapByte(up - down, edgeFloor);
        mapX[x] = MapByte(right - left, edgeFloor);
    }
}

// The mask and the first result of `count` interior pixels straight from the rows (see SobelKernel).
struct Levels {
    uint8_t y, x, global;
};
using SobelCombineKernel = void (*)(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                                    uint8_t* mask, uint8_t* result, Levels levels, int edgeFloor);

// The mask and the first result of `count` pixels from their maps and gray samples.
using CombineKernel = void (*)(const uint8_t* mapY, const uint8_t* mapX, const uint8_t* gray, uint8_t* mask,
                               uint8_t* result, int32_t count, uint8_t levelY, uint8_t levelX, uint8_t globalLevel);

void CombinePercentileScalar(const uint8_t* mapY, const uint8_t* mapX, const uint8_t* gray, uint8_t* mask,
                             uint8_t* result, int32_t count, uint8_t levelY, uint8_t levelX, uint8_t globalLevel) {
    for (int32_t x = 0; x < count; ++x) {
        mask[x] = mapX[x] > levelX || mapY[x] > levelY ? 0 : 255;
        result[x] = gray[x] >= globalLevel ? 255 : 0;
    }
}

void CombineIterativeScalar(const uint8_t* mapY, const uint8_t* mapX, const uint8_t* gray, uint8_t* mask,
                            uint8_t* result, int32_t count, uint8_t levelY, uint8_t levelX, uint8_t globalLevel) {
    for (int32_t x = 0; x < count; ++x) {
        mask[x] = mapX[x] > levelX || mapY[x] > levelY || gray[x] < globalLevel ? 0 : 255;
        result[x] = 255;
    }
}

#if ORVELIN_HAVE_SSE2
inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// The vector kernels take the maps straight from the rows: with a, r and b the rows above, at and below,
// gradY = (a - b)[-1] + 2 (a - b) + (a - b)[1] and gradX = (a + b)[1] - (a + b)[-1] + 2 (r[1] - r[-1]),
// in 16-bit lanes; the map byte is the magnitude's low byte, or 0 up to the edge floor.
//
// The neighbours of 8 columns: above left, centre and right, below left, centre and right, left, right.
enum Neighbour { kAL, kAC, kAR, kBL, kBC, kBR, kRL, kRR, kNeighbours };

template <bool kFloor>
inline void MapBytes8Sse2(const __m128i (&n)[kNeighbours], __m128i edgeFloor, __m128i& bytesY, __m128i& bytesX) {
    const __m128i dC = _mm_sub_epi16(n[kAC], n[kBC]);
    const __m128i gradY = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(n[kAL], n[kBL]), _mm_sub_epi16(n[kAR], n[kBR])),
                                        _mm_add_epi16(dC, dC));
    const __m128i dR = _mm_sub_epi16(n[kRR], n[kRL]);
    const __m128i gradX = _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(n[kAR], n[kBR]), _mm_add_epi16(n[kAL], n[kBL])),
                                        _mm_add_epi16(dR, dR));
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
    const __m128i magnitudeY = _mm_max_epi16(gradY, _mm_sub_epi16(zero, gradY));
    const __m128i magnitudeX = _mm_max_epi16(gradX, _mm_sub_epi16(zero, gradX));
    bytesY = _mm_and_si128(magnitudeY, low);
    bytesX = _mm_and_si128(magnitudeX, low);
    if (kFloor) {
        bytesY = _mm_and_si128(bytesY, _mm_cmpgt_epi16(magnitudeY, edgeFloor));
        bytesX = _mm_and_si128(bytesX, _mm_cmpgt_epi16(magnitudeX, edgeFloor));
    }
}

template <bool kFloor>
void SobelSse2Rows(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count, uint8_t* mapY,
                   uint8_t* mapX, int edgeFloor) {
    const __m128i floor = _mm_set1_epi16(static_cast<int16_t>(edgeFloor)), zero = _mm_setzero_si128();
    // A last block that does not fit ends at the end instead: it writes some values twice, alike.
    for (int32_t x = 0;; x += 16) {
        if (x + 16 > count) x = count - 16;
        const __m128i bytes[kNeighbours] = {Load(above + x - 1), Load(above + x),     Load(above + x + 1),
                                            Load(below + x - 1), Load(below + x),     Load(below + x + 1),
                                            Load(row + x - 1),   Load(row + x + 1)};
        __m128i low[kNeighbours], high[kNeighbours];
        for (int i = 0; i < kNeighbours; ++i) {
            low[i] = _mm_unpacklo_epi8(bytes[i], zero);
            high[i] = _mm_unpackhi_epi8(bytes[i], zero);
        }
        __m128i y0, x0, y1, x1;
        MapBytes8Sse2<kFloor>(low, floor, y0, x0);
        MapBytes8Sse2<kFloor>(high, floor, y1, x1);
        Store(mapY + x, _mm_packus_epi16(y0, y1));
        Store(mapX + x, _mm_packus_epi16(x0, x1));
        if (x + 16 == count) break;
    }
}

void SobelSse2(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count, uint8_t* mapY,
               uint8_t* mapX, int edgeFloor) {
    if (count < 16) {
        SobelScalar(above, row, below, count, mapY, mapX, edgeFloor);
    } else if (edgeFloor == 0) {
        SobelSse2Rows<false>(above, row, below, count, mapY, mapX, edgeFloor);
    } else {
        SobelSse2Rows<true>(above, row, below, count, mapY, mapX, edgeFloor);
    }
}

// Unsigned byte tests: a > b exactly where a -sat b is not 0.
void CombinePercentileSse2(const uint8_t* mapY, const uint8_t* mapX, const uint8_t* gray, uint8_t* mask,
                           uint8_t* result, int32_t count, uint8_t levelY, uint8_t levelX, uint8_t globalLevel) {
    const __m128i ly = _mm_set1_epi8(static_cast<char>(levelY)), lx = _mm_set1_epi8(static_cast<char>(levelX));
    const __m128i lg = _mm_set1_epi8(static_cast<char>(globalLevel)), zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i edge = _mm_or_si128(_mm_subs_epu8(Load(mapY + x), ly), _mm_subs_epu8(Load(mapX + x), lx));
        const __m128i g = Load(gray + x);
        Store(mask + x, _mm_cmpeq_epi8(edge, zero));
        Store(result + x, _mm_cmpeq_epi8(_mm_max_epu8(g, lg), g));
    }
    CombinePercentileScalar(mapY + x, mapX + x, gray + x, mask + x, result + x, count - x, levelY, levelX, globalLevel);
}

void CombineIterativeSse2(const uint8_t* mapY, const uint8_t* mapX, const uint8_t* gray, uint8_t* mask,
                          uint8_t* result, int32_t count, uint8_t levelY, uint8_t levelX, uint8_t globalLevel) {
    const __m128i ly = _mm_set1_epi8(static_cast<char>(levelY)), lx = _mm_set1_epi8(static_cast<char>(levelX));
    const __m128i lg = _mm_set1_epi8(static_cast<char>(globalLevel)), zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i edge = _mm_or_si128(_mm_or_si128(_mm_subs_epu8(Load(mapY + x), ly), _mm_subs_epu8(Load(mapX + x), lx)),
                                          _mm_subs_epu8(lg, Load(gray + x)));
        Store(mask + x, _mm_cmpeq_epi8(edge, zero));
        Store(result + x, _mm_set1_epi8(-1));
    }
    CombineIterativeScalar(mapY + x, mapX + x, gray + x, mask + x, result + x, count - x, levelY, levelX, globalLevel);
}
#endif

#if ORVELIN_HAVE_AVX2
ORVELIN_AVX2_TARGET inline void Store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

ORVELIN_AVX2_TARGET inline __m256i Wide(const uint8_t* p) { return _mm256_cvtepu8_epi16(Load(p)); }

// 16-bit lanes back to bytes in column order (the pack works within each 128-bit half).
ORVELIN_AVX2_TARGET inline __m256i PackInOrder(__m256i low, __m256i high) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
}

// 16 columns of both maps at once (see MapBytes8Sse2).
template <bool kFloor>
ORVELIN_AVX2_TARGET inline void Sobel16Avx2(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                            __m256i edgeFloor, __m256i& bytesY, __m256i& bytesX) {
    const __m256i aL = Wide(above - 1), aC = Wide(above), aR = Wide(above + 1);
    const __m256i bL = Wide(below - 1), bC = Wide(below), bR = Wide(below + 1);
    const __m256i rL = Wide(row - 1), rR = Wide(row + 1);
    const __m256i dC = _mm256_sub_epi16(aC, bC);
    const __m256i gradY = _mm256_add_epi16(_mm256_add_epi16(_mm256_sub_epi16(aL, bL), _mm256_sub_epi16(aR, bR)),
                                           _mm256_add_epi16(dC, dC));
    const __m256i dR = _mm256_sub_epi16(rR, rL);
    const __m256i gradX = _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(aR, bR), _mm256_add_epi16(aL, bL)),
                                           _mm256_add_epi16(dR, dR));
    const __m256i low = _mm256_set1_epi16(0xFF);
    const __m256i magnitudeY = _mm256_abs_epi16(gradY), magnitudeX = _mm256_abs_epi16(gradX);
    bytesY = _mm256_and_si256(magnitudeY, low);
    bytesX = _mm256_and_si256(magnitudeX, low);
    if (kFloor) {
        bytesY = _mm256_and_si256(bytesY, _mm256_cmpgt_epi16(magnitudeY, edgeFloor));
        bytesX = _mm256_and_si256(bytesX, _mm256_cmpgt_epi16(magnitudeX, edgeFloor));
    }
}

template <bool kFloor>
ORVELIN_AVX2_TARGET void SobelAvx2Rows(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                                       uint8_t* mapY, uint8_t* mapX, int edgeFloor) {
    const __m256i floor = _mm256_set1_epi16(static_cast<int16_t>(edgeFloor));
    // A last block that does not fit ends at the end instead: it writes some values twice, alike.
    for (int32_t x = 0;; x += 32) {
        if (x + 32 > count) x = count - 32;
        __m256i y0, x0, y1, x1;
        Sobel16Avx2<kFloor>(above + x, row + x, below + x, floor, y0, x0);
        Sobel16Avx2<kFloor>(above + x + 16, row + x + 16, below + x + 16, floor, y1, x1);
        Store256(mapY + x, PackInOrder(y0, y1));
        Store256(mapX + x, PackInOrder(x0, x1));
        if (x + 32 == count) break;
    }
}

ORVELIN_AVX2_TARGET void SobelAvx2(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                                   uint8_t* mapY, uint8_t* mapX, int edgeFloor) {
    if (count < 32) {
        SobelScalar(above, row, below, count, mapY, mapX, edgeFloor);
    } else if (edgeFloor == 0) {
        SobelAvx2Rows<false>(above, row, below, count, mapY, mapX, edgeFloor);
    } else {
        SobelAvx2Rows<true>(above, row, below, count, mapY, mapX, edgeFloor);
    }
}

// The second sweep's work on the interior of a row in one pass: both maps of 32 pixels, then their mask and
// first result as in the combine kernels, without storing the maps.
template <bool kFloor, bool kIterative>
ORVELIN_AVX2_TARGET void SobelCombineAvx2Rows(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                              int32_t count, uint8_t* mask, uint8_t* result, Levels levels,
                                              int edgeFloor) {
    const __m256i floor = _mm256_set1_epi16(static_cast<int16_t>(edgeFloor));
    const __m256i ly = _mm256_set1_epi8(static_cast<char>(levels.y)), lx = _mm256_set1_epi8(static_cast<char>(levels.x));
    const __m256i lg = _mm256_set1_epi8(static_cast<char>(levels.global)), zero = _mm256_setzero_si256();
    // A last block that does not fit ends at the end instead: it writes some values twice, alike.
    for (int32_t x = 0;; x += 32) {
        if (x + 32 > count) x = count - 32;
        __m256i y0, x0, y1, x1;
        Sobel16Avx2<kFloor>(above + x, row + x, below + x, floor, y0, x0);
        Sobel16Avx2<kFloor>(above + x + 16, row + x + 16, below + x + 16, floor, y1, x1);
        __m256i edge = _mm256_or_si256(_mm256_subs_epu8(PackInOrder(y0, y1), ly), _mm256_subs_epu8(PackInOrder(x0, x1), lx));
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        if (kIterative) edge = _mm256_or_si256(edge, _mm256_subs_epu8(lg, g));
        Store256(mask + x, _mm256_cmpeq_epi8(edge, zero));
        Store256(result + x, kIterative ? _mm256_set1_epi8(-1) : _mm256_cmpeq_epi8(_mm256_max_epu8(g, lg), g));
        if (x + 32 == count) break;
    }
}

template <bool kIterative>
ORVELIN_AVX2_TARGET void SobelCombineAvx2(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                                          uint8_t* mask, uint8_t* result, Levels levels, int edgeFloor) {
    if (edgeFloor == 0) {
        SobelCombineAvx2Rows<false, kIterative>(above, row, below, count, mask, result, levels, edgeFloor);
    } else {
        SobelCombineAvx2Rows<true, kIterative>(above, row, below, count, mask, result, levels, edgeFloor);
    }
}
#endif

struct Kernels {
    SobelKernel sobel;
    CombineKernel combinePercentile;
    CombineKernel combineIterative;
    // Both kinds of combination straight from the rows, where the processor has them; 32 pixels or more.
    SobelCombineKernel sobelCombinePercentile = nullptr;
    SobelCombineKernel sobelCombineIterative = nullptr;
};

Kernels KernelsFor(VectorLevel level) {
    switch (level) {
#if ORVELIN_HAVE_AVX2
        case VectorLevel::Avx2:
            return {SobelAvx2, CombinePercentileSse2, CombineIterativeSse2, SobelCombineAvx2<false>,
                    SobelCombineAvx2<true>};
#endif
#if ORVELIN_HAVE_SSE2
        case VectorLevel::Sse2:
            return {SobelSse2, CombinePercentileSse2, CombineIterativeSse2};
#endif
        default:
            return {SobelScalar, CombinePercentileScalar, CombineIterativeScalar};
    }
}

// Both maps of one row at columns [first, first + count): formed from the gray rows inside the page,
// taken from the buffers on the border, which keep what the open or the previous page left there.
struct MapSource {
    const uint8_t* gray;
    int32_t workPitch;
    int32_t width;
    int32_t height;
    const uint8_t* bufferY;  // the result image, which holds map Y
    const uint8_t* bufferX;  // the edge mask, which holds map X
    int edgeFloor;
    SobelKernel sobel;

    // The interior columns [from, to) of a chunk, if it has any.
    bool Interior(int32_t y, int32_t first, int32_t count, int32_t& from, int32_t& to) const {
        from = first > 1 ? first : 1;
        to = first + count < width - 1 ? first + count : width - 1;
        return y > 0 && y < height - 1 && from < to;
    }

    void Form(int32_t y, int32_t first, int32_t count, uint8_t* mapY, uint8_t* mapX) const {
        const ptrdiff_t rowStart = static_cast<ptrdiff_t>(y) * width;
        if (y == 0 || y == height - 1 || width < 3 || height < 3) {
            std::memcpy(mapY, bufferY + rowStart + first, static_cast<size_t>(count));
            std::memcpy(mapX, bufferX + rowStart + first, static_cast<size_t>(count));
            return;
        }
        int32_t from = first, to = first + count;
        if (from == 0) {
            mapY[0] = bufferY[rowStart];
            mapX[0] = bufferX[rowStart];
            from = 1;
        }
        if (to == width) {
            mapY[count - 1] = bufferY[rowStart + width - 1];
            mapX[count - 1] = bufferX[rowStart + width - 1];
            to = width - 1;
        }
        const uint8_t* row = gray + static_cast<ptrdiff_t>(y) * workPitch + from;
        sobel(row - workPitch, row, row + workPitch, to - from, mapY + (from - first), mapX + (from - first), edgeFloor);
    }
};

// For the percentile estimator: the sum of a row's levels and the counts of its levels below 128; the
// bright samples, most of a page, only go to the sum (and to level 255 of the counts).
class DarkLevelCounts {
public:
    explicit DarkLevelCounts(Histogram& target) : target_(target) {
        for (uint64_t& c : target_.counts) c = 0;
    }
    void AddRow(const uint8_t* row, int32_t width) {
        int32_t x = 0;
        uint64_t dark = 0;
#if ORVELIN_HAVE_SSE2
        // 64 samples a step: the loop over the dark ones then ends, unpredictably, once per 64.
        __m128i sums = _mm_setzero_si128();
        for (; sse2_ && x + 64 <= width; x += 64) {
            uint64_t bright = 0;
            for (int k = 0; k < 4; ++k) {
                const __m128i v = Load(row + x + 16 * k);
                sums = _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
                bright |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
            }
            for (uint64_t bits = ~bright; bits != 0; bits &= bits - 1) {
                ++target_.counts[row[x + __builtin_ctzll(bits)]];
                ++dark;
            }
        }
        uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums);
        sum_ += lanes[0] + lanes[1];
#endif
        for (; x < width; ++x) {
            sum_ += row[x];
            if (row[x] < 128) {
                ++target_.counts[row[x]];
                ++dark;
            }
        }
        target_.counts[255] += static_cast<uint64_t>(width) - dark;
    }
    uint64_t Sum() const { return sum_; }

private:
    Histogram& target_;
    uint64_t sum_ = 0;
    [[maybe_unused]] bool sse2_ = ActiveVectorLevel() >= VectorLevel::Sse2;
};

// For the iterative estimator's single pass on the gray page (threshold mode 1): the first sweep takes the
// sum of the levels and the counts of levels 0 and 255, and once the mean is known one more pass splits the
// levels at it. The figures are the histogram's, without a table increment per sample.
struct LevelTotals {
    uint64_t count = 0, sum = 0, zeros = 0, whites = 0;
};

// Blocks of at most 255 vectors, so that byte lanes can count.
constexpr int32_t kCountingBlock = 255 * 16;

void AddLevelTotals(const uint8_t* row, int32_t width, LevelTotals& totals) {
    int32_t x = 0;
#if ORVELIN_HAVE_SSE2
    if (ActiveVectorLevel() >= VectorLevel::Sse2) {
        const __m128i zero = _mm_setzero_si128(), white = _mm_set1_epi8(-1);
        __m128i sums = zero, zeros = zero, whites = zero;
        while (x + 16 <= width) {
            const int32_t end = width - x > kCountingBlock ? x + kCountingBlock : width;
            __m128i zeroCounts = zero, whiteCounts = zero;
            for (; x + 16 <= end; x += 16) {
                const __m128i v = Load(row + x);
                sums = _mm_add_epi64(sums, _mm_sad_epu8(v, zero));
                zeroCounts = _mm_sub_epi8(zeroCounts, _mm_cmpeq_epi8(v, zero));
                whiteCounts = _mm_sub_epi8(whiteCounts, _mm_cmpeq_epi8(v, white));
            }
            zeros = _mm_add_epi64(zeros, _mm_sad_epu8(zeroCounts, zero));
            whites = _mm_add_epi64(whites, _mm_sad_epu8(whiteCounts, zero));
        }
        uint64_t lanes[3][2];
        Store(lanes[0], sums);
        Store(lanes[1], zeros);
        Store(lanes[2], whites);
        totals.sum += lanes[0][0] + lanes[0][1];
        totals.zeros += lanes[1][0] + lanes[1][1];
        totals.whites += lanes[2][0] + lanes[2][1];
    }
#endif
    for (; x < width; ++x) {
        totals.sum += row[x];
        totals.zeros += row[x] == 0;
        totals.whites += row[x] == 255;
    }
    totals.count += static_cast<uint64_t>(width);
}

// The classes of the split at level t: 0 to t and t to 254, every level counted.
struct LevelSplit {
    uint64_t lowCount = 0, lowSum = 0, highCount = 0, highSum = 0;
};

void AddLevelSplit(const uint8_t* row, int32_t width, uint8_t t, LevelSplit& split) {
    int32_t x = 0;
#if ORVELIN_HAVE_SSE2
    if (ActiveVectorLevel() >= VectorLevel::Sse2) {
        const __m128i zero = _mm_setzero_si128(), white = _mm_set1_epi8(-1);
        const __m128i level = _mm_set1_epi8(static_cast<char>(t));
        __m128i lowSums = zero, highSums = zero, lowCounts = zero, highCounts = zero;
        while (x + 16 <= width) {
            const int32_t end = width - x > kCountingBlock ? x + kCountingBlock : width;
            __m128i lowBytes = zero, highBytes = zero;
            for (; x + 16 <= end; x += 16) {
                const __m128i v = Load(row + x);
                const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, level), v);
                const __m128i high = _mm_andnot_si128(_mm_cmpeq_epi8(v, white), _mm_cmpeq_epi8(_mm_max_epu8(v, level), v));
                lowSums = _mm_add_epi64(lowSums, _mm_sad_epu8(_mm_and_si128(v, low), zero));
                highSums = _mm_add_epi64(highSums, _mm_sad_epu8(_mm_and_si128(v, high), zero));
                lowBytes = _mm_sub_epi8(lowBytes, low);
                highBytes = _mm_sub_epi8(highBytes, high);
            }
            lowCounts = _mm_add_epi64(lowCounts, _mm_sad_epu8(lowBytes, zero));
            highCounts = _mm_add_epi64(highCounts, _mm_sad_epu8(highBytes, zero));
        }
        uint64_t lanes[4][2];
        Store(lanes[0], lowSums);
        Store(lanes[1], highSums);
        Store(lanes[2], lowCounts);
        Store(lanes[3], highCounts);
        split.lowSum += lanes[0][0] + lanes[0][1];
        split.highSum += lanes[1][0] + lanes[1][1];
        split.lowCount += lanes[2][0] + lanes[2][1];
        split.highCount += lanes[3][0] + lanes[3][1];
    }
#endif
    for (; x < width; ++x) {
        const uint8_t v = row[x];
        if (v <= t) {
            split.lowCount += 1;
            split.lowSum += v;
        }
        if (v >= t && v != 255) {
            split.highCount += 1;
            split.highSum += v;
        }
    }
}

// What IterativeFromHistogram gives as the threshold for one pass, with levels 0 and 255 left out of the
// counts under the same rule.
uint8_t IterativeGlobalLevel(const BinarizeParams& context, const LevelTotals& totals, const uint8_t* gray,
                             int32_t width, int32_t height, int32_t workPitch) {
    const bool skipExtremes = (width > 27 || height > 27) && context.profile < 220;
    const uint64_t zeros = skipExtremes ? totals.zeros : 0, whites = skipExtremes ? totals.whites : 0;
    const uint64_t count = totals.count - zeros - whites, sum = totals.sum - 255 * whites;
    const uint8_t mean = static_cast<uint8_t>(sum / (count != 0 ? count : 1));
    LevelSplit split;
    for (int32_t y = 0; y < height; ++y) AddLevelSplit(gray + static_cast<ptrdiff_t>(y) * workPitch, width, mean, split);
    // Level 0 is in the low class always and in the high one at t = 0. Level 255 is never in the high class
    // and in the low one only at t = 255, which a mean without it cannot reach.
    split.lowCount -= zeros;
    if (mean == 0) split.highCount -= zeros;
    const uint64_t lowMean = split.lowSum / (split.lowCount != 0 ? split.lowCount : 1);
    const uint64_t highMean = split.highSum / (split.highCount != 0 ? split.highCount : 1);
    return static_cast<uint8_t>((lowMean + highMean + 1) / 2);
}

struct PageCounts {
    Histogram gray, mapY, mapX;
    uint64_t graySum = 0;
    LevelTotals grayTotals;
};

// The first sweep. Without a first binarization (other threshold modes) the maps are the stage's output
// and go to the buffers here.
void CountPage(const MapSource& maps, uint8_t thresholdMode, uint8_t* edgeMask, uint8_t* resultImage,
               PageCounts& counts) {
    const int32_t width = maps.width;
    uint8_t chunkY[kChunk], chunkX[kChunk];
    DarkLevelCounts darkCounts(counts.gray);
    {
        HistogramBuilder countsY(counts.mapY), countsX(counts.mapX);
        for (int32_t y = 0; y < maps.height && width > 0; ++y) {
            const uint8_t* row = maps.gray + static_cast<ptrdiff_t>(y) * maps.workPitch;
            if (thresholdMode == 0) {
                darkCounts.AddRow(row, width);
            } else if (thresholdMode == 1) {
                AddLevelTotals(row, width, counts.grayTotals);
            }
            for (int32_t first = 0; first < width; first += kChunk) {
                const int32_t count = width - first < kChunk ? width - first : kChunk;
                maps.Form(y, first, count, chunkY, chunkX);
                HistogramBuilder::AddRowPair(countsY, chunkY, countsX, chunkX, count);
                if (thresholdMode != 0 && thresholdMode != 1) {
                    const ptrdiff_t at = static_cast<ptrdiff_t>(y) * width + first;
                    std::memcpy(resultImage + at, chunkY, static_cast<size_t>(count));
                    std::memcpy(edgeMask + at, chunkX, static_cast<size_t>(count));
                }
            }
        }
    }
    if (thresholdMode == 0) counts.graySum = darkCounts.Sum();
}

}  // namespace

uint8_t BuildEdgeMask(const BinarizeParams& context, const uint8_t* gray, uint8_t* edgeMask, uint8_t* resultImage,
                      int32_t width, int32_t height, int32_t workPitch, uint8_t thresholdMode) {
    const Kernels kernels = KernelsFor(ActiveVectorLevel());
    const MapSource maps{gray, workPitch, width, height, resultImage, edgeMask, context.edgeFloor, kernels.sobel};
    PageCounts counts;
    CountPage(maps, thresholdMode, edgeMask, resultImage, counts);

    ThresholdStats stats{};
    int globalLevel = 0;
    if (thresholdMode == 0) {
        globalLevel =
            PercentileFromHistogram(context, counts.gray, counts.graySum, width, height, context.darkPercent, stats);
    } else if (thresholdMode == 1) {
        globalLevel = IterativeGlobalLevel(context, counts.grayTotals, gray, width, height, workPitch);
    }
    IterativeFromHistogram(context, counts.mapY, width, height, stats, 4);
    const uint8_t levelY = RaisedLevel(stats.threshold);
    IterativeFromHistogram(context, counts.mapX, width, height, stats, 4);
    const uint8_t levelX = RaisedLevel(stats.threshold);

    if (thresholdMode == 0 || thresholdMode == 1) {
        uint8_t chunkY[kChunk], chunkX[kChunk];
        const CombineKernel kernel = thresholdMode == 0 ? kernels.combinePercentile : kernels.combineIterative;
        const auto sobelCombine = thresholdMode == 0 ? kernels.sobelCombinePercentile : kernels.sobelCombineIterative;
        const Levels levels{levelY, levelX, static_cast<uint8_t>(globalLevel)};
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = gray + static_cast<ptrdiff_t>(y) * workPitch;
            auto combineChunk = [&](int32_t first, int32_t count) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(y) * width + first;
                maps.Form(y, first, count, chunkY, chunkX);
                kernel(chunkY, chunkX, row + first, edgeMask + at, resultImage + at, count, levelY, levelX,
                       levels.global);
            };
            int32_t from = 0, to = 0;
            if (sobelCombine != nullptr && maps.Interior(y, 0, width, from, to) && to - from >= 32) {
                combineChunk(0, 1);  // the border columns combine the buffers' maps
                const ptrdiff_t at = static_cast<ptrdiff_t>(y) * width + 1;
                sobelCombine(row + 1 - workPitch, row + 1, row + 1 + workPitch, width - 2, edgeMask + at,
                             resultImage + at, levels, context.edgeFloor);
                combineChunk(width - 1, 1);
                continue;
            }
            for (int32_t first = 0; first < width; first += kChunk) {
                combineChunk(first, width - first < kChunk ? width - first : kChunk);
            }
        }
    }
    return static_cast<uint8_t>((levelY + levelX) / 2);
}

}  // namespace orvelin
