// The edge stage's AVX-512 kernels: the AVX2 kernels' scheme at twice the width, 64 columns a step, with
// the lane tests in mask registers. The first sweep also takes MapCounts' window of levels: only pixels with
// a byte inside it are packed (VBMI2 compress) into table increments, and the pair table shrinks to the
// window's square, which stays in the L1 cache beside the rows. Rows of fewer than 64 interior columns, and
// the recount of the high levels (rare, and bound by its table increments), take the AVX2 kernels.
#include "stages/x86/simd_avx512.h"

#include <cstddef>

#include "stages/edge_mask_kernels.h"

#if ORVELIN_HAVE_AVX512

namespace orvelin::x86 {

namespace {

// The AVX2 kernels' scheme at twice the width: 64 columns from two 64-byte loads per row, the even
// columns' map bytes and the odd ones' in 16-bit lanes; the tests that pick lanes become mask registers.
struct MapLanes {
    __m512i evenY, oddY, evenX, oddX;
};

template <bool kFloor>
ORVELIN_AVX512_TARGET inline void Sobel64Avx512(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                                __m512i edgeFloor, MapLanes& maps) {
    const __m512i lowBytes = _mm512_set1_epi16(0xFF);
    const __m512i a0 = Load512(above - 1), a2 = Load512(above + 1), b0 = Load512(below - 1), b2 = Load512(below + 1);
    const __m512i r0 = Load512(row - 1), r2 = Load512(row + 1);
    const __m512i a[4] = {_mm512_and_si512(a0, lowBytes), _mm512_srli_epi16(a0, 8), _mm512_and_si512(a2, lowBytes),
                          _mm512_srli_epi16(a2, 8)};
    const __m512i b[4] = {_mm512_and_si512(b0, lowBytes), _mm512_srli_epi16(b0, 8), _mm512_and_si512(b2, lowBytes),
                          _mm512_srli_epi16(b2, 8)};
    __m512i down[4], across[4];
    for (int k = 0; k < 4; ++k) {
        down[k] = _mm512_sub_epi16(a[k], b[k]);
        across[k] = _mm512_add_epi16(a[k], b[k]);
    }
    const __m512i rowEven = _mm512_sub_epi16(_mm512_and_si512(r2, lowBytes), _mm512_and_si512(r0, lowBytes));
    const __m512i rowOdd = _mm512_sub_epi16(_mm512_srli_epi16(r2, 8), _mm512_srli_epi16(r0, 8));
    const __m512i gradYEven = _mm512_add_epi16(_mm512_add_epi16(down[0], down[2]), _mm512_add_epi16(down[1], down[1]));
    const __m512i gradYOdd = _mm512_add_epi16(_mm512_add_epi16(down[1], down[3]), _mm512_add_epi16(down[2], down[2]));
    const __m512i gradXEven =
        _mm512_add_epi16(_mm512_sub_epi16(across[2], across[0]), _mm512_add_epi16(rowEven, rowEven));
    const __m512i gradXOdd = _mm512_add_epi16(_mm512_sub_epi16(across[3], across[1]), _mm512_add_epi16(rowOdd, rowOdd));
    const __m512i magnitudes[4] = {_mm512_abs_epi16(gradYEven), _mm512_abs_epi16(gradYOdd), _mm512_abs_epi16(gradXEven),
                                   _mm512_abs_epi16(gradXOdd)};
    __m512i bytes[4];
    for (int k = 0; k < 4; ++k) {
        bytes[k] = _mm512_and_si512(magnitudes[k], lowBytes);
        if (kFloor) bytes[k] = _mm512_maskz_mov_epi16(_mm512_cmpgt_epi16_mask(magnitudes[k], edgeFloor), bytes[k]);
    }
    maps = {bytes[0], bytes[1], bytes[2], bytes[3]};
}

ORVELIN_AVX512_TARGET inline __m512i ColumnBytes(__m512i even, __m512i odd) {
    return _mm512_or_si512(even, _mm512_slli_epi16(odd, 8));
}

template <bool kFloor>
ORVELIN_AVX512_TARGET void SobelAvx512Rows(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                           int32_t count, uint8_t* mapY, uint8_t* mapX, int edgeFloor) {
    const __m512i floor = _mm512_set1_epi16(static_cast<int16_t>(edgeFloor));
    // A last block that does not fit ends at the end instead: it writes some values twice, alike.
    for (int32_t x = 0;; x += 64) {
        if (x + 64 > count) x = count - 64;
        MapLanes maps;
        Sobel64Avx512<kFloor>(above + x, row + x, below + x, floor, maps);
        Store512(mapY + x, ColumnBytes(maps.evenY, maps.oddY));
        Store512(mapX + x, ColumnBytes(maps.evenX, maps.oddX));
        if (x + 64 == count) break;
    }
}

ORVELIN_AVX512_TARGET void SobelAvx512(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                                       uint8_t* mapY, uint8_t* mapX, int edgeFloor) {
    if (count < 64) {
        kEdgeAvx2.sobel(above, row, below, count, mapY, mapX, edgeFloor);
    } else if (edgeFloor == 0) {
        SobelAvx512Rows<false>(above, row, below, count, mapY, mapX, edgeFloor);
    } else {
        SobelAvx512Rows<true>(above, row, below, count, mapY, mapX, edgeFloor);
    }
}

// Unsigned byte tests straight into mask registers; the mask and the result bytes come from them.
template <bool kFloor, bool kIterative>
ORVELIN_AVX512_TARGET void SobelCombineAvx512Rows(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                                  int32_t count, uint8_t* mask, uint8_t* result, Levels levels,
                                                  int edgeFloor) {
    const __m512i floor = _mm512_set1_epi16(static_cast<int16_t>(edgeFloor));
    const __m512i ly = _mm512_set1_epi8(static_cast<char>(levels.y)),
                  lx = _mm512_set1_epi8(static_cast<char>(levels.x));
    const __m512i lg = _mm512_set1_epi8(static_cast<char>(levels.global));
    for (int32_t x = 0;; x += 64) {
        if (x + 64 > count) x = count - 64;
        MapLanes maps;
        Sobel64Avx512<kFloor>(above + x, row + x, below + x, floor, maps);
        const __m512i g = Load512(row + x);
        __mmask64 flat = _mm512_cmple_epu8_mask(ColumnBytes(maps.evenY, maps.oddY), ly) &
                         _mm512_cmple_epu8_mask(ColumnBytes(maps.evenX, maps.oddX), lx);
        if (kIterative) flat &= _mm512_cmpge_epu8_mask(g, lg);
        Store512(mask + x, _mm512_movm_epi8(flat));
        Store512(result + x, kIterative ? _mm512_set1_epi8(-1) : _mm512_movm_epi8(_mm512_cmpge_epu8_mask(g, lg)));
        if (x + 64 == count) break;
    }
}

template <bool kIterative>
ORVELIN_AVX512_TARGET void SobelCombineAvx512(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                              int32_t count, uint8_t* mask, uint8_t* result, Levels levels,
                                              int edgeFloor) {
    if (count < 64) {
        const SobelCombineKernel narrow =
            kIterative ? kEdgeAvx2.sobelCombineIterative : kEdgeAvx2.sobelCombinePercentile;
        narrow(above, row, below, count, mask, result, levels, edgeFloor);
    } else if (edgeFloor == 0) {
        SobelCombineAvx512Rows<false, kIterative>(above, row, below, count, mask, result, levels, edgeFloor);
    } else {
        SobelCombineAvx512Rows<true, kIterative>(above, row, below, count, mask, result, levels, edgeFloor);
    }
}

// The window of levels that MapCounts takes one by one, in 16-bit lanes.
struct CountWindow {
    __m512i low, span, stride, still;
};

// The MapCounts table entries of 32 pixels from their map bytes in 16-bit lanes, and in `counted` the
// pixels that have one: a pixel with both bytes inside the window counts as the pair, one with a single byte
// inside as that byte's level of its map, one with none not at all. With the window 0 to 127, the entries of
// the AVX2 kernels' TableIndices16.
template <bool kBelow>
ORVELIN_AVX512_TARGET inline __m512i TableIndices32(__m512i bytesY, __m512i bytesX, const CountWindow& window,
                                                    __mmask32& counted) {
    const __m512i fromLowY = _mm512_sub_epi16(bytesY, window.low), fromLowX = _mm512_sub_epi16(bytesX, window.low);
    const __mmask32 insideY = _mm512_cmple_epu16_mask(fromLowY, window.span);
    const __mmask32 insideX = _mm512_cmple_epu16_mask(fromLowX, window.span);
    __m512i index = _mm512_add_epi16(_mm512_mullo_epi16(fromLowY, window.stride), fromLowX);
    if (!kBelow) index = _mm512_mask_mov_epi16(index, _mm512_testn_epi16_mask(index, index), window.still);
    index = _mm512_mask_add_epi16(index, insideY & ~insideX, bytesY, _mm512_set1_epi16(MapCounts::kLevelsY));
    index = _mm512_mask_add_epi16(index, insideX & ~insideY, bytesX, _mm512_set1_epi16(MapCounts::kLevelsX));
    counted = insideY | insideX;
    return index;
}

// The running figures of MapCounts::Bytes over 64-byte vectors; byte lanes count, so at most 255 vectors
// between two Take calls. With kBelow, the bytes below the window too.
template <bool kBelow>
struct MapBytesAvx512 {
    __m512i sum, whites, below, belowSum, belowZeros;

