#include "convert.h"

#include <cstring>
#include <vector>

namespace orvelin_cli {

BinarizeParams MakeParams(const ConvertSettings& settings, PIX* page) {
    BinarizeParams params;
    std::memset(&params, 0, sizeof params);
    const bool colour = pixGetDepth(page) == 32;
    params.outputBytes = 1;
    params.despeckle = settings.despeckle ? 1 : 0;
    params.bitsPerPixel = colour ? 24 : 8;
    params.blockSize = settings.blockSize;
    params.width = pixGetWidth(page);
    params.height = pixGetHeight(page);
    params.srcPitch = colour ? 3 * params.width : params.width;
    params.dstPitch = params.width;
    params.thresholdMode = settings.thresholdMode;
    params.profile = settings.profile;
    return params;
}

std::vector<uint8_t> SourceRows(PIX* page) {
    const l_int32 width = pixGetWidth(page), height = pixGetHeight(page);
    const bool colour = pixGetDepth(page) == 32;
    const size_t rowBytes = static_cast<size_t>(width) * (colour ? 3 : 1);
    std::vector<uint8_t> rows(rowBytes * static_cast<size_t>(height));
    const l_int32 wpl = pixGetWpl(page);
    const l_uint32* data = pixGetData(page);
    for (l_int32 y = 0; y < height; ++y) {
        const l_uint32* line = data + static_cast<ptrdiff_t>(y) * wpl;
        uint8_t* out = rows.data() + static_cast<size_t>(y) * rowBytes;
        for (l_int32 x = 0; x < width; ++x) {
            if (colour) {
                l_int32 r, g, b;
                extractRGBValues(line[x], &r, &g, &b);
                out[3 * x] = static_cast<uint8_t>(r);
                out[3 * x + 1] = static_cast<uint8_t>(g);
                out[3 * x + 2] = static_cast<uint8_t>(b);
            } else {
                out[x] = static_cast<uint8_t>(GET_DATA_BYTE(line, x));
            }
        }
    }
    return rows;
}

PixPtr PixFromBytes(const uint8_t* bytes, int32_t width, int32_t height, bool eightBit) {
    PixPtr pix(pixCreate(width, height, eightBit ? 8 : 1));
    if (pix == nullptr) return nullptr;
    const l_int32 wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    for (int32_t y = 0; y < height; ++y) {
        l_uint32* line = data + static_cast<ptrdiff_t>(y) * wpl;
        const uint8_t* row = bytes + static_cast<ptrdiff_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            if (eightBit) {
                SET_DATA_BYTE(line, x, row[x]);
            } else if (row[x] < 128) {
                SET_DATA_BIT(line, x);  // Leptonica's 1 bpp has 1 = black
            }
        }
    }
    return pix;
}

ConvertResult ConvertPage(OrvelinContext* context, const ConvertSettings& settings, PIX* page, bool bytes) {
    ConvertResult result;
    const BinarizeParams params = MakeParams(settings, page);
    const std::vector<uint8_t> source = SourceRows(page);
    std::vector<uint8_t> output(static_cast<size_t>(params.width) * static_cast<size_t>(params.height));

    int32_t status = OpenOrvelinContext(context, &params, ORVELIN_PARAMS_SIZE);
    if (status == ORVELIN_OK) status = DoOrvelinContext(context, source.data(), output.data());
    CloseOrvelinContext(context);
    if (status == ORVELIN_ERROR_NO_MEMORY) {
        result.error = "not enough memory to convert this page";
        return result;
    }
    if (status != ORVELIN_OK) {
        result.error = "the library cannot convert this page (status " + std::to_string(status) + ")";
        return result;
    }
    result.pix = PixFromBytes(output.data(), params.width, params.height, bytes);
    if (result.pix == nullptr) {
        result.error = "not enough memory for the result";
        return result;
    }
    pixCopyResolution(result.pix.get(), page);
    return result;
}

}  // namespace orvelin_cli
