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

// The counts of both maps for their edge levels, with one table increment per pixel. The estimator splits a
// document's maps at levels well below 128, and for the threshold there it needs the count of each level
// below 128 but only the count and sum of the ones above. So a pixel whose two map bytes are both below 128
// (most of a page) is counted once, as the pair, in a 128 x 128 joint table; a pixel with one byte below
// 128 counts that byte in the table of its map's levels; the vector kernels take the sum of each map's
// bytes and its count of 255s on the way. Finish turns this into histograms that give the estimator's
// threshold exactly while it splits below 128 (see BuildEdgeMask for the rest); the stage reads nothing
// else of the estimator's record.
// The border pixels, taken from the buffers, are counted level by level.
class MapCounts {
public:
    static constexpr uint32_t kExactLevels = 128;
    static constexpr uint16_t kLevelsY = kExactLevels * kExactLevels, kLevelsX = kLevelsY + kExactLevels;
    // 16 entries never read, for pixels of two wide bytes and for the columns a kernel forms twice.
    static constexpr uint16_t kNowhere = kLevelsX + kExactLevels;
    static constexpr uint16_t kStill = kNowhere + 16;  // 16 entries for the pair (0, 0), the flat areas'

    // What a kernel saw of one map's bytes, besides the table increments.
    struct Bytes {
        uint64_t sum = 0, whites = 0;
    };

    MapCounts() { Clear(); }
    MapCounts(const MapCounts&) = delete;
    MapCounts& operator=(const MapCounts&) = delete;

    void Reserve(int32_t pixels) {
        if (pending_ + static_cast<uint64_t>(pixels) > kFlushAt) Flush();
        pending_ += static_cast<uint64_t>(pixels);
    }
    void AddBorder(const uint8_t* mapY, const uint8_t* mapX, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            ++border_[0].counts[mapY[i]];
            ++border_[1].counts[mapX[i]];
        }
    }
    // The table increments of pixels reserved before; Add then takes their number and bytes.
    void Increment(const uint16_t* indices, int32_t count) {
        uint32_t* table = table_;
        int32_t i = 0;
        for (; i + 4 <= count; i += 4) {
            uint64_t four;
            std::memcpy(&four, indices + i, sizeof four);
            ++table[four & 0xFFFF];
            ++table[(four >> 16) & 0xFFFF];
            ++table[(four >> 32) & 0xFFFF];
            ++table[four >> 48];
        }
        for (; i < count; ++i) ++table[indices[i]];
    }
    void Add(int32_t count, const Bytes& bytesY, const Bytes& bytesX) {
        pixels_ += static_cast<uint64_t>(count);
        AddBytes(bytes_[0], bytesY);
        AddBytes(bytes_[1], bytesX);
    }

    // The sum of both maps' bytes counted so far by the kernels.
    uint64_t ByteSum() const { return bytes_[0].sum + bytes_[1].sum; }
    // Pixels counted level by level elsewhere.
    void AddLevels(const Histogram& mapY, const Histogram& mapX) {
        for (uint32_t level = 0; level < 256; ++level) {
            border_[0].counts[level] += mapY.counts[level];
            border_[1].counts[level] += mapX.counts[level];
        }
    }

    void Finish(Histogram& mapY, Histogram& mapX) {
        Flush();
        FinishMap(0, mapY);
        FinishMap(1, mapX);
    }

private:
    static constexpr uint64_t kFlushAt = uint64_t{1} << 31;
    static void AddBytes(Bytes& total, const Bytes& more) {
        total.sum += more.sum;
        total.whites += more.whites;
    }
    void Flush() {
        for (uint32_t y = 0; y < kExactLevels; ++y) {
            uint64_t row = 0;
            for (uint32_t x = 0; x < kExactLevels; ++x) {
                row += table_[y * kExactLevels + x];
                exact_[1][x] += table_[y * kExactLevels + x];
            }
            exact_[0][y] += row + table_[kLevelsY + y];
        }
        for (uint32_t x = 0; x < kExactLevels; ++x) exact_[1][x] += table_[kLevelsX + x];
        for (uint32_t i = kStill; i < kStill + 16; ++i) {
            exact_[0][0] += table_[i];
            exact_[1][0] += table_[i];
        }
        for (uint32_t& c : table_) c = 0;
        pending_ = 0;
    }
    // The kernels' bytes above 127 and below 255 go to the two levels around their mean, with their count
    // and sum.
    void FinishMap(int map, Histogram& histogram) {
        histogram = border_[map];
        const Bytes& bytes = bytes_[map];
        uint64_t count = pixels_ - bytes.whites, sum = bytes.sum - 255 * bytes.whites;
        for (uint32_t level = 0; level < kExactLevels; ++level) {
            histogram.counts[level] += exact_[map][level];
            count -= exact_[map][level];
            sum -= exact_[map][level] * level;
        }
        histogram.counts[255] += bytes.whites;
        if (count == 0) return;
        const uint64_t mean = sum / count, above = sum - mean * count;
        histogram.counts[mean] += count - above;
        if (above != 0) histogram.counts[mean + 1] += above;
    }
    void Clear() {
        for (uint32_t& c : table_) c = 0;
        for (auto& levels : exact_) {
            for (uint64_t& c : levels) c = 0;
        }
        for (Histogram& h : border_) {
            for (uint64_t& c : h.counts) c = 0;
        }
        pending_ = 0;
    }
    uint32_t table_[kStill + 16];
    uint64_t exact_[2][kExactLevels];
    Histogram border_[2];
    Bytes bytes_[2];
    uint64_t pixels_ = 0;
    uint64_t pending_ = 0;
};

