#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "stages/simd.h"
#include "stages/stages.h"

#if ORVELIN_HAVE_SSE2
#include <emmintrin.h>
#endif
#if ORVELIN_HAVE_AVX2
#include <immintrin.h>
#endif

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

uint32_t WindowSquares(const uint8_t* grayWindow, int32_t workPitch, [[maybe_unused]] bool vector) {
    uint32_t squares = 0;
    int32_t r = 0;
#if ORVELIN_HAVE_SSE2
    if (vector) {
        // Eight columns of every row in vector lanes; each 32-bit lane stays below 9 x 2 x 255^2.
        const __m128i zero = _mm_setzero_si128();
        __m128i lanes = zero;
        for (; r < kWindow; ++r) {
            const uint8_t* row = grayWindow + static_cast<ptrdiff_t>(r) * workPitch;
            const __m128i wide = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), zero);
            lanes = _mm_add_epi32(lanes, _mm_madd_epi16(wide, wide));
            squares += static_cast<uint32_t>(row[8]) * row[8];
        }
        lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(1, 0, 3, 2)));
        lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(2, 3, 0, 1)));
        squares += static_cast<uint32_t>(_mm_cvtsi128_si32(lanes));
    }
#endif
    for (; r < kWindow; ++r) {
        const uint8_t* row = grayWindow + static_cast<ptrdiff_t>(r) * workPitch;
        for (int32_t c = 0; c < kWindow; ++c) squares += static_cast<uint32_t>(row[c]) * row[c];
    }
    return squares;
}

bool SpreadAboveLimit(const uint8_t* grayWindow, int32_t workPitch, uint32_t sum, uint8_t* roundedMean, bool vector) {
    const int64_t n = int64_t{kArea} * WindowSquares(grayWindow, workPitch, vector) - static_cast<int64_t>(sum) * sum;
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

// Per-column statistics of the nine window rows: edge pixels and gray sum. Columns are byte offsets from
// the row start, so a window past the right border takes the following bytes, as the windows do.
constexpr int32_t kMaxColumns = 8192;
constexpr int32_t kVisitWords = kMaxColumns / 64 + 2;

constexpr int32_t kColumnPadding = 40;
constexpr int32_t kBlock = 32;  // positions of a block in the AVX2 loops
constexpr int32_t kBlocks = kMaxColumns / kBlock + 2;
constexpr int32_t kBlockWords = kBlocks / 64 + 1;

struct ColumnStats {
    // Columns more: the window sums of a block of positions read 8 past it, and the last block may end
    // past the row (those sums take no part in a visit).
    uint8_t dark[kMaxColumns + kColumnPadding];
    uint16_t sum[kMaxColumns + kColumnPadding];
    // The nine-column sums of the windows whose first column lies in one block of 16 (or 32) columns.
    uint16_t windowSum[32];
    uint8_t windowDark[16];
    // Bit x of a scan row: the triple (x - 1, x, x + 1) holds an edge pixel.
    uint64_t visits[kVisitWords];
    // The cells of a scan row, written out when the row is done: for every column, whether a cell covers
    // it and the level of the last cell that does (later cells of a row overwrite earlier ones). The AVX2
    // loops keep in `level` the level of a cell that starts at the column.
    uint8_t covered[kMaxColumns + 16];
    uint8_t level[kMaxColumns + 48];
    // The AVX2 loops' blocks of 32 positions: the positions whose triple holds an edge pixel, and the
    // blocks with any.
    uint32_t triples[kBlocks + 8];
    uint64_t busyBlocks[kBlockWords];
    bool vector;  // the SSE2 loops run; a test may ask for the portable ones
};

// Notes the cell of column x. Bytes x + kCell to x + 7 take no cell yet: every earlier cell of the row
// starts left of x, so it ends before x + kCell.
template <int kCell>
inline void NoteCell(ColumnStats& stats, int32_t x, uint8_t level) {
    constexpr uint64_t kCovered = (uint64_t{1} << (8 * kCell)) - 1;  // kCell bytes of 0xFF, in memory order
    const uint64_t levels = uint64_t{level} * 0x0101010101010101u;
    std::memcpy(stats.covered + x, &kCovered, 8);
    std::memcpy(stats.level + x, &levels, 8);
}

// Writes the noted cells of columns [first, end) of the scan row: kCell rows from `resultRow` and
// `grayRow`, each pixel 255 where its gray is above its column's level, else 0; and clears the notes.
// `vectorEnd`: 16 bytes from a column before it stay inside both rows.
template <int kCell>
void WriteCells(ColumnStats& stats, int32_t first, int32_t end, uint8_t* resultRow, const uint8_t* grayRow,
                int32_t width, int32_t workPitch, int32_t vectorEnd) {
    int32_t c = first & ~15;
#if ORVELIN_HAVE_SSE2
    const __m128i zero = _mm_setzero_si128();
    const int32_t vectorStop = stats.vector ? vectorEnd : 0;  // read once: the stores below may alias it
    for (; c < end && c + 16 <= vectorStop; c += 16) {
        const __m128i covered = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stats.covered + c));
        if (_mm_movemask_epi8(covered) == 0) continue;
        const __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stats.level + c));
        for (int r = 0; r < kCell; ++r) {
            __m128i* out = reinterpret_cast<__m128i*>(resultRow + static_cast<ptrdiff_t>(r) * width + c);
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grayRow + static_cast<ptrdiff_t>(r) * workPitch + c));
            // gray <= level exactly where the saturated difference is zero
            const __m128i dark = _mm_cmpeq_epi8(_mm_subs_epu8(in, levels), zero);
            const __m128i kept = _mm_andnot_si128(covered, _mm_loadu_si128(out));
            _mm_storeu_si128(out, _mm_or_si128(_mm_andnot_si128(dark, covered), kept));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(stats.covered + c), zero);
    }
