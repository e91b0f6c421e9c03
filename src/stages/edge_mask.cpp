#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "stages/histogram.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ORVELIN_EDGE_SSE2 1
#endif

namespace orvelin {

namespace {

uint8_t RaisedLevel(uint8_t threshold) { return threshold < 64 ? 64 : threshold; }

// The magnitude is stored modulo 256, not clamped: 256 becomes 0. That is the behaviour.
inline uint8_t MapByte(int value, int edgeFloor) {
    const int magnitude = value < 0 ? -value : value;
    return magnitude <= edgeFloor ? 0 : static_cast<uint8_t>(magnitude & 0xFF);
}

// Both Sobel maps of one interior row, columns 1 to width - 2; written so that the compiler vectorizes it.
void SobelRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* mapY, uint8_t* mapX,
              int32_t width, int edgeFloor) {
    for (int32_t x = 1; x < width - 1; ++x) {
        const int up = above[x - 1] + 2 * above[x] + above[x + 1];
        const int down = below[x - 1] + 2 * below[x] + below[x + 1];
        const int right = above[x + 1] + 2 * row[x + 1] + below[x + 1];
        const int left = above[x - 1] + 2 * row[x - 1] + below[x - 1];
        mapY[x] = MapByte(up - down, edgeFloor);
        mapX[x] = MapByte(right - left, edgeFloor);
    }
}

void CombinePercentile(const uint8_t* gray, uint8_t* mask, uint8_t* result, int32_t width, uint8_t levelX,
                       uint8_t levelY, uint8_t globalLevel) {
    for (int32_t x = 0; x < width; ++x) {
        const bool edge = mask[x] > levelX || result[x] > levelY;
        mask[x] = edge ? 0 : 255;
        result[x] = gray[x] >= globalLevel ? 255 : 0;
    }
}

void CombineIterative(const uint8_t* gray, uint8_t* mask, uint8_t* result, int32_t width, uint8_t levelX,
                      uint8_t levelY, uint8_t globalLevel) {
    for (int32_t x = 0; x < width; ++x) {
        const bool edge = mask[x] > levelX || result[x] > levelY || gray[x] < globalLevel;
        mask[x] = edge ? 0 : 255;
        result[x] = 255;
    }
}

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
#if ORVELIN_EDGE_SSE2
        __m128i sums = _mm_setzero_si128();
        for (; x + 16 <= width; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(v, _mm_setzero_si128()));
            for (unsigned bits = ~static_cast<unsigned>(_mm_movemask_epi8(v)) & 0xFFFF; bits != 0; bits &= bits - 1) {
                ++target_.counts[row[x + __builtin_ctz(bits)]];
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
};

}  // namespace

// One sweep computes both maps and the histograms of the gray image and of both maps, row by row while
// the rows are in cache; the histograms include the border bytes that earlier pages left in the buffers.
uint8_t BuildEdgeMask(const BinarizeParams& context, const uint8_t* gray, uint8_t* edgeMask, uint8_t* resultImage,
                      int32_t width, int32_t height, int32_t workPitch, uint8_t thresholdMode) {
    const bool needGray = thresholdMode == 0 || thresholdMode == 1;
    const int edgeFloor = context.edgeFloor;
    Histogram grayHistogram, histogramY, histogramX;
    uint64_t graySum = 0;
    if (width > 0 && height > 0) {
        HistogramBuilder grayCounts(grayHistogram), countsY(histogramY), countsX(histogramX);
        Histogram darkHistogram;
        DarkLevelCounts darkCounts(darkHistogram);
        const bool interior = width >= 3 && height >= 3;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = gray + static_cast<ptrdiff_t>(y) * workPitch;
            uint8_t* mapY = resultImage + static_cast<ptrdiff_t>(y) * width;
            uint8_t* mapX = edgeMask + static_cast<ptrdiff_t>(y) * width;
            if (interior && y >= 1 && y <= height - 2) {
                SobelRow(row - workPitch, row, row + workPitch, mapY, mapX, width, edgeFloor);
            }
            if (thresholdMode == 0) {
                darkCounts.AddRow(row, width);
            } else if (thresholdMode == 1) {
                grayCounts.AddRow(row, width);
            }
            countsY.AddRow(mapY, width);
            countsX.AddRow(mapX, width);
        }
        if (thresholdMode == 0) {
            grayHistogram = darkHistogram;
            graySum = darkCounts.Sum();
        }
    } else {
        std::memset(&grayHistogram, 0, sizeof grayHistogram);
        std::memset(&histogramY, 0, sizeof histogramY);
        std::memset(&histogramX, 0, sizeof histogramX);
    }

    ThresholdStats stats{};
    int globalLevel = 0;
    if (thresholdMode == 0) {
        globalLevel =
            PercentileFromHistogram(context, grayHistogram, graySum, width, height, context.darkPercent, stats);
    } else if (thresholdMode == 1) {
        IterativeFromHistogram(context, grayHistogram, width, height, stats, 1);
        globalLevel = stats.threshold;
    }
    IterativeFromHistogram(context, histogramY, width, height, stats, 4);
    const uint8_t levelY = RaisedLevel(stats.threshold);
    IterativeFromHistogram(context, histogramX, width, height, stats, 4);
    const uint8_t levelX = RaisedLevel(stats.threshold);

    if (needGray) {
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = gray + static_cast<ptrdiff_t>(y) * workPitch;
            uint8_t* mask = edgeMask + static_cast<ptrdiff_t>(y) * width;
            uint8_t* result = resultImage + static_cast<ptrdiff_t>(y) * width;
            if (thresholdMode == 0) {
                CombinePercentile(row, mask, result, width, levelX, levelY, static_cast<uint8_t>(globalLevel));
            } else {
                CombineIterative(row, mask, result, width, levelX, levelY, static_cast<uint8_t>(globalLevel));
            }
        }
    }
    return static_cast<uint8_t>((levelY + levelX) / 2);
}

}  // namespace orvelin
