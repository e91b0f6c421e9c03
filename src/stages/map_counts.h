// The edge stage's counting of both maps for their edge levels with one table increment per pixel (see
// MapCounts), shared by the stage and its vector kernels.
#pragma once

#include <cstdint>
#include <cstring>

#include "stages/histogram.h"

namespace orvelin {

// The counts of both maps for their edge levels, with one table increment per pixel. The estimator splits a
// document's maps at levels well below 128, and for the threshold there it needs the count of each level
// below 128 but only the count and sum of the ones above. So a pixel whose two map bytes are both below 128
// (most of a page) is counted once, as the pair, in a 128 x 128 joint table; a pixel with one byte below
// 128 counts that byte in the table of its map's levels; the vector kernels take the sum of each map's
// bytes and its count of 255s on the way. Finish turns this into histograms that give the estimator's
// threshold exactly while it splits below 128 (see BuildEdgeMask for the rest); the stage reads nothing
// else of the estimator's record.
// A kernel may count a narrower window of levels one by one (SetWindow, which BuildEdgeMask chooses from a
// sample of rows): a map byte below the window then adds only to its map's count and sum of such bytes (and
// of its zeros), one above to the bytes above, so a pixel whose two bytes are both outside needs no table
// increment at all. Finish gives histograms whose levels 0, 255 and those inside the window are exact and
// whose two ranges beside the window have their exact count and sum: the estimator gives its exact
// threshold while it splits inside the window (see SplitRange).
// The border pixels, taken from the buffers, are counted level by level.
class MapCounts {
public:
    static constexpr uint32_t kExactLevels = 128;
    static constexpr uint16_t kLevelsY = kExactLevels * kExactLevels, kLevelsX = kLevelsY + kExactLevels;
    // 16 entries never read, for pixels of two wide bytes and for the columns a kernel forms twice.
    static constexpr uint16_t kNowhere = kLevelsX + kExactLevels;
    static constexpr uint16_t kStill = kNowhere + 16;  // 16 entries for the pair (0, 0), the flat areas'

    // What a kernel saw of one map's bytes, besides the table increments: the bytes below the window are
    // counted here (their number, sum and zeros) and not in the table.
    struct Bytes {
        uint64_t sum = 0, whites = 0;
        uint64_t below = 0, belowSum = 0, belowZeros = 0;
    };

    MapCounts() { Clear(); }
    // As newly made, for the next page.
    void Reset() {
        Clear();
        bytes_[0] = bytes_[1] = Bytes{};
        pixels_ = 0;
        windowLow_ = 0;
        windowHigh_ = kExactLevels - 1;
    }
    // The levels a windowed kernel counts one by one, low <= high < 128; set before any pixel is counted.
    void SetWindow(uint8_t low, uint8_t high) {
        windowLow_ = low;
        windowHigh_ = high;
    }
    uint8_t WindowLow() const { return windowLow_; }
    uint8_t WindowHigh() const { return windowHigh_; }
    bool Windowed() const { return windowLow_ != 0 || windowHigh_ != kExactLevels - 1; }
    // The pair of bytes y, x inside the window is counted at table entry (y - low) * PairStride() + x - low.
    uint32_t PairStride() const { return windowHigh_ - windowLow_ + 1u; }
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
        total.below += more.below;
        total.belowSum += more.belowSum;
        total.belowZeros += more.belowZeros;
    }
    // `count` bytes of sum `sum` onto the two levels around their mean.
    static void Spread(Histogram& histogram, uint64_t count, uint64_t sum) {
        if (count == 0) return;
        const uint64_t mean = sum / count, above = sum - mean * count;
        histogram.counts[mean] += count - above;
        if (above != 0) histogram.counts[mean + 1] += above;
    }
    void Flush() {
        const uint32_t stride = PairStride();
        for (uint32_t y = windowLow_; y <= windowHigh_; ++y) {
            const uint32_t* pairs = table_ + (y - windowLow_) * stride - windowLow_;
            uint64_t row = 0;
            for (uint32_t x = windowLow_; x <= windowHigh_; ++x) {
                row += pairs[x];
                exact_[1][x] += pairs[x];
            }
            exact_[0][y] += row;
        }
        for (uint32_t y = 0; y < kExactLevels; ++y) exact_[0][y] += table_[kLevelsY + y];
        for (uint32_t x = 0; x < kExactLevels; ++x) exact_[1][x] += table_[kLevelsX + x];
        for (uint32_t i = kStill; i < kStill + 16; ++i) {
            exact_[0][0] += table_[i];
            exact_[1][0] += table_[i];
        }
        for (uint32_t& c : table_) c = 0;
        pending_ = 0;
    }
    // The kernels' bytes above the window and below 255 go to the two levels around their mean, with their
    // count and sum, and so do their bytes below the window but above 0.
    void FinishMap(int map, Histogram& histogram) {
        histogram = border_[map];
        const Bytes& bytes = bytes_[map];
        uint64_t count = pixels_ - bytes.whites - bytes.below, sum = bytes.sum - 255 * bytes.whites - bytes.belowSum;
        for (uint32_t level = 0; level < kExactLevels; ++level) {
            histogram.counts[level] += exact_[map][level];
            count -= exact_[map][level];
            sum -= exact_[map][level] * level;
        }
        histogram.counts[255] += bytes.whites;
        histogram.counts[0] += bytes.belowZeros;
        Spread(histogram, bytes.below - bytes.belowZeros, bytes.belowSum);
        Spread(histogram, count, sum);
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
    uint8_t windowLow_ = 0, windowHigh_ = kExactLevels - 1;
};

}  // namespace orvelin