#else
    (void)vectorEnd;
#endif
    for (; c < end; ++c) {
        if (stats.covered[c] == 0) continue;
        stats.covered[c] = 0;
        for (int r = 0; r < kCell; ++r) {
            resultRow[static_cast<ptrdiff_t>(r) * width + c] =
                grayRow[static_cast<ptrdiff_t>(r) * workPitch + c] > stats.level[c] ? 255 : 0;
        }
    }
}

void LoadColumns(ColumnStats& stats, const uint8_t* mask, int32_t width, const uint8_t* gray, int32_t workPitch,
                 int32_t columns, bool countDark) {
    for (int32_t c = 0; c < columns; ++c) stats.sum[c] = gray[c];
    for (int32_t r = 1; r < kWindow; ++r) {
        const uint8_t* g = gray + static_cast<ptrdiff_t>(r) * workPitch;
        for (int32_t c = 0; c < columns; ++c) stats.sum[c] = static_cast<uint16_t>(stats.sum[c] + g[c]);
    }
    if (!countDark) return;
    for (int32_t c = 0; c < columns; ++c) stats.dark[c] = mask[c] == 0;
    for (int32_t r = 1; r < kWindow; ++r) {
        const uint8_t* m = mask + static_cast<ptrdiff_t>(r) * width;
        for (int32_t c = 0; c < columns; ++c) stats.dark[c] = static_cast<uint8_t>(stats.dark[c] + (m[c] == 0));
    }
}

// Moves the statistics one row down: `leaving` rows drop out, `entering` rows come in.
template <bool kCountDark>
void AdvanceColumns(ColumnStats& stats, const uint8_t* maskLeaving, const uint8_t* maskEntering,
                    const uint8_t* grayLeaving, const uint8_t* grayEntering, int32_t columns) {
    int32_t c = 0;
#if ORVELIN_HAVE_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (const int32_t vectorStop = stats.vector ? columns : 0; c + 16 <= vectorStop; c += 16) {
        const __m128i leaving = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grayLeaving + c));
        const __m128i entering = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grayEntering + c));
        __m128i* sum = reinterpret_cast<__m128i*>(stats.sum + c);
        const __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(entering, zero), _mm_unpacklo_epi8(leaving, zero));
        const __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(entering, zero), _mm_unpackhi_epi8(leaving, zero));
        _mm_storeu_si128(sum, _mm_add_epi16(_mm_loadu_si128(sum), low));
        _mm_storeu_si128(sum + 1, _mm_add_epi16(_mm_loadu_si128(sum + 1), high));
        if constexpr (kCountDark) {
            // A zero compares to -1: it adds to the count as it enters and takes off as it leaves.
            const __m128i left = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(maskLeaving + c)), zero);
            const __m128i come = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(maskEntering + c)), zero);
            __m128i* dark = reinterpret_cast<__m128i*>(stats.dark + c);
            _mm_storeu_si128(dark, _mm_sub_epi8(_mm_add_epi8(_mm_loadu_si128(dark), left), come));
        }
    }
#endif
    for (; c < columns; ++c) {
        stats.sum[c] = static_cast<uint16_t>(stats.sum[c] - grayLeaving[c] + grayEntering[c]);
        if constexpr (kCountDark) {
            stats.dark[c] = static_cast<uint8_t>(stats.dark[c] - (maskLeaving[c] == 0) + (maskEntering[c] == 0));
        }
    }
}

void SumWindowsPortable(ColumnStats& stats, int32_t first, bool countDark) {
    for (int32_t i = 0; i < 16; ++i) {
        uint32_t sum = 0, dark = 0;
        for (int32_t c = first + i; c < first + i + kWindow; ++c) {
            sum += stats.sum[c];
            dark += countDark ? stats.dark[c] : 0;
        }
        stats.windowSum[i] = static_cast<uint16_t>(sum);
        stats.windowDark[i] = static_cast<uint8_t>(dark);
    }
}

// Fills stats.windowSum and stats.windowDark for the windows whose first column is first .. first + 15.
void SumWindows(ColumnStats& stats, int32_t first, bool countDark) {
#if ORVELIN_HAVE_SSE2
    if (!stats.vector) return SumWindowsPortable(stats, first, countDark);
    const uint16_t* sum = stats.sum + first;
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + 8));
    for (int32_t k = 1; k < kWindow; ++k) {
        low = _mm_add_epi16(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + k)));
        high = _mm_add_epi16(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sum + 8 + k)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stats.windowSum), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stats.windowSum + 8), high);
    if (!countDark) return;
    const uint8_t* dark = stats.dark + first;
    __m128i darkSums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dark));
    for (int32_t k = 1; k < kWindow; ++k) {
        darkSums = _mm_add_epi8(darkSums, _mm_loadu_si128(reinterpret_cast<const __m128i*>(dark + k)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(stats.windowDark), darkSums);
#else
    SumWindowsPortable(stats, first, countDark);
#endif
}

// Fills stats.visits for the positions [first, end) of one mask row and returns whether any is set. Set
// bits from `end` on stop every search for the next position.
bool MarkVisits(ColumnStats& stats, const uint8_t* maskRow, int32_t first, int32_t end) {
    const int32_t words = end / 64 + 1;
    for (int32_t k = 0; k < words; ++k) stats.visits[k] = 0;
    int32_t x = 0;
#if ORVELIN_HAVE_SSE2
    // Sixteen positions at a time: a triple holds a zero where the least of its three bytes is zero. The
    // first block reads the byte before the row, the last of the previous row; position 0 is cleared below.
    const __m128i zero = _mm_setzero_si128();
    for (const int32_t vectorStop = stats.vector ? end : 0; x + 16 <= vectorStop; x += 16) {
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maskRow + x - 1));
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maskRow + x));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maskRow + x + 1));
        const __m128i least = _mm_min_epu8(_mm_min_epu8(before, at), after);
        const uint64_t found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)));
        stats.visits[x >> 6] |= found << (x & 63);
    }