// Counts both maps of `count` interior columns (see SobelKernel); stores them too unless mapY is null.
using SobelCountKernel = void (*)(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                                  MapCounts& counts, uint8_t* mapY, uint8_t* mapX, int edgeFloor);

// Counts of map levels 128 to 255, at level - 128, four tables each so that runs of one level do not wait
// on each other.
struct HighLevelCounts {
    uint64_t y[4][128], x[4][128];
};

// Counts `count` levels, taking the four tables in turn.
template <size_t kLevels>
void CountOverFourTables(const uint8_t* levels, int32_t count, uint64_t (&tables)[4][kLevels]) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        ++tables[0][levels[i]];
        ++tables[1][levels[i + 1]];
        ++tables[2][levels[i + 2]];
        ++tables[3][levels[i + 3]];
    }
    for (; i < count; ++i) ++tables[0][levels[i]];
}

#if ORVELIN_HAVE_SSE2
inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// The sum of the two 64-bit lanes.
inline uint64_t LaneTotal(__m128i v) {
    uint64_t lanes[2];
    Store(lanes, v);
    return lanes[0] + lanes[1];
}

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
ORVELIN_AVX2_TARGET inline __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// For each 8-bit mask, the byte shuffle that moves the chosen bytes of 8 to the front, and their number.
struct BytePacking {
    uint8_t shuffles[256][16];
    uint8_t counts[256];
};

constexpr BytePacking MakeBytePacking() {
    BytePacking packing{};
    for (int mask = 0; mask < 256; ++mask) {
        int packed = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if ((mask >> lane & 1) != 0) packing.shuffles[mask][packed++] = static_cast<uint8_t>(lane);
        }
        packing.counts[mask] = static_cast<uint8_t>(packed);
    }
    return packing;
}

alignas(64) constexpr BytePacking kBytePacking = MakeBytePacking();

