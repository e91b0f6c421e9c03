// orvelin: scanned image files in, black-and-white image files out.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "convert.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "stage_dump.h"

namespace orvelin_cli {

namespace {

using Clock = std::chrono::steady_clock;

// Every line for the user goes through here, so the progress bar and messages do not interleave.
class Reporter {
public:
    Reporter(FILE* stream, bool quiet) : stream_(stream), quiet_(quiet) {}

    void Error(const std::string& subject, const std::string& reason) {
        Line("orvelin: " + (subject.empty() ? "" : subject + ": ") + reason);
    }
    void Note(const std::string& text) {
        if (!quiet_) Line("orvelin: " + text);
    }
    void Raw(const char* text) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fputs(text, stream_);
        std::fflush(stream_);
    }
    void StartProgress(int total) {
        std::lock_guard<std::mutex> lock(mutex_);
        barShown_ = !quiet_ && total > 1 && isatty(fileno(stream_));
        total_ = total;
        start_ = Clock::now();
    }
    void Progress(int done) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!barShown_) return;
        done_ = done;
        DrawBar();
    }
    void EndProgress() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (barShown_) std::fputs("\r\033[K", stream_);
        barShown_ = false;
        std::fflush(stream_);
    }

private:
    void Line(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (barShown_) std::fputs("\r\033[K", stream_);
        std::fprintf(stream_, "%s\n", text.c_str());
        if (barShown_) DrawBar();
        std::fflush(stream_);
    }
    void DrawBar() {
        constexpr int kWidth = 30;
        const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        const double rate = seconds > 0 ? done_ / seconds : 0;
        const int filled = total_ > 0 ? done_ * kWidth / total_ : 0;
        char left[32] = "--:--";
        if (rate > 0) {
            const long remaining = static_cast<long>((total_ - done_) / rate + 0.5);
            std::snprintf(left, sizeof left, "%ld:%02ld", remaining / 60, remaining % 60);
        }
        std::fprintf(stream_, "\r[%s%s] %d/%d pages  %.1f pages/s  %s left\033[K", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), done_, total_, rate, left);
        std::fflush(stream_);
    }

    std::mutex mutex_;
    FILE* stream_;
    bool quiet_;
    bool barShown_ = false;
    int total_ = 0;
    int done_ = 0;
    Clock::time_point start_;
};

Reporter* g_reporter = nullptr;
std::atomic<bool> g_noticeShown{false};
thread_local bool t_fallbackRan = false;

// The library calls this at every page of the fallback sequence; once per run is enough to know.
void OnNotice(void*, const char* caption, const char* text) {
    t_fallbackRan = true;
    if (!g_noticeShown.exchange(true) && g_reporter != nullptr) {
        g_reporter->Note(std::string("note: ") + caption + ": " + text + " (the fallback sequence is used)");
    }
}

struct Input {
    std::string path;
    bool exists = false;  // device and inode known
    dev_t device = 0;
    ino_t inode = 0;
    int pageCount = 0;  // 0: unreadable
    std::vector<uint64_t> pageOffsets;  // TIFF pages, from the probe
};

struct Job {
    size_t input;
    int page;             // 0-based
    std::string outPath;  // folder output only
    std::string name;     // stem for folder output and stage dumps
};

struct JobResult {
    PixPtr converted;              // until encoded
    std::vector<uint8_t> encoded;  // the page in the output's kind, kept for single-file output
    std::string error;
    bool passedThrough = false;
};

// A page's buffers (tens of megabytes) are freed and taken again for the next page. By default glibc
// hands such blocks back to the system, and every page faults its memory in afresh: a sixth of the
// time of one job, and more with every worker. While pages remain, freed memory stays in the heap;
// the last pages give theirs back as they end, each worker its own, instead of the exit doing it
// for all of them alone (some 25 ms for 7 workers).
void KeepFreedMemory(bool keep) {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024 * static_cast<int>(sizeof(long)));  // glibc's largest
    mallopt(M_TRIM_THRESHOLD, keep ? INT_MAX : 128 * 1024);                          // glibc's default
#else
    (void)keep;
#endif
}

