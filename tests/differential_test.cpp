// Randomised differential tests: every production stage, and whole conversions through the public
// interface, against the literal reference in reference/, byte for byte. The seed is fixed;
// ORVELIN_DIFFERENTIAL_ROUNDS=<n> multiplies the number of random cases (default 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/context.h"
#include "orvelin/orvelin.h"
#include "reference/reference_stages.h"
#include "stages/simd.h"
#include "stages/stages.h"

namespace ref = orvelin::reference;

namespace {

int Rounds() {
    const char* text = std::getenv("ORVELIN_DIFFERENTIAL_ROUNDS");
    const int rounds = text != nullptr ? std::atoi(text) : 1;
    return rounds > 0 ? rounds : 1;
}

using Random = std::mt19937;

int Uniform(Random& random, int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// Sizes that reach every vector width and its multiples, plus a few larger ones.
std::vector<int32_t> PageWidths() {
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 70; ++w) widths.push_back(w);
    for (int32_t w : {95, 96, 97, 127, 128, 129, 255, 256, 257, 300, 333}) widths.push_back(w);
    return widths;
}

// Runs `check` once for each vector level the processor has, narrowest first, then lifts the limit.
template <class Check>
void ForEachVectorLevel(Check check) {
    for (int level = 0; level <= static_cast<int>(orvelin::BestVectorLevel()); ++level) {
        orvelin::LimitVectorLevel(static_cast<orvelin::VectorLevel>(level));
        SCOPED_TRACE("vector level " + std::to_string(level));
        check();
    }
    orvelin::LimitVectorLevel(orvelin::BestVectorLevel());
}

int32_t PageHeight(Random& random) {
    static const int32_t heights[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 18, 19, 27, 28, 29, 40};
    return heights[Uniform(random, 0, static_cast<int>(std::size(heights)) - 1)];
}

enum class Content { Noise, Document, Flat, Binary };

// Gray samples: uniform noise, a document (smooth gradient, text-like strokes, a little noise), flat
// areas with rare spikes, or only the extremes 0 and 255.
void FillGray(uint8_t* samples, int32_t width, int32_t height, int32_t pitch, Content content, Random& random) {
    const int strokeLevel = Uniform(random, 0, 90);
    const int background = Uniform(random, 120, 250);
    const int period = Uniform(random, 3, 12);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < pitch; ++x) {
            int value = 0;
            switch (content) {
                case Content::Noise:
                    value = Uniform(random, 0, 255);
                    break;
                case Content::Document: {
                    value = background - (x * 40) / (width + 1) + (y * 25) / (height + 1);
                    const bool stroke = (x / 2 + y / period) % period == 0 || (y % (period + 5)) == 1 ||
                                        ((x + 3 * y) % (2 * period + 1)) < 2;
                    if (stroke) value = strokeLevel + Uniform(random, 0, 20);
                    value += Uniform(random, -6, 6);
                    break;
                }
                case Content::Flat:
                    value = Uniform(random, 0, 60) == 0 ? Uniform(random, 0, 255) : background;
                    break;
                case Content::Binary:
                    value = Uniform(random, 0, 3) == 0 ? 0 : 255;
                    break;
            }
            samples[static_cast<ptrdiff_t>(y) * pitch + x] = static_cast<uint8_t>(std::clamp(value, 0, 255));
        }
    }
}

Content AnyContent(Random& random) { return static_cast<Content>(Uniform(random, 0, 3)); }

// A buffer image of 0, 255 and now and then another value, with the given share of zeros in per cent.
std::vector<uint8_t> MaskImage(size_t size, int zeroPercent, Random& random) {
    std::vector<uint8_t> image(size);
    for (uint8_t& b : image) {
        const int roll = Uniform(random, 0, 99);
        b = roll < zeroPercent ? 0 : (roll == 99 ? static_cast<uint8_t>(Uniform(random, 1, 254)) : 255);
    }
    return image;
}

const uint16_t kProfiles[] = {0, 100, 140, 141, 160, 161, 200, 219, 220, 221, 65535};

BinarizeParams StageRecord(int32_t width, int32_t height, int32_t workPitch, uint16_t profile, uint8_t cellSize) {
    BinarizeParams p{};
    p.width = width;
    p.height = height;
    p.srcPitch = workPitch;
    p.workPitch = workPitch;
    p.windowSize = 9;
    p.cellSize = cellSize;
    p.profile = profile;
    p.darkPercent = 5;
    return p;
}

size_t WorkBufferSize(int32_t srcPitch, int32_t height) {
    return (static_cast<size_t>(srcPitch) + 9) * (static_cast<size_t>(height) + 9);
}

