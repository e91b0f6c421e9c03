#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvelin_cli {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Temporary files in progress, for the signal handler. Fixed slots: the handler may only read plain memory.
constexpr int kSlots = 256;
constexpr size_t kPathBytes = 4096;
char g_tempPaths[kSlots][kPathBytes];
enum SlotState : int { kFree, kFilling, kReady };
std::atomic<int> g_slotState[kSlots];
int g_messageFd = 2;

int ClaimSlot(const std::string& tempPath) {
    if (tempPath.size() >= kPathBytes) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        int expected = kFree;
        if (g_slotState[slot].compare_exchange_strong(expected, kFilling)) {
            std::memcpy(g_tempPaths[slot], tempPath.c_str(), tempPath.size() + 1);
            g_slotState[slot].store(kReady);
            return slot;
        }
    }
    return -1;
}

void ReleaseSlot(int slot) {
    if (slot >= 0) g_slotState[slot].store(kFree);
}

void OnInterrupt(int signal) {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (g_slotState[slot].load() == kReady) unlink(g_tempPaths[slot]);
    }
    static const char text[] = "\norvelin: interrupted; no partial file left\n";
    ssize_t ignored = write(g_messageFd, text, sizeof text - 1);
    (void)ignored;
    _exit(128 + signal);
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

struct LeptonicaBytes {
    l_uint8* data = nullptr;
    size_t size = 0;
    ~LeptonicaBytes() { lept_free(data); }
};

// Several TIFF pages go through a temporary stream, as libtiff appends pages by reading the file
// back; every write is checked, and the pages are counted again in what came out.
bool EncodeMultipageTiff(const std::vector<PIX*>& pages, std::vector<uint8_t>& encoded) {
    errno = 0;
    FILE* stream = std::tmpfile();
    if (stream == nullptr) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < pages.size(); ++i) {
        const l_int32 compression = pixGetDepth(pages[i]) == 1 ? IFF_TIFF_G4 : IFF_TIFF_ZIP;
        ok = pixWriteStreamTiffWA(stream, pages[i], compression, i == 0 ? "w" : "a") == 0;
    }
    ok = ok && std::fflush(stream) == 0 && std::ferror(stream) == 0 && std::fseek(stream, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(stream) : -1;
    ok = ok && size > 0 && std::fseek(stream, 0, SEEK_SET) == 0;
    if (ok) {
        encoded.resize(static_cast<size_t>(size));
        ok = std::fread(encoded.data(), 1, encoded.size(), stream) == encoded.size();
    }
    std::fclose(stream);
    if (!ok) return false;
    FILE* check = fopenReadFromMemory(encoded.data(), encoded.size());
    l_int32 count = 0;
    ok = check != nullptr && tiffGetCount(check, &count) == 0 && count == static_cast<l_int32>(pages.size());
    if (check != nullptr) std::fclose(check);
    return ok;
}

}  // namespace

std::optional<OutputKind> KindFromName(const std::string& name) {
    const std::string lower = Lower(name);
    if (lower == "tif" || lower == "tiff") return OutputKind::Tiff;
    if (lower == "png") return OutputKind::Png;
    if (lower == "pbm") return OutputKind::Pbm;
    if (lower == "pdf") return OutputKind::Pdf;
    return std::nullopt;
}

std::optional<OutputKind> KindFromExtension(const std::string& path) {
    const std::string base = BaseOf(path);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return KindFromName(base.substr(dot + 1));
}

const char* ExtensionOf(OutputKind kind) {
    switch (kind) {
        case OutputKind::Tiff: return "tif";
        case OutputKind::Png: return "png";
        case OutputKind::Pbm: return "pbm";
        case OutputKind::Pdf: return "pdf";
    }
    return "";
}

bool HoldsSeveralPages(OutputKind kind) { return kind == OutputKind::Tiff || kind == OutputKind::Pdf; }