#endif
    for (x = x > first ? x : first; x < end; ++x) {
        const bool edge = maskRow[x - 1] == 0 || maskRow[x] == 0 || maskRow[x + 1] == 0;
        stats.visits[x >> 6] |= uint64_t{edge} << (x & 63);
    }
    stats.visits[0] &= ~uint64_t{0} << first;  // first < 64
    stats.visits[end >> 6] &= (uint64_t{1} << (end & 63)) - 1;
    uint64_t any = 0;
    for (int32_t k = 0; k < words; ++k) any |= stats.visits[k];
    // Searches from past the end (a cell's last column) stop in these words too.
    stats.visits[end >> 6] |= ~uint64_t{0} << (end & 63);
    stats.visits[(end >> 6) + 1] = ~uint64_t{0};
    return any != 0;
}

// The first visited position at or after `from`; `end` or more when none is left.
inline int32_t NextVisit(const uint64_t* visits, int32_t from) {
    // Along a stroke the next position is usually `from` itself: the branch on its bit is predicted, so
    // the scan does not wait for the search.
    if ((visits[from >> 6] >> (from & 63)) & 1) return from;
    int32_t k = from >> 6;
    uint64_t word = visits[k] & (~uint64_t{0} << (from & 63));
    while (word == 0) word = visits[++k];
    return k * 64 + std::countr_zero(word);
}

template <int kCell, bool kCrowded>
void RefineRows(const BinarizeParams& context, const uint8_t* gray, const uint8_t* edgeMask, uint8_t* resultImage,
                ColumnStats& stats) {
    const int32_t width = context.width;
    const int32_t workPitch = context.workPitch;
    const int64_t rowEnd = static_cast<int64_t>(context.height) + kCell - kWindow;
    const int32_t xEnd = width - kCell;
    const int32_t columns = xEnd - 1 - kCell + kWindow;  // byte offsets of every window's columns
    const int32_t vectorEnd = width < workPitch ? width : workPitch;
    const bool countDark = !kCrowded;

    // Rows without a visit leave the statistics behind; they catch up by steps or by a fresh load.
    int64_t statsTop = -kWindow;
    for (int64_t y = kCell; y < rowEnd; ++y) {
        const uint8_t* maskRow = edgeMask + y * width;
        if (!MarkVisits(stats, maskRow, kCell, xEnd)) continue;

        const int64_t top = y - kCell;
        const uint8_t* grayTop = gray + static_cast<ptrdiff_t>(top) * workPitch;
        if (top - statsTop > 4) {
            LoadColumns(stats, edgeMask + top * width, width, grayTop, workPitch, columns, countDark);
        } else {
            for (int64_t row = statsTop + 1; row <= top; ++row) {
                const uint8_t* maskLeaving = edgeMask + (row - 1) * width;
                const uint8_t* grayLeaving = gray + static_cast<ptrdiff_t>(row - 1) * workPitch;
                AdvanceColumns<!kCrowded>(stats, maskLeaving, maskLeaving + kWindow * static_cast<ptrdiff_t>(width),
                                          grayLeaving, grayLeaving + kWindow * static_cast<ptrdiff_t>(workPitch), columns);
            }
        }
        statsTop = top;

        uint8_t* resultRow = resultImage + y * width;
        const uint8_t* grayRow = gray + static_cast<ptrdiff_t>(y) * workPitch;
        int32_t summedBlock = -1;  // the block of 16 window positions stats.windowSum holds
        int32_t firstCell = xEnd, lastCell = -1;
        for (int32_t x = NextVisit(stats.visits, kCell); x < xEnd;) {
            const int32_t left = x - kCell;
            if (left >> 4 != summedBlock) {
                summedBlock = left >> 4;
                SumWindows(stats, left & ~15, countDark);
            }
            const uint32_t sum = stats.windowSum[left & 15];
            const uint32_t dark = kCrowded ? 9 : stats.windowDark[left & 15];

            uint8_t level;
            if (kCrowded || dark >= 9) {
                level = static_cast<uint8_t>(sum / kArea);
            } else if (dark <= 3 || !SpreadAboveLimit(grayTop + left, workPitch, sum, &level, stats.vector)) {
                x = NextVisit(stats.visits, x + 1);
                continue;
            }
            NoteCell<kCell>(stats, x, level);
            firstCell = x < firstCell ? x : firstCell;
            lastCell = x;
            // The next position is the written cell's own last column.
            x = NextVisit(stats.visits, x + kCell - 1);
        }
        if (lastCell >= 0) {
            WriteCells<kCell>(stats, firstCell, lastCell + kCell, resultRow, grayRow, width, workPitch, vectorEnd);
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

#if ORVELIN_HAVE_AVX2
// On AVX2 processors a scan row is decided 32 positions at a time. Each position's edge count and mean
// come from the column statistics in vector lanes, and W(x) := the triple holds an edge pixel and
// (n >= 9, or 4 <= n <= 8 and spread > 50) tells whether x would write a cell if the scan stopped there.
// The written cells follow from W alone: after a cell at s the scan skips s + 1 .. s + kCell - 2, so x
// writes a cell exactly when W(x) holds and no cell starts in the kCell - 2 positions before it. Each
// column then takes the level of the last cell that covers it.

constexpr ptrdiff_t kPrefetchRows = 4;

// The cells that start in a block, from its W bits. `skipped` is the number of the block's first
// positions that a cell of the block before passes over; it becomes that of the next block.
template <int kCell>
inline uint32_t SelectCells(uint32_t wanted, uint32_t& skipped) {
    if constexpr (kCell == 2) {
        return wanted;
    } else if constexpr (kCell == 3) {
        // Every other position of each run of W, from the run's first: a run that starts at an even bit
        // takes its even bits, any other its odd bits. Adding its first bit to a run clears the run.
        constexpr uint32_t kEven = 0x55555555u;
        const uint32_t w = wanted & ~skipped;
        const uint32_t firsts = w & ~(w << 1);
        const uint32_t evenRuns = w & ~(w + (firsts & kEven));
        const uint32_t cells = (evenRuns & kEven) | (w & ~evenRuns & ~kEven);
        skipped = cells >> 31;
        return cells;
    } else {
        uint64_t w = wanted & (~uint64_t{0} << skipped);
        uint32_t cells = 0;
        int32_t last = -kBlock;
        while (w != 0) {
            last = std::countr_zero(w);
            cells |= uint32_t{1} << last;
            w &= ~(((uint64_t{1} << (kCell - 1)) - 1) << last);
        }
        const int32_t reach = last + kCell - 1 - kBlock;
        skipped = reach > 0 ? static_cast<uint32_t>(reach) : 0;
        return cells;
    }
}

ORVELIN_AVX2_TARGET inline __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
ORVELIN_AVX2_TARGET inline void Store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
ORVELIN_AVX2_TARGET inline __m256i Widen16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

ORVELIN_AVX2_TARGET inline __m256i Widen32(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Byte i is 0xFF where bit i is set.
ORVELIN_AVX2_TARGET inline __m256i BitsToBytes(uint32_t bits) {
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(bits)),
        _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
    const __m256i select = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201u));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select);
}