// A worker's heap is glibc's arena for its thread: one block of 64 MB on 64-bit systems, aligned to its
// size. Asked for huge pages, it takes in the tens of megabytes every worker touches on its first page
// in 2 MB faults instead of 4 KB ones (40 A4 pages at -j 7: a quarter of the faults, about 10% less
// time). The address is only a hint to the system; anywhere else it changes nothing.
void AskForHugePagesInThisThreadsHeap() {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    const uintptr_t heapBytes = 2 * 4 * 1024 * 1024 * sizeof(long);
    void* probe = std::malloc(1);
    if (probe == nullptr) return;
    madvise(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(probe) & ~(heapBytes - 1)), heapBytes, MADV_HUGEPAGE);
    std::free(probe);
#endif
}

bool IsFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeFolder(const std::string& path, std::string& error) {
    if (IsFolder(path)) return true;
    if (mkdir(path.c_str(), 0777) == 0) return true;
    error = std::strerror(errno);
    return false;
}

std::string StemOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// @LIST arguments become the paths listed in LIST, one a line.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& arguments, Reporter& reporter, int& failures) {
    std::vector<std::string> paths;
    for (const std::string& argument : arguments) {
        if (argument.size() < 2 || argument[0] != '@') {
            paths.push_back(argument);
            continue;
        }
        std::ifstream list(argument.substr(1));
        if (!list) {
            reporter.Error(argument.substr(1), std::string("cannot read the list: ") + std::strerror(errno));
            ++failures;
            continue;
        }
        std::string line;
        while (std::getline(list, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) paths.push_back(line);
        }
    }
    return paths;
}

bool SameFile(const struct stat& info, const std::vector<Input>& inputs) {
    for (const Input& input : inputs) {
        if (input.exists && input.device == info.st_dev && input.inode == info.st_ino) return true;
    }
    return false;
}

// Why `path` must not be written, or empty.
std::string RefusalFor(const std::string& path, const std::vector<Input>& inputs, bool overwrite) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return {};
    if (SameFile(info, inputs)) return "is one of the inputs; refusing to write over it";
    if (S_ISDIR(info.st_mode)) return "is a folder";
    if (!overwrite) return "exists (use --overwrite to replace it)";
    return {};
}

class Batch {
public:
    Batch(const Options& options, std::vector<Input>& inputs, std::vector<Job>& jobs, Reporter& reporter,
          OutputKind kind, bool toFolder)
        : options_(options), inputs_(inputs), jobs_(jobs), results_(jobs.size()), finished_(jobs.size()),
          reporter_(reporter), kind_(kind), toFolder_(toFolder) {}