ORVELIN_AVX2_TARGET inline uint64_t LaneTotal(__m256i v) {
    return LaneTotal(_mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// 32 columns of both maps at once from two 32-byte loads per row, at -1 and +1: the 16-bit lanes of a load
// hold two neighbouring columns, so masking the low bytes and shifting down the high ones give the left,
// centre and right neighbours of the even columns (0, 2, ..., 30) and of the odd ones without shuffles.
// Each map comes as two vectors of map bytes in 16-bit lanes, the even columns' and the odd ones'.
struct MapLanes {
    __m256i evenY, oddY, evenX, oddX;
};

template <bool kFloor>
ORVELIN_AVX2_TARGET inline void Sobel32Avx2(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                            __m256i edgeFloor, MapLanes& maps) {
    const __m256i lowBytes = _mm256_set1_epi16(0xFF);
    const __m256i a0 = Load256(above - 1), a2 = Load256(above + 1), b0 = Load256(below - 1), b2 = Load256(below + 1);
    const __m256i r0 = Load256(row - 1), r2 = Load256(row + 1);
    // Columns c - 1, c, c + 1 and c + 2 of each even column c: the low, then the high bytes of each load.
    const __m256i a[4] = {_mm256_and_si256(a0, lowBytes), _mm256_srli_epi16(a0, 8), _mm256_and_si256(a2, lowBytes),
                          _mm256_srli_epi16(a2, 8)};
    const __m256i b[4] = {_mm256_and_si256(b0, lowBytes), _mm256_srli_epi16(b0, 8), _mm256_and_si256(b2, lowBytes),
                          _mm256_srli_epi16(b2, 8)};
    __m256i down[4], across[4];
    for (int k = 0; k < 4; ++k) {
        down[k] = _mm256_sub_epi16(a[k], b[k]);
        across[k] = _mm256_add_epi16(a[k], b[k]);
    }
    const __m256i rowEven = _mm256_sub_epi16(_mm256_and_si256(r2, lowBytes), _mm256_and_si256(r0, lowBytes));
    const __m256i rowOdd = _mm256_sub_epi16(_mm256_srli_epi16(r2, 8), _mm256_srli_epi16(r0, 8));
    const __m256i gradYEven = _mm256_add_epi16(_mm256_add_epi16(down[0], down[2]), _mm256_add_epi16(down[1], down[1]));
    const __m256i gradYOdd = _mm256_add_epi16(_mm256_add_epi16(down[1], down[3]), _mm256_add_epi16(down[2], down[2]));
    const __m256i gradXEven =
        _mm256_add_epi16(_mm256_sub_epi16(across[2], across[0]), _mm256_add_epi16(rowEven, rowEven));
    const __m256i gradXOdd = _mm256_add_epi16(_mm256_sub_epi16(across[3], across[1]), _mm256_add_epi16(rowOdd, rowOdd));
    const __m256i magnitudes[4] = {_mm256_abs_epi16(gradYEven), _mm256_abs_epi16(gradYOdd), _mm256_abs_epi16(gradXEven),
                                   _mm256_abs_epi16(gradXOdd)};
    __m256i bytes[4];
    for (int k = 0; k < 4; ++k) {
        bytes[k] = _mm256_and_si256(magnitudes[k], lowBytes);
        if (kFloor) bytes[k] = _mm256_and_si256(bytes[k], _mm256_cmpgt_epi16(magnitudes[k], edgeFloor));
    }
    maps = {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// The map bytes of 32 columns in column order, from the lanes of the even and the odd columns.
ORVELIN_AVX2_TARGET inline __m256i ColumnBytes(__m256i even, __m256i odd) {
    return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

template <bool kFloor>
ORVELIN_AVX2_TARGET void SobelAvx2Rows(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                                       uint8_t* mapY, uint8_t* mapX, int edgeFloor) {
    const __m256i floor = _mm256_set1_epi16(static_cast<int16_t>(edgeFloor));
    // A last block that does not fit ends at the end instead: it writes some values twice, alike.
    for (int32_t x = 0;; x += 32) {
        if (x + 32 > count) x = count - 32;
        MapLanes maps;
        Sobel32Avx2<kFloor>(above + x, row + x, below + x, floor, maps);
        Store256(mapY + x, ColumnBytes(maps.evenY, maps.oddY));
        Store256(mapX + x, ColumnBytes(maps.evenX, maps.oddX));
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
        MapLanes maps;
        Sobel32Avx2<kFloor>(above + x, row + x, below + x, floor, maps);
        __m256i edge = _mm256_or_si256(_mm256_subs_epu8(ColumnBytes(maps.evenY, maps.oddY), ly),
                                       _mm256_subs_epu8(ColumnBytes(maps.evenX, maps.oddX), lx));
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

// The MapCounts table entries of 16 pixels from their map bytes in 16-bit lanes.
ORVELIN_AVX2_TARGET inline __m256i TableIndices16(__m256i bytesY, __m256i bytesX) {
    const __m256i limit = _mm256_set1_epi16(MapCounts::kExactLevels - 1);
    const __m256i pair = _mm256_or_si256(_mm256_slli_epi16(bytesY, 7), bytesX);
    const __m256i wideY = _mm256_cmpgt_epi16(bytesY, limit), wideX = _mm256_cmpgt_epi16(bytesX, limit);
    const __m256i ownY = _mm256_add_epi16(bytesY, _mm256_set1_epi16(MapCounts::kLevelsY));
    const __m256i ownX = _mm256_add_epi16(bytesX, _mm256_set1_epi16(MapCounts::kLevelsX));
    // Pixels of two wide bytes, and the long runs of (0, 0) in flat areas, spread over 16 entries each, so
    // that no one counter is hot.
    const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i nowhere = _mm256_add_epi16(_mm256_set1_epi16(MapCounts::kNowhere), lanes);
    const __m256i still = _mm256_add_epi16(_mm256_set1_epi16(MapCounts::kStill), lanes);
    const __m256i spread = _mm256_blendv_epi8(pair, still, _mm256_cmpeq_epi16(pair, _mm256_setzero_si256()));
    const __m256i narrowY = _mm256_blendv_epi8(spread, ownY, wideX);
    const __m256i wideYIndex = _mm256_blendv_epi8(ownX, nowhere, wideX);
    return _mm256_blendv_epi8(narrowY, wideYIndex, wideY);
}

// The running figures of MapCounts::Bytes over 32-byte vectors; byte lanes count the whites, so at most
// 255 vectors between two Take calls.
struct MapBytesAvx2 {
    __m256i sum, whites;

    ORVELIN_AVX2_TARGET void Reset() {
        sum = whites = _mm256_setzero_si256();
    }
    ORVELIN_AVX2_TARGET void Add(__m256i bytes) {
        const __m256i white = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(-1));
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
        whites = _mm256_sub_epi8(whites, white);
    }
    ORVELIN_AVX2_TARGET MapCounts::Bytes Take() const {
        MapCounts::Bytes bytes;
        bytes.sum = LaneTotal(sum);
        bytes.whites = LaneTotal(_mm256_sad_epu8(whites, _mm256_setzero_si256()));
        return bytes;
    }
};

// 32 zero bytes, then 32 of 255: 32 bytes from kFreshBytes + 32 - n clear the first n lanes of a vector.
alignas(64) constexpr uint8_t kFreshBytes[64] = {0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                                 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                                 0,   0,   0,   0,   0,   0,   255, 255, 255, 255, 255, 255, 255,
                                                 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

// The first sweep's work on the interior of a row (see MapCounts): both maps of 32 pixels at a time, their
// table indices counted while the next 32 are formed, their bytes summed on the way. With
// kStoreMaps, for the threshold modes without a combination, the map bytes also go to mapY and mapX.
template <bool kFloor, bool kStoreMaps>
ORVELIN_AVX2_TARGET void SobelCountAvx2Rows(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                            int32_t count, MapCounts& counts, uint8_t* mapY, uint8_t* mapX,
                                            int edgeFloor) {
    const __m256i floor = _mm256_set1_epi16(static_cast<int16_t>(edgeFloor));
    constexpr int32_t kCountChunk = 2048;
    static_assert(kCountChunk / 32 + 1 <= 255, "the whites are counted in byte lanes");
    // The indices of a block and of the one before it, whose increments go beside this block's vector work.
    alignas(32) uint16_t indices[2][32];
    const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i evenColumns = _mm256_add_epi16(lanes, lanes);
    const __m256i oddColumns = _mm256_add_epi16(evenColumns, _mm256_set1_epi16(1));
    const __m256i nowhere = _mm256_add_epi16(_mm256_set1_epi16(MapCounts::kNowhere), lanes);
    MapBytesAvx2 bytesY, bytesX;
    for (int32_t start = 0; start < count;) {
        // Every chunk has at least 32 columns: a short rest is shared with the chunk before it.
        int32_t n = count - start;
        if (n > kCountChunk) n = n - kCountChunk < 32 ? n - 32 : kCountChunk;
        counts.Reserve(n);
        bytesY.Reset();
        bytesX.Reset();
        // A last block that does not fit ends at the end instead: the pixels of its columns already done are
        // counted nowhere and left out of the sums.
        int32_t blocks = 0;
        for (int32_t x = 0;; x += 32) {
            int32_t done = 0;
            if (x + 32 > n) {
                done = x - (n - 32);
                x = n - 32;
            }
            const int32_t at = start + x;
            MapLanes maps;
            Sobel32Avx2<kFloor>(above + at, row + at, below + at, floor, maps);
            // The counts take the pixels in any order.
            __m256i evenIndices = TableIndices16(maps.evenY, maps.evenX);
            __m256i oddIndices = TableIndices16(maps.oddY, maps.oddX);
            __m256i blockY = ColumnBytes(maps.evenY, maps.oddY), blockX = ColumnBytes(maps.evenX, maps.oddX);
            if (kStoreMaps) {
                Store256(mapY + at, blockY);
                Store256(mapX + at, blockX);
            }
            if (done != 0) {
                const __m256i doneColumns = _mm256_set1_epi16(static_cast<int16_t>(done));
                evenIndices = _mm256_blendv_epi8(evenIndices, nowhere, _mm256_cmpgt_epi16(doneColumns, evenColumns));
                oddIndices = _mm256_blendv_epi8(oddIndices, nowhere, _mm256_cmpgt_epi16(doneColumns, oddColumns));
                const __m256i fresh = Load256(kFreshBytes + 32 - done);
                blockY = _mm256_and_si256(blockY, fresh);
                blockX = _mm256_and_si256(blockX, fresh);
            }
            bytesY.Add(blockY);
            bytesX.Add(blockX);
            uint16_t* blockIndices = indices[blocks & 1];
            Store256(blockIndices, evenIndices);
            Store256(blockIndices + 16, oddIndices);
            if (blocks != 0) counts.Increment(indices[(blocks - 1) & 1], 32);
            ++blocks;
            if (x + 32 == n) break;
        }
        counts.Increment(indices[(blocks - 1) & 1], 32);
        counts.Add(n, bytesY.Take(), bytesX.Take());
        start += n;
    }
}

ORVELIN_AVX2_TARGET void SobelCountAvx2(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                                        MapCounts& counts, uint8_t* mapY, uint8_t* mapX, int edgeFloor) {
    if (mapY == nullptr) {
        if (edgeFloor == 0) {
            SobelCountAvx2Rows<false, false>(above, row, below, count, counts, mapY, mapX, edgeFloor);
        } else {
            SobelCountAvx2Rows<true, false>(above, row, below, count, counts, mapY, mapX, edgeFloor);
        }
    } else if (edgeFloor == 0) {
        SobelCountAvx2Rows<false, true>(above, row, below, count, counts, mapY, mapX, edgeFloor);
    } else {
        SobelCountAvx2Rows<true, true>(above, row, below, count, counts, mapY, mapX, edgeFloor);
    }
}

// The recount of MapCounts' levels above 127 on the interior of a row (see BuildEdgeMask): both maps of 32
// pixels at a time, their bytes above 127 packed and then counted.
class HighBytesAvx2 {
public:
    explicit HighBytesAvx2(HighLevelCounts& counts) : counts_(counts) {}
    ~HighBytesAvx2() { Flush(); }
    HighBytesAvx2(const HighBytesAvx2&) = delete;
    HighBytesAvx2& operator=(const HighBytesAvx2&) = delete;

    // The bytes of a 32-byte block whose bits are set in `chosen`, all above 127: their top bit goes.
    ORVELIN_AVX2_TARGET void Add(__m256i blockY, uint32_t chosenY, __m256i blockX, uint32_t chosenX) {
        const __m256i top = _mm256_set1_epi8(-128);
        Store256(block_, _mm256_xor_si256(blockY, top));
        Store256(block_ + 32, _mm256_xor_si256(blockX, top));
        Pack(block_, chosenY, y_, packedY_);
        Pack(block_ + 32, chosenX, x_, packedX_);
        if (packedY_ > kCapacity - 32 || packedX_ > kCapacity - 32) Flush();
    }
    void Flush() {
        CountOverFourTables(y_, packedY_, counts_.y);
        CountOverFourTables(x_, packedX_, counts_.x);
        packedY_ = packedX_ = 0;
    }

private:
    static constexpr int32_t kCapacity = 1024;
    ORVELIN_AVX2_TARGET static void Pack(const uint8_t* bytes, uint32_t chosen, uint8_t* packed, int32_t& count) {
        for (int k = 0; k < 4; ++k) {
            const uint32_t mask = chosen >> (8 * k) & 0xFF;
            const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 8 * k));
            const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kBytePacking.shuffles[mask]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(packed + count), _mm_shuffle_epi8(eight, shuffle));
            count += kBytePacking.counts[mask];
        }
    }
    HighLevelCounts& counts_;
    alignas(32) uint8_t block_[64];
    uint8_t y_[kCapacity + 8], x_[kCapacity + 8];
    int32_t packedY_ = 0, packedX_ = 0;
};

template <bool kFloor>
ORVELIN_AVX2_TARGET void SobelHighCountAvx2Rows(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                                int32_t count, HighLevelCounts& counts, int edgeFloor) {
    const __m256i floor = _mm256_set1_epi16(static_cast<int16_t>(edgeFloor));
    HighBytesAvx2 high(counts);
    for (int32_t x = 0, done = 0;; x += 32) {
        // A last block that does not fit ends at the end instead, without its columns counted before.
        if (x + 32 > count) x = count - 32;
        MapLanes maps;
        Sobel32Avx2<kFloor>(above + x, row + x, below + x, floor, maps);
        const __m256i blockY = ColumnBytes(maps.evenY, maps.oddY), blockX = ColumnBytes(maps.evenX, maps.oddX);
        const uint32_t fresh = ~uint32_t{0} << (done - x);
        const uint32_t highY = static_cast<uint32_t>(_mm256_movemask_epi8(blockY)) & fresh;
        const uint32_t highX = static_cast<uint32_t>(_mm256_movemask_epi8(blockX)) & fresh;
        if ((highY | highX) != 0) high.Add(blockY, highY, blockX, highX);
        done = x + 32;
        if (x + 32 == count) break;
    }
}

ORVELIN_AVX2_TARGET void SobelHighCountAvx2(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                            int32_t count, HighLevelCounts& counts, int edgeFloor) {
    if (edgeFloor == 0) {
        SobelHighCountAvx2Rows<false>(above, row, below, count, counts, edgeFloor);
    } else {
        SobelHighCountAvx2Rows<true>(above, row, below, count, counts, edgeFloor);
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
    // The first sweep's counting straight from the rows (see MapCounts), and its recount of the levels
    // above 127; 32 pixels or more.
    SobelCountKernel sobelCount = nullptr;
    void (*sobelHighCount)(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                           HighLevelCounts& counts, int edgeFloor) = nullptr;
};

Kernels KernelsFor(VectorLevel level) {
    switch (level) {
#if ORVELIN_HAVE_AVX2
        case VectorLevel::Avx2:
            return {SobelAvx2, CombinePercentileSse2, CombineIterativeSse2, SobelCombineAvx2<false>,
                    SobelCombineAvx2<true>, SobelCountAvx2, SobelHighCountAvx2};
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

#if ORVELIN_HAVE_AVX2

// The samples below 128 of `count` samples (a multiple of 64) packed into `dark`, which has room for 8
// more; returns their number and adds the sum of all the samples to `sum`. The first `skip` samples (fewer
// than 64) are left out: a row's last block overlaps the one before. Packing them costs less than a loop
// over their positions, which ends unpredictably on every block of samples with some dark ones.
ORVELIN_AVX2_TARGET int32_t PackDarkSamplesAvx2(const uint8_t* samples, int32_t count, int32_t skip, uint8_t* dark,
                                                uint64_t& sum) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = zero;
    int32_t packed = 0;
    for (int32_t x = 0; x < count; x += 64) {
        __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + x));
        __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + x + 32));
        uint64_t darkBits = ~(static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                              static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32);
        if (x == 0 && skip != 0) {
            const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                   19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
            const __m256i lastSkipped = _mm256_set1_epi8(static_cast<char>(skip - 1));
            low = _mm256_and_si256(low, _mm256_cmpgt_epi8(lanes, lastSkipped));
            high = _mm256_and_si256(high, _mm256_cmpgt_epi8(_mm256_add_epi8(lanes, _mm256_set1_epi8(32)), lastSkipped));
            darkBits &= ~uint64_t{0} << skip;
        }
        sums = _mm256_add_epi64(sums, _mm256_add_epi64(_mm256_sad_epu8(low, zero), _mm256_sad_epu8(high, zero)));
        if (darkBits == 0) continue;  // most of a page
        for (int k = 0; k < 8; ++k) {
            const uint32_t mask = static_cast<uint32_t>(darkBits >> (8 * k)) & 0xFF;
            const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + x + 8 * k));
            const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kBytePacking.shuffles[mask]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dark + packed), _mm_shuffle_epi8(eight, shuffle));
            packed += kBytePacking.counts[mask];
        }
    }
    sum += LaneTotal(sums);
    return packed;
}
#endif