TEST(Differential, PixelFormats) {
    Random random(101);
    for (int round = 0; round < Rounds(); ++round) {
        for (int32_t width : PageWidths()) {
            const int32_t height = PageHeight(random);
            // ReduceToGray, with a pitch of a row or a little more.
            const int32_t srcPitch = 3 * width + Uniform(random, 0, 2) * Uniform(random, 0, 7);
            std::vector<uint8_t> colour(static_cast<size_t>(srcPitch) * height);
            for (uint8_t& b : colour) b = static_cast<uint8_t>(random());
            std::vector<uint8_t> slow(static_cast<size_t>(width) * height + 64, 0x5A);
            ref::ReduceToGray(colour.data(), slow.data(), width, height, srcPitch);
            ForEachVectorLevel([&] {
                std::vector<uint8_t> fast(slow.size(), 0x5A);
                orvelin::ReduceToGray(colour.data(), fast.data(), width, height, srcPitch);
                ASSERT_EQ(fast, slow) << "ReduceToGray width " << width << " height " << height;
            });

            // PackToBits, with values around 128 and every kind of destination pitch.
            std::vector<uint8_t> image(static_cast<size_t>(width) * height);
            for (uint8_t& b : image)
                b = static_cast<uint8_t>(Uniform(random, 0, 3) == 0 ? 127 + Uniform(random, 0, 1) : random());
            const int32_t full = (width + 7) / 8;
            for (int32_t dstPitch : {full, full + 1, full + 5, std::max(0, full - 1), 0, -1}) {
                std::vector<uint8_t> packedSlow(static_cast<size_t>(std::max(dstPitch, 0)) * height + 32, 0x5A);
                ref::PackToBits(packedSlow.data(), image.data(), height, width, dstPitch);
                ForEachVectorLevel([&] {
                    std::vector<uint8_t> packedFast(packedSlow.size(), 0x5A);
                    orvelin::PackToBits(packedFast.data(), image.data(), height, width, dstPitch);
                    ASSERT_EQ(packedFast, packedSlow) << "PackToBits width " << width << " dstPitch " << dstPitch;
                });
            }
        }
    }
}

bool SameStats(const orvelin::ThresholdStats& a, const ref::ThresholdStats& b) {
    return a.mean == b.mean && a.threshold == b.threshold && a.lowMean == b.lowMean && a.highMean == b.highMean &&
           a.highLevel == b.highLevel && a.lowLevel == b.lowLevel;
}

TEST(Differential, ThresholdEstimators) {
    Random random(202);
    for (int round = 0; round < Rounds(); ++round) {
        for (int32_t width : PageWidths()) {
            const int32_t height = PageHeight(random);
            const int32_t pitch = width + Uniform(random, 0, 9);
            std::vector<uint8_t> samples(static_cast<size_t>(pitch) * height);
            FillGray(samples.data(), width, height, pitch, AnyContent(random), random);
            for (uint16_t profile : kProfiles) {
                const BinarizeParams p = StageRecord(width, height, pitch, profile, 3);
                // Both records start from the same leftover values: the estimators must leave them alike.
                const uint8_t seed = static_cast<uint8_t>(random());
                orvelin::ThresholdStats fastStats{seed, seed, seed, seed, seed, seed};
                ref::ThresholdStats slowStats{seed, seed, seed, seed, seed, seed};
                const uint32_t percent =
                    Uniform(random, 0, 4) == 0 ? static_cast<uint32_t>(Uniform(random, 0, 120)) : 5u;
                ASSERT_EQ(orvelin::PercentileThreshold(p, samples.data(), width, height, pitch, percent, fastStats),
                          ref::PercentileThreshold(p, samples.data(), width, height, pitch, percent, slowStats))
                    << "width " << width << " profile " << profile;
                ASSERT_TRUE(SameStats(fastStats, slowStats));
                for (int32_t passes : {1, 2, 4, 9}) {
                    ASSERT_EQ(orvelin::IterativeThreshold(p, samples.data(), width, height, pitch, fastStats, passes),
                              ref::IterativeThreshold(p, samples.data(), width, height, pitch, slowStats, passes))
                        << "width " << width << " profile " << profile << " passes " << passes;
                    ASSERT_TRUE(SameStats(fastStats, slowStats));
                }
            }
        }
    }
}

