#include <algorithm>
#include <cstring>

#include "api/context.h"
#include "stages/stages.h"

namespace orvelin {

namespace {

constexpr const char* kNoticeCaption = "Message";
constexpr const char* kNoticeText = "Your PC doesn't support MMX!!!";

bool UseMmxSequence(int32_t sequence) {
    if (sequence == ORVELIN_SEQUENCE_MMX) return true;
    if (sequence == ORVELIN_SEQUENCE_FALLBACK) return false;
    return HasMmx() != 0;
}

void RunMmxSequence(const BinarizeParams& p, const uint8_t* gray, uint8_t* edgeMask, uint8_t* resultImage) {
    BuildEdgeMask(p, gray, edgeMask, resultImage, p.width, p.height, p.workPitch, p.thresholdMode);
    if (p.profile <= 140) PruneEdgeMask(edgeMask, p.width, p.height, 7);
    RefineBlocks(p, gray, edgeMask, resultImage);
    if (p.despeckle != 0) RemoveSpeckles(resultImage, p.width, p.height, 4);
}

void RunFallbackSequence(const BinarizeParams& p, const uint8_t* gray, uint8_t* edgeMask, uint8_t* resultImage) {
    ShowNotice(kNoticeCaption, kNoticeText);
    const uint8_t edgeLevel =
        BuildEdgeMask(p, gray, edgeMask, resultImage, p.width, p.height, p.workPitch, p.thresholdMode);
    RefineBlocks(p, gray, edgeMask, resultImage);
    if (p.despeckle != 0) {
        if (edgeLevel > 128) {
            RemoveSpeckles(resultImage, p.width, p.height, 7);
        } else {
            FillPinholes(resultImage, p.width, p.height);
        }
    }
}

// Byte output goes row by row, so the page's rows line up with the output's whatever dstPitch is.
void CopyRows(uint8_t* destination, const uint8_t* resultImage, int32_t width, int32_t height, int32_t dstPitch) {
    if (dstPitch <= 0) return;
    const size_t copied = static_cast<size_t>(std::min(width, dstPitch));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = destination + static_cast<ptrdiff_t>(y) * dstPitch;
        std::memcpy(row, resultImage + static_cast<ptrdiff_t>(y) * width, copied);
        std::memset(row + copied, 0, static_cast<size_t>(dstPitch) - copied);
    }
}

}  // namespace

int32_t ConvertPage(OrvelinContext& context, const void* source, void* destination) {
    BinarizeParams& p = context.params;
    if (p.bitsPerPixel == 1) return ORVELIN_ERROR_ONE_BIT_SOURCE;
    if (context.edgeMask == nullptr || context.resultImage == nullptr) return ORVELIN_ERROR_NO_MEMORY;
    if (source == nullptr || destination == nullptr) return ORVELIN_ERROR_INVALID;

    const auto* gray = static_cast<const uint8_t*>(source);
    uint8_t* grayBlock = nullptr;
    if (p.bitsPerPixel == 24) {
        grayBlock = ObtainLockedBlock(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
        if (grayBlock == nullptr) return ORVELIN_ERROR_NO_MEMORY;
        ReduceToGray(static_cast<const uint8_t*>(source), grayBlock, p.width, p.height, p.srcPitch);
        p.workPitch = p.width;
        gray = grayBlock;
    }

    if (UseMmxSequence(context.sequence)) {
        RunMmxSequence(p, gray, context.edgeMask, context.resultImage);
    } else {
        RunFallbackSequence(p, gray, context.edgeMask, context.resultImage);
    }

    auto* out = static_cast<uint8_t*>(destination);
    if (p.outputBytes != 0) {
        CopyRows(out, context.resultImage, p.width, p.height, p.dstPitch);
    } else {
        PackToBits(out, context.resultImage, p.height, p.width, p.dstPitch);
    }
    if (grayBlock != nullptr) ReleaseLockedBlock(grayBlock);
    return ORVELIN_OK;
}

}  // namespace orvelin