// For the percentile estimator: the sum of a row's levels and the counts of its levels below 128; the
// bright samples, most of a page, only go to the sum (and to level 255 of the counts). Dark samples come in
// runs of a few alike levels (text strokes), so the counts take turns over four tables.
class DarkLevelCounts {
public:
    explicit DarkLevelCounts(Histogram& target) : target_(target) {
        for (uint64_t& c : target_.counts) c = 0;
        for (auto& table : tables_) {
            for (uint64_t& c : table) c = 0;
        }
    }
    void AddRow(const uint8_t* row, int32_t width) {
        int32_t x = 0;
        uint64_t dark = 0, sum = 0;
#if ORVELIN_HAVE_AVX2
        while (avx2_ && width >= 64 && x < width) {
            // A short rest ends the row with a block of 64 over samples counted before.
            const int32_t skip = width - x < 64 ? 64 - (width - x) : 0;
            const int32_t count = width - x >= kPackedChunk ? kPackedChunk : (width - x + skip) / 64 * 64;
            const int32_t packed = PackDarkSamplesAvx2(row + x - skip, count, skip, packed_, sum);
            CountOverFourTables(packed_, packed, tables_);
            dark += static_cast<uint64_t>(packed);
            x += count - skip;
        }
#endif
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
                ++tables_[dark & 3][row[x + __builtin_ctzll(bits)]];
                ++dark;
            }
        }
        sum += LaneTotal(sums);