TEST(Differential, EdgeMask) {
    Random random(303);
    // Besides the common widths, either side of the column chunks the edge stage forms its maps in, and
    // rows of more than one chunk of its dark level counts.
    std::vector<int32_t> widths = PageWidths();
    for (int32_t w : {258, 259, 287, 288, 289, 290, 511, 512, 513, 514, 515, 1090, 2070, 2113, 4130, 4200}) {
        widths.push_back(w);
    }
    for (int round = 0; round < Rounds(); ++round) {
        for (int32_t width : widths) {
            const int32_t height = PageHeight(random);
            const int32_t pitch = width + Uniform(random, 0, 1) * Uniform(random, 1, 9);
            std::vector<uint8_t> gray(static_cast<size_t>(pitch) * height);
            FillGray(gray.data(), width, height, pitch, AnyContent(random), random);
            const uint16_t profile = kProfiles[Uniform(random, 0, static_cast<int>(std::size(kProfiles)) - 1)];
            BinarizeParams p = StageRecord(width, height, pitch, profile, 3);
            if (Uniform(random, 0, 3) == 0) p.edgeFloor = static_cast<uint8_t>(Uniform(random, 1, 255));
            const size_t size = WorkBufferSize(pitch, height);
            for (uint8_t mode : {0, 1, 2, 7}) {
                // The border keeps what an earlier page left: open fill, an earlier result, or maps.
                const std::vector<uint8_t> mask = MaskImage(size, Uniform(random, 0, 100), random);
                std::vector<uint8_t> result = Uniform(random, 0, 2) == 0
                                                  ? std::vector<uint8_t>(size, 255)
                                                  : MaskImage(size, Uniform(random, 0, 100), random);
                if (mode == 7) {
                    for (uint8_t& b : result) b = static_cast<uint8_t>(random());
                }
                std::vector<uint8_t> maskSlow = mask, resultSlow = result;
                const uint8_t slowLevel =
                    ref::BuildEdgeMask(p, gray.data(), maskSlow.data(), resultSlow.data(), width, height, pitch, mode);
                ForEachVectorLevel([&] {
                    std::vector<uint8_t> maskFast = mask, resultFast = result;
                    const uint8_t fastLevel = orvelin::BuildEdgeMask(p, gray.data(), maskFast.data(), resultFast.data(),
                                                                     width, height, pitch, mode);
                    const std::string where = "width " + std::to_string(width) + " height " + std::to_string(height) +
                                              " mode " + std::to_string(mode) + " floor " + std::to_string(p.edgeFloor);
                    ASSERT_EQ(fastLevel, slowLevel) << where;
                    ASSERT_EQ(maskFast, maskSlow) << where;
                    ASSERT_EQ(resultFast, resultSlow) << where;
                });
            }
        }
    }
}

// Bands of black and white dots between bands of a document: the edge stage counts a band after a dense
// one level by level, and a page of many such bands runs past the number of bands it keeps apart.
TEST(Differential, EdgeMaskDenseBands) {
    Random random(404);
    struct Case {
        int32_t width, height, bandRows;
    };
    const Case cases[] = {{34, 100, 32}, {67, 131, 45}, {257, 150, 20}, {2100, 80, 33}, {36, 4400, 32}};
    for (const Case& c : cases) {
        const int32_t pitch = c.width + 3;
        std::vector<uint8_t> gray(static_cast<size_t>(pitch) * c.height);
        FillGray(gray.data(), c.width, c.height, pitch, Content::Document, random);
        for (int32_t y = 0; y < c.height; ++y) {
            if ((y / c.bandRows) % 2 != 0) continue;
            for (int32_t x = 0; x < pitch; ++x) {
                gray[static_cast<size_t>(y) * pitch + x] = Uniform(random, 0, 3) == 0 ? 0 : 255;
            }
        }
        const size_t size = WorkBufferSize(pitch, c.height);
        for (uint8_t floor : {0, 30}) {
            BinarizeParams p = StageRecord(c.width, c.height, pitch, 200, 3);
            p.edgeFloor = floor;
            for (uint8_t mode : {0, 1, 2, 7}) {
                const std::vector<uint8_t> mask = MaskImage(size, 30, random), result = MaskImage(size, 50, random);
                std::vector<uint8_t> maskSlow = mask, resultSlow = result;
                const uint8_t slowLevel = ref::BuildEdgeMask(p, gray.data(), maskSlow.data(), resultSlow.data(),
                                                             c.width, c.height, pitch, mode);
                ForEachVectorLevel([&] {
                    std::vector<uint8_t> maskFast = mask, resultFast = result;
                    const uint8_t fastLevel = orvelin::BuildEdgeMask(p, gray.data(), maskFast.data(), resultFast.data(),
                                                                     c.width, c.height, pitch, mode);
                    const std::string where = "width " + std::to_string(c.width) + " height " +
                                              std::to_string(c.height) + " mode " + std::to_string(mode) + " floor " +
                                              std::to_string(floor);
                    ASSERT_EQ(fastLevel, slowLevel) << where;
                    ASSERT_EQ(maskFast, maskSlow) << where;
                    ASSERT_EQ(resultFast, resultSlow) << where;
                });
            }
        }
    }
}

