#include <cstddef>
#include <cstdint>

#include "stages/simd.h"
#include "stages/stages.h"

#if ORVELIN_HAVE_SSE2
#include <emmintrin.h>
#define ORVELIN_FILTERS_SSE2 1
#endif
#if ORVELIN_HAVE_AVX2
#include <immintrin.h>
#endif

namespace orvelin {

// Neighbours are reached by byte distance: a two-pixel reach from the first or last visited column
// crosses into the row above or below. Each pass works in place, so later pixels see earlier changes.
//
// The fast form: for a block of 16 pixels the rows above are final and the pixels below and to the right
// are not yet visited, so the part of each test that reads only them is taken for the whole block at once.
// The part that reads the left neighbours, which may have just changed, can only add to a count; a pixel
// whose partial count already rules out a change is skipped, every other one gets the whole test.

namespace {

int PruneScore(const uint8_t* p, ptrdiff_t w) {
    auto black = [p](ptrdiff_t offset) { return p[offset] == 0; };
    int score = 0;
    if (black(-w)) score += 5;
    if (black(-2 * w)) score += black(-w) ? 2 : 1;
    if (black(w)) score += 5;
    if (black(2 * w)) score += black(w) ? 2 : 1;
    if (black(1)) score += 5;
    if (black(2)) score += black(1) ? 2 : 1;
    if (black(-1)) score += 5;
    if (black(-2)) score += 2;  // two left weighs 2 whatever left is: deliberate
    score += black(-w - 1) + black(-w + 1) + black(w - 1) + black(w + 1);
    return score;
}

int SpeckleCount(const uint8_t* p, ptrdiff_t w) {
    auto black = [p](ptrdiff_t offset) { return p[offset] == 0 ? 1 : 0; };
    int count = black(-w) + black(w) + black(-1) + black(1);
    if (black(-w)) count += black(-2 * w);
    if (black(w)) count += black(2 * w);
    count += black(2);  // two right always counts, two left never: deliberate
    count += black(-w - 1) + black(-w + 1) + black(w - 1) + black(w + 1);
    return count;
}

int DarkNeighbours(const uint8_t* p, ptrdiff_t w) {
    const ptrdiff_t neighbours[8] = {-w - 1, -w, -w + 1, -1, 1, w - 1, w, w + 1};
    int dark = 0;
    for (ptrdiff_t offset : neighbours) dark += p[offset] == 0 ? 1 : 0;
    return dark;
}

#if ORVELIN_FILTERS_SSE2
inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i IsZero(const uint8_t* p) { return _mm_cmpeq_epi8(Load(p), _mm_setzero_si128()); }

// Bit i set where pixel x + i may change: its value is `value` and its partial count allows it.
template <class Partial>
inline unsigned Candidates(const uint8_t* p, uint8_t value, Partial partial) {
    const __m128i match = _mm_cmpeq_epi8(Load(p), _mm_set1_epi8(static_cast<char>(value)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(match, partial(p))));
}
#endif

// Visits, left to right, the pixels of row `row` from column 1 to width - 2 that may change, and calls
// apply on each; partial gives the block mask of pixels whose partial count allows a change.
template <class Partial, class Apply>
void ScanRow(uint8_t* row, int32_t width, uint8_t value, Partial partial, Apply apply, int32_t x = 1) {
#if ORVELIN_FILTERS_SSE2
    if (ActiveVectorLevel() >= VectorLevel::Sse2) {
        for (; x + 16 <= width - 1; x += 16) {
            for (unsigned bits = Candidates(row + x, value, partial); bits != 0; bits &= bits - 1) {
                apply(row + x + __builtin_ctz(bits));
            }
        }
    }
#else
    (void)partial;
#endif
    for (; x <= width - 2; ++x) {
        if (row[x] == value) apply(row + x);
    }
}

// Hands the rows from the last one handed over up to a given row on: a filter visits a row once and
// changes only the pixel it visits, so a row is final as soon as the pass has left it.
class Handover {
public:
    explicit Handover(FinishedRows finished) : finished_(finished) {}
    void Through(int32_t end) {
        if (end <= handed_) return;
        if (finished_.deliver != nullptr) finished_.deliver(finished_.target, handed_, end - handed_);
        handed_ = end;
    }

private:
    FinishedRows finished_;
    int32_t handed_ = 0;
};

#if ORVELIN_HAVE_AVX2
ORVELIN_AVX2_TARGET inline __m256i IsZero32(const uint8_t* p) {
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_setzero_si256());
}

// A near neighbour's 5 and its far pixel's 1, or 2 if the near one is black too (as 0 or -1 bytes).
ORVELIN_AVX2_TARGET inline __m256i PruneNear(__m256i nearBlack, __m256i farBlack) {
    const __m256i one = _mm256_set1_epi8(1);
    return _mm256_add_epi8(_mm256_and_si256(nearBlack, _mm256_set1_epi8(5)),
                           _mm256_add_epi8(_mm256_and_si256(farBlack, one),
                                           _mm256_and_si256(_mm256_and_si256(farBlack, nearBlack), one)));
}

// PruneEdgeMask's scan of one row 32 pixels a step, as far as whole steps fit; returns the next column.
ORVELIN_AVX2_TARGET int32_t PruneEdgeMaskAvx2(uint8_t* row, int32_t width, ptrdiff_t w, int32_t cutoff) {
    int32_t x = 1;
    for (; x + 32 <= width - 1; x += 32) {
        uint8_t* p = row + x;
        const __m256i self = IsZero32(p);
        if (_mm256_testz_si256(self, self)) continue;  // no black pixel: nothing to change
        // As in the 16-pixel form: up, down and right with their far pixels, and the diagonals.
        const __m256i up = IsZero32(p - w), down = IsZero32(p + w), right = IsZero32(p + 1);
        __m256i score = _mm256_add_epi8(PruneNear(up, IsZero32(p - 2 * w)),
                                        _mm256_add_epi8(PruneNear(down, IsZero32(p + 2 * w)), PruneNear(right, IsZero32(p + 2))));
        const __m256i diagonals = _mm256_add_epi8(_mm256_add_epi8(IsZero32(p - w - 1), IsZero32(p - w + 1)),
                                                  _mm256_add_epi8(IsZero32(p + w - 1), IsZero32(p + w + 1)));
        score = _mm256_sub_epi8(score, diagonals);
        const __m256i allowed = cutoff >= 32 ? _mm256_set1_epi8(-1)
                                             : _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(cutoff + 1)), score);
        auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(self, allowed)));
        for (; bits != 0; bits &= bits - 1) {
            uint8_t* pixel = p + __builtin_ctz(bits);
            if (PruneScore(pixel, w) <= cutoff) *pixel = 255;
        }
    }
    return x;
}

