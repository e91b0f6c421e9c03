// The edge stage's kernels by vector level (see stages/simd.h) and the portable forms they fall back on.
#pragma once

#include <cstdint>

#include "stages/map_counts.h"
#include "stages/simd.h"

namespace orvelin {

// The magnitude is stored modulo 256, not clamped: 256 becomes 0. That is the behaviour.
inline uint8_t MapByte(int value, int edgeFloor) {
    const int magnitude = value < 0 ? -value : value;
    return magnitude <= edgeFloor ? 0 : static_cast<uint8_t>(magnitude & 0xFF);
}

// Both maps of `count` interior columns; above, row and below point at the first of them, whose left and
// right neighbours are inside the row.
using SobelKernel = void (*)(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                             uint8_t* mapY, uint8_t* mapX, int edgeFloor);

inline void SobelPortable(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count, uint8_t* mapY,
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

inline void CombinePercentilePortable(const uint8_t* mapY, const uint8_t* mapX, const uint8_t* gray, uint8_t* mask,
                                      uint8_t* result, int32_t count, uint8_t levelY, uint8_t levelX,
                                      uint8_t globalLevel) {
    for (int32_t x = 0; x < count; ++x) {
        mask[x] = mapX[x] > levelX || mapY[x] > levelY ? 0 : 255;
        result[x] = gray[x] >= globalLevel ? 255 : 0;
    }
}

inline void CombineIterativePortable(const uint8_t* mapY, const uint8_t* mapX, const uint8_t* gray, uint8_t* mask,
                                     uint8_t* result, int32_t count, uint8_t levelY, uint8_t levelX,
                                     uint8_t globalLevel) {
    for (int32_t x = 0; x < count; ++x) {
        mask[x] = mapX[x] > levelX || mapY[x] > levelY || gray[x] < globalLevel ? 0 : 255;
        result[x] = 255;
    }
}

// Counts both maps of `count` interior columns (see SobelKernel); stores them too unless mapY is null.
using SobelCountKernel = void (*)(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                                  MapCounts& counts, uint8_t* mapY, uint8_t* mapX, int edgeFloor);

// Counts of map levels 128 to 255, at level - 128, four tables each so that runs of one level do not wait
// on each other.
struct HighLevelCounts {
    uint64_t y[4][128], x[4][128];
};

struct EdgeKernels {
    SobelKernel sobel;
    CombineKernel combinePercentile;
    CombineKernel combineIterative;
    // Both kinds of combination straight from the rows, where the level has them; 32 pixels or more.
    SobelCombineKernel sobelCombinePercentile;
    SobelCombineKernel sobelCombineIterative;
    // The first sweep's counting straight from the rows (see MapCounts), and its recount of the levels
    // above 127; 32 pixels or more.
    SobelCountKernel sobelCount;
    void (*sobelHighCount)(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count,
                           HighLevelCounts& counts, int edgeFloor);
    // Whether sobelCount takes MapCounts' window (with 64 columns or more; narrower rows count every level).
    bool sobelCountWindowed;
};

namespace x86 {
extern const EdgeKernels kEdgeSse2;
extern const EdgeKernels kEdgeAvx2;
extern const EdgeKernels kEdgeAvx512;
void CombinePercentileSse2(const uint8_t* mapY, const uint8_t* mapX, const uint8_t* gray, uint8_t* mask,
                           uint8_t* result, int32_t count, uint8_t levelY, uint8_t levelX, uint8_t globalLevel);
void CombineIterativeSse2(const uint8_t* mapY, const uint8_t* mapX, const uint8_t* gray, uint8_t* mask, uint8_t* result,
                          int32_t count, uint8_t levelY, uint8_t levelX, uint8_t globalLevel);
}  // namespace x86

}  // namespace orvelin