// Pages of a megapixel or more, whose first sweep may count only a window of map levels one by one, chosen
// from a sample of rows: a document (the splits stay inside), pages whose sampled rows are calm and the
// rest busy or the other way round (the splits leave the window, and every level is counted again), a
// tall page of 64 interior columns and a wide one of few rows.
TEST(Differential, EdgeMaskCountedInAWindow) {
    Random random(505);
    enum class Rows { Alike, SampleCalm, SampleBusy };
    struct Case {
        int32_t width, height;
        Rows rows;
        uint16_t profile;
        uint8_t floor;
    };
    const Case cases[] = {{1030, 1040, Rows::Alike, 200, 0},      {1030, 1040, Rows::Alike, 100, 12},
                          {1100, 1000, Rows::SampleCalm, 200, 0}, {1100, 1000, Rows::SampleBusy, 140, 0},
                          {66, 16400, Rows::Alike, 200, 0},       {1500, 3000, Rows::SampleCalm, 221, 5},
                          {40000, 27, Rows::Alike, 200, 0}};
    for (const Case& c : cases) {
        const int32_t pitch = c.width + 1;
        std::vector<uint8_t> gray(static_cast<size_t>(pitch) * c.height);
        FillGray(gray.data(), c.width, c.height, pitch, Content::Document, random);
        if (c.rows != Rows::Alike) {
            // The sampled rows, every step-th from step / 2, see gray rows at their own offset and either side.
            const int64_t pixels = static_cast<int64_t>(c.width) * c.height;
            const int32_t step = std::clamp(static_cast<int32_t>(pixels / (int64_t{1} << 17)), 4, 64);
            for (int32_t y = 0; y < c.height; ++y) {
                const int32_t offset = (y - step / 2 + step) % step;
                const bool sampled = offset <= 1 || offset == step - 1;
                if (sampled == (c.rows == Rows::SampleBusy)) continue;
                for (int32_t x = 0; x < pitch; ++x) gray[static_cast<size_t>(y) * pitch + x] = Uniform(random, 0, 255);
            }
        }
        BinarizeParams p = StageRecord(c.width, c.height, pitch, c.profile, 3);
        p.edgeFloor = c.floor;
        const size_t size = WorkBufferSize(pitch, c.height);
        for (uint8_t mode : {0, 1, 2}) {
            const std::vector<uint8_t> mask = MaskImage(size, 30, random), result = MaskImage(size, 50, random);
            std::vector<uint8_t> maskSlow = mask, resultSlow = result;
            const uint8_t slowLevel =
                ref::BuildEdgeMask(p, gray.data(), maskSlow.data(), resultSlow.data(), c.width, c.height, pitch, mode);
            ForEachVectorLevel([&] {
                std::vector<uint8_t> maskFast = mask, resultFast = result;
                const uint8_t fastLevel = orvelin::BuildEdgeMask(p, gray.data(), maskFast.data(), resultFast.data(),
                                                                 c.width, c.height, pitch, mode);
                const std::string where = "width " + std::to_string(c.width) + " height " + std::to_string(c.height) +
                                          " mode " + std::to_string(mode);
                ASSERT_EQ(fastLevel, slowLevel) << where;
                ASSERT_EQ(maskFast, maskSlow) << where;
                ASSERT_EQ(resultFast, resultSlow) << where;
            });
        }
    }
}

TEST(Differential, Filters) {
    Random random(404);
    std::vector<int32_t> widths = PageWidths();
    for (int32_t w : {4130, 4163, 8300}) widths.push_back(w);  // rows longer than a filter's stretch of blocks
    // Either side of a whole number of 256-bit rows of bits, and of the widest such rows.
    for (int32_t w : {510, 511, 512, 767, 16383, 16384, 16385}) widths.push_back(w);
    for (int round = 0; round < Rounds(); ++round) {
        for (int32_t width : widths) {
            // The long rows get enough rows for every filter to visit some.
            const int32_t height = width > 4000 ? Uniform(random, 7, 12) : PageHeight(random);
            const size_t size = static_cast<size_t>(width) * height;
            for (int zeroPercent : {3, 20, 50, 80, 97}) {
                const std::vector<uint8_t> image = MaskImage(size, zeroPercent, random);
                const int32_t cutoff =
                    Uniform(random, 0, 1) == 0 ? (Uniform(random, 0, 1) ? 7 : 4) : Uniform(random, -1, 13);
                auto check = [&](auto fast, auto slow, const char* name) {
                    std::vector<uint8_t> b = image;
                    slow(b.data());
                    ForEachVectorLevel([&] {
                        std::vector<uint8_t> a = image;
                        fast(a.data());
                        ASSERT_EQ(a, b) << name << " width " << width << " height " << height << " zeros "
                                        << zeroPercent << "% cutoff " << cutoff;
                    });
                };
                check([&](uint8_t* i) { orvelin::PruneEdgeMask(i, width, height, cutoff); },
                      [&](uint8_t* i) { ref::PruneEdgeMask(i, width, height, cutoff); }, "PruneEdgeMask");
                check([&](uint8_t* i) { orvelin::RemoveSpeckles(i, width, height, cutoff); },
                      [&](uint8_t* i) { ref::RemoveSpeckles(i, width, height, cutoff); }, "RemoveSpeckles");
                check([&](uint8_t* i) { orvelin::FillPinholes(i, width, height); },
                      [&](uint8_t* i) { ref::FillPinholes(i, width, height); }, "FillPinholes");
            }
        }
    }
}