#endif
        for (; x < width; ++x) {
            sum += row[x];
            if (row[x] < 128) {
                ++tables_[dark & 3][row[x]];
                ++dark;
            }
        }
        sum_ += sum;
        target_.counts[255] += static_cast<uint64_t>(width) - dark;
    }
    // Puts the counts into the target; returns the sum of the levels.
    uint64_t Finish() {
        for (uint32_t level = 0; level < 128; ++level) {
            target_.counts[level] += tables_[0][level] + tables_[1][level] + tables_[2][level] + tables_[3][level];
        }
        return sum_;
    }

private:
    static constexpr int32_t kPackedChunk = 4096;
    Histogram& target_;
    uint64_t tables_[4][128];
    uint64_t sum_ = 0;
    [[maybe_unused]] bool sse2_ = ActiveVectorLevel() >= VectorLevel::Sse2;
    [[maybe_unused]] bool avx2_ = ActiveVectorLevel() >= VectorLevel::Avx2;
    [[maybe_unused]] uint8_t packed_[kPackedChunk + 8];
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
        totals.sum += LaneTotal(sums);
        totals.zeros += LaneTotal(zeros);
        totals.whites += LaneTotal(whites);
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
        split.lowSum += LaneTotal(lowSums);
        split.highSum += LaneTotal(highSums);
        split.lowCount += LaneTotal(lowCounts);
        split.highCount += LaneTotal(highCounts);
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

