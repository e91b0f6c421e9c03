/*
 * A host as legacy hosts are written: it loads the library at run time, resolves the entry points by
 * their plain names and calls them through pointers of its own with the record built byte by byte,
 * so a wrong calling convention, argument width or record layout breaks the run. It converts the
 * sample pages with a table of records and prints one checksum line per page; the Windows build's
 * lines must equal the native build's.
 *
 *   orvelin_host EXAMPLES_DIR [LIBRARY]     (LIBRARY: orvelin.dll on Windows, liborvelin.so elsewhere)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#define HOST_CALL __stdcall
#define DEFAULT_LIBRARY "orvelin.dll"
typedef void (*AnyFunction)(void);
static void* OpenLibrary(const char* name) { return (void*)LoadLibraryA(name); }
static AnyFunction Resolve(void* library, const char* name) {
    return (AnyFunction)GetProcAddress((HMODULE)library, name);
}
#else
#include <dlfcn.h>
#define HOST_CALL
#define DEFAULT_LIBRARY "liborvelin.so"
typedef void (*AnyFunction)(void);
static void* OpenLibrary(const char* name) { return dlopen(name, RTLD_NOW); }
static AnyFunction Resolve(void* library, const char* name) {
    AnyFunction fn;
    void* address = dlsym(library, name);
    memcpy(&fn, &address, sizeof fn);
    return fn;
}
#endif

typedef int32_t(HOST_CALL* OpenFn)(const void* params, uint32_t length);
typedef int32_t(HOST_CALL* DoFn)(const void* src, void* dst, int32_t unused1, uint32_t unused2);
typedef int32_t(HOST_CALL* CloseFn)(uint32_t unused);
typedef int32_t(HOST_CALL* DeskewFn)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
typedef int32_t(HOST_CALL* FreeFn)(uint32_t unused);
typedef int32_t(HOST_CALL* SequenceFn)(void* context, int32_t mode);
typedef void (*NoticeFn)(void* user, const char* caption, const char* text);
typedef void(HOST_CALL* SetNoticeFn)(NoticeFn fn, void* user);
typedef const char*(HOST_CALL* VersionFn)(void);

static OpenFn openOrvelin;
static DoFn doOrvelin;
static CloseFn closeOrvelin;
static DeskewFn doDeskew;
static FreeFn ipFree;
static SequenceFn setSequence;
static SetNoticeFn setNoticeHandler;
static VersionFn getVersion;

/* ---- The 50-byte record, little-endian, packed ---- */

enum { RECORD_SIZE = 50 };

static void Put32(uint8_t* record, int offset, int32_t value) {
    uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; ++i) record[offset + i] = (uint8_t)(v >> (8 * i));
}

typedef struct Job {
    const char* file;
    uint8_t outputBytes;
    uint8_t despeckle;
    int32_t blockSize;
    uint8_t thresholdMode;
    uint16_t profile;
    int32_t sequence; /* 1 MMX, 2 fallback */
    int32_t srcPad;   /* bytes past each source row */
    int32_t dstPad;   /* bytes past each output row */
    int systemNotice; /* no handler: the platform's own notice (a message box on Windows) */
} Job;

typedef struct Image {
    int32_t width, height, channels;
    uint8_t* pixels; /* rows of width * channels bytes */
} Image;

/* ---- Sample pages: binary PGM (P5) and PPM (P6), maxval 255 ---- */

static int ReadHeaderNumber(FILE* f, int32_t* value) {
    int c = fgetc(f);
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#') {
        if (c == '#') {
            while (c != '\n' && c != EOF) c = fgetc(f);
        }
        c = fgetc(f);
    }
    if (c < '0' || c > '9') return 0;
    int64_t n = 0;
    while (c >= '0' && c <= '9') {
        n = n * 10 + (c - '0');
        if (n > 1000000) return 0;
        c = fgetc(f);
    }
    *value = (int32_t)n;
    return 1;
}

static int ReadImage(const char* dir, const char* name, Image* image) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* f = fopen(path, "rb");
    if (f == NULL) return 0;
    char magic[2];
    int32_t maxval = 0;
    int ok = fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '6') &&
             ReadHeaderNumber(f, &image->width) && ReadHeaderNumber(f, &image->height) &&
             ReadHeaderNumber(f, &maxval) && maxval == 255 && image->width > 0 && image->height > 0;
    if (ok) {
        image->channels = magic[1] == '6' ? 3 : 1;
        size_t size = (size_t)image->width * (size_t)image->height * (size_t)image->channels;
        image->pixels = malloc(size);
        ok = image->pixels != NULL && fread(image->pixels, 1, size, f) == size;
    }
    fclose(f);
    return ok;
}

/* ---- Conversions ---- */

