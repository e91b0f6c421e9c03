// The iterative global threshold estimator: the histogram split at the mean of its two classes' means,
// pass after pass. Literal form: reference/iterative_threshold.cpp; tests/iterative_threshold_test.cpp.
#include <cstddef>

#include "stages/histogram.h"
#include "stages/profile_bands.h"

namespace orvelin {

int32_t IterativeFromHistogram(const BinarizeParams& context, const Histogram& full, int32_t width, int32_t height,
                               ThresholdStats& stats, int32_t passes, SplitRange* splits) {
    const bool skipExtremes = (width > 27 || height > 27) && !CountsExtremeLevels(context.profile);
    uint64_t histogram[256];
    uint64_t sum = 0;
    uint64_t count = 0;
    for (uint32_t level = 0; level < 256; ++level) {
        histogram[level] = skipExtremes && (level == 0 || level == 255) ? 0 : full.counts[level];
        sum += histogram[level] * level;
        count += histogram[level];
    }
    const uint32_t mean = static_cast<uint32_t>(sum / (count != 0 ? count : 1));
    stats.mean = static_cast<uint8_t>(mean);
    stats.threshold = static_cast<uint8_t>(mean);

    for (int32_t pass = 1;; ++pass) {
        const uint32_t t = stats.threshold;
        if (splits != nullptr) {
            if (t < splits->lowest) splits->lowest = t;
            if (t > splits->highest) splits->highest = t;
        }
        uint64_t lowCount = 0, lowSum = 0, highCount = 0, highSum = 0;
        stats.lowLevel = 255;
        stats.highLevel = 0;
        for (uint32_t level = 0; level <= t; ++level) {
            if (histogram[level] != 0 && lowCount == 0) stats.lowLevel = static_cast<uint8_t>(level);
            lowCount += histogram[level];
            lowSum += histogram[level] * level;
        }
        // Level t sits in both classes; level 255 is never in the high class.
        for (uint32_t level = t; level <= 254; ++level) {
            if (histogram[level] != 0) stats.highLevel = static_cast<uint8_t>(level);
            highCount += histogram[level];
            highSum += histogram[level] * level;
        }
        stats.lowMean = static_cast<uint32_t>(lowSum / (lowCount != 0 ? lowCount : 1));
        stats.highMean = static_cast<uint32_t>(highSum / (highCount != 0 ? highCount : 1));
        const uint32_t next = (stats.lowMean + stats.highMean + 1) / 2;
        if (next == t) break;
        stats.threshold = static_cast<uint8_t>(next);
        if (pass >= passes) break;
    }
    return static_cast<int32_t>(stats.highLevel) - static_cast<int32_t>(stats.lowLevel);
}

int32_t IterativeThreshold(const BinarizeParams& context, const uint8_t* samples, int32_t width, int32_t height,
                           int32_t pitch, ThresholdStats& stats, int32_t passes) {
    Histogram histogram;
    {
        HistogramTables tables;
        HistogramBuilder builder(histogram, tables);
        if (width > 0) builder.AddRows(samples, width, height, pitch);
    }
    return IterativeFromHistogram(context, histogram, width, height, stats, passes);
}

}  // namespace orvelin