// sum / 81 in 16-bit lanes, exact for sums below 110376: (sum x 51782) >> 22.
ORVELIN_AVX2_TARGET inline __m256i DivideBy81(__m256i sums) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(sums, _mm256_set1_epi16(static_cast<int16_t>(51782))), 6);
}

// The quotients of two vectors of 16 sums, as 32 bytes in position order.
ORVELIN_AVX2_TARGET inline __m256i Levels(__m256i low, __m256i high) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(DivideBy81(low), DivideBy81(high)), _MM_SHUFFLE(3, 1, 2, 0));
}

// Fills stats.triples and stats.busyBlocks for the positions first .. first + positions - 1 of one mask
// row and returns whether any triple holds an edge pixel. A block may read into the next row, which
// holds `width` bytes more.
ORVELIN_AVX2_TARGET bool MarkTriplesAvx2(ColumnStats& stats, const uint8_t* maskRow, int32_t first, int32_t positions,
                                         int32_t blocks, int32_t width) {
    const __m256i zero = _mm256_setzero_si256();
    // Whole blocks of valid positions whose reads, bytes x - 1 .. x + 32, stay within the two rows.
    const int32_t lastStart = 2 * width - (kBlock + 1) - first;  // the greatest x - first that may begin one
    const int32_t readable = lastStart >= 0 ? lastStart / kBlock + 1 : 0;
    const int32_t whole = positions / kBlock < readable ? positions / kBlock : readable;
    int32_t k = 0;
    for (; k < whole; ++k) {
        const uint8_t* p = maskRow + first + k * kBlock;
        const __m256i least = _mm256_min_epu8(_mm256_min_epu8(Load256(p - 1), Load256(p)), Load256(p + 1));
        stats.triples[k] = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(least, zero)));
    }
    for (; k < blocks; ++k) {
        uint32_t bits = 0;
        for (int32_t i = 0; i < positions - k * kBlock && i < kBlock; ++i) {
            const uint8_t* p = maskRow + first + k * kBlock + i;
            bits |= uint32_t{p[-1] == 0 || p[0] == 0 || p[1] == 0} << i;
        }
        stats.triples[k] = bits;
    }
    // Eight blocks at a time; the entries from `blocks` on stay 0.
    uint64_t any = 0;
    for (int32_t word = 0; word < kBlockWords; ++word) {
        uint64_t busy = 0;
        for (int32_t i = 0; i < 64 && word * 64 + i < blocks; i += 8) {
            const __m256i empty = _mm256_cmpeq_epi32(Load256(stats.triples + word * 64 + i), zero);
            busy |= uint64_t{static_cast<uint8_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(empty)))} << i;
        }
        stats.busyBlocks[word] = busy;
        any |= busy;
    }
    return any != 0;
}

