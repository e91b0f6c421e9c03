// Level histograms of byte regions, shared by the threshold estimators and the edge stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stages/stages.h"

namespace orvelin {

struct Histogram {
    uint64_t counts[256];
};

// A HistogramBuilder's four interleaved sub-tables, so that runs of one level do not wait on each other's
// increments; the caller keeps them (the edge stage in the context's scratch).
struct HistogramTables {
    uint32_t counts[4][256];
};

// Flushed into a Histogram before any sub-table count could pass 32 bits.
class HistogramBuilder {
public:
    HistogramBuilder(Histogram& target, HistogramTables& tables) : target_(target), tables_(tables.counts) {
        for (uint64_t& c : target_.counts) c = 0;
        Clear();
    }
    ~HistogramBuilder() { Flush(); }
    HistogramBuilder(const HistogramBuilder&) = delete;
    HistogramBuilder& operator=(const HistogramBuilder&) = delete;

    void AddRow(const uint8_t* row, int32_t width) {
        if (width <= 0) return;
        Reserve(width);
        int32_t x = 0;
        for (; x + 8 <= width; x += 8) AddEight(row + x);
        for (; x < width; ++x) ++tables_[0][row[x]];
    }

    // Two rows of one length into two histograms at once, so that their increments overlap.
    static void AddRowPair(HistogramBuilder& first, const uint8_t* firstRow, HistogramBuilder& second,
                           const uint8_t* secondRow, int32_t width) {
        if (width <= 0) return;
        first.Reserve(width);
        second.Reserve(width);
        int32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            first.AddEight(firstRow + x);
            second.AddEight(secondRow + x);
        }
        for (; x < width; ++x) {
            ++first.tables_[0][firstRow[x]];
            ++second.tables_[0][secondRow[x]];
        }
    }

    void AddRows(const uint8_t* samples, int32_t width, int32_t height, int32_t pitch) {
        for (int32_t y = 0; y < height; ++y) AddRow(samples + static_cast<ptrdiff_t>(y) * pitch, width);
    }

    void Flush() {
        for (int level = 0; level < 256; ++level) {
            target_.counts[level] +=
                static_cast<uint64_t>(tables_[0][level]) + tables_[1][level] + tables_[2][level] + tables_[3][level];
        }
        Clear();
    }

private:
    static constexpr uint64_t kFlushAt = uint64_t{1} << 31;
    void Reserve(int32_t samples) {
        if (pending_ + static_cast<uint64_t>(samples) > kFlushAt) Flush();
        pending_ += static_cast<uint64_t>(samples);
    }
    // Eight samples per load; the byte order within the word does not matter to the counts.
    void AddEight(const uint8_t* samples) {
        uint64_t eight;
        std::memcpy(&eight, samples, sizeof eight);
        ++tables_[0][eight & 0xFF];
        ++tables_[1][(eight >> 8) & 0xFF];
        ++tables_[2][(eight >> 16) & 0xFF];
        ++tables_[3][(eight >> 24) & 0xFF];
        ++tables_[0][(eight >> 32) & 0xFF];
        ++tables_[1][(eight >> 40) & 0xFF];
        ++tables_[2][(eight >> 48) & 0xFF];
        ++tables_[3][eight >> 56];
    }
    void Clear() {
        for (auto& table : tables_) {
            for (uint32_t& c : table) c = 0;
        }
        pending_ = 0;
    }
    Histogram& target_;
    uint32_t (&tables_)[4][256];
    uint64_t pending_ = 0;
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

// The estimators' work on a finished histogram of the whole region (every level counted). The percentile
// estimator takes the sum of the levels apart: it needs exact counts only for levels 0 to 127, since the
// percentile level enters its result only through its minimum with 128.
int PercentileFromHistogram(const BinarizeParams& context, const Histogram& histogram, uint64_t sum, int32_t width,
                            int32_t height, uint32_t percent, ThresholdStats& stats);
uint64_t LevelSum(const Histogram& histogram);
// The lowest and highest levels that passes split a histogram at. A pass at level t reads the histogram only
// through the count and sum of the levels up to t, up to t - 1, and of all levels; so the estimator gives the
// same threshold for another histogram that agrees with it there at each of its splits.
struct SplitRange {
    uint32_t lowest = 255, highest = 0;
};
// `splits`, when given, is widened to each level that a pass splits the histogram at.
int32_t IterativeFromHistogram(const BinarizeParams& context, const Histogram& histogram, int32_t width, int32_t height,
                               ThresholdStats& stats, int32_t passes, SplitRange* splits = nullptr);

}  // namespace orvelin