// The exact integer form of a 9 x 9 window's spread: 81 x (sum of squares) - sum^2; the spread is 50 or
// less exactly when this is at most 81 x 81 x 50.
int64_t ExactSpreadNumerator(const uint8_t* window, int32_t pitch) {
    int64_t sum = 0, squares = 0;
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 9; ++c) {
            const int64_t v = window[r * pitch + c];
            sum += v;
            squares += v * v;
        }
    }
    return 81 * squares - sum * sum;
}

constexpr int64_t kSpreadBoundary = 81 * 81 * 50;

// Shapes a 9 x 9 window (in place, pitch apart) until its exact spread numerator is `target`, or as near
// as a bounded search gets; steps of one gray level at a time from a window of spread about 50.
void ShapeWindow(uint8_t* window, int32_t pitch, int64_t target, Random& random) {
    const int base = Uniform(random, 20, 220);
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 9; ++c) window[r * pitch + c] = static_cast<uint8_t>(base + Uniform(random, -12, 12));
    }
    int64_t n = ExactSpreadNumerator(window, pitch);
    for (int step = 0; step < 20000 && n != target; ++step) {
        uint8_t& v = window[Uniform(random, 0, 8) * pitch + Uniform(random, 0, 8)];
        const int delta = Uniform(random, 0, 1) ? 1 : -1;
        if (v + delta < 0 || v + delta > 255) continue;
        v = static_cast<uint8_t>(v + delta);
        const int64_t next = ExactSpreadNumerator(window, pitch);
        if (std::llabs(next - target) <= std::llabs(n - target) || Uniform(random, 0, 50) == 0) {
            n = next;
        } else {
            v = static_cast<uint8_t>(v - delta);
        }
    }
}

TEST(Differential, WindowOperations) {
    Random random(505);
    std::vector<uint8_t> page(40 * 40);
    int exactHits = 0;
    for (int i = 0; i < 400 * Rounds(); ++i) {
        const int32_t pitch = Uniform(random, 9, 40);
        uint8_t* window = page.data() + Uniform(random, 0, 3);
        if (i % 4 == 0) {
            for (uint8_t& b : page) b = static_cast<uint8_t>(random());
        } else {
            ShapeWindow(window, pitch, kSpreadBoundary + Uniform(random, -700, 700) * (i % 4 == 1 ? 0 : 1), random);
        }
        exactHits += ExactSpreadNumerator(window, pitch) == kSpreadBoundary ? 1 : 0;
        const int32_t columns = i % 5 == 0 ? Uniform(random, 0, 9) : 9;
        const int32_t rows = i % 5 == 0 ? Uniform(random, 0, 9) : 9;
        uint8_t fastMean = 0, slowMean = 0;
        ASSERT_EQ(orvelin::BlockMeanAndSpread(window, columns, rows, pitch, &fastMean),
                  ref::BlockMeanAndSpread(window, columns, rows, pitch, &slowMean));
        ASSERT_EQ(fastMean, slowMean);
        ASSERT_EQ(orvelin::BlockMean(window, columns, rows, pitch), ref::BlockMean(window, columns, rows, pitch));
        for (uint16_t profile : {200, 220}) {
            const BinarizeParams p = StageRecord(pitch, 40, pitch, profile, 3);
            ASSERT_EQ(orvelin::CountDark(p, window, columns, rows, pitch),
                      ref::CountDark(p, window, columns, rows, pitch));
        }
        const BinarizeParams p = StageRecord(pitch, 40, pitch, 200, 3);
        std::vector<uint8_t> targetFast(40 * 40, 0x5A), targetSlow = targetFast;
        const uint8_t level = static_cast<uint8_t>(random());
        orvelin::ThresholdCell(p, targetFast.data(), window, columns % 6, rows % 6, level);
        ref::ThresholdCell(p, targetSlow.data(), window, columns % 6, rows % 6, level);
        ASSERT_EQ(targetFast, targetSlow);
    }
    EXPECT_GT(exactHits, 0) << "no window of spread exactly 50 was made";
}

