// The edge stage: the two gradient maps of the gray page, their edge levels from the iterative estimator,
// and from them the edge mask and the first binarization at the global level. Literal form:
// reference/edge_mask.cpp; tests/edge_mask_test.cpp and tests/differential_test.cpp hold them together.
#include <cstddef>
#include <cstring>

#include "stages/edge_mask_kernels.h"
#include "stages/edge_scratch.h"
#include "stages/histogram.h"
#include "stages/iterative_totals.h"
#include "stages/percentile_counts.h"
#include "stages/stage_scratch.h"

namespace orvelin {

// The page is swept twice. The first sweep forms both maps of a row, a chunk of columns at a time, in a
// small stack array and counts them and the gray samples into the histograms the levels come from. The
// second sweep, with the levels known, forms the maps again and writes the mask and the first result:
// forming them twice costs less than writing both maps to the buffers and reading them back.

namespace {

constexpr int32_t kChunk = 256;
// The iterative estimator's passes over each map.
constexpr int32_t kMapPasses = 4;

uint8_t RaisedLevel(uint8_t threshold) { return threshold < 64 ? 64 : threshold; }

const EdgeKernels kEdgePortable = {
    SobelPortable, CombinePercentilePortable, CombineIterativePortable, nullptr, nullptr, nullptr, nullptr, false};
const KernelTable<EdgeKernels> kEdgeKernels = {{&kEdgePortable, ORVELIN_X86_KERNEL_SET(x86::kEdgeSse2),
                                                ORVELIN_X86_KERNEL_SET(x86::kEdgeAvx2),
                                                ORVELIN_AVX512_KERNEL_SET(x86::kEdgeAvx512)}};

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
        sobel(row - workPitch, row, row + workPitch, to - from, mapY + (from - first), mapX + (from - first),
              edgeFloor);
    }
};