// RemoveSpeckles' scan of one row 32 pixels a step, as far as whole steps fit; returns the next column.
ORVELIN_AVX2_TARGET int32_t RemoveSpecklesAvx2(uint8_t* row, int32_t width, ptrdiff_t w, int32_t cutoff) {
    int32_t x = 1;
    for (; x + 32 <= width - 1; x += 32) {
        uint8_t* p = row + x;
        const __m256i self = IsZero32(p);
        if (_mm256_testz_si256(self, self)) continue;  // no black pixel: nothing to change
        // As in the 16-pixel form: every black neighbour but left adds -1.
        const __m256i up = IsZero32(p - w), down = IsZero32(p + w);
        __m256i count = _mm256_add_epi8(_mm256_add_epi8(up, down), _mm256_add_epi8(IsZero32(p + 1), IsZero32(p + 2)));
        count = _mm256_add_epi8(count, _mm256_add_epi8(_mm256_and_si256(up, IsZero32(p - 2 * w)),
                                                       _mm256_and_si256(down, IsZero32(p + 2 * w))));
        count = _mm256_add_epi8(count, _mm256_add_epi8(_mm256_add_epi8(IsZero32(p - w - 1), IsZero32(p - w + 1)),
                                                       _mm256_add_epi8(IsZero32(p + w - 1), IsZero32(p + w + 1))));
        const __m256i allowed = cutoff > 12 ? _mm256_set1_epi8(-1)
                                            : _mm256_cmpgt_epi8(count, _mm256_set1_epi8(static_cast<char>(1 - cutoff)));
        auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(self, allowed)));
        for (; bits != 0; bits &= bits - 1) {
            uint8_t* pixel = p + __builtin_ctz(bits);
            if (SpeckleCount(pixel, w) < cutoff - 1) *pixel = 255;
        }
    }
    return x;
}
#endif

}  // namespace