// Fills a stretch of the stack below the caller with nonzero bytes, so that a stage reading its scratch
// state before writing it fails here rather than by chance.
[[gnu::noinline]] void DirtyStack() {
    volatile uint8_t junk[96 * 1024];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = static_cast<uint8_t>(0xA5 ^ i);
}

// RefineBlocks on `before` against the reference's, at every vector level, each after the stack is dirtied.
void ExpectRefinementAsReference(const BinarizeParams& p, const uint8_t* gray, const std::vector<uint8_t>& mask,
                                 const std::vector<uint8_t>& before, const std::string& where) {
    std::vector<uint8_t> resultSlow = before;
    ref::RefineBlocks(p, gray, mask.data(), resultSlow.data());
    ForEachVectorLevel([&] {
        std::vector<uint8_t> resultFast = before;
        DirtyStack();
        orvelin::RefineBlocks(p, gray, mask.data(), resultFast.data());
        ASSERT_EQ(resultFast, resultSlow) << where;
    });
}

// A page of `height` rows `pitch` apart whose last row ends at its last pixel, as a host's page may, so
// that a read past it is caught.
std::vector<uint8_t> WithoutLastRowPadding(const std::vector<uint8_t>& page, int32_t width, int32_t pitch) {
    return std::vector<uint8_t>(page.begin(), page.end() - (pitch - width));
}

// RefineBlocks on pages whose windows sit on the spread boundary: each planted window has 4 to 8 edge
// pixels, among them the position's own triple, and an exact spread of 50 or a hair either side.
TEST(Differential, RefineBlocksAtTheSpreadBoundary) {
    Random random(606);
    int spreadSeen[2] = {0, 0};
    for (int i = 0; i < 60 * Rounds(); ++i) {
        const uint8_t cellSize = static_cast<uint8_t>(Uniform(random, 2, 5));
        const int32_t width = Uniform(random, 20, 90), height = Uniform(random, 12, 60);
        const int32_t pitch = width + Uniform(random, 0, 4);
        const BinarizeParams p = StageRecord(width, height, pitch, 200, cellSize);
        std::vector<uint8_t> gray(static_cast<size_t>(pitch) * height + 16);
        FillGray(gray.data(), width, height, pitch, Content::Flat, random);
        const size_t size = WorkBufferSize(pitch, height);
        std::vector<uint8_t> mask(size, 255);
        std::vector<std::pair<int32_t, int32_t>> planted;
        for (int k = 0; k < 6; ++k) {
            const int32_t y = Uniform(random, cellSize, height + cellSize - 10);
            const int32_t x = Uniform(random, cellSize, width - cellSize - 10);
            planted.emplace_back(y, x);
            const int32_t top = y - cellSize, left = x - cellSize;
            ShapeWindow(gray.data() + static_cast<ptrdiff_t>(top) * pitch + left, pitch,
                        kSpreadBoundary + Uniform(random, -3, 3) * Uniform(random, 0, 1) * Uniform(random, 1, 200),
                        random);
            mask[static_cast<size_t>(y) * width + x] = 0;
            for (int extra = Uniform(random, 3, 7); extra > 0; --extra) {
                mask[static_cast<size_t>(top + Uniform(random, 0, 8)) * width + left + Uniform(random, 0, 8)] = 0;
            }
        }
        for (const auto& [y, x] : planted) {
            const ptrdiff_t top = y - cellSize, left = x - cellSize;
            const int32_t dark = ref::CountDark(p, mask.data() + top * width + left, 9, 9, width);
            uint8_t mean = 0;
            const int32_t spread = ref::BlockMeanAndSpread(gray.data() + top * pitch + left, 9, 9, pitch, &mean);
            if (dark >= 4 && dark <= 8 && (spread == 50 || spread == 51)) ++spreadSeen[spread - 50];
        }
        ExpectRefinementAsReference(p, gray.data(), mask, MaskImage(size, 30, random),
                                    "case " + std::to_string(i) + " cell " + std::to_string(cellSize));
    }
    EXPECT_GT(spreadSeen[0], 10) << "too few planted windows of spread 50";
    EXPECT_GT(spreadSeen[1], 10) << "too few planted windows of spread 51";
}

