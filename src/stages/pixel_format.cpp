#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ORVELIN_PACK_SSE2 1
#endif

#include "stages/stages.h"

namespace orvelin {

void ReduceToGray(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height, int32_t srcPitch) {
    const int64_t rowBytes = 3 * static_cast<int64_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = source + static_cast<ptrdiff_t>(y) * srcPitch;
        if (srcPitch >= rowBytes) {
            for (int32_t x = 0; x < width; ++x) {
                destination[x] = static_cast<uint8_t>((4u * row[3 * x] + 6u * row[3 * x + 1]) / 10u);
            }
            destination += width > 0 ? width : 0;
            continue;
        }
        // A short pitch packs the gray rows closer: the destination has no pitch of its own.
        for (int64_t j = 0; j < srcPitch && j < rowBytes; j += 3) {
            *destination++ = static_cast<uint8_t>((4u * row[j] + 6u * row[j + 1]) / 10u);
        }
    }
}

namespace {

// Bit order reversed within a byte: the movemask gives the first pixel in bit 0, the output wants bit 7.
struct ReversedBits {
    uint8_t table[256];
    constexpr ReversedBits() : table() {
        for (int v = 0; v < 256; ++v) {
            int r = 0;
            for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1) << (7 - b);
            table[v] = static_cast<uint8_t>(r);
        }
    }
};
constexpr ReversedBits kReversed;

}  // namespace

void PackToBits(uint8_t* destination, const uint8_t* source, int32_t rows, int32_t width, int32_t dstPitch) {
    for (int32_t y = 0; y < rows; ++y) {
        int32_t k = 0;
        int32_t b = 0;
        // Whole bytes of 8 pixels: bit 1 where the byte is 128 or more, that is where its top bit is set.
        const int32_t wholeBytes = dstPitch < width / 8 ? dstPitch : width / 8;
#if ORVELIN_PACK_SSE2
        for (; b + 2 <= wholeBytes; b += 2, k += 16) {
            const unsigned bits = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + k))));
            destination[b] = kReversed.table[bits & 0xFF];
            destination[b + 1] = kReversed.table[bits >> 8];
        }
#endif
        for (; b < wholeBytes; ++b, k += 8) {
            unsigned byte = 0;
            for (int bit = 0; bit < 8; ++bit) byte = (byte << 1) | (source[k + bit] >> 7);
            destination[b] = static_cast<uint8_t>(byte);
        }
        for (; b < dstPitch; ++b) {
            unsigned byte = 0;
            // A row's last partial byte stays right-aligned: it is not shifted up.
            for (int bit = 0; bit < 8 && k < width; ++bit, ++k) {
                byte = (byte << 1) | (source[k] >= 128 ? 1u : 0u);
            }
            destination[b] = static_cast<uint8_t>(byte);
        }
        destination += dstPitch > 0 ? dstPitch : 0;
        source += width;
    }
}

}  // namespace orvelin
