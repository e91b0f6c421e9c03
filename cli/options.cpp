#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace orvelin_cli {

namespace {

bool ParseNumber(const std::string& text, uint64_t low, uint64_t high, uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

// Options that take a value, by long name, with their short forms.
bool TakesValue(const std::string& name) {
    static const char* const kNames[] = {"output", "format", "profile", "threshold", "block",
                                         "sequence", "jobs", "max-pixels", "dump-stages"};
    for (const char* known : kNames) {
        if (name == known) return true;
    }
    return false;
}

bool Apply(const std::string& name, const std::string& value, Options& options, std::string& error) {
    uint64_t number = 0;
    auto bad = [&](const char* expected) {
        error = "--" + name + " " + value + ": " + expected;
        return false;
    };
    if (name == "output") {
        if (value.empty()) return bad("expected a file or folder name");
        options.output = value;
    } else if (name == "format") {
        options.format = KindFromName(value);
        if (!options.format) return bad("expected tif, png, pbm or pdf");
    } else if (name == "profile") {
        if (!ParseNumber(value, 0, 65535, number)) return bad("expected a number from 0 to 65535");
        options.settings.profile = static_cast<uint16_t>(number);
    } else if (name == "threshold") {
        if (value == "percentile") {
            options.settings.thresholdMode = 0;
        } else if (value == "iterative") {
            options.settings.thresholdMode = 1;
        } else {
            return bad("expected percentile or iterative");
        }
    } else if (name == "block") {
        // Cells of block / 3 pixels; the library converts cells of 2 to 5.
        if (!ParseNumber(value, 6, 17, number)) return bad("expected a number from 6 to 17");
        options.settings.blockSize = static_cast<int32_t>(number);
    } else if (name == "sequence") {
        if (value == "auto") {
            options.settings.sequence = ORVELIN_SEQUENCE_AUTO;
        } else if (value == "mmx") {
            options.settings.sequence = ORVELIN_SEQUENCE_MMX;
        } else if (value == "fallback") {
            options.settings.sequence = ORVELIN_SEQUENCE_FALLBACK;
        } else {
            return bad("expected auto, mmx or fallback");
        }
    } else if (name == "jobs") {
        if (!ParseNumber(value, 1, 1024, number)) return bad("expected a number from 1 to 1024");
        options.jobs = static_cast<int>(number);
    } else if (name == "max-pixels") {
        if (!ParseNumber(value, 1, UINT64_MAX / 2, number)) return bad("expected a positive number of pixels");
        options.maxPixels = number;
    } else if (name == "dump-stages") {
        if (value.empty()) return bad("expected a folder name");
        options.dumpStages = value;
    } else if (name == "no-despeckle") {
        options.settings.despeckle = false;
    } else if (name == "bytes") {
        options.bytes = true;
    } else if (name == "overwrite") {
        options.overwrite = true;
    } else if (name == "quiet") {
        options.quiet = true;
    } else if (name == "help") {
        options.help = true;
    } else if (name == "version") {
        options.version = true;
    } else {
        error = "unknown option --" + name;
        return false;
    }
    return true;
}

std::string LongNameOf(char letter) {
    switch (letter) {
        case 'o': return "output";
        case 'j': return "jobs";
        case 'q': return "quiet";
        case 'h': return "help";
        default: return {};
    }
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name, value;
        bool hasValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            name = arg.substr(2);
            const size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name.resize(equals);
                hasValue = true;
            }
        } else {
            name = LongNameOf(arg[1]);
            if (name.empty()) {
                error = "unknown option " + arg.substr(0, 2);
                return false;
            }
            if (arg.size() > 2) {
                if (!TakesValue(name)) {
                    error = "option " + arg.substr(0, 2) + " takes no value";
                    return false;
                }
                value = arg.substr(2);
                hasValue = true;
            }
        }
        if (TakesValue(name) && !hasValue) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            value = argv[++i];
            hasValue = true;
        } else if (!TakesValue(name) && hasValue) {
            error = "option --" + name + " takes no value";
            return false;
        }
        if (!Apply(name, value, options, error)) return false;
    }
    if (options.help || options.version) return true;
    if (options.inputs.empty()) {
        error = "no input files";
        return false;
    }
    if (options.output.empty()) {
        error = "no output given (-o FILE or -o FOLDER/)";
        return false;
    }
    return true;
}

const char* UsageText() {
    return "usage: orvelin [options] INPUT... -o OUTPUT\n"
           "       orvelin [options] INPUT... -o FOLDER/ [--format tif|png|pbm|pdf]\n"
           "Try 'orvelin --help' for more information.\n";
}