TEST(Differential, RefineBlocks) {
    Random random(707);
    for (int round = 0; round < Rounds(); ++round) {
        for (int32_t width : PageWidths()) {
            const int32_t height = PageHeight(random) + Uniform(random, 0, 1) * 20;
            const int32_t pitch = width + Uniform(random, 0, 1) * Uniform(random, 1, 9);
            std::vector<uint8_t> filled(static_cast<size_t>(pitch) * height);
            FillGray(filled.data(), width, height, pitch, AnyContent(random), random);
            const std::vector<uint8_t> gray = WithoutLastRowPadding(filled, width, pitch);
            const size_t size = WorkBufferSize(pitch, height);
            for (uint8_t cellSize = 2; cellSize <= 5; ++cellSize) {
                const uint16_t profile = Uniform(random, 0, 3) == 0 ? 220 : kProfiles[Uniform(random, 0, 10)];
                const BinarizeParams p = StageRecord(width, height, pitch, profile, cellSize);
                const std::vector<uint8_t> mask = MaskImage(size, Uniform(random, 0, 100), random);
                ExpectRefinementAsReference(p, gray.data(), mask, MaskImage(size, 50, random),
                                            "width " + std::to_string(width) + " height " + std::to_string(height) +
                                                " cell " + std::to_string(cellSize) + " profile " +
                                                std::to_string(profile));
            }
        }
    }
}

// Pages so narrow that a window's sixteen-column reads reach the row below it, whose last row ends at its
// last pixel: the spread tests there may read nothing past it (the sanitizer build catches a read).
TEST(Differential, RefineBlocksOnTinyTightPages) {
    Random random(717);
    for (int round = 0; round < 10 * Rounds(); ++round) {
        for (int32_t width = 5; width <= 12; ++width) {
            for (int32_t pitch = width; pitch <= width + 6; ++pitch) {
                const int32_t height = Uniform(random, 10, 12);
                std::vector<uint8_t> filled(static_cast<size_t>(pitch) * height);
                FillGray(filled.data(), width, height, pitch, Content::Noise, random);
                const std::vector<uint8_t> gray = WithoutLastRowPadding(filled, width, pitch);
                const size_t size = WorkBufferSize(pitch, height);
                for (uint8_t cellSize = 2; cellSize <= 3; ++cellSize) {
                    const BinarizeParams p = StageRecord(width, height, pitch, 200, cellSize);
                    const std::vector<uint8_t> mask = MaskImage(size, Uniform(random, 4, 12), random);
                    ExpectRefinementAsReference(p, gray.data(), mask, std::vector<uint8_t>(size, 128),
                                                "width " + std::to_string(width) + " pitch " + std::to_string(pitch) +
                                                    " height " + std::to_string(height) + " cell " +
                                                    std::to_string(cellSize));
                }
            }
        }
    }
}

// RefineBlocks where its statistics take shortcuts: edge pixels in a few rows only, so that the column
// statistics catch up over gaps of every length, and pages on either side of the widest page the
// column cache holds (width - 2 x cellSize + 8 columns of 8192).
TEST(Differential, RefineBlocksSparseAndWide) {
    Random random(909);
    for (int round = 0; round < Rounds(); ++round) {
        for (uint8_t cellSize = 2; cellSize <= 5; ++cellSize) {
            const uint16_t profile = Uniform(random, 0, 3) == 0 ? 220 : 200;
            for (int32_t width : {Uniform(random, 12, 90), Uniform(random, 120, 400), 8183 + 2 * cellSize,
                                  8184 + 2 * cellSize, 8185 + 2 * cellSize}) {
                const int32_t height = width > 8000 ? Uniform(random, 10, 14) : Uniform(random, 20, 70);
                const int32_t pitch = width + Uniform(random, 0, 1) * Uniform(random, 1, 9);
                std::vector<uint8_t> gray(static_cast<size_t>(pitch) * height);
                FillGray(gray.data(), width, height, pitch, Uniform(random, 0, 1) ? Content::Document : Content::Noise,
                         random);
                const size_t size = WorkBufferSize(pitch, height);
                std::vector<uint8_t> mask(size, 255);
                for (int32_t y = Uniform(random, 0, 6); y < height; y += Uniform(random, 1, 9)) {
                    const int zeroPercent = Uniform(random, 1, 90);
                    for (int32_t x = 0; x < width; ++x) {
                        if (Uniform(random, 0, 99) < zeroPercent) mask[static_cast<size_t>(y) * width + x] = 0;
                    }
                }
                const BinarizeParams p = StageRecord(width, height, pitch, profile, cellSize);
                ExpectRefinementAsReference(p, gray.data(), mask, MaskImage(size, 50, random),
                                            "width " + std::to_string(width) + " height " + std::to_string(height) +
                                                " cell " + std::to_string(cellSize) + " profile " +
                                                std::to_string(profile));
            }
        }
    }
}

void IgnoreNotice(void*, const char*, const char*) {}

