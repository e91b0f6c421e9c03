#include "input.h"

#include "memory_tiff.h"

#include <sys/stat.h>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace orvelin_cli {

namespace {

bool IsTiff(l_int32 format) {
    switch (format) {
        case IFF_TIFF:
        case IFF_TIFF_PACKBITS:
        case IFF_TIFF_RLE:
        case IFF_TIFF_G3:
        case IFF_TIFF_G4:
        case IFF_TIFF_LZW:
        case IFF_TIFF_ZIP:
        case IFF_TIFF_JPEG:
            return true;
        default:
            return false;
    }
}

std::string SizeError(uint64_t width, uint64_t height, uint64_t maxPixels) {
    char text[160];
    std::snprintf(text, sizeof text, "image is %llu x %llu pixels, above the limit of %llu (--max-pixels)",
                  static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                  static_cast<unsigned long long>(maxPixels));
    return text;
}

std::string CheckSize(int64_t width, int64_t height, uint64_t maxPixels) {
    if (width < 1 || height < 1) return "image has no pixels";
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (pixels > maxPixels) return SizeError(width, height, maxPixels);
    return {};
}

// The format from the first bytes; a short buffer is padded so the detector never reads past it.
std::string DetectFormat(const ImageSource& source, l_int32& format) {
    format = IFF_UNKNOWN;
    if (source.path.empty()) {
        if (source.size == 0) return "empty file";
        uint8_t head[16] = {};
        std::memcpy(head, source.data, source.size < sizeof head ? source.size : sizeof head);
        findFileFormatBuffer(head, &format);
    } else {
        struct stat info;
        if (stat(source.path.c_str(), &info) != 0) return std::strerror(errno);
        if (S_ISDIR(info.st_mode)) return "is a directory";
        if (!S_ISREG(info.st_mode)) return "not a regular file";
        if (info.st_size == 0) return "empty file";
        FILE* file = std::fopen(source.path.c_str(), "rb");
        if (file == nullptr) return std::strerror(errno);
        uint8_t head[16] = {};
        const size_t got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
        if (got == 0) return "cannot read";
        findFileFormatBuffer(head, &format);
    }
    if (format == IFF_UNKNOWN) return "not an image file (unknown format)";
    if (format == IFF_PS || format == IFF_LPDF) return "PDF and PostScript files are not read";
    return {};
}

// libtiff opens files itself and reads memory sources through MemoryTiff.
class TiffFile {
public:
    explicit TiffFile(const ImageSource& source) : memory_{source.data, source.size} {
        tiff_ = source.path.empty() ? OpenMemoryTiff(memory_, "rm") : TIFFOpen(source.path.c_str(), "rm");
    }
    ~TiffFile() {
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
    TIFF* get() const { return tiff_; }

private:
    MemoryTiff memory_;
    TIFF* tiff_ = nullptr;
};

std::string CurrentPageSize(TIFF* tiff, uint64_t& width, uint64_t& height) {
    uint32_t w = 0, h = 0;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) != 1) {
        return "unreadable TIFF page header (truncated or corrupt)";
    }
    width = w;
    height = h;
    return {};
}

std::string ImageHeader(const ImageSource& source, l_int32& width, l_int32& height) {
    l_int32 format = 0, bps = 0, spp = 0, cmap = 0;
    const bool failed =
        source.path.empty()
            ? pixReadHeaderMem(source.data, source.size, &format, &width, &height, &bps, &spp, &cmap) != 0
            : pixReadHeader(source.path.c_str(), &format, &width, &height, &bps, &spp, &cmap) != 0;
    return failed ? "unreadable image header (truncated or corrupt)" : std::string();
}

PIX* ReadPage(const ImageSource& source, l_int32 format, uint64_t tiffOffset) {
    if (IsTiff(format)) {
        size_t offset = static_cast<size_t>(tiffOffset);
        return source.path.empty() ? pixReadMemFromMultipageTiff(source.data, source.size, &offset)
                                   : pixReadFromMultipageTiff(source.path.c_str(), &offset);
    }
    return source.path.empty() ? pixReadMem(source.data, source.size) : pixRead(source.path.c_str());
}