// The bands of rows that the first sweep counted level by level, in order, and their counts of levels 128
// to 255 (the others went into MapCounts with the border pixels).
struct LevelRows {
    static constexpr int32_t kMaxRuns = 64;
    uint64_t highY[128], highX[128];
    int32_t from[kMaxRuns], to[kMaxRuns];
    int32_t runs = 0;

    bool Full() const { return runs == kMaxRuns; }
    void Add(int32_t first, int32_t end) {
        if (runs > 0 && to[runs - 1] == first) {
            to[runs - 1] = end;
            return;
        }
        from[runs] = first;
        to[runs] = end;
        ++runs;
    }
};

struct PageCounts {
    Histogram gray, mapY, mapX;
    uint64_t graySum = 0;
    LevelTotals grayTotals;
    LevelRows levelRows{};
};

// Both maps counted level by level, a chunk of columns at a time; `eachRow` sees each gray row first. With
// the buffers given (not null), the maps go to them too.
template <class EachRow>
void CountMapsByLevels(const MapSource& maps, uint8_t* edgeMask, uint8_t* resultImage, Histogram& mapY,
                       Histogram& mapX, EachRow eachRow, int32_t fromRow = 0, int32_t toRow = -1) {
    const int32_t width = maps.width;
    if (toRow < 0) toRow = maps.height;
    uint8_t chunkY[kChunk], chunkX[kChunk];
    HistogramBuilder countsY(mapY), countsX(mapX);
    for (int32_t y = fromRow; y < toRow && width > 0; ++y) {
        eachRow(maps.gray + static_cast<ptrdiff_t>(y) * maps.workPitch);
        for (int32_t first = 0; first < width; first += kChunk) {
            const int32_t count = width - first < kChunk ? width - first : kChunk;
            maps.Form(y, first, count, chunkY, chunkX);
            HistogramBuilder::AddRowPair(countsY, chunkY, countsX, chunkX, count);
            if (edgeMask != nullptr) {
                const ptrdiff_t at = static_cast<ptrdiff_t>(y) * width + first;
                std::memcpy(resultImage + at, chunkY, static_cast<size_t>(count));
                std::memcpy(edgeMask + at, chunkX, static_cast<size_t>(count));
            }
        }
    }
}

