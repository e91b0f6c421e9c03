// The orvelin command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert.h"
#include "output.h"

namespace orvelin_cli {

struct Options {
    std::vector<std::string> inputs;  // as given; @list.txt entries still unexpanded
    std::string output;
    std::optional<OutputKind> format;
    ConvertSettings settings;
    bool bytes = false;
    int jobs = 0;  // 0: one per core
    uint64_t maxPixels = kDefaultMaxPixels;
    bool overwrite = false;
    bool quiet = false;
    std::string dumpStages;
    bool help = false;
    bool version = false;
};

// Fills `options` from argv; on a usage error returns false with the reason in `error`.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

const char* HelpText();
const char* UsageText();

}  // namespace orvelin_cli