// Both maps counted level by level, a chunk of columns at a time, every `rowStep`-th row from `fromRow`;
// `eachRow` sees each gray row first. With the buffers given (not null), the maps go to them too.
template <class EachRow>
void CountMapsByLevels(const MapSource& maps, uint8_t* edgeMask, uint8_t* resultImage, Histogram& mapY, Histogram& mapX,
                       EdgeScratch& scratch, EachRow eachRow, int32_t fromRow = 0, int32_t toRow = -1,
                       int32_t rowStep = 1) {
    const int32_t width = maps.width;
    if (toRow < 0) toRow = maps.height;
    uint8_t chunkY[kChunk], chunkX[kChunk];
    HistogramBuilder countsY(mapY, scratch.tablesY), countsX(mapX, scratch.tablesX);
    for (int32_t y = fromRow; y < toRow && width > 0; y += rowStep) {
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
[[gnu::noinline]] uint64_t AddRowsByLevels(const MapSource& maps, uint8_t* edgeMask, uint8_t* resultImage, int32_t from,
                                           int32_t to, EachRow eachRow, MapCounts& counts, LevelRows& rows,
                                           EdgeScratch& scratch) {
    Histogram& bandY = scratch.bandY;
    Histogram& bandX = scratch.bandX;
    CountMapsByLevels(maps, edgeMask, resultImage, bandY, bandX, scratch, eachRow, from, to);
    counts.AddLevels(bandY, bandX);
    for (uint32_t level = 128; level < 256; ++level) {
        rows.highY[level - 128] += bandY.counts[level];
        rows.highX[level - 128] += bandX.counts[level];
    }
    rows.Add(from, to);
    return LevelSum(bandY) + LevelSum(bandX);
}

// The window of levels for a windowed first sweep (see MapCounts): the levels the estimator splits the maps
// at on a sample of rows, widened by a margin for the rest of the page. Pages under a megapixel, and those
// whose sample splits near 127 or above, keep every level below 128.
void ChooseWindow(const BinarizeParams& context, const MapSource& maps, EdgeScratch& scratch, MapCounts& mapCounts) {
    constexpr int64_t kLeastPixels = int64_t{1} << 20, kSamplePixels = int64_t{1} << 17;
    constexpr uint32_t kMargin = 4;
    const int64_t pixels = static_cast<int64_t>(maps.width) * maps.height;
    if (pixels < kLeastPixels || maps.width - 2 < 64) return;
    const int64_t step = pixels / kSamplePixels;
    const int32_t rowStep = step < 4 ? 4 : step > 64 ? 64 : static_cast<int32_t>(step);
    // A wide page of few rows still has one sampled row.
    const int32_t firstRow = rowStep / 2 < maps.height / 2 ? rowStep / 2 : maps.height / 2;
    CountMapsByLevels(
        maps, nullptr, nullptr, scratch.bandY, scratch.bandX, scratch, [](const uint8_t*) {}, firstRow, maps.height,
        rowStep);
    SplitRange splits;
    ThresholdStats stats{};
    IterativeFromHistogram(context, scratch.bandY, maps.width, maps.height, stats, kMapPasses, &splits);
    IterativeFromHistogram(context, scratch.bandX, maps.width, maps.height, stats, kMapPasses, &splits);
    if (splits.highest + kMargin >= MapCounts::kExactLevels) return;
    mapCounts.SetWindow(static_cast<uint8_t>(splits.lowest > kMargin ? splits.lowest - kMargin : 0),
                        static_cast<uint8_t>(splits.highest + kMargin));
}

// The first sweep. Without a first binarization (other threshold modes) the maps are the stage's output
// and go to the buffers here. Returns true when the map histograms are those of MapCounts.
bool CountPage(const BinarizeParams& context, const MapSource& maps, const EdgeKernels& kernels, uint8_t thresholdMode,
               uint8_t* edgeMask, uint8_t* resultImage, EdgeScratch& scratch, MapCounts& mapCounts) {
    const SobelCountKernel sobelCount = kernels.sobelCount;
    PageCounts& counts = scratch.counts;
    const int32_t width = maps.width;
    const bool storeMaps = thresholdMode != 0 && thresholdMode != 1;
    DarkLevelCounts darkCounts(counts.gray, scratch.darkTables);
    auto countGray = [&](const uint8_t* row) {
        if (thresholdMode == 0) {
            darkCounts.AddRow(row, width);
        } else if (thresholdMode == 1) {
            AddLevelTotals(row, width, counts.grayTotals);
        }
    };
    const bool byTable = sobelCount != nullptr && width - 2 >= 32;
    if (byTable) {
        mapCounts.Reset();
        if (kernels.sobelCountWindowed) ChooseWindow(context, maps, scratch, mapCounts);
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
                                            mapCounts, counts.levelRows, scratch) > densePixels;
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
        CountMapsByLevels(maps, storeMaps ? edgeMask : nullptr, resultImage, counts.mapY, counts.mapX, scratch,
                          countGray);
    }
    if (thresholdMode == 0) counts.graySum = darkCounts.Finish();
    return byTable;
}

// MapCounts' histograms with their levels 128 to 254 counted one by one (the rest is exact already): the
// maps of the rows the table counted formed again, and only their bytes above 127 counted. Out of line, so
// that its counts take stack only on the pages that need them.
[[gnu::noinline]] void RecountHighLevels(const MapSource& maps, const EdgeKernels& kernels, const LevelRows& levelRows,
                                         Histogram& mapY, Histogram& mapX, HighLevelCounts& counts) {
    std::memset(&counts, 0, sizeof counts);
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
    StageScratch scratch;
    return BuildEdgeMask(context, gray, edgeMask, resultImage, width, height, workPitch, thresholdMode, scratch);
}

uint8_t BuildEdgeMask(const BinarizeParams& context, const uint8_t* gray, uint8_t* edgeMask, uint8_t* resultImage,
                      int32_t width, int32_t height, int32_t workPitch, uint8_t thresholdMode, StageScratch& scratch) {
    const EdgeKernels& kernels = ChooseKernels(kEdgeKernels);
    const MapSource maps{gray, workPitch, width, height, resultImage, edgeMask, context.edgeFloor, kernels.sobel};
    scratch.edge.Reset();
    PageCounts& counts = scratch.edge.counts;
    const bool countedByTable =
        CountPage(context, maps, kernels, thresholdMode, edgeMask, resultImage, scratch.edge, scratch.mapCounts);

    ThresholdStats stats{};
    int globalLevel = 0;
    if (thresholdMode == 0) {
        globalLevel =
            PercentileFromHistogram(context, counts.gray, counts.graySum, width, height, context.darkPercent, stats);
    } else if (thresholdMode == 1) {
        globalLevel = IterativeGlobalLevel(context, counts.grayTotals, gray, width, height, workPitch);
    }
    SplitRange splits;
    IterativeFromHistogram(context, counts.mapY, width, height, stats, kMapPasses, &splits);
    uint8_t levelY = RaisedLevel(stats.threshold);
    IterativeFromHistogram(context, counts.mapX, width, height, stats, kMapPasses, &splits);
    uint8_t levelX = RaisedLevel(stats.threshold);
    const MapCounts& mapCounts = scratch.mapCounts;
    const bool windowed = countedByTable && mapCounts.Windowed();
    const bool outsideWindow =
        windowed && (splits.lowest < mapCounts.WindowLow() || splits.highest > mapCounts.WindowHigh());
    if (outsideWindow || (countedByTable && splits.highest >= MapCounts::kExactLevels)) {
        // A split above the levels counted one by one (a page of strong gradients, or a black and white one,
        // whose edges give bytes near 255): count those levels too, by blocks that have them where they are
        // few, else all levels again. A split outside a narrower window: all levels again.
        uint64_t highBytes = 0;
        for (uint32_t level = 128; level < 255; ++level) {
            highBytes += counts.mapY.counts[level] + counts.mapX.counts[level];
        }
        if (!windowed && (counts.levelRows.runs > 0 ||
                          highBytes * 8 < 2 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height))) {
            RecountHighLevels(maps, kernels, counts.levelRows, counts.mapY, counts.mapX, scratch.edge.highCounts);
        } else {
            CountMapsByLevels(maps, nullptr, nullptr, counts.mapY, counts.mapX, scratch.edge, [](const uint8_t*) {});
        }
        IterativeFromHistogram(context, counts.mapY, width, height, stats, kMapPasses);
        levelY = RaisedLevel(stats.threshold);
        IterativeFromHistogram(context, counts.mapX, width, height, stats, kMapPasses);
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