// Rows [from, to) counted level by level (see CountMapsByLevels) and added to `counts` and `rows`; returns
// the sum of both maps' bytes there. Kept out of line, so that its tables are on the stack only while used.
template <class EachRow>
[[gnu::noinline]] uint64_t AddRowsByLevels(const MapSource& maps, uint8_t* edgeMask, uint8_t* resultImage,
                                           int32_t from, int32_t to, EachRow eachRow, MapCounts& counts,
                                           LevelRows& rows) {
    Histogram bandY, bandX;
    CountMapsByLevels(maps, edgeMask, resultImage, bandY, bandX, eachRow, from, to);
    counts.AddLevels(bandY, bandX);
    for (uint32_t level = 128; level < 256; ++level) {
        rows.highY[level - 128] += bandY.counts[level];
        rows.highX[level - 128] += bandX.counts[level];
    }
    rows.Add(from, to);
    return LevelSum(bandY) + LevelSum(bandX);
}

// The first sweep. Without a first binarization (other threshold modes) the maps are the stage's output
// and go to the buffers here. Returns true when the map histograms are those of MapCounts.
bool CountPage(const MapSource& maps, SobelCountKernel sobelCount, uint8_t thresholdMode, uint8_t* edgeMask,
               uint8_t* resultImage, PageCounts& counts) {
    const int32_t width = maps.width;
    const bool storeMaps = thresholdMode != 0 && thresholdMode != 1;
    DarkLevelCounts darkCounts(counts.gray);
    auto countGray = [&](const uint8_t* row) {
        if (thresholdMode == 0) {
            darkCounts.AddRow(row, width);
        } else if (thresholdMode == 1) {
            AddLevelTotals(row, width, counts.grayTotals);
        }
    };
    const bool byTable = sobelCount != nullptr && width - 2 >= 32;
    if (byTable) {
        MapCounts mapCounts;
        // A band of rows dense with wide map bytes (dots, black and white textures) would need all its levels
        // counted again after the sweep, so the band after one is counted level by level at once. Dense: the
        // mean of both maps' bytes above 192 (a document's bands stay near 100 at most).
        constexpr int32_t kBand = 32;
        bool dense = false;
        int32_t bandEnd = 0;
        uint64_t bandStartSum = 0, densePixels = 0;
        for (int32_t y = 0; y < maps.height; ++y) {
            if (y > 0 && y < maps.height - 1 && (y - 1) % kBand == 0) {
                bandEnd = maps.height - 1 - y > kBand ? y + kBand : maps.height - 1;
                densePixels = 192 * static_cast<uint64_t>(bandEnd - y) * static_cast<uint64_t>(width);
                if (dense && !counts.levelRows.Full()) {
                    dense = AddRowsByLevels(maps, storeMaps ? edgeMask : nullptr, resultImage, y, bandEnd, countGray,
                                            mapCounts, counts.levelRows) > densePixels;
                    y = bandEnd - 1;
                    continue;
                }
                bandStartSum = mapCounts.ByteSum();
            }
            const uint8_t* row = maps.gray + static_cast<ptrdiff_t>(y) * maps.workPitch;
            countGray(row);
            const ptrdiff_t rowStart = static_cast<ptrdiff_t>(y) * width;
            const uint8_t* bufferY = maps.bufferY + rowStart;
            const uint8_t* bufferX = maps.bufferX + rowStart;
            if (y == 0 || y == maps.height - 1) {
                mapCounts.AddBorder(bufferY, bufferX, width);
                continue;
            }
            mapCounts.AddBorder(bufferY, bufferX, 1);
            mapCounts.AddBorder(bufferY + width - 1, bufferX + width - 1, 1);
            sobelCount(row + 1 - maps.workPitch, row + 1, row + 1 + maps.workPitch, width - 2, mapCounts,
                       storeMaps ? resultImage + rowStart + 1 : nullptr, storeMaps ? edgeMask + rowStart + 1 : nullptr,
                       maps.edgeFloor);
            if (y + 1 == bandEnd) dense = mapCounts.ByteSum() - bandStartSum > densePixels;
        }
        mapCounts.Finish(counts.mapY, counts.mapX);
    } else {
        CountMapsByLevels(maps, storeMaps ? edgeMask : nullptr, resultImage, counts.mapY, counts.mapX, countGray);
    }
    if (thresholdMode == 0) counts.graySum = darkCounts.Finish();
    return byTable;
}