template <bool kCountDark>
ORVELIN_AVX2_TARGET void AdvanceColumnsAvx2(ColumnStats& stats, const uint8_t* maskLeaving, const uint8_t* maskEntering,
                                            const uint8_t* grayLeaving, const uint8_t* grayEntering, int32_t columns,
                                            const uint8_t* maskAhead, const uint8_t* grayAhead) {
    int32_t c = 0;
    for (; c + kBlock <= columns; c += kBlock) {
        // Each row enters once, the next one a scan row later: asking early for the rows to come hides
        // their loads.
        _mm_prefetch(reinterpret_cast<const char*>(grayAhead + c), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(maskAhead + c), _MM_HINT_T0);
        for (int32_t half = c; half < c + kBlock; half += 16) {
            const __m256i change = _mm256_sub_epi16(Widen16(grayEntering + half), Widen16(grayLeaving + half));
            Store256(stats.sum + half, _mm256_add_epi16(Load256(stats.sum + half), change));
        }
        if constexpr (kCountDark) {
            // A zero compares to -1: it adds to the count as it enters and takes off as it leaves.
            const __m256i zero = _mm256_setzero_si256();
            const __m256i left = _mm256_cmpeq_epi8(Load256(maskLeaving + c), zero);
            const __m256i come = _mm256_cmpeq_epi8(Load256(maskEntering + c), zero);
            Store256(stats.dark + c, _mm256_sub_epi8(_mm256_add_epi8(Load256(stats.dark + c), left), come));
        }
    }
    for (; c < columns; ++c) {
        stats.sum[c] = static_cast<uint16_t>(stats.sum[c] - grayLeaving[c] + grayEntering[c]);
        if constexpr (kCountDark) {
            stats.dark[c] = static_cast<uint8_t>(stats.dark[c] - (maskLeaving[c] == 0) + (maskEntering[c] == 0));
        }
    }
}

// The spread test for the windows of a block's positions set in `tests`, whose first window begins at
// column `left` of the row at `grayTop`; stats.windowSum holds their sums. Returns the positions whose
// spread is above 50. Eight windows at a time, from the exact numerators of SpreadAboveLimit.
ORVELIN_AVX2_TARGET uint32_t SpreadTestsAvx2(const ColumnStats& stats, const uint8_t* grayTop, int32_t left,
                                             int32_t workPitch, int32_t width, uint32_t tests) {
    const uint8_t* grayWindow = grayTop + left;
    uint32_t above = 0, unsure = 0;
    for (int32_t group = 0; group < kBlock; group += 8) {
        if (((tests >> group) & 0xFF) == 0) continue;
        // Sixteen columns of nine rows: they may end in the row below the windows, within its pixels (on
        // the last scan row it is the page's last row, which may end right after them).
        if (left + group + 16 > workPitch + width) {
            for (uint32_t each = tests & (0xFFu << group); each != 0; each &= each - 1) {
                const int32_t i = std::countr_zero(each);
                uint8_t unused = 0;
                if (SpreadAboveLimit(grayWindow + i, workPitch, stats.windowSum[i], &unused, true)) {
                    above |= uint32_t{1} << i;
                }
            }
            continue;
        }
        // The squares of each column in 32-bit lanes, two rows at a time: the column's bytes of both rows
        // side by side, widened to 16 bits, multiplied and added in pairs.
        const uint8_t* column = grayWindow + group;
        const __m256i a = Widen32(column + (kWindow - 1) * static_cast<ptrdiff_t>(workPitch));
        const __m256i b = Widen32(column + (kWindow - 1) * static_cast<ptrdiff_t>(workPitch) + 8);
        __m256i low = _mm256_madd_epi16(a, a), high = _mm256_madd_epi16(b, b);
        for (int32_t r = 0; r + 1 < kWindow; r += 2) {
            const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + static_cast<ptrdiff_t>(r) * workPitch));
            const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + static_cast<ptrdiff_t>(r + 1) * workPitch));
            const __m256i left8 = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(upper, lower));
            const __m256i right8 = _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(upper, lower));
            low = _mm256_add_epi32(low, _mm256_madd_epi16(left8, left8));
            high = _mm256_add_epi32(high, _mm256_madd_epi16(right8, right8));
        }
        // Lane i takes columns i .. i + 8 of the sixteen: columns 4 .. 11 are `middle`, the rest shifts.
        const __m256i middle = _mm256_permute2x128_si256(low, high, 0x21);
        __m256i squares = _mm256_add_epi32(_mm256_add_epi32(low, middle), high);
        squares = _mm256_add_epi32(squares, _mm256_alignr_epi8(middle, low, 4));
        squares = _mm256_add_epi32(squares, _mm256_alignr_epi8(middle, low, 8));
        squares = _mm256_add_epi32(squares, _mm256_alignr_epi8(middle, low, 12));
        squares = _mm256_add_epi32(squares, _mm256_alignr_epi8(high, middle, 4));
        squares = _mm256_add_epi32(squares, _mm256_alignr_epi8(high, middle, 8));
        squares = _mm256_add_epi32(squares, _mm256_alignr_epi8(high, middle, 12));
        const __m256i sums =
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stats.windowSum + group)));
        // Both products stay below 81 x 81 x 255^2 < 2^31.
        const __m256i n =
            _mm256_sub_epi32(_mm256_mullo_epi32(squares, _mm256_set1_epi32(kArea)), _mm256_mullo_epi32(sums, sums));
        const __m256i clear = _mm256_cmpgt_epi32(n, _mm256_set1_epi32(static_cast<int32_t>(kSpreadLimit + kSpreadMargin)));
        const __m256i near = _mm256_cmpgt_epi32(n, _mm256_set1_epi32(static_cast<int32_t>(kSpreadLimit - kSpreadMargin - 1)));
        above |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(clear))) << group;
        const __m256i within = _mm256_andnot_si256(clear, near);
        unsure |= static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(within))) << group;
    }
    // Within the margin the float sequence decides.
    for (unsure &= tests; unsure != 0; unsure &= unsure - 1) {
        const int32_t i = std::countr_zero(unsure);
        uint8_t unused = 0;
        if (BlockMeanAndSpread(grayWindow + i, kWindow, kWindow, workPitch, &unused) > 50) above |= uint32_t{1} << i;
    }
    return above & tests;
}

