/*
 * Writes a multi-page TIFF of A4 300-dpi gray pages for timing the orvelin tool on a batch.
 *   usage: make_batch_tiff OUTPUT.tif PAGES lzw|zip|none [SOURCE_IMAGE] [EXAMPLES_DIR]
 * The page is SOURCE_IMAGE when it can be read, else an A4 page tiled from EXAMPLES_DIR/text.pgm and
 * page.pgm on a light gradient with a little fixed noise (the same bytes on every run).
 */
#include <leptonica/allheaders.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kWidth = 2480, kHeight = 3508 };

static PIX* ReadGray(const char* path) {
    FILE* file = path != NULL ? fopen(path, "rb") : NULL;
    if (file == NULL) return NULL;
    fclose(file);
    PIX* read = pixRead(path);
    if (read == NULL) return NULL;
    PIX* gray = pixConvertTo8(read, 0);
    pixDestroy(&read);
    return gray;
}

static PIX* SynthesisedPage(const char* examples) {
    char path[4096];
    snprintf(path, sizeof path, "%s/text.pgm", examples);
    PIX* text = ReadGray(path);
    snprintf(path, sizeof path, "%s/page.pgm", examples);
    PIX* photo = ReadGray(path);
    PIX* tiles[2] = {text, photo};
    PIX* page = pixCreate(kWidth, kHeight, 8);
    if (page == NULL) return NULL;
    unsigned noise = 12345u;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int value = 200 + (x * 40) / kWidth - (y * 30) / kHeight;
            PIX* tile = tiles[(x / 620 + y / 500) % 2];
            const int tx = x % 620, ty = y % 500;
            if (tile != NULL && tx < (int)pixGetWidth(tile) && ty < (int)pixGetHeight(tile)) {
                l_uint32 sample = 255;
                pixGetPixel(tile, tx, ty, &sample);
                value = value * (int)sample / 255;
            }
            noise = noise * 1664525u + 1013904223u;
            value += (int)(noise >> 29) - 4;
            pixSetPixel(page, x, y, (l_uint32)(value < 0 ? 0 : value > 255 ? 255 : value));
        }
    }
    pixDestroy(&text);
    pixDestroy(&photo);
    return page;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s OUTPUT.tif PAGES lzw|zip|none [SOURCE_IMAGE] [EXAMPLES_DIR]\n", argv[0]);
        return 2;
    }
    const int pages = atoi(argv[2]);
    const l_int32 compression = strcmp(argv[3], "zip") == 0    ? IFF_TIFF_ZIP
                                : strcmp(argv[3], "none") == 0 ? IFF_TIFF
                                                               : IFF_TIFF_LZW;
    PIX* page = ReadGray(argc > 4 ? argv[4] : NULL);
    const char* origin = argc > 4 ? argv[4] : "";
    if (page == NULL) {
        page = SynthesisedPage(argc > 5 ? argv[5] : "examples");
        origin = "synthesised from examples";
    }
    if (page == NULL || pages < 1) return 1;
    pixSetResolution(page, 300, 300);
    for (int i = 0; i < pages; ++i) {
        if (pixWriteTiff(argv[1], page, compression, i == 0 ? "w" : "a") != 0) {
            fprintf(stderr, "cannot write %s\n", argv[1]);
            return 1;
        }
    }
    printf("%s: %d pages of %dx%d (%s), %s\n", argv[1], pages, (int)pixGetWidth(page), (int)pixGetHeight(page), origin,
           argv[3]);
    pixDestroy(&page);
    return 0;
}