    ORVELIN_AVX512_TARGET void Reset() { sum = whites = below = belowSum = belowZeros = _mm512_setzero_si512(); }
    // `fresh`: the lanes not counted before.
    ORVELIN_AVX512_TARGET void Add(__m512i bytes, __mmask64 fresh, __m512i low) {
        const __m512i ones = _mm512_set1_epi8(-1);
        const __mmask64 white = _mm512_mask_cmpeq_epi8_mask(fresh, bytes, ones);
        sum = _mm512_add_epi64(sum, _mm512_sad_epu8(_mm512_maskz_mov_epi8(fresh, bytes), _mm512_setzero_si512()));
        whites = _mm512_mask_sub_epi8(whites, white, whites, ones);
        if (kBelow) {
            const __mmask64 under = _mm512_mask_cmplt_epu8_mask(fresh, bytes, low);
            below = _mm512_mask_sub_epi8(below, under, below, ones);
            belowZeros =
                _mm512_mask_sub_epi8(belowZeros, _mm512_mask_testn_epi8_mask(under, bytes, bytes), belowZeros, ones);
            belowSum = _mm512_add_epi64(belowSum,
                                        _mm512_sad_epu8(_mm512_maskz_mov_epi8(under, bytes), _mm512_setzero_si512()));
        }
    }
    ORVELIN_AVX512_TARGET MapCounts::Bytes Take() const {
        const __m512i zero = _mm512_setzero_si512();
        MapCounts::Bytes bytes;
        bytes.sum = LaneTotal(sum);
        bytes.whites = LaneTotal(_mm512_sad_epu8(whites, zero));
        if (kBelow) {
            bytes.below = LaneTotal(_mm512_sad_epu8(below, zero));
            bytes.belowSum = LaneTotal(belowSum);
            bytes.belowZeros = LaneTotal(_mm512_sad_epu8(belowZeros, zero));
        }
        return bytes;
    }
};

// Table indices gathered over blocks and counted a fixed number at a time: a count that changes from block
// to block would end the counting loop at a different place each time, and the branch would miss.
struct PendingIndices {
    static constexpr int32_t kBatch = 512;
    alignas(64) uint16_t indices[kBatch + 128];
    int32_t fill = 0;