// The bytes of `current` moved up by kShift, the first kShift taken from the end of `previous`: byte i is
// byte i - kShift of the two blocks in a row.
template <int kShift>
ORVELIN_AVX2_TARGET inline __m256i ShiftIn(__m256i previous, __m256i current) {
    if constexpr (kShift == 0) {
        return current;
    } else {
        return _mm256_alignr_epi8(current, _mm256_permute2x128_si256(previous, current, 0x21), 16 - kShift);
    }
}

// `levels`, but the level kBack columns back where a cell starts there.
template <int kBack>
ORVELIN_AVX2_TARGET inline __m256i TakeWhereStarts(__m256i levels, uint64_t starts, __m256i previous, __m256i current) {
    return _mm256_blendv_epi8(levels, ShiftIn<kBack>(previous, current),
                              BitsToBytes(static_cast<uint32_t>(starts >> (kBlock - kBack))));
}

// A column takes the level of the nearest cell start at or before it, at most kCell - 1 columns back.
// `starts`: the cell starts of the block before (low half) and of this block (high half).
template <int kCell>
ORVELIN_AVX2_TARGET inline __m256i CoveringLevels(uint64_t starts, __m256i previous, __m256i current) {
    __m256i levels = ShiftIn<kCell - 1>(previous, current);
    if constexpr (kCell > 4) levels = TakeWhereStarts<3>(levels, starts, previous, current);
    if constexpr (kCell > 3) levels = TakeWhereStarts<2>(levels, starts, previous, current);
    if constexpr (kCell > 2) levels = TakeWhereStarts<1>(levels, starts, previous, current);
    levels = TakeWhereStarts<0>(levels, starts, previous, current);
    return levels;
}

// Writes the columns of block k that the cells in `starts` cover (see CoveringLevels), kCell rows from
// `resultRow` and `grayRow`; `previous` and `current` are the levels of the two blocks' positions, also in
// stats.level. `vectorEnd`: 32 bytes from a column before it stay inside both rows. `resultLater` is a
// result row to ask for early.
template <int kCell>
ORVELIN_AVX2_TARGET inline void WriteBlockAvx2(const ColumnStats& stats, int32_t k, uint64_t starts, __m256i previous,
                                               __m256i current, uint8_t* resultRow, const uint8_t* grayRow,
                                               int32_t width, int32_t workPitch, int32_t vectorEnd,
                                               const uint8_t* resultLater) {
    uint64_t coverBits = starts;
    for (int32_t d = 1; d < kCell; ++d) coverBits |= starts << d;
    uint32_t cover = static_cast<uint32_t>(coverBits >> 32);
    if (cover == 0) return;
    const int32_t x = kCell + k * kBlock;
    if (x + kBlock > vectorEnd) {
        for (; cover != 0; cover &= cover - 1) {
            const int32_t i = std::countr_zero(cover);
            int32_t d = 0;
            while (((starts >> (kBlock + i - d)) & 1) == 0) ++d;
            const int32_t c = x + i;
            for (int r = 0; r < kCell; ++r) {
                resultRow[static_cast<ptrdiff_t>(r) * width + c] =
                    grayRow[static_cast<ptrdiff_t>(r) * workPitch + c] > stats.level[c - d] ? 255 : 0;
            }
        }
        return;
    }
    const __m256i levels = CoveringLevels<kCell>(starts, previous, current);
    const __m256i covered = BitsToBytes(cover);
    // Cells tend to lie under one another: ask for the result row that cells two scan rows down reach first.
    _mm_prefetch(reinterpret_cast<const char*>(resultLater + x), _MM_HINT_T0);
    // Bytes compare as signed: moving both sides down by 128 keeps their order.
    const __m256i bias = _mm256_set1_epi8(-128);
    const __m256i biasedLevels = _mm256_xor_si256(levels, bias);
    for (int r = 0; r < kCell; ++r) {
        uint8_t* out = resultRow + static_cast<ptrdiff_t>(r) * width + x;
        const __m256i in = Load256(grayRow + static_cast<ptrdiff_t>(r) * workPitch + x);
        const __m256i white = _mm256_cmpgt_epi8(_mm256_xor_si256(in, bias), biasedLevels);
        Store256(out, _mm256_blendv_epi8(Load256(out), white, covered));
    }
}