const char* HelpText() {
    return R"(NAME
    orvelin - turn scanned pages into black-and-white images

SYNOPSIS
    orvelin [options] INPUT... -o OUTPUT
    orvelin [options] INPUT... -o FOLDER/ [--format KIND]

DESCRIPTION
    Every page of every INPUT (PNG, TIFF including multi-page TIFF, JPEG, PNM, BMP,
    GIF, WebP, JPEG 2000) is converted with liborvelin and written to OUTPUT, whose
    extension chooses the kind of file:

        .tif .tiff   TIFF, CCITT Group 4, all pages in one file
        .png         PNG, 1 bit per pixel, one page
        .pbm         PBM (P4), one page
        .pdf         PDF, one Group 4 image per page, all pages in one file

    With -o FOLDER/ (a trailing slash, or an existing folder) each page becomes a
    file of its own named after its input: scan.png gives FOLDER/scan.tif, and page 3
    of a multi-page scan.tif gives FOLDER/scan-3.tif. The folder is made when missing.
    The resolution (dpi) of each input page is carried into the output.

    Colour pages go through the library's 24-bit path (bytes R, G, B; the library
    weighs red and green and leaves blue out); gray pages through its 8-bit path.
    Pages that are already 1 bit are passed through unchanged, with a note.
    16-bit, palette and alpha images are made 8-bit gray or RGB first (alpha is
    laid on white).

    An INPUT of the form @LIST reads one path a line from the file LIST.

OPTIONS
    -o, --output PATH
        The output file, or a folder (see above). Required.
    --format tif|png|pbm|pdf
        The kind of file written into an output folder (default tif).
    --profile N
        The library's tuning number, 0 to 65535 (default 200). 100 anchors the
        global threshold at 72; up to 160 at 96; 161 and above at the page mean.
        140 and below also prunes the edge mask.
    --threshold percentile|iterative
        How the global gray threshold is found: a histogram percentile (default)
        or iterated two-class means.
    --block N
        Block size, 6 to 17 (default 9); the page is refined in cells of N/3
        pixels (default 3).
    --no-despeckle
        Skip the final clean-up filter that removes isolated specks.
    --sequence auto|mmx|fallback
        Which of the library's two stage sequences runs: auto asks the processor
        (default). The fallback sequence's notice is shown once per run.
    --bytes
        Write 8-bit pages of 0 and 255 instead of 1-bit pages where the kind of
        file allows it: TIFF (ZIP-compressed), PNG and PDF (Flate). PBM stays 1 bit.
    -j, --jobs N
        Convert N pages at once (default: one per processor core). The output is
        the same for every N.
    --max-pixels N
        Refuse, before decoding, any page whose header claims more than N pixels
        (default 400000000).
    --overwrite
        Replace existing output files. An output that is one of the inputs is
        refused all the same.
    --dump-stages DIR
        Also write, for each page, PNG files of what each stage did:
        NAME-1-gray.png (the working gray page), NAME-2-edges.png (the edge mask,
        black at edges), NAME-3-first.png (the first binarization), NAME-4-refined.png
        (after the block refinement) and NAME-5-final.png (the result). With
        --profile 140 or below on the MMX sequence, NAME-2-edges-pruned.png too.
    -q, --quiet
        No progress bar, notes or summary; errors are still reported.
    -h, --help
        This text.
    --version
        The tool's and the library's version.

POLARITY
    Every file orvelin writes shows black text on white paper in any viewer:
    TIFF and PBM store 1 = black (TIFF PhotometricInterpretation MinIsWhite),
    PNG stores 0 = black, PDF pages are drawn black on white, and --bytes pages
    hold 0 for black and 255 for white. (The library's own packed output has
    bit 1 = white; orvelin converts.)

OUTPUT FILES
    Files are written under a temporary name in the target folder and renamed
    into place when complete, so an interrupted run or a failed write leaves no
    partial file. An existing output is kept unless --overwrite is given.

PROGRESS
    When stderr is a terminal and there is more than one page, a progress bar
    shows pages done, pages per second and the time left. A summary line ends
    the run. Problems are reported one line each: orvelin: FILE: REASON.

EXIT STATUS
    0   every page converted and written
    1   some input could not be read or some output not written (the rest was)
    2   bad options or arguments
    130 interrupted (SIGINT); 143 terminated (SIGTERM)

EXAMPLES
    Convert a colour scan to a Group 4 TIFF:
        orvelin scan.jpg -o scan.tif
    All pages of several scans into one PDF, four at a time:
        orvelin -j 4 page1.png page2.png book.tif -o book.pdf
    Every page of a list of scans into its own PNG in out/:
        orvelin @scans.txt -o out/ --format png
    Darker, cleaner text for a faint scan, keeping specks:
        orvelin --profile 120 --no-despeckle faint.png -o faint.tif
    See what each stage does to a page:
        orvelin page.png -o page.png --dump-stages stages/
)";
}

}  // namespace orvelin_cli