    // `onDone` runs on this thread for every job, in job order, once it and all the jobs before it are
    // done; the output is joined meanwhile instead of after the last page.
    std::vector<JobResult>& Run(int workers, const std::function<void(JobResult&)>& onDone) {
        reporter_.StartProgress(static_cast<int>(jobs_.size()));
        workers_ = static_cast<size_t>(workers);
        std::vector<std::thread> threads;
        for (int i = 0; i < workers; ++i) threads.emplace_back([this] { Work(); });
        {
            std::unique_lock<std::mutex> lock(mutex_);
            size_t handed = 0;
            while (handed < jobs_.size()) {
                size_t ready = handed;
                while (ready < jobs_.size() && finished_[ready]) ++ready;
                if (ready == handed) changed_.wait_for(lock, std::chrono::milliseconds(250));
                const int done = static_cast<int>(done_);
                lock.unlock();
                for (; handed < ready; ++handed) onDone(results_[handed]);
                reporter_.Progress(done);
                lock.lock();
            }
        }
        for (std::thread& thread : threads) thread.join();
        reporter_.EndProgress();
        return results_;
    }

private:
    // A page is converted, then encoded; the two steps may run on different workers. A worker starts a
    // new page while fewer than two per worker are under way, and otherwise encodes the oldest page
    // waiting for it. So the last pages' encoding spreads over the workers the page count leaves idle.
    void Work() {
        AskForHugePagesInThisThreadsHeap();
        OrvelinContext* context = CreateOrvelinContext();
        if (context != nullptr) SetOrvelinSequence(context, options_.settings.sequence);
        GrayRows grayRows;  // this worker's gray TIFF pages, one after the other
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            const bool startPage = next_ < jobs_.size() && underWay_ < 2 * workers_;
            if (!startPage && toEncode_.empty()) {
                if (next_ == jobs_.size() && underWay_ == 0) break;
                workReady_.wait(lock);
                continue;
            }
            size_t index = 0;
            if (startPage) {
                index = next_++;
                ++underWay_;
                if (next_ == jobs_.size()) KeepFreedMemory(false);
            } else {
                index = *toEncode_.begin();
                toEncode_.erase(toEncode_.begin());
            }
            lock.unlock();
            JobResult& result = results_[index];
            if (!startPage) {
                Encode(jobs_[index], result);
            } else if (context == nullptr) {
                result.error = "not enough memory for a conversion context";
            } else {
                Convert(context, grayRows, jobs_[index], result);
            }
            lock.lock();
            if (startPage && result.error.empty()) {
                toEncode_.insert(index);
            } else {
                finished_[index] = true;
                --underWay_;
                ++done_;
                changed_.notify_one();
            }
            workReady_.notify_all();
        }
        lock.unlock();
        DestroyOrvelinContext(context);
    }

    void Convert(OrvelinContext* context, GrayRows& grayRows, const Job& job, JobResult& result) {
        const Input& input = inputs_[job.input];
        const uint64_t offset = input.pageOffsets.empty() ? 0 : input.pageOffsets[job.page];
        // Most scanned pages are gray TIFF pages: decoded straight into the rows the library reads.
        if (!input.pageOffsets.empty() && options_.dumpStages.empty() &&
            DecodeGrayTiffPage(ImageSource{input.path}, offset, options_.maxPixels, grayRows)) {
            ConvertResult converted = ConvertGrayRows(context, options_.settings, grayRows, options_.bytes);
            result.error = std::move(converted.error);
            result.converted = std::move(converted.pix);
            return;
        }
        PageResult decoded = DecodePage(ImageSource{input.path}, job.page, offset, options_.maxPixels);
        if (!decoded.error.empty()) {
            result.error = decoded.error;
            return;
        }
        PIX* page = decoded.pix.get();
        PixPtr pix;
        if (pixGetDepth(page) == 1) {
            result.passedThrough = true;
            pix = options_.bytes ? PixPtr(pixConvert1To8(nullptr, page, 255, 0)) : std::move(decoded.pix);
            if (pix != nullptr && options_.bytes) pixCopyResolution(pix.get(), page);
        } else {
            t_fallbackRan = false;
            ConvertResult converted = ConvertPage(context, options_.settings, page, options_.bytes);
            if (!converted.error.empty()) {
                result.error = converted.error;
                return;
            }
            pix = std::move(converted.pix);
            if (!options_.dumpStages.empty() &&
                !DumpStages(options_.settings, page, t_fallbackRan, JoinPath(options_.dumpStages, job.name),
                            result.error)) {
                result.error = "--dump-stages: " + result.error;
                return;
            }
        }
        if (pix == nullptr) {
            result.error = "not enough memory";
            return;
        }
        result.converted = std::move(pix);
    }

    // Encoded here, in parallel; single-file output keeps only the encoded page for the join.
    void Encode(const Job& job, JobResult& result) {
        std::string error;
        const bool encoded = EncodePage(kind_, result.converted.get(), result.encoded, error);
        result.converted.reset();
        if (!encoded) {
            result.error = toFolder_ ? job.outPath + ": " + error : error;
            return;
        }
        if (toFolder_) {
            std::vector<uint8_t> file;
            if (!JoinPages(kind_, {result.encoded}, file, error) ||
                !WriteFileAtomically(job.outPath, file, options_.overwrite, error)) {
                result.error = job.outPath + ": " + error;
            }
            result.encoded = {};
        }
    }

    const Options& options_;
    std::vector<Input>& inputs_;
    std::vector<Job>& jobs_;
    std::vector<JobResult> results_;
    std::vector<bool> finished_;  // under mutex_
    Reporter& reporter_;
    OutputKind kind_;
    bool toFolder_;
    size_t workers_ = 1;
    std::mutex mutex_;
    // Under mutex_:
    size_t next_ = 0;            // the next page to start
    size_t underWay_ = 0;        // pages started and not finished
    std::set<size_t> toEncode_;  // converted pages
    std::condition_variable workReady_;
    std::condition_variable changed_;  // a page finished
    size_t done_ = 0;
};