// Decides the blocks of the scan row with a triple, keeping the levels of their positions in stats.level,
// and writes each block's cells as soon as it is decided: the columns of block k are covered by the cells
// of blocks k - 1 and k only. A block without a triple that follows one takes the end of its cells.
template <int kCell, bool kCrowded>
ORVELIN_AVX2_TARGET void DecideAndWriteCellsAvx2(ColumnStats& stats, const uint8_t* grayTop, uint8_t* resultRow,
                                                 const uint8_t* grayRow, int32_t workPitch, int32_t width,
                                                 int32_t vectorEnd, const uint8_t* resultLater) {
    constexpr int32_t kTail = kBlock - (kCell - 1);  // the first position whose cell reaches the next block
    uint32_t skipped = 0;
    uint32_t previousCells = 0;
    __m256i previousLevels = _mm256_setzero_si256();
    int32_t previous = -2;
    for (int32_t word = 0; word < kBlockWords; ++word) {
        for (uint64_t busy = stats.busyBlocks[word]; busy != 0; busy &= busy - 1) {
            const int32_t k = word * 64 + std::countr_zero(busy);
            // When the block before has no triple it takes no cell, and the end of the last cells, if they
            // reach into it, is written. Runs of busy blocks are short: select rather than branch.
            const bool adjacent = previous == k - 1;
            if (!adjacent && (previousCells >> kTail) != 0) {
                WriteBlockAvx2<kCell>(stats, previous + 1, previousCells, previousLevels, previousLevels, resultRow,
                                      grayRow, width, workPitch, vectorEnd, resultLater);
            }
            skipped = adjacent ? skipped : 0;
            previousCells = adjacent ? previousCells : 0;
            previous = k;

            const int32_t left = k * kBlock;  // the window column of the block's first position
            const int32_t x = left + kCell;
            const uint32_t triples = stats.triples[k];
            const uint16_t* sum = stats.sum + left;
            __m256i low = Load256(sum), high = Load256(sum + 16);
            for (int32_t c = 1; c < kWindow; ++c) {
                low = _mm256_add_epi16(low, Load256(sum + c));
                high = _mm256_add_epi16(high, Load256(sum + 16 + c));
            }
            __m256i levels = Levels(low, high);
            uint32_t wanted = triples;
            if constexpr (!kCrowded) {
                const uint8_t* dark = stats.dark + left;
                __m256i darkSums = Load256(dark);
                for (int32_t c = 1; c < kWindow; ++c) darkSums = _mm256_add_epi8(darkSums, Load256(dark + c));
                const __m256i crowded = _mm256_cmpeq_epi8(_mm256_max_epu8(darkSums, _mm256_set1_epi8(9)), darkSums);
                const __m256i four = _mm256_set1_epi8(4);
                const __m256i aboveFour = _mm256_sub_epi8(darkSums, four);  // counts below 4 wrap to 252 and more
                const __m256i few = _mm256_cmpeq_epi8(_mm256_min_epu8(aboveFour, four), aboveFour);
                wanted = triples & static_cast<uint32_t>(_mm256_movemask_epi8(crowded));
                const uint32_t spreadTests = triples & static_cast<uint32_t>(_mm256_movemask_epi8(few));
                if (spreadTests != 0) {
                    // The windows with few edge pixels take the mean rounded up.
                    const __m256i eighty = _mm256_set1_epi16(kArea - 1);
                    const __m256i roundedUp = Levels(_mm256_add_epi16(low, eighty), _mm256_add_epi16(high, eighty));
                    levels = _mm256_blendv_epi8(levels, roundedUp, few);
                    Store256(stats.windowSum, low);
                    Store256(stats.windowSum + 16, high);
                    wanted |= SpreadTestsAvx2(stats, grayTop, left, workPitch, width, spreadTests);
                }
            }
            Store256(stats.level + x, levels);
            const uint32_t cells = SelectCells<kCell>(wanted, skipped);
            const uint64_t starts = (uint64_t{cells} << 32) | previousCells;
            if (starts != 0) {
                WriteBlockAvx2<kCell>(stats, k, starts, previousLevels, levels, resultRow, grayRow, width, workPitch,
                                      vectorEnd, resultLater);
            }
            previousCells = cells;
            previousLevels = levels;
        }
    }
    if ((previousCells >> kTail) != 0) {
        WriteBlockAvx2<kCell>(stats, previous + 1, previousCells, previousLevels, previousLevels, resultRow, grayRow,
                              width, workPitch, vectorEnd, resultLater);
    }
}

template <int kCell, bool kCrowded>
ORVELIN_AVX2_TARGET void RefineRowsAvx2(const BinarizeParams& context, const uint8_t* gray, const uint8_t* edgeMask,
                                        uint8_t* resultImage, ColumnStats& stats) {
    const int32_t width = context.width;
    const int32_t workPitch = context.workPitch;
    const int32_t height = context.height;
    const int32_t rowEnd = height + kCell - kWindow;
    const int32_t xEnd = width - kCell;
    const int32_t vectorEnd = width < workPitch ? width : workPitch;
    const int32_t positions = xEnd - kCell;
    // Enough blocks for the columns of every cell, up to width - 2.
    const int32_t blocks = (positions + kCell - 1 + kBlock - 1) / kBlock;
    const int32_t columns = xEnd - 1 - kCell + kWindow;
    for (int32_t k = blocks; k < kBlocks + 8; ++k) stats.triples[k] = 0;

    // Rows without a visit leave the statistics behind; they catch up by steps or by a fresh load.
    int32_t statsTop = -kWindow;
    for (int32_t y = kCell; y < rowEnd; ++y) {
        const uint8_t* maskRow = edgeMask + static_cast<ptrdiff_t>(y) * width;
        if (!MarkTriplesAvx2(stats, maskRow, kCell, positions, blocks, width)) continue;
        const int32_t top = y - kCell;
        if (top - statsTop > 4) {
            LoadColumns(stats, edgeMask + static_cast<ptrdiff_t>(top) * width, width,
                        gray + static_cast<ptrdiff_t>(top) * workPitch, workPitch, columns, !kCrowded);
        } else {
            for (int32_t next = statsTop + 1; next <= top; ++next) {
                const int32_t entering = next - 1 + kWindow;
                const int32_t ahead = entering + kPrefetchRows < height ? entering + kPrefetchRows : entering;
                AdvanceColumnsAvx2<!kCrowded>(stats, edgeMask + static_cast<ptrdiff_t>(next - 1) * width,
                                              edgeMask + static_cast<ptrdiff_t>(entering) * width,
                                              gray + static_cast<ptrdiff_t>(next - 1) * workPitch,
                                              gray + static_cast<ptrdiff_t>(entering) * workPitch, columns,
                                              edgeMask + static_cast<ptrdiff_t>(ahead) * width,
                                              gray + static_cast<ptrdiff_t>(ahead) * workPitch);
            }
        }
        statsTop = top;
        const int32_t later = y + kCell + 1 < height ? y + kCell + 1 : y;
        DecideAndWriteCellsAvx2<kCell, kCrowded>(stats, gray + static_cast<ptrdiff_t>(top) * workPitch,
                                                 resultImage + static_cast<ptrdiff_t>(y) * width,
                                                 gray + static_cast<ptrdiff_t>(y) * workPitch, workPitch, width,
                                                 vectorEnd, resultImage + static_cast<ptrdiff_t>(later) * width);
    }
}