    ORVELIN_AVX512_TARGET void Append(__m512i packed, int32_t count) {
        Store512(indices + fill, packed);
        fill += count;
    }
    ORVELIN_AVX512_TARGET void CountBatch(MapCounts& counts) {
        if (fill < kBatch) return;
        counts.Increment(indices, kBatch);
        fill -= kBatch;
        Store512(indices, Load512(indices + kBatch));
        Store512(indices + 32, Load512(indices + kBatch + 32));
    }
    void CountRest(MapCounts& counts) {
        counts.Increment(indices, fill);
        fill = 0;
    }
};

// The first sweep on the interior of a row, as SobelCountAvx2Rows: both maps of 64 pixels at a time, the
// table indices of those that have one packed together and counted in batches. A last block that does not
// fit ends at the end instead: the pixels of its columns already done are left out. kBelow: the window
// starts above level 0.
template <bool kFloor, bool kStoreMaps, bool kBelow>
ORVELIN_AVX512_TARGET void SobelCountAvx512Rows(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                                int32_t count, MapCounts& counts, uint8_t* mapY, uint8_t* mapX,
                                                int edgeFloor) {
    const __m512i floor = _mm512_set1_epi16(static_cast<int16_t>(edgeFloor));
    constexpr int32_t kCountChunk = 4096;
    static_assert(kCountChunk / 64 + 1 <= 255, "the bytes are counted in byte lanes");
    PendingIndices pending;
    const __m512i lanes = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                           12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i spreadLanes = _mm512_and_si512(lanes, _mm512_set1_epi16(15));
    const CountWindow window = {_mm512_set1_epi16(counts.WindowLow()),
                                _mm512_set1_epi16(counts.WindowHigh() - counts.WindowLow()),
                                _mm512_set1_epi16(static_cast<int16_t>(counts.PairStride())),
                                _mm512_add_epi16(_mm512_set1_epi16(MapCounts::kStill), spreadLanes)};
    const __m512i lowBytes = _mm512_set1_epi8(static_cast<char>(counts.WindowLow()));
    MapBytesAvx512<kBelow> bytesY, bytesX;
    for (int32_t start = 0; start < count;) {
        // Every chunk has at least 64 columns: a short rest is shared with the chunk before it.
        int32_t n = count - start;
        if (n > kCountChunk) n = n - kCountChunk < 64 ? n - 64 : kCountChunk;
        counts.Reserve(n);
        bytesY.Reset();
        bytesX.Reset();
        for (int32_t x = 0;; x += 64) {
            int32_t done = 0;
            if (x + 64 > n) {
                done = x - (n - 64);
                x = n - 64;
            }
            const int32_t at = start + x;
            MapLanes maps;
            Sobel64Avx512<kFloor>(above + at, row + at, below + at, floor, maps);
            __mmask32 countedEven, countedOdd;
            const __m512i evenIndices = TableIndices32<kBelow>(maps.evenY, maps.evenX, window, countedEven);
            const __m512i oddIndices = TableIndices32<kBelow>(maps.oddY, maps.oddX, window, countedOdd);
            const __m512i blockY = ColumnBytes(maps.evenY, maps.oddY), blockX = ColumnBytes(maps.evenX, maps.oddX);
            if (kStoreMaps) {
                Store512(mapY + at, blockY);
                Store512(mapX + at, blockX);
            }
            const __mmask64 fresh = ~uint64_t{0} << done;
            // Column c is lane c / 2 of the even or the odd columns.
            countedEven &= static_cast<__mmask32>(~FirstLanes((done + 1) / 2));
            countedOdd &= static_cast<__mmask32>(~FirstLanes(done / 2));
            bytesY.Add(blockY, fresh, lowBytes);
            bytesX.Add(blockX, fresh, lowBytes);
            pending.Append(_mm512_maskz_compress_epi16(countedEven, evenIndices), _mm_popcnt_u32(countedEven));
            pending.Append(_mm512_maskz_compress_epi16(countedOdd, oddIndices), _mm_popcnt_u32(countedOdd));
            pending.CountBatch(counts);
            if (x + 64 == n) break;
        }
        pending.CountRest(counts);
        counts.Add(n, bytesY.Take(), bytesX.Take());
        start += n;
    }
}

template <bool kBelow>
ORVELIN_AVX512_TARGET void SobelCountAvx512Window(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                                  int32_t count, MapCounts& counts, uint8_t* mapY, uint8_t* mapX,
                                                  int edgeFloor) {
    if (mapY == nullptr) {
        if (edgeFloor == 0) {
            SobelCountAvx512Rows<false, false, kBelow>(above, row, below, count, counts, mapY, mapX, edgeFloor);
        } else {
            SobelCountAvx512Rows<true, false, kBelow>(above, row, below, count, counts, mapY, mapX, edgeFloor);
        }
    } else if (edgeFloor == 0) {
        SobelCountAvx512Rows<false, true, kBelow>(above, row, below, count, counts, mapY, mapX, edgeFloor);
    } else {
        SobelCountAvx512Rows<true, true, kBelow>(above, row, below, count, counts, mapY, mapX, edgeFloor);
    }
}

ORVELIN_AVX512_TARGET void SobelCountAvx512(const uint8_t* above, const uint8_t* row, const uint8_t* below,
                                            int32_t count, MapCounts& counts, uint8_t* mapY, uint8_t* mapX,
                                            int edgeFloor) {
    if (count < 64) {
        kEdgeAvx2.sobelCount(above, row, below, count, counts, mapY, mapX, edgeFloor);
    } else if (counts.WindowLow() == 0) {
        SobelCountAvx512Window<false>(above, row, below, count, counts, mapY, mapX, edgeFloor);
    } else {
        SobelCountAvx512Window<true>(above, row, below, count, counts, mapY, mapX, edgeFloor);
    }
}

void SobelHighCountAvx512(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                          HighLevelCounts& counts, int edgeFloor) {
    kEdgeAvx2.sobelHighCount(above, row, below, count, counts, edgeFloor);
}

}  // namespace

const EdgeKernels kEdgeAvx512 = {SobelAvx512,
                                 CombinePercentileSse2,
                                 CombineIterativeSse2,
                                 SobelCombineAvx512<false>,
                                 SobelCombineAvx512<true>,
                                 SobelCountAvx512,
                                 SobelHighCountAvx512,
                                 true};

}  // namespace orvelin::x86

#endif