int Usage(Reporter& reporter, const std::string& reason) {
    reporter.Error("", reason);
    reporter.Raw(UsageText());
    return 2;
}

int Run(const Options& options, Reporter& reporter) {
    const Clock::time_point start = Clock::now();
    int failures = 0;

    // Where the pages go.
    const bool toFolder = options.output.back() == '/' || IsFolder(options.output);
    std::optional<OutputKind> kind = toFolder ? options.format.value_or(OutputKind::Tiff) : KindFromExtension(options.output);
    if (!toFolder) {
        if (!kind && !options.format) {
            return Usage(reporter, options.output + ": cannot tell the kind of file; use .tif, .png, .pbm or .pdf, or --format");
        }
        if (kind && options.format && *kind != *options.format) {
            return Usage(reporter, options.output + ": the extension and --format disagree");
        }
        if (!kind) kind = options.format;
    }

    std::vector<Input> inputs;
    for (const std::string& path : ExpandInputs(options.inputs, reporter, failures)) {
        Input input;
        input.path = path;
        struct stat info;
        if (stat(path.c_str(), &info) == 0) {  // even an unreadable input is never written over
            input.exists = true;
            input.device = info.st_dev;
            input.inode = info.st_ino;
        }
        const ProbeResult probe = ProbeImage(ImageSource{path}, options.maxPixels);
        if (probe.error.empty()) {
            input.pageCount = probe.pageCount;
            input.pageOffsets = probe.pageOffsets;
        } else {
            reporter.Error(path, probe.error);
            ++failures;
        }
        inputs.push_back(input);
    }

    std::vector<Job> jobs;
    std::map<std::string, std::string> writers;  // output path -> the input that writes it
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (int page = 0; page < inputs[i].pageCount; ++page) {
            Job job{i, page, {}, StemOf(inputs[i].path)};
            if (inputs[i].pageCount > 1) job.name.append("-").append(std::to_string(page + 1));
            if (toFolder) {
                job.outPath = JoinPath(options.output, job.name + "." + ExtensionOf(*kind));
                auto [where, fresh] = writers.emplace(job.outPath, inputs[i].path);
                if (!fresh) {
                    return Usage(reporter, "two pages would be written to " + job.outPath + " (from " + where->second +
                                               " and " + inputs[i].path + ")");
                }
            }
            jobs.push_back(job);
        }
    }
    if (jobs.empty()) {
        reporter.Error("", "nothing to convert");
        return 1;
    }

    std::string error;
    if (toFolder) {
        if (!MakeFolder(options.output, error)) {
            reporter.Error(options.output, "cannot make the folder: " + error);
            return 1;
        }
        // Refused outputs are reported now and their pages not converted.
        std::vector<Job> kept;
        for (Job& job : jobs) {
            const std::string refusal = RefusalFor(job.outPath, inputs, options.overwrite);
            if (refusal.empty()) {
                kept.push_back(std::move(job));
            } else {
                reporter.Error(job.outPath, refusal);
                ++failures;
            }
        }
        jobs = std::move(kept);
        if (jobs.empty()) return 1;
    } else {
        if (jobs.size() > 1 && !HoldsSeveralPages(*kind)) {
            return Usage(reporter, options.output + ": a ." + ExtensionOf(*kind) + " file holds one page, the inputs have " +
                                       std::to_string(jobs.size()) + "; write them to a folder (-o FOLDER/)");
        }
        const std::string refusal = RefusalFor(options.output, inputs, options.overwrite);
        if (!refusal.empty()) {
            reporter.Error(options.output, refusal);
            return 1;
        }
    }
    if (!options.dumpStages.empty() && !MakeFolder(options.dumpStages, error)) {
        reporter.Error(options.dumpStages, "cannot make the folder: " + error);
        return 1;
    }

    int workers = options.jobs > 0 ? options.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    workers = std::min<int>(workers, static_cast<int>(jobs.size()));
    // Into one TIFF the pages are joined and written as they come; into one file of another kind, after the last.
    AtomicFile tiffFile(options.output);
    TiffJoiner tiffPages(&tiffFile);
    std::vector<std::vector<uint8_t>> pages;
    int kept = 0;
    Batch batch(options, inputs, jobs, reporter, *kind, toFolder);
    std::vector<JobResult>& results = batch.Run(workers, [&](JobResult& result) {
        if (toFolder || !result.error.empty()) return;
        ++kept;
        if (*kind == OutputKind::Tiff) {
            tiffPages.Add(std::move(result.encoded));
        } else {
            pages.push_back(std::move(result.encoded));
        }
    });

    // Reported in input order, whatever order the workers finished in.
    std::set<size_t> failedInputs;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Input& input = inputs[jobs[i].input];
        const std::string subject = input.pageCount > 1 ? input.path + ": page " + std::to_string(jobs[i].page + 1)
                                                         : input.path;
        if (!results[i].error.empty()) {
            reporter.Error(subject, results[i].error);
            failedInputs.insert(jobs[i].input);
            continue;
        }
        if (results[i].passedThrough) reporter.Note(subject + ": already 1 bit; passed through unchanged");
    }
    failures += static_cast<int>(failedInputs.size());
    const int written = toFolder ? static_cast<int>(jobs.size() - std::count_if(results.begin(), results.end(),
                                                                               [](const JobResult& r) { return !r.error.empty(); }))
                                 : kept;

    if (!toFolder) {
        if (kept == 0) return 1;
        std::vector<uint8_t> joined;
        const bool ok = *kind == OutputKind::Tiff
                            ? tiffPages.Finish(error) && tiffFile.Commit(options.overwrite, error)
                            : JoinPages(*kind, pages, joined, error) &&
                                  WriteFileAtomically(options.output, joined, options.overwrite, error);
        if (!ok) {
            reporter.Error(options.output, error);
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    char summary[96];
    std::snprintf(summary, sizeof summary, " in %.2f s (%d %s)", seconds, workers, workers == 1 ? "job" : "jobs");
    reporter.Note("wrote " + std::to_string(written) + (written == 1 ? " page" : " pages") +
                  (toFolder ? " into " : " to ") + options.output + summary +
                  (failures > 0 ? "; " + std::to_string(failures) + " failed (see above)" : ""));
    return failures > 0 ? 1 : 0;
}

}  // namespace

}  // namespace orvelin_cli