// 1 bpp stays (1 = black); colormaps, 2/4/16-bit gray and alpha become 8-bit gray or RGB.
PixPtr Normalise(PixPtr pix) {
    if (pixGetColormap(pix.get()) != nullptr) {
        const l_int32 type = pixGetDepth(pix.get()) == 1 ? REMOVE_CMAP_TO_BINARY : REMOVE_CMAP_BASED_ON_SRC;
        pix.reset(pixRemoveColormap(pix.get(), type));
        if (pix == nullptr) return nullptr;
    }
    const l_int32 depth = pixGetDepth(pix.get());
    if (depth == 1 || depth == 8) return pix;
    if (depth == 2 || depth == 4) return PixPtr(pixConvertTo8(pix.get(), 0));
    if (depth == 16) return PixPtr(pixConvert16To8(pix.get(), L_MS_BYTE));
    if (depth == 24) return PixPtr(pixConvert24To32(pix.get()));
    if (depth == 32) {
        if (pixGetSpp(pix.get()) == 4) return PixPtr(pixAlphaBlendUniform(pix.get(), 0xffffff00));  // on white paper
        return pix;
    }
    return nullptr;
}

// The resolution in pixels per inch as Leptonica takes it from a TIFF page (centimetres rounded, other
// units cut to whole numbers), for pages that state both values; false for any other page.
bool GrayPageResolution(TIFF* tiff, int32_t& xres, int32_t& yres) {
    uint16_t unit = 0;
    float x = 0, y = 0;
    if (TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) != 1 || TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) != 1 ||
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) != 1) {
        return false;
    }
    constexpr float kLargest = 1 << 29;
    if (!(x >= 0 && x <= kLargest && y >= 0 && y <= kLargest)) return false;
    if (unit == RESUNIT_CENTIMETER) {
        xres = static_cast<int32_t>(2.54 * x + 0.5);
        yres = static_cast<int32_t>(2.54 * y + 0.5);
    } else {
        xres = static_cast<int32_t>(x);
        yres = static_cast<int32_t>(y);
    }
    return true;
}

}  // namespace

bool DecodeGrayTiffPage(const ImageSource& source, uint64_t tiffOffset, uint64_t maxPixels, GrayRows& rows) {
    TiffFile tiff(source);
    TIFF* t = tiff.get();
    if (t == nullptr || TIFFSetSubDirectory(t, tiffOffset) != 1 || TIFFIsTiled(t)) return false;
    uint16_t bits = 0, samples = 0, format = 0, photometric = 0, orientation = 0, compression = 0;
    uint32_t width = 0, height = 0;
    if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height) != 1 ||
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits) != 1 || bits != 8 ||
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 || samples != 1 ||
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format) != 1 || format != SAMPLEFORMAT_UINT ||
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || photometric != PHOTOMETRIC_MINISBLACK ||
        TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation) != 1 || orientation != ORIENTATION_TOPLEFT ||
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression) != 1 || compression == COMPRESSION_OJPEG) {
        return false;
    }
    // Samples through a colour map take the general path, which applies it.
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue) == 1) return false;
    // Pages beyond these, and beyond the pixel limit, take the general path and its messages.
    const uint64_t pixels = uint64_t{width} * height;
    if (width < 1 || height < 1 || width > 65536 || height > 65536 || pixels > (uint64_t{1} << 30) || pixels > maxPixels) {
        return false;
    }
    int32_t xres = 0, yres = 0;
    if (!GrayPageResolution(t, xres, yres)) return false;
    if (TIFFScanlineSize64(t) != width) return false;
    if (rows.capacity < pixels) {
        rows.data.reset(new (std::nothrow) uint8_t[pixels]);
        rows.capacity = rows.data != nullptr ? pixels : 0;
        if (rows.data == nullptr) return false;
    }
    // Row by row, as the general path reads: a strip read would take an uncompressed strip's bytes
    // without checking them against its recorded length.
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(t, rows.data.get() + static_cast<size_t>(y) * width, y) != 1) return false;
    }
    rows.width = static_cast<int32_t>(width);
    rows.height = static_cast<int32_t>(height);
    rows.xres = xres;
    rows.yres = yres;
    return true;
}