// MapCounts' histograms with their levels 128 to 254 counted one by one (the rest is exact already): the
// maps of the rows the table counted formed again, and only their bytes above 127 counted. Out of line, so
// that its counts take stack only on the pages that need them.
[[gnu::noinline]] void RecountHighLevels(const MapSource& maps, const Kernels& kernels, const LevelRows& levelRows,
                                         Histogram& mapY, Histogram& mapX) {
    HighLevelCounts counts{};
    const int32_t width = maps.width;
    auto addBorder = [&](const uint8_t* bufferY, const uint8_t* bufferX, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            if (bufferY[i] > 127) counts.y[0][bufferY[i] - 128] += 1;
            if (bufferX[i] > 127) counts.x[0][bufferX[i] - 128] += 1;
        }
    };
    for (int32_t y = 0, run = 0; y < maps.height; ++y) {
        // The rows counted level by level have their counts already.
        if (run < levelRows.runs && y == levelRows.from[run]) {
            y = levelRows.to[run++] - 1;
            continue;
        }
        const ptrdiff_t rowStart = static_cast<ptrdiff_t>(y) * width;
        const uint8_t* bufferY = maps.bufferY + rowStart;
        const uint8_t* bufferX = maps.bufferX + rowStart;
        if (y == 0 || y == maps.height - 1) {
            addBorder(bufferY, bufferX, width);
            continue;
        }
        addBorder(bufferY, bufferX, 1);
        addBorder(bufferY + width - 1, bufferX + width - 1, 1);
        const uint8_t* row = maps.gray + static_cast<ptrdiff_t>(y) * maps.workPitch + 1;
        kernels.sobelHighCount(row - maps.workPitch, row, row + maps.workPitch, width - 2, counts, maps.edgeFloor);
    }
    for (uint32_t high = 0; high < 127; ++high) {
        mapY.counts[128 + high] =
            counts.y[0][high] + counts.y[1][high] + counts.y[2][high] + counts.y[3][high] + levelRows.highY[high];
        mapX.counts[128 + high] =
            counts.x[0][high] + counts.x[1][high] + counts.x[2][high] + counts.x[3][high] + levelRows.highX[high];
    }
}

}  // namespace

uint8_t BuildEdgeMask(const BinarizeParams& context, const uint8_t* gray, uint8_t* edgeMask, uint8_t* resultImage,
                      int32_t width, int32_t height, int32_t workPitch, uint8_t thresholdMode) {
    const Kernels kernels = KernelsFor(ActiveVectorLevel());
    const MapSource maps{gray, workPitch, width, height, resultImage, edgeMask, context.edgeFloor, kernels.sobel};
    PageCounts counts;
    const bool countedByTable = CountPage(maps, kernels.sobelCount, thresholdMode, edgeMask, resultImage, counts);

    ThresholdStats stats{};
    int globalLevel = 0;
    if (thresholdMode == 0) {
        globalLevel =
            PercentileFromHistogram(context, counts.gray, counts.graySum, width, height, context.darkPercent, stats);
    } else if (thresholdMode == 1) {
        globalLevel = IterativeGlobalLevel(context, counts.grayTotals, gray, width, height, workPitch);
    }
    uint32_t highestSplit = 0;
    IterativeFromHistogram(context, counts.mapY, width, height, stats, 4, &highestSplit);
    uint8_t levelY = RaisedLevel(stats.threshold);
    IterativeFromHistogram(context, counts.mapX, width, height, stats, 4, &highestSplit);
    uint8_t levelX = RaisedLevel(stats.threshold);
    if (countedByTable && highestSplit >= MapCounts::kExactLevels) {
        // A split above the levels counted one by one (a page of strong gradients, or a black and white one,
        // whose edges give bytes near 255): count those levels too, by blocks that have them where they are
        // few, else all levels again.
        uint64_t highBytes = 0;
        for (uint32_t level = 128; level < 255; ++level) {
            highBytes += counts.mapY.counts[level] + counts.mapX.counts[level];
        }
        if (counts.levelRows.runs > 0 ||
            highBytes * 8 < 2 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height)) {
            RecountHighLevels(maps, kernels, counts.levelRows, counts.mapY, counts.mapX);
        } else {
            CountMapsByLevels(maps, nullptr, nullptr, counts.mapY, counts.mapX, [](const uint8_t*) {});
        }
        IterativeFromHistogram(context, counts.mapY, width, height, stats, 4);
        levelY = RaisedLevel(stats.threshold);
        IterativeFromHistogram(context, counts.mapX, width, height, stats, 4);
        levelX = RaisedLevel(stats.threshold);
    }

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