// Sanitizer builds: their reports keep reaching the user after stderr is muted.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

// The image codecs under Leptonica print their own warnings on stderr; the tool's messages move to a
// copy of stderr and descriptor 2 goes to /dev/null. Falls back to plain stderr when that fails.
FILE* MuteCodecMessages() {
    const int userFd = dup(2);
    const int nullFd = open("/dev/null", O_WRONLY);
    FILE* stream = userFd >= 0 ? fdopen(userFd, "w") : nullptr;
    if (stream == nullptr || nullFd < 0 || dup2(nullFd, 2) < 0) {
        if (stream != nullptr) std::fclose(stream);
        if (nullFd >= 0) close(nullFd);
        return stderr;
    }
    close(nullFd);
    fcntl(userFd, F_SETFD, FD_CLOEXEC);
    if (__sanitizer_set_report_fd != nullptr) {
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(userFd)));
    }
    return stream;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvelin_cli;
    KeepFreedMemory(true);
    setMsgSeverity(L_SEVERITY_NONE);
    l_pdfSetDateAndVersion(0);  // no creation date: the same pages give the same PDF
    signal(SIGXFSZ, SIG_IGN);  // a file size limit then fails the write instead of killing the process

    Reporter reporter(stderr, false);
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) return Usage(reporter, error);
    if (options.help) {
        std::fputs(HelpText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("orvelin, liborvelin %s\n", GetOrvelinVersion());
        return 0;
    }
    FILE* messages = MuteCodecMessages();
    Reporter runReporter(messages, options.quiet);
    g_reporter = &runReporter;
    SetOrvelinNoticeHandler(OnNotice, nullptr);
    InstallInterruptCleanup(fileno(messages));
    return Run(options, runReporter);
}
