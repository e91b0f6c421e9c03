#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ORVELIN_REFINE_SSE2 1
#endif

#include "stages/stages.h"

namespace orvelin {

int32_t CountDark(const BinarizeParams& context, const uint8_t* window, int32_t columns, int32_t rows, int32_t pitch) {
    // Profile 220 makes every window count as crowded with edges.
    if (context.profile == 220) return 9;
    int32_t dark = 0;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) dark += window[static_cast<ptrdiff_t>(r) * pitch + c] == 0 ? 1 : 0;
    }
    return dark;
}

uint32_t BlockMean(const uint8_t* window, int32_t columns, int32_t rows, int32_t pitch) {
    uint32_t sum = 0;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) sum += window[static_cast<ptrdiff_t>(r) * pitch + c];
    }
    uint32_t area = static_cast<uint32_t>(columns * rows);
    if (area == 0) area = 1;
    return sum / area;
}

int32_t BlockMeanAndSpread(const uint8_t* window, int32_t columns, int32_t rows, int32_t pitch, uint8_t* roundedMean) {
    uint32_t sum = 0;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) sum += window[static_cast<ptrdiff_t>(r) * pitch + c];
    }
    uint32_t area = static_cast<uint32_t>(columns * rows);
    if (area == 0) area = 1;
    const float mean = static_cast<float>(sum) / static_cast<float>(area);
    *roundedMean = static_cast<uint8_t>((sum + area - 1) / area);

    // This exact float/double sequence decides the boundary cases at 50: keep every rounding as it is.
    float total = 0.0f;
    double running = 0.0;
    for (int32_t r = rows - 1; r >= 0; --r) {
        running = total;
        for (int32_t c = 0; c < columns; ++c) {
            const double deviation = static_cast<double>(mean) - window[static_cast<ptrdiff_t>(r) * pitch + c];
            const float square = static_cast<float>(deviation * deviation);
            running += square;
        }
        if (r > 0) total = static_cast<float>(running);
    }
    return static_cast<int32_t>(std::ceil(running / static_cast<double>(area)));
}

void ThresholdCell(const BinarizeParams& context, uint8_t* target, const uint8_t* source, int32_t columns,
                   int32_t rows, uint8_t level) {
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            target[static_cast<ptrdiff_t>(r) * context.width + c] =
                source[static_cast<ptrdiff_t>(r) * context.workPitch + c] > level ? 255 : 0;
        }
    }
}