void PruneEdgeMask(uint8_t* image, int32_t width, int32_t height, int32_t cutoff) {
    if (cutoff < 0) return;  // every score is at least 0
    const ptrdiff_t w = width;
    [[maybe_unused]] const bool avx2 = ActiveVectorLevel() >= VectorLevel::Avx2;
    for (int32_t y = 2; y <= height - 5; ++y) {
        uint8_t* row = image + y * w;
        auto partial = [w, cutoff](const uint8_t* p) {
#if ORVELIN_FILTERS_SSE2
            // Up, two up, down, two down, right, two right and the diagonals; left and two left may add.
            const __m128i one = _mm_set1_epi8(1), five = _mm_set1_epi8(5);
            const __m128i up = IsZero(p - w), down = IsZero(p + w), right = IsZero(p + 1);
            auto near = [&](__m128i nearBlack, const uint8_t* farPixel) {
                const __m128i far = IsZero(farPixel);
                return _mm_add_epi8(_mm_and_si128(nearBlack, five),
                                    _mm_add_epi8(_mm_and_si128(far, one), _mm_and_si128(_mm_and_si128(far, nearBlack), one)));
            };
            __m128i score = _mm_add_epi8(near(up, p - 2 * w), _mm_add_epi8(near(down, p + 2 * w), near(right, p + 2)));
            const __m128i diagonals = _mm_add_epi8(_mm_add_epi8(IsZero(p - w - 1), IsZero(p - w + 1)),
                                                   _mm_add_epi8(IsZero(p + w - 1), IsZero(p + w + 1)));
            score = _mm_sub_epi8(score, diagonals);
            return cutoff >= 32 ? _mm_set1_epi8(-1) : _mm_cmplt_epi8(score, _mm_set1_epi8(static_cast<char>(cutoff + 1)));
#else
            (void)p;
            return 0;
#endif
        };
        int32_t x = 1;
#if ORVELIN_HAVE_AVX2
        if (avx2) x = PruneEdgeMaskAvx2(row, width, w, cutoff);
#endif
        ScanRow(row, width, 0, partial, [w, cutoff](uint8_t* p) {
            if (PruneScore(p, w) <= cutoff) *p = 255;
        }, x);
    }
}

void RemoveSpeckles(uint8_t* image, int32_t width, int32_t height, int32_t cutoff) {
    RemoveSpeckles(image, width, height, cutoff, FinishedRows{nullptr, nullptr});
}

void RemoveSpeckles(uint8_t* image, int32_t width, int32_t height, int32_t cutoff, FinishedRows finished) {
    Handover handover(finished);
    if (cutoff - 1 <= 0) {  // no count is below 0
        handover.Through(height);
        return;
    }
    const ptrdiff_t w = width;
    [[maybe_unused]] const bool avx2 = ActiveVectorLevel() >= VectorLevel::Avx2;
    for (int32_t y = 2; y <= height - 5; ++y) {
        uint8_t* row = image + y * w;
        auto partial = [w, cutoff](const uint8_t* p) {
#if ORVELIN_FILTERS_SSE2
            // Everything but left, which may add one.
            const __m128i up = IsZero(p - w), down = IsZero(p + w);
            __m128i count = _mm_add_epi8(_mm_add_epi8(up, down), _mm_add_epi8(IsZero(p + 1), IsZero(p + 2)));
            count = _mm_add_epi8(count, _mm_add_epi8(_mm_and_si128(up, IsZero(p - 2 * w)),
                                                     _mm_and_si128(down, IsZero(p + 2 * w))));
            count = _mm_add_epi8(count, _mm_add_epi8(_mm_add_epi8(IsZero(p - w - 1), IsZero(p - w + 1)),
                                                     _mm_add_epi8(IsZero(p + w - 1), IsZero(p + w + 1))));
            const __m128i negated = count;  // each black neighbour added -1
            return cutoff > 12 ? _mm_set1_epi8(-1)
                               : _mm_cmpgt_epi8(negated, _mm_set1_epi8(static_cast<char>(1 - cutoff)));
#else
            (void)p;
            return 0;
#endif
        };
        int32_t x = 1;
#if ORVELIN_HAVE_AVX2
        if (avx2) x = RemoveSpecklesAvx2(row, width, w, cutoff);
#endif
        ScanRow(row, width, 0, partial, [w, cutoff](uint8_t* p) {
            if (SpeckleCount(p, w) < cutoff - 1) *p = 255;
        }, x);
        handover.Through(y + 1);
    }
    handover.Through(height);
}

void FillPinholes(uint8_t* image, int32_t width, int32_t height) {
    FillPinholes(image, width, height, FinishedRows{nullptr, nullptr});
}

void FillPinholes(uint8_t* image, int32_t width, int32_t height, FinishedRows finished) {
    Handover handover(finished);
    const ptrdiff_t w = width;
    for (int32_t y = 1; y <= height - 2; ++y) {
        uint8_t* row = image + y * w;
        auto partial = [w](const uint8_t* p) {
#if ORVELIN_FILTERS_SSE2
            // Seven of the eight neighbours without left, which may add one: 6 or more needed.
            __m128i count = _mm_add_epi8(_mm_add_epi8(IsZero(p - w - 1), IsZero(p - w)), IsZero(p - w + 1));
            count = _mm_add_epi8(count, _mm_add_epi8(_mm_add_epi8(IsZero(p + w - 1), IsZero(p + w)), IsZero(p + w + 1)));
            count = _mm_add_epi8(count, IsZero(p + 1));
            return _mm_cmplt_epi8(count, _mm_set1_epi8(-5));
#else
            (void)p;
            return 0;
#endif
        };
        ScanRow(row, width, 255, partial, [w](uint8_t* p) {
            if (DarkNeighbours(p, w) >= 7) *p = 0;
        });
        handover.Through(y + 1);
    }
    handover.Through(height);
}

}  // namespace orvelin
