/*
 * A minimal host: converts PGM (8-bit gray) and PPM (24-bit colour) pages with liborvelin and writes
 * each result as a PBM file.   usage: convert_pages OUTPUT_DIR PAGE.pgm|PAGE.ppm...
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvelin/orvelin.h"

typedef struct {
    int width, height, channels;
    unsigned char* pixels;
} Page;

static int ReadNetpbm(const char* path, Page* page) {
    FILE* file = fopen(path, "rb");
    char magic[3] = {0};
    int maxval = 0;
    if (file == NULL) return -1;
    if (fscanf(file, "%2s %d %d %d", magic, &page->width, &page->height, &maxval) != 4 || maxval != 255 ||
        page->width < 1 || page->height < 1 || page->width > 20000 || page->height > 20000 ||
        (strcmp(magic, "P5") != 0 && strcmp(magic, "P6") != 0)) {
        fclose(file);
        return -1;
    }
    fgetc(file); /* the single whitespace after the header */
    page->channels = magic[1] == '6' ? 3 : 1;
    size_t size = (size_t)page->width * (size_t)page->height * (size_t)page->channels;
    page->pixels = malloc(size);
    int ok = page->pixels != NULL && fread(page->pixels, 1, size, file) == size;
    fclose(file);
    if (!ok) free(page->pixels);
    return ok ? 0 : -1;
}

/* PBM rows are left-aligned with 1 = black; the library's byte output is 0 black, 255 white. */
static int WritePbm(const char* path, const unsigned char* bytes, int width, int height) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) return -1;
    fprintf(file, "P4\n%d %d\n", width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 8) {
            unsigned char bits = 0;
            for (int k = 0; k < 8; ++k) {
                if (x + k < width && bytes[(size_t)y * width + x + k] == 0) bits |= (unsigned char)(0x80 >> k);
            }
            fputc(bits, file);
        }
    }
    return fclose(file) == 0 ? 0 : -1;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s OUTPUT_DIR PAGE.pgm|PAGE.ppm...\n", argv[0]);
        return 2;
    }
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        Page page;
        if (ReadNetpbm(argv[i], &page) != 0) {
            fprintf(stderr, "%s: not a readable 8-bit PGM or PPM\n", argv[i]);
            ++failures;
            continue;
        }
        BinarizeParams params;
        memset(&params, 0, sizeof params);
        params.outputBytes = 1;
        params.despeckle = 1;
        params.bitsPerPixel = page.channels == 3 ? 24 : 8;
        params.blockSize = 9;
        params.width = page.width;
        params.height = page.height;
        params.srcPitch = page.width * page.channels;
        params.dstPitch = page.width;
        params.profile = 200;

        unsigned char* result = malloc((size_t)page.width * (size_t)page.height);
        int32_t status = result == NULL ? ORVELIN_ERROR_NO_MEMORY : OpenOrvelin(&params, sizeof params);
        if (status == ORVELIN_OK) status = DoOrvelin(page.pixels, result, 0, 0);
        CloseOrvelin(0);

        const char* base = strrchr(argv[i], '/');
        base = base != NULL ? base + 1 : argv[i];
        char output[4096];
        snprintf(output, sizeof output, "%s/%.*s.pbm", argv[1], (int)strcspn(base, "."), base);
        if (status != ORVELIN_OK || WritePbm(output, result, page.width, page.height) != 0) {
            fprintf(stderr, "%s: conversion failed (status %d)\n", argv[i], (int)status);
            ++failures;
        } else {
            printf("%s -> %s\n", argv[i], output);
        }
        free(result);
        free(page.pixels);
    }
    return failures == 0 ? 0 : 1;
}