namespace {

constexpr int32_t kWindow = 9;
constexpr int32_t kArea = kWindow * kWindow;

// The spread test from exact integer sums. With mean m = sum / 81, the window's exact squared deviation is
// T = sumSq - sum^2 / 81, so 81 T = 81 sumSq - sum^2 =: n, an integer, and "spread > 50" means T > 4050,
// that is n > 328050. The float sequence of BlockMeanAndSpread rounds the mean once (relative error
// 2^-24, adding at most 2e-8 to T), every square once to float and every row total but the last once to
// float, all of non-negative terms: it yields T (1 + e) with |e| < 10 x 2^-24 < 6e-7, so within 0.003 of
// T for every T near 4050; ceil(x / 81) > 50 exactly when x > 4050. Outside |n - 328050| <= 648 (T within
// 8 of 4050) both therefore decide alike; inside, the float sequence itself decides.
constexpr int64_t kSpreadLimit = int64_t{kArea} * 4050;
constexpr int64_t kSpreadMargin = 8 * kArea;

bool SpreadAboveLimit(const uint8_t* grayWindow, int32_t workPitch, uint32_t sum, uint8_t* roundedMean) {
    uint32_t squares = 0;
    for (int32_t r = 0; r < kWindow; ++r) {
        const uint8_t* row = grayWindow + static_cast<ptrdiff_t>(r) * workPitch;
        for (int32_t c = 0; c < kWindow; ++c) squares += static_cast<uint32_t>(row[c]) * row[c];
    }
    const int64_t n = int64_t{kArea} * squares - static_cast<int64_t>(sum) * sum;
    *roundedMean = static_cast<uint8_t>((sum + kArea - 1) / kArea);
    if (n < kSpreadLimit - kSpreadMargin) return false;
    if (n > kSpreadLimit + kSpreadMargin) return true;
    uint8_t unused = 0;
    return BlockMeanAndSpread(grayWindow, kWindow, kWindow, workPitch, &unused) > 50;
}

uint32_t WindowSum(const uint8_t* grayWindow, int32_t workPitch) {
    uint32_t sum = 0;
    for (int32_t r = 0; r < kWindow; ++r) {
        for (int32_t c = 0; c < kWindow; ++c) sum += grayWindow[static_cast<ptrdiff_t>(r) * workPitch + c];
    }
    return sum;
}

template <int kCell>
inline void WriteCell(uint8_t* target, const uint8_t* source, int32_t width, int32_t workPitch, uint8_t level) {
    for (int r = 0; r < kCell; ++r) {
        uint8_t* out = target + static_cast<ptrdiff_t>(r) * width;
        const uint8_t* in = source + static_cast<ptrdiff_t>(r) * workPitch;
        for (int c = 0; c < kCell; ++c) out[c] = in[c] > level ? 255 : 0;
    }
}

// Per-column statistics of the nine window rows: edge pixels and gray sum. Columns are byte offsets from
// the row start, so a window past the right border takes the following bytes, as the windows do.
constexpr int32_t kMaxColumns = 8192;

struct ColumnStats {
    uint8_t dark[kMaxColumns];
    uint16_t sum[kMaxColumns];
};

void LoadColumns(ColumnStats& stats, const uint8_t* mask, int32_t width, const uint8_t* gray, int32_t workPitch,
                 int32_t columns, bool countDark) {
    std::memset(stats.dark, 0, static_cast<size_t>(columns));
    std::memset(stats.sum, 0, static_cast<size_t>(columns) * sizeof(uint16_t));
    for (int32_t r = 0; r < kWindow; ++r) {
        const uint8_t* g = gray + static_cast<ptrdiff_t>(r) * workPitch;
        for (int32_t c = 0; c < columns; ++c) stats.sum[c] = static_cast<uint16_t>(stats.sum[c] + g[c]);
        if (!countDark) continue;
        const uint8_t* m = mask + static_cast<ptrdiff_t>(r) * width;
        for (int32_t c = 0; c < columns; ++c) stats.dark[c] = static_cast<uint8_t>(stats.dark[c] + (m[c] == 0));
    }
}

// Moves the statistics one row down: `leaving` rows drop out, `entering` rows come in.
void AdvanceColumns(ColumnStats& stats, const uint8_t* maskLeaving, const uint8_t* maskEntering,
                    const uint8_t* grayLeaving, const uint8_t* grayEntering, int32_t columns, bool countDark) {
    for (int32_t c = 0; c < columns; ++c) {
        stats.sum[c] = static_cast<uint16_t>(stats.sum[c] - grayLeaving[c] + grayEntering[c]);
    }
    if (!countDark) return;
    for (int32_t c = 0; c < columns; ++c) {
        stats.dark[c] = static_cast<uint8_t>(stats.dark[c] - (maskLeaving[c] == 0) + (maskEntering[c] == 0));
    }
}

// Finds the next x >= from whose triple (x - 1, x, x + 1) holds a zero, or `end`.
inline int32_t NextTripleWithEdge(const uint8_t* maskRow, int32_t from, int32_t end) {
    if (from >= end) return end;
    int32_t i = from - 1;  // the bytes from - 1 to end may hold the zero
    // Near text the next zero is close: look at a few bytes before going to whole blocks.
    for (const int32_t near = i + 4 < end + 1 ? i + 4 : end + 1; i < near; ++i) {
        if (maskRow[i] == 0) return i - 1 > from ? i - 1 : from;
    }
#if ORVELIN_REFINE_SSE2
    for (; i + 16 <= end + 1; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maskRow + i));
        const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
        if (zeros != 0) {
            const int32_t zero = i + __builtin_ctz(zeros);
            return zero - 1 > from ? zero - 1 : from;
        }
    }
#endif
    for (; i <= end; ++i) {
        if (maskRow[i] == 0) return i - 1 > from ? i - 1 : from;
    }
    return end;
}