ProbeResult ProbeImage(const ImageSource& source, uint64_t maxPixels) {
    ProbeResult result;
    l_int32 format = IFF_UNKNOWN;
    result.error = DetectFormat(source, format);
    if (!result.error.empty()) return result;

    if (!IsTiff(format)) {
        l_int32 width = 0, height = 0;
        result.error = ImageHeader(source, width, height);
        if (result.error.empty()) result.error = CheckSize(width, height, maxPixels);
        if (result.error.empty()) result.pageCount = 1;
        return result;
    }
    // One walk over the directories: a page is later read from its own offset.
    TiffFile tiff(source);
    const int pages = tiff.get() != nullptr ? static_cast<int>(TIFFNumberOfDirectories(tiff.get())) : 0;
    if (pages < 1 || TIFFSetDirectory(tiff.get(), 0) != 1) {
        result.error = "unreadable TIFF structure (truncated or corrupt)";
        return result;
    }
    for (int page = 0; page < pages; ++page) {
        uint64_t width = 0, height = 0;
        if (page > 0 && TIFFReadDirectory(tiff.get()) != 1) {
            result.error = "unreadable TIFF page header (truncated or corrupt)";
        } else {
            result.error = CurrentPageSize(tiff.get(), width, height);
        }
        if (result.error.empty()) result.error = CheckSize(width, height, maxPixels);
        if (!result.error.empty()) {
            if (pages > 1) result.error = "page " + std::to_string(page + 1) + ": " + result.error;
            result.pageOffsets.clear();
            return result;
        }
        result.pageOffsets.push_back(TIFFCurrentDirOffset(tiff.get()));
    }
    result.pageCount = pages;
    return result;
}

PageResult DecodePage(const ImageSource& source, int page, uint64_t tiffOffset, uint64_t maxPixels) {
    PageResult result;
    l_int32 format = IFF_UNKNOWN;
    result.error = DetectFormat(source, format);
    if (!result.error.empty()) return result;
    if (IsTiff(format)) {
        TiffFile tiff(source);
        uint64_t width = 0, height = 0;
        if (tiff.get() == nullptr || TIFFSetSubDirectory(tiff.get(), tiffOffset) != 1) {
            result.error = "unreadable TIFF page header (truncated or corrupt)";
        } else {
            result.error = CurrentPageSize(tiff.get(), width, height);
        }
        if (result.error.empty()) result.error = CheckSize(width, height, maxPixels);
    } else {
        l_int32 width = 0, height = 0;
        result.error = page == 0 ? ImageHeader(source, width, height) : "no such page";
        if (result.error.empty()) result.error = CheckSize(width, height, maxPixels);
    }
    if (!result.error.empty()) return result;

    PixPtr raw(ReadPage(source, format, tiffOffset));
    if (raw == nullptr) {
        result.error = "cannot decode (truncated or corrupt image data)";
        return result;
    }
    // The decoder's own size, in case it disagrees with the header.
    result.error = CheckSize(pixGetWidth(raw.get()), pixGetHeight(raw.get()), maxPixels);
    if (!result.error.empty()) return result;
    const l_int32 xres = pixGetXRes(raw.get()), yres = pixGetYRes(raw.get());
    result.pix = Normalise(std::move(raw));
    if (result.pix == nullptr) {
        result.error = "unsupported pixel format";
        return result;
    }
    pixSetResolution(result.pix.get(), xres, yres);
    return result;
}

DecodeResult DecodeImage(const ImageSource& source, uint64_t maxPixels) {
    DecodeResult result;
    const ProbeResult probe = ProbeImage(source, maxPixels);
    if (!probe.error.empty()) {
        result.error = probe.error;
        return result;
    }
    for (int page = 0; page < probe.pageCount; ++page) {
        PageResult decoded = DecodePage(source, page, probe.pageOffsets.empty() ? 0 : probe.pageOffsets[page], maxPixels);
        if (!decoded.error.empty()) {
            result.pages.clear();
            result.error = probe.pageCount > 1 ? "page " + std::to_string(page + 1) + ": " + decoded.error : decoded.error;
            return result;
        }
        result.pages.push_back(std::move(decoded.pix));
    }
    return result;
}

}  // namespace orvelin_cli