bool EncodePages(OutputKind kind, const std::vector<PIX*>& pages, std::vector<uint8_t>& encoded, std::string& error) {
    LeptonicaBytes bytes;
    bool failed = true;
    if (pages.empty() || (pages.size() > 1 && !HoldsSeveralPages(kind))) {
        error = "internal error: wrong page count for this kind of file";
        return false;
    }
    const bool eightBit = pixGetDepth(pages[0]) == 8;
    if (kind == OutputKind::Tiff && pages.size() == 1) {
        failed = pixWriteMemTiff(&bytes.data, &bytes.size, pages[0], eightBit ? IFF_TIFF_ZIP : IFF_TIFF_G4) != 0;
    } else if (kind == OutputKind::Tiff) {
        if (EncodeMultipageTiff(pages, encoded)) return true;
        error = errno != 0 ? std::string("cannot write the pages: ") + std::strerror(errno) : "cannot encode the output";
        return false;
    } else if (kind == OutputKind::Pdf) {
        PIXA* pixa = pixaCreate(static_cast<l_int32>(pages.size()));
        for (PIX* page : pages) pixaAddPix(pixa, page, L_CLONE);
        failed = pixaConvertToPdfData(pixa, 0, 1.0f, eightBit ? L_FLATE_ENCODE : L_G4_ENCODE, 0, nullptr,
                                      &bytes.data, &bytes.size) != 0;
        pixaDestroy(&pixa);
    } else if (kind == OutputKind::Png) {
        failed = pixWriteMemPng(&bytes.data, &bytes.size, pages[0], 0.0f) != 0;
    } else {
        PixPtr bilevel(eightBit ? pixThresholdToBinary(pages[0], 128) : pixClone(pages[0]));
        failed = bilevel == nullptr || pixWriteMemPnm(&bytes.data, &bytes.size, bilevel.get()) != 0;
    }
    if (failed || bytes.data == nullptr || bytes.size == 0) {
        error = "cannot encode the output";
        return false;
    }
    encoded.assign(bytes.data, bytes.data + bytes.size);
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& data, bool overwrite,
                         std::string& error) {
    std::string tempPath = FolderOf(path) + "/." + BaseOf(path) + ".orvelin-XXXXXX";
    std::vector<char> pattern(tempPath.begin(), tempPath.end());
    pattern.push_back('\0');

    // Block the interrupt between creating the file and registering it for removal.
    sigset_t interrupt, previous;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    const int fd = mkstemp(pattern.data());
    const int slot = fd >= 0 ? ClaimSlot(pattern.data()) : -1;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        error = std::string("cannot create a file in ") + FolderOf(path) + ": " + std::strerror(errno);
        return false;
    }
    tempPath = pattern.data();

    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, data.data(), data.size()) && fsync(fd) == 0;
    int savedErrno = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    bool renamed = false;
    if (ok) {
        if (overwrite) {
            ok = renamed = rename(tempPath.c_str(), path.c_str()) == 0;
            savedErrno = errno;
        } else {
            // link() refuses an existing name, so a file that appeared meanwhile is not replaced.
            ok = link(tempPath.c_str(), path.c_str()) == 0;
            savedErrno = errno;
            if (!ok && savedErrno != EEXIST) {
                struct stat info;
                if (stat(path.c_str(), &info) == 0) {
                    savedErrno = EEXIST;
                } else {
                    ok = renamed = rename(tempPath.c_str(), path.c_str()) == 0;  // no hard links here
                    savedErrno = errno;
                }
            }
        }
        if (!ok) {
            error = savedErrno == EEXIST ? "exists (use --overwrite to replace it)" : std::strerror(savedErrno);
        }
    } else {
        error = std::string("cannot write: ") + std::strerror(savedErrno);
    }
    if (!renamed) unlink(tempPath.c_str());  // after link() the temporary name is still there
    ReleaseSlot(slot);
    return ok;
}

void InstallInterruptCleanup(int messageFd) {
    g_messageFd = messageFd;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace orvelin_cli