template <int kCell, bool kCrowded>
void RefineRows(const BinarizeParams& context, const uint8_t* gray, const uint8_t* edgeMask, uint8_t* resultImage,
                ColumnStats& stats) {
    const int32_t width = context.width;
    const int32_t workPitch = context.workPitch;
    const int64_t rowEnd = static_cast<int64_t>(context.height) + kCell - kWindow;
    const int32_t xEnd = width - kCell;
    const int32_t columns = xEnd - 1 - kCell + kWindow;  // byte offsets of every window's columns
    const bool countDark = !kCrowded;

    for (int64_t y = kCell; y < rowEnd; ++y) {
        const ptrdiff_t top = static_cast<ptrdiff_t>(y - kCell);
        const uint8_t* maskTop = edgeMask + top * width;
        const uint8_t* grayTop = gray + top * workPitch;
        if (y == kCell) {
            LoadColumns(stats, maskTop, width, grayTop, workPitch, columns, countDark);
        } else {
            AdvanceColumns(stats, maskTop - width, maskTop + (kWindow - 1) * static_cast<ptrdiff_t>(width),
                           grayTop - workPitch, grayTop + (kWindow - 1) * static_cast<ptrdiff_t>(workPitch), columns,
                           countDark);
        }

        const uint8_t* maskRow = edgeMask + y * width;
        // Running sums over the current window's nine columns [start, start + 9).
        int32_t start = -kWindow;
        uint32_t dark = 0, sum = 0;
        for (int32_t x = NextTripleWithEdge(maskRow, kCell, xEnd); x < xEnd;) {
            const int32_t left = x - kCell;
            if (left - start < kWindow) {
                for (int32_t c = start; c < left; ++c) {
                    if constexpr (!kCrowded) dark += stats.dark[c + kWindow] - stats.dark[c];
                    sum += stats.sum[c + kWindow] - stats.sum[c];
                }
            } else {
                dark = 0;
                sum = 0;
                for (int32_t c = left; c < left + kWindow; ++c) {
                    if constexpr (!kCrowded) dark += stats.dark[c];
                    sum += stats.sum[c];
                }
            }
            start = left;

            uint8_t level;
            if (kCrowded || dark >= 9) {
                level = static_cast<uint8_t>(sum / kArea);
            } else if (dark <= 3 || !SpreadAboveLimit(grayTop + left, workPitch, sum, &level)) {
                x = NextTripleWithEdge(maskRow, x + 1, xEnd);
                continue;
            }
            WriteCell<kCell>(resultImage + y * width + x, gray + y * workPitch + x, width, workPitch, level);
            // The next position is the written cell's own last column.
            x = NextTripleWithEdge(maskRow, x + kCell - 1, xEnd);
        }
    }
}

template <int kCell>
void RefineWithCell(const BinarizeParams& context, const uint8_t* gray, const uint8_t* edgeMask, uint8_t* resultImage,
                    ColumnStats& stats) {
    if (context.profile == 220) {
        RefineRows<kCell, true>(context, gray, edgeMask, resultImage, stats);
    } else {
        RefineRows<kCell, false>(context, gray, edgeMask, resultImage, stats);
    }
}

// Pages too wide for the column statistics: each visited window is read whole.
void RefineDirect(const BinarizeParams& context, const uint8_t* gray, const uint8_t* edgeMask, uint8_t* resultImage) {
    const int32_t cell = context.cellSize;
    const int32_t width = context.width;
    const int32_t workPitch = context.workPitch;
    const int32_t xEnd = width - cell;
    for (int64_t y = cell; y < static_cast<int64_t>(context.height) + cell - kWindow; ++y) {
        const uint8_t* maskRow = edgeMask + y * width;
        for (int32_t x = NextTripleWithEdge(maskRow, cell, xEnd); x < xEnd;) {
            const ptrdiff_t top = static_cast<ptrdiff_t>(y - cell);
            const int32_t dark = CountDark(context, edgeMask + top * width + (x - cell), kWindow, kWindow, width);
            const uint8_t* grayWindow = gray + top * workPitch + (x - cell);
            uint8_t level;
            if (dark >= 9) {
                level = static_cast<uint8_t>(BlockMean(grayWindow, kWindow, kWindow, workPitch));
            } else if (dark <= 3 || !SpreadAboveLimit(grayWindow, workPitch, WindowSum(grayWindow, workPitch), &level)) {
                x = NextTripleWithEdge(maskRow, x + 1, xEnd);
                continue;
            }
            ThresholdCell(context, resultImage + y * width + x, gray + y * workPitch + x, cell, cell, level);
            x = NextTripleWithEdge(maskRow, x + cell - 1, xEnd);
        }
    }
}

}  // namespace

void RefineBlocks(const BinarizeParams& context, const uint8_t* gray, const uint8_t* edgeMask, uint8_t* resultImage) {
    const int32_t cell = context.cellSize;
    // Outside these sizes the scan would not advance or its cells would leave the page.
    if (cell < 2 || cell > 5 || context.windowSize != kWindow) return;
    if (context.height + cell - kWindow <= cell || context.width - cell <= cell) return;
    const int32_t columns = context.width - 2 * cell + kWindow - 1;
    if (columns > kMaxColumns) {
        RefineDirect(context, gray, edgeMask, resultImage);
        return;
    }
    ColumnStats stats;
    switch (cell) {
        case 2: RefineWithCell<2>(context, gray, edgeMask, resultImage, stats); break;
        case 3: RefineWithCell<3>(context, gray, edgeMask, resultImage, stats); break;
        case 4: RefineWithCell<4>(context, gray, edgeMask, resultImage, stats); break;
        default: RefineWithCell<5>(context, gray, edgeMask, resultImage, stats); break;
    }
}

}  // namespace orvelin
