// The edge stage's AVX2 kernels: both maps of 32 columns a step, formed straight from the rows for the
// first sweep's counting (see MapCounts), its recount of the high levels and the second sweep's mask and
// first result. Their portable forms are in ../edge_mask_kernels.h and ../edge_mask.cpp.
#include <cstddef>

#include "stages/edge_mask_kernels.h"
#include "stages/x86/simd_x86.h"

namespace orvelin::x86 {

namespace {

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
        SobelPortable(above, row, below, count, mapY, mapX, edgeFloor);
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
    const __m256i ly = _mm256_set1_epi8(static_cast<char>(levels.y)),
                  lx = _mm256_set1_epi8(static_cast<char>(levels.x));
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

    ORVELIN_AVX2_TARGET void Reset() { sum = whites = _mm256_setzero_si256(); }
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
alignas(64) constexpr uint8_t kFreshBytes[64] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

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
        for (int k = 0; k < 4; ++k) PackEight(bytes + 8 * k, chosen >> (8 * k) & 0xFF, packed, count);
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

}  // namespace

const EdgeKernels kEdgeAvx2 = {SobelAvx2,
                               CombinePercentileSse2,
                               CombineIterativeSse2,
                               SobelCombineAvx2<false>,
                               SobelCombineAvx2<true>,
                               SobelCountAvx2,
                               SobelHighCountAvx2,
                               false};

}  // namespace orvelin::x86
