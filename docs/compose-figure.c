/* Lays the same crop of a scan and of its black-and-white results side by side, each with a caption.
 * usage: compose-figure OUT.png X Y W H SCAN CAPTION RESULT CAPTION [RESULT CAPTION ...] */
#include <leptonica/allheaders.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc < 10 || (argc - 6) % 2 != 0) {
        fprintf(stderr, "usage: %s OUT.png X Y W H SCAN CAPTION RESULT CAPTION ...\n", argv[0]);
        return 2;
    }
    setMsgSeverity(L_SEVERITY_ERROR);
    BOX* box = boxCreate(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    L_BMF* font = bmfCreate(NULL, 8);
    PIXA* tiles = pixaCreate(0);
    for (int i = 6; i + 1 < argc; i += 2) {
        PIX* image = pixRead(argv[i]);
        if (image == NULL) {
            fprintf(stderr, "compose-figure: cannot read %s\n", argv[i]);
            return 1;
        }
        PIX* crop = pixClipRectangle(image, box, NULL);
        PIX* enlarged = pixExpandReplicate(crop, 2); /* whole pixels, so single black specks stay visible */
        PIX* colour = pixConvertTo32(enlarged);
        PIX* framed = pixAddBorder(colour, 1, 0x80808000);
        PIX* captioned = pixAddSingleTextblock(framed, font, argv[i + 1], 0x00000000, L_ADD_BELOW, NULL);
        pixaAddPix(tiles, captioned, L_INSERT);
        pixDestroy(&image);
        pixDestroy(&crop);
        pixDestroy(&enlarged);
        pixDestroy(&colour);
        pixDestroy(&framed);
    }
    PIX* figure = pixaDisplayTiledInRows(tiles, 32, 1100, 1.0f, 0, 12, 0);
    PIX* padded = pixAddBorder(figure, 8, 0xffffff00);
    const int failed = pixWrite(argv[1], padded, IFF_PNG);
    pixDestroy(&figure);
    pixDestroy(&padded);
    pixaDestroy(&tiles);
    bmfDestroy(&font);
    boxDestroy(&box);
    return failed ? 1 : 0;
}
