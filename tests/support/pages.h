// Helpers shared by the suites: records, synthetic pages, guarded buffers and checksums.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "orvelin/orvelin.h"

namespace orvelin::testing {

inline BinarizeParams MakeRecord(int32_t width, int32_t height, uint8_t bitsPerPixel = 8, uint16_t profile = 200,
                                 uint8_t thresholdMode = 0, bool outputBytes = false, bool despeckle = true) {
    BinarizeParams p{};
    p.outputBytes = outputBytes ? 1 : 0;
    p.despeckle = despeckle ? 1 : 0;
    p.bitsPerPixel = bitsPerPixel;
    p.blockSize = 9;
    p.width = width;
    p.height = height;
    p.srcPitch = bitsPerPixel == 24 ? 3 * width : width;
    p.dstPitch = outputBytes ? width : (width + 7) / 8;
    p.thresholdMode = thresholdMode;
    p.profile = profile;
    return p;
}

// A page with a gradient background, dark strokes and some noise: exercises every stage.
inline std::vector<uint8_t> MakePage(int32_t width, int32_t height, int32_t pitch, int channels, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> page(static_cast<size_t>(pitch) * height, 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            int value = 150 + (x * 60) / (width + 1) + (y * 30) / (height + 1);
            if ((x / 5 + y / 7) % 6 == 0 || (y % 11) < 2) value -= 120;
            value += static_cast<int>(random() % 21) - 10;
            value = value < 0 ? 0 : value > 255 ? 255 : value;
            for (int c = 0; c < channels; ++c) {
                page[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * channels + c] =
                    static_cast<uint8_t>(c == 2 ? random() : value);
            }
        }
    }
    return page;
}

inline uint64_t Fnv1a(const uint8_t* data, size_t size) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

// A buffer with guard zones on both sides, to see that nothing is written outside it.
class GuardedBuffer {
public:
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kFill = 0xA5;
    explicit GuardedBuffer(size_t size) : size_(size), storage_(size + 2 * kGuard, kFill) {}
    uint8_t* data() { return storage_.data() + kGuard; }
    size_t size() const { return size_; }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i) {
            if (storage_[i] != kFill || storage_[kGuard + size_ + i] != kFill) return false;
        }
        return true;
    }
    bool Untouched() const {
        for (uint8_t b : storage_) {
            if (b != kFill) return false;
        }
        return true;
    }

private:
    size_t size_;
    std::vector<uint8_t> storage_;
};

}  // namespace orvelin::testing