// Whole conversions: one context per case converts several pages, the library through the public
// interface and the reference driver side by side; outputs and both work buffers must agree after
// every page.
TEST(Differential, Conversions) {
    SetOrvelinNoticeHandler(IgnoreNotice, nullptr);
    Random random(808);
    std::vector<int32_t> widths = PageWidths();
    for (int32_t w : {400, 517}) widths.push_back(w);
    for (int round = 0; round < Rounds(); ++round) {
        for (int32_t width : widths) {
            // Each width converts at one vector level, the levels taken in turn.
            const auto level =
                static_cast<orvelin::VectorLevel>(width % (static_cast<int>(orvelin::BestVectorLevel()) + 1));
            orvelin::LimitVectorLevel(level);
            BinarizeParams host{};
            host.outputBytes = static_cast<uint8_t>(Uniform(random, 0, 1));
            host.despeckle = static_cast<uint8_t>(Uniform(random, 0, 3) != 0);
            host.bitsPerPixel = static_cast<uint8_t>(Uniform(random, 0, 2) == 0 ? 24 : 8);
            host.blockSize = Uniform(random, 6, 17);
            host.width = width;
            host.height = width > 300 ? Uniform(random, 9, 40)
                                      : PageHeight(random) + Uniform(random, 0, 1) * Uniform(random, 1, 30);
            const int32_t rowBytes = host.bitsPerPixel == 24 ? 3 * width : width;
            host.srcPitch = rowBytes + Uniform(random, 0, 1) * Uniform(random, 1, 12);
            const int32_t packedRow = (width + 7) / 8;
            const int32_t natural = host.outputBytes ? width : packedRow;
            const int32_t pitches[] = {natural, natural, natural + Uniform(random, 1, 9), std::max(natural - 1, 0), 0};
            host.dstPitch = pitches[Uniform(random, 0, 4)];
            host.thresholdMode = static_cast<uint8_t>(Uniform(random, 0, 5) == 0 ? 2 : Uniform(random, 0, 1));
            host.profile = kProfiles[Uniform(random, 0, static_cast<int>(std::size(kProfiles)) - 1)];
            const bool mmx = Uniform(random, 0, 1) == 0;

            ref::Context slow;
            slow.mmxSequence = mmx;
            ASSERT_TRUE(ref::Open(slow, host));
            OrvelinContext* fast = CreateOrvelinContext();
            ASSERT_NE(fast, nullptr);
            ASSERT_EQ(SetOrvelinSequence(fast, mmx ? ORVELIN_SEQUENCE_MMX : ORVELIN_SEQUENCE_FALLBACK), ORVELIN_OK);
            ASSERT_EQ(OpenOrvelinContext(fast, &host, ORVELIN_PARAMS_SIZE), ORVELIN_OK);
            const size_t bufferSize = slow.edgeMask.size();
            const size_t outSize = static_cast<size_t>(std::max(host.dstPitch, 0)) * host.height;

            for (int page = 0; page < 3; ++page) {
                std::vector<uint8_t> source(static_cast<size_t>(host.srcPitch) * host.height);
                if (host.bitsPerPixel == 24) {
                    std::vector<uint8_t> plane(source.size());
                    FillGray(plane.data(), width, host.height, host.srcPitch, AnyContent(random), random);
                    for (size_t i = 0; i < source.size(); ++i) {
                        source[i] = static_cast<uint8_t>(std::clamp(plane[i] + Uniform(random, -8, 8), 0, 255));
                    }
                } else {
                    FillGray(source.data(), width, host.height, host.srcPitch,
                             page == 0 ? Content::Document : AnyContent(random), random);
                }
                std::vector<uint8_t> outFast(outSize + 16, 0x5A), outSlow = outFast;
                ASSERT_EQ(DoOrvelinContext(fast, source.data(), outFast.data()), ORVELIN_OK);
                ref::Convert(slow, source.data(), outSlow.data());
                const std::string where = "width " + std::to_string(width) + " height " + std::to_string(host.height) +
                                          " bpp " + std::to_string(host.bitsPerPixel) + " mode " +
                                          std::to_string(host.thresholdMode) + " profile " +
                                          std::to_string(host.profile) + " cell " + std::to_string(host.blockSize / 3) +
                                          (mmx ? " mmx" : " fallback") + " page " + std::to_string(page) +
                                          " vector level " + std::to_string(static_cast<int>(level));
                ASSERT_EQ(outFast, outSlow) << where;
                ASSERT_TRUE(std::equal(fast->edgeMask, fast->edgeMask + bufferSize, slow.edgeMask.begin())) << where;
                ASSERT_TRUE(std::equal(fast->resultImage, fast->resultImage + bufferSize, slow.resultImage.begin()))
                    << where;
            }
            DestroyOrvelinContext(fast);
        }
    }
    orvelin::LimitVectorLevel(orvelin::BestVectorLevel());
    SetOrvelinNoticeHandler(nullptr, nullptr);
}

}  // namespace