template <int kCell>
void RefineWithCellAvx2(const BinarizeParams& context, const uint8_t* gray, const uint8_t* edgeMask,
                        uint8_t* resultImage, ColumnStats& stats) {
    if (context.profile == 220) {
        RefineRowsAvx2<kCell, true>(context, gray, edgeMask, resultImage, stats);
    } else {
        RefineRowsAvx2<kCell, false>(context, gray, edgeMask, resultImage, stats);
    }
}
#endif

// Finds the next x >= from whose triple (x - 1, x, x + 1) holds a zero, or `end`.
inline int32_t NextTripleWithEdge(const uint8_t* maskRow, int32_t from, int32_t end, [[maybe_unused]] bool vector) {
    if (from >= end) return end;
    int32_t i = from - 1;  // the bytes from - 1 to end may hold the zero
    // Near text the next zero is close: look at a few bytes before going to whole blocks.
    for (const int32_t near = i + 4 < end + 1 ? i + 4 : end + 1; i < near; ++i) {
        if (maskRow[i] == 0) return i - 1 > from ? i - 1 : from;
    }
#if ORVELIN_HAVE_SSE2
    for (; vector && i + 16 <= end + 1; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(maskRow + i));
        const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
        if (zeros != 0) {
            const int32_t zero = i + std::countr_zero(zeros);
            return zero - 1 > from ? zero - 1 : from;
        }
    }
#endif
    for (; i <= end; ++i) {
        if (maskRow[i] == 0) return i - 1 > from ? i - 1 : from;
    }
    return end;
}

// Pages too wide for the column statistics: each visited window is read whole.
void RefineDirect(const BinarizeParams& context, const uint8_t* gray, const uint8_t* edgeMask, uint8_t* resultImage) {
    const int32_t cell = context.cellSize;
    const int32_t width = context.width;
    const int32_t workPitch = context.workPitch;
    const int32_t xEnd = width - cell;
    const bool vector = ActiveVectorLevel() >= VectorLevel::Sse2;
    for (int64_t y = cell; y < static_cast<int64_t>(context.height) + cell - kWindow; ++y) {
        const uint8_t* maskRow = edgeMask + y * width;
        for (int32_t x = NextTripleWithEdge(maskRow, cell, xEnd, vector); x < xEnd;) {
            const ptrdiff_t top = static_cast<ptrdiff_t>(y - cell);
            const int32_t dark = CountDark(context, edgeMask + top * width + (x - cell), kWindow, kWindow, width);
            const uint8_t* grayWindow = gray + top * workPitch + (x - cell);
            uint8_t level;
            if (dark >= 9) {
                level = static_cast<uint8_t>(BlockMean(grayWindow, kWindow, kWindow, workPitch));
            } else if (dark <= 3 ||
                       !SpreadAboveLimit(grayWindow, workPitch, WindowSum(grayWindow, workPitch), &level, vector)) {
                x = NextTripleWithEdge(maskRow, x + 1, xEnd, vector);
                continue;
            }
            ThresholdCell(context, resultImage + y * width + x, gray + y * workPitch + x, cell, cell, level);
            x = NextTripleWithEdge(maskRow, x + cell - 1, xEnd, vector);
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
    stats.vector = ActiveVectorLevel() >= VectorLevel::Sse2;
    std::memset(stats.covered, 0, sizeof stats.covered);
    std::memset(stats.dark + columns, 0, kColumnPadding);
    std::memset(stats.sum + columns, 0, kColumnPadding * sizeof(uint16_t));
#if ORVELIN_HAVE_AVX2
    if (ActiveVectorLevel() >= VectorLevel::Avx2) {
        switch (cell) {
            case 2: RefineWithCellAvx2<2>(context, gray, edgeMask, resultImage, stats); break;
            case 3: RefineWithCellAvx2<3>(context, gray, edgeMask, resultImage, stats); break;
            case 4: RefineWithCellAvx2<4>(context, gray, edgeMask, resultImage, stats); break;
            default: RefineWithCellAvx2<5>(context, gray, edgeMask, resultImage, stats); break;
        }
        return;
    }
#endif
    switch (cell) {
        case 2: RefineWithCell<2>(context, gray, edgeMask, resultImage, stats); break;
        case 3: RefineWithCell<3>(context, gray, edgeMask, resultImage, stats); break;
        case 4: RefineWithCell<4>(context, gray, edgeMask, resultImage, stats); break;
        default: RefineWithCell<5>(context, gray, edgeMask, resultImage, stats); break;
    }
}

}  // namespace orvelin
