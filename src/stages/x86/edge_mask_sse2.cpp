// The edge stage's SSE2 kernels: both maps of 16 columns a step, and the mask and first result from them.
// Their portable forms are in ../edge_mask_kernels.h.
#include "stages/edge_mask_kernels.h"
#include "stages/x86/simd_x86.h"

namespace orvelin::x86 {

namespace {

// The vector kernels take the maps straight from the rows: with a, r and b the rows above, at and below,
// gradY = (a - b)[-1] + 2 (a - b) + (a - b)[1] and gradX = (a + b)[1] - (a + b)[-1] + 2 (r[1] - r[-1]),
// in 16-bit lanes; the map byte is the magnitude's low byte, or 0 up to the edge floor.
//
// The neighbours of 8 columns: above left, centre and right, below left, centre and right, left, right.
enum Neighbour { kAL, kAC, kAR, kBL, kBC, kBR, kRL, kRR, kNeighbours };

template <bool kFloor>
inline void MapBytes8Sse2(const __m128i (&n)[kNeighbours], __m128i edgeFloor, __m128i& bytesY, __m128i& bytesX) {
    const __m128i dC = _mm_sub_epi16(n[kAC], n[kBC]);
    const __m128i gradY = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(n[kAL], n[kBL]), _mm_sub_epi16(n[kAR], n[kBR])),
                                        _mm_add_epi16(dC, dC));
    const __m128i dR = _mm_sub_epi16(n[kRR], n[kRL]);
    const __m128i gradX = _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(n[kAR], n[kBR]), _mm_add_epi16(n[kAL], n[kBL])),
                                        _mm_add_epi16(dR, dR));
    const __m128i zero = _mm_setzero_si128(), low = _mm_set1_epi16(0xFF);
    const __m128i magnitudeY = _mm_max_epi16(gradY, _mm_sub_epi16(zero, gradY));
    const __m128i magnitudeX = _mm_max_epi16(gradX, _mm_sub_epi16(zero, gradX));
    bytesY = _mm_and_si128(magnitudeY, low);
    bytesX = _mm_and_si128(magnitudeX, low);
    if (kFloor) {
        bytesY = _mm_and_si128(bytesY, _mm_cmpgt_epi16(magnitudeY, edgeFloor));
        bytesX = _mm_and_si128(bytesX, _mm_cmpgt_epi16(magnitudeX, edgeFloor));
    }
}

template <bool kFloor>
void SobelSse2Rows(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count, uint8_t* mapY,
                   uint8_t* mapX, int edgeFloor) {
    const __m128i floor = _mm_set1_epi16(static_cast<int16_t>(edgeFloor)), zero = _mm_setzero_si128();
    // A last block that does not fit ends at the end instead: it writes some values twice, alike.
    for (int32_t x = 0;; x += 16) {
        if (x + 16 > count) x = count - 16;
        const __m128i bytes[kNeighbours] = {Load(above + x - 1), Load(above + x),  Load(above + x + 1),
                                            Load(below + x - 1), Load(below + x),  Load(below + x + 1),
                                            Load(row + x - 1),   Load(row + x + 1)};
        __m128i low[kNeighbours], high[kNeighbours];
        for (int i = 0; i < kNeighbours; ++i) {
            low[i] = _mm_unpacklo_epi8(bytes[i], zero);
            high[i] = _mm_unpackhi_epi8(bytes[i], zero);
        }
        __m128i y0, x0, y1, x1;
        MapBytes8Sse2<kFloor>(low, floor, y0, x0);
        MapBytes8Sse2<kFloor>(high, floor, y1, x1);
        Store(mapY + x, _mm_packus_epi16(y0, y1));
        Store(mapX + x, _mm_packus_epi16(x0, x1));
        if (x + 16 == count) break;
    }
}

void SobelSse2(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t count, uint8_t* mapY,
               uint8_t* mapX, int edgeFloor) {
    if (count < 16) {
        SobelPortable(above, row, below, count, mapY, mapX, edgeFloor);
    } else if (edgeFloor == 0) {
        SobelSse2Rows<false>(above, row, below, count, mapY, mapX, edgeFloor);
    } else {
        SobelSse2Rows<true>(above, row, below, count, mapY, mapX, edgeFloor);
    }
}

}  // namespace

// Unsigned byte tests: a > b exactly where a -sat b is not 0.
void CombinePercentileSse2(const uint8_t* mapY, const uint8_t* mapX, const uint8_t* gray, uint8_t* mask,
                           uint8_t* result, int32_t count, uint8_t levelY, uint8_t levelX, uint8_t globalLevel) {
    const __m128i ly = _mm_set1_epi8(static_cast<char>(levelY)), lx = _mm_set1_epi8(static_cast<char>(levelX));
    const __m128i lg = _mm_set1_epi8(static_cast<char>(globalLevel)), zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i edge = _mm_or_si128(_mm_subs_epu8(Load(mapY + x), ly), _mm_subs_epu8(Load(mapX + x), lx));
        const __m128i g = Load(gray + x);
        Store(mask + x, _mm_cmpeq_epi8(edge, zero));
        Store(result + x, _mm_cmpeq_epi8(_mm_max_epu8(g, lg), g));
    }
    CombinePercentilePortable(mapY + x, mapX + x, gray + x, mask + x, result + x, count - x, levelY, levelX,
                              globalLevel);
}

void CombineIterativeSse2(const uint8_t* mapY, const uint8_t* mapX, const uint8_t* gray, uint8_t* mask, uint8_t* result,
                          int32_t count, uint8_t levelY, uint8_t levelX, uint8_t globalLevel) {
    const __m128i ly = _mm_set1_epi8(static_cast<char>(levelY)), lx = _mm_set1_epi8(static_cast<char>(levelX));
    const __m128i lg = _mm_set1_epi8(static_cast<char>(globalLevel)), zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m128i edge =
            _mm_or_si128(_mm_or_si128(_mm_subs_epu8(Load(mapY + x), ly), _mm_subs_epu8(Load(mapX + x), lx)),
                         _mm_subs_epu8(lg, Load(gray + x)));
        Store(mask + x, _mm_cmpeq_epi8(edge, zero));
        Store(result + x, _mm_set1_epi8(-1));
    }
    CombineIterativePortable(mapY + x, mapX + x, gray + x, mask + x, result + x, count - x, levelY, levelX,
                             globalLevel);
}

const EdgeKernels kEdgeSse2 = {
    SobelSse2, CombinePercentileSse2, CombineIterativeSse2, nullptr, nullptr, nullptr, nullptr, false};

}  // namespace orvelin::x86