static uint64_t Fnv1a(const uint8_t* bytes, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

static int noticeCount;

static void CountNotice(void* user, const char* caption, const char* text) {
    (void)user;
    if (strcmp(caption, "Message") == 0 && strcmp(text, "Your PC doesn't support MMX!!!") == 0) ++noticeCount;
}

/* Page 1 is the sample, page 2 its negative: the second conversion starts from what the first left
   in the work buffers. */
static int RunJob(const Job* job, const Image* image) {
    const int32_t rowBytes = image->width * image->channels;
    const int32_t srcPitch = rowBytes + job->srcPad;
    const int32_t dstRow = job->outputBytes ? image->width : (image->width + 7) / 8;
    const int32_t dstPitch = dstRow + job->dstPad;

    uint8_t record[RECORD_SIZE];
    memset(record, 0, sizeof record);
    record[0] = job->outputBytes;
    record[1] = job->despeckle;
    record[2] = image->channels == 3 ? 24 : 8;
    Put32(record, 4, job->blockSize);
    Put32(record, 8, image->width);
    Put32(record, 12, image->height);
    Put32(record, 16, srcPitch);
    Put32(record, 20, dstPitch);
    record[24] = job->thresholdMode;
    record[25] = (uint8_t)(job->profile & 0xff);
    record[26] = (uint8_t)(job->profile >> 8);

    size_t srcSize = (size_t)srcPitch * (size_t)image->height;
    size_t dstSize = (size_t)dstPitch * (size_t)image->height;
    uint8_t* source = malloc(srcSize);
    uint8_t* output = malloc(dstSize);
    if (source == NULL || output == NULL) return 0;

    setNoticeHandler(job->systemNotice ? NULL : CountNotice, NULL);
    int ok = setSequence(NULL, job->sequence) == 0 && openOrvelin(record, RECORD_SIZE) == 0;
    for (int page = 1; ok && page <= 2; ++page) {
        memset(source, 0x5a, srcSize);
        for (int32_t y = 0; y < image->height; ++y) {
            const uint8_t* row = image->pixels + (size_t)y * (size_t)rowBytes;
            uint8_t* to = source + (size_t)y * (size_t)srcPitch;
            for (int32_t x = 0; x < rowBytes; ++x) to[x] = page == 1 ? row[x] : (uint8_t)(255 - row[x]);
        }
        memset(output, 0xa5, dstSize);
        noticeCount = 0;
        const int32_t status = doOrvelin(source, output, -1, 0xffffffffu);
        printf("%s %s despeckle=%d block=%d mode=%d profile=%d %s%s page=%d status=%d notices=%d fnv=%016llx\n",
               job->file, job->outputBytes ? "bytes" : "packed", job->despeckle, (int)job->blockSize,
               job->thresholdMode, job->profile, job->sequence == 1 ? "mmx" : "fallback",
               job->systemNotice ? "+system-notice" : "", page, (int)status, noticeCount,
               (unsigned long long)Fnv1a(output, dstSize));
        ok = status == 0;
    }
    ok = closeOrvelin(0) == 0 && ok;
    free(source);
    free(output);
    return ok;
}

static const Job kJobs[] = {
    /* file              bytes desp block mode profile seq srcPad dstPad */
    {"page.pgm", 1, 1, 9, 0, 100, 1, 0, 0, 0},
    {"page.pgm", 0, 1, 9, 0, 100, 2, 3, 1, 0},
    {"page.pgm", 1, 0, 12, 1, 140, 1, 0, 5, 0},
    {"page.pgm", 0, 1, 15, 1, 141, 2, 1, 0, 0},
    {"page.pgm", 1, 1, 6, 2, 200, 1, 0, 0, 0},
    {"text.pgm", 1, 1, 9, 0, 161, 1, 0, 0, 0},
    {"text.pgm", 0, 0, 9, 1, 220, 2, 2, 0, 0},
    {"text.pgm", 1, 1, 17, 1, 250, 1, 0, 0, 0},
    {"text.pgm", 0, 1, 12, 0, 0, 1, 0, 3, 0},
    {"text.pgm", 1, 1, 9, 2, 60, 2, 0, 0, 0},
    {"2JohnC1V3.ppm", 1, 1, 9, 0, 200, 1, 0, 0, 0},
    {"2JohnC1V3.ppm", 0, 1, 9, 1, 220, 1, 3, 0, 0},
    {"2JohnC1V3.ppm", 1, 0, 12, 0, 160, 2, 1, 0, 0},
    {"2JohnC1V3.ppm", 0, 1, 15, 1, 100, 2, 0, 2, 0},
    {"2JohnC1V3.ppm", 1, 1, 9, 2, 140, 1, 0, 0, 0},
    /* The one conversion without a handler: the message box must return and the page convert. */
    {"text.pgm", 1, 1, 9, 1, 120, 2, 0, 0, 1},
};

/* ---- Refused calls and the calls that do nothing ---- */

static int CheckStatus(const char* what, int32_t status, int32_t expected) {
    printf("%s: status=%d\n", what, (int)status);
    if (status == expected) return 1;
    fprintf(stderr, "%s: expected %d\n", what, (int)expected);
    return 0;
}

static int RunRefusedCalls(void) {
    uint8_t record[RECORD_SIZE], page[64], output[64];
    memset(record, 0, sizeof record);
    memset(page, 128, sizeof page);
    int ok = CheckStatus("DoOrvelin without an open context", doOrvelin(page, output, 0, 0), -9);
    Put32(record, 4, 9);
    Put32(record, 8, 8);
    Put32(record, 12, 8);
    Put32(record, 16, 8);
    Put32(record, 20, 8);
    record[0] = 1;
    Put32(record, 8, 0);
    ok &= CheckStatus("OpenOrvelin with width 0", openOrvelin(record, RECORD_SIZE), -10);
    Put32(record, 8, 8);
    Put32(record, 4, 3);
    ok &= CheckStatus("OpenOrvelin with blockSize 3", openOrvelin(record, RECORD_SIZE), -10);
    Put32(record, 4, 9);
    Put32(record, 16, 7);
    ok &= CheckStatus("OpenOrvelin with srcPitch below the row", openOrvelin(record, RECORD_SIZE), -10);
    Put32(record, 16, 8);
    Put32(record, 12, 0x7fff0000);
    ok &= CheckStatus("OpenOrvelin with buffers beyond 2 GiB", openOrvelin(record, RECORD_SIZE), -9);
    Put32(record, 12, 8);
    record[2] = 1;
    ok &= CheckStatus("OpenOrvelin with a 1-bit record", openOrvelin(record, RECORD_SIZE), 0);
    ok &= CheckStatus("DoOrvelin on a 1-bit source", doOrvelin(page, output, 0, 0), -7);
    record[2] = 8;
    ok &= CheckStatus("OpenOrvelin with 8x8 gray", openOrvelin(record, RECORD_SIZE), 0);
    ok &= CheckStatus("DoOrvelin with a null source", doOrvelin(NULL, output, 0, 0), -10);
    ok &= CheckStatus("DoOrvelin with a null output", doOrvelin(page, NULL, 0, 0), -10);
    ok &= CheckStatus("SetOrvelinSequence with mode 3", setSequence(NULL, 3), -10);
    ok &= CheckStatus("CloseOrvelin", closeOrvelin(0xdeadbeefu), 0);
    ok &= CheckStatus("CloseOrvelin again", closeOrvelin(0), 0);
    ok &= CheckStatus("DoDeskew", doDeskew(1, 2, 3, 4, 5, 6, 0xffffffffu), 0);
    ok &= CheckStatus("IPFree", ipFree(0xffffffffu), 0);
    return ok;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s EXAMPLES_DIR [LIBRARY]\n", argv[0]);
        return 2;
    }
    const char* libraryName = argc > 2 ? argv[2] : DEFAULT_LIBRARY;
    void* library = OpenLibrary(libraryName);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s\n", libraryName);
        return 1;
    }
    openOrvelin = (OpenFn)Resolve(library, "OpenOrvelin");
    doOrvelin = (DoFn)Resolve(library, "DoOrvelin");
    closeOrvelin = (CloseFn)Resolve(library, "CloseOrvelin");
    doDeskew = (DeskewFn)Resolve(library, "DoDeskew");
    ipFree = (FreeFn)Resolve(library, "IPFree");
    setSequence = (SequenceFn)Resolve(library, "SetOrvelinSequence");
    setNoticeHandler = (SetNoticeFn)Resolve(library, "SetOrvelinNoticeHandler");
    getVersion = (VersionFn)Resolve(library, "GetOrvelinVersion");
    if (!openOrvelin || !doOrvelin || !closeOrvelin || !doDeskew || !ipFree || !setSequence || !setNoticeHandler ||
        !getVersion) {
        fprintf(stderr, "%s lacks an entry point\n", libraryName);
        return 1;
    }
    printf("version %s\n", getVersion());

    int ok = RunRefusedCalls();
    const char* loaded = NULL;
    Image image = {0, 0, 0, NULL};
    for (size_t i = 0; i < sizeof kJobs / sizeof kJobs[0]; ++i) {
        if (loaded == NULL || strcmp(loaded, kJobs[i].file) != 0) {
            free(image.pixels);
            image.pixels = NULL;
            if (!ReadImage(argv[1], kJobs[i].file, &image)) {
                fprintf(stderr, "cannot read %s/%s\n", argv[1], kJobs[i].file);
                return 1;
            }
            loaded = kJobs[i].file;
        }
        if (!RunJob(&kJobs[i], &image)) {
            fprintf(stderr, "conversion %u failed\n", (unsigned)i);
            ok = 0;
        }
    }
    free(image.pixels);
    setNoticeHandler(NULL, NULL);
    return ok ? 0 : 1;
}
