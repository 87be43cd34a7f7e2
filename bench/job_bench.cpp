// Whole jobs on the virtual scanner, through the exports as a front end
// runs them: SetLamp, SetScanParameter, the calibration (once, before the
// timed part), SetGamma, then StartScanEx, ReadScan until the last line and
// StopScanEx, optionally writing every line to a PNG file with xtrscan's
// writer. Each job runs in a child process of its own, so that its peak
// memory is its own; the peak is the resident set's high-water mark over
// the timed part, counted from its start (Linux: /proc/self/clear_refs).
//
//   job_bench [--list] [JOB...]      (default: every job)
//
// Prints one line per job: bytes of image, wall and CPU seconds, MB/s of
// image, CPU seconds per wall second, peak memory, its growth over the
// timed part, the caller's own read buffer (part of the growth) and the
// voluntary context switches.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "xtrb5152.h"

#if XTR_JOB_BENCH_WRITERS
#include "image_writer.h"
#endif

namespace {

struct Job {
    const char* name;
    uint16_t dpi;
    uint8_t bits;
    uint16_t width, length;  // 1/4800 inch
    uint32_t requestLines;   // 0: about 1 MB a request, as xtrscan reads (4 lines of the
                             // 4800 dpi strip); 1: a line a request; kWhole: the whole scan
    bool writePng;
};

constexpr uint32_t kWhole = ~0u;

// 8.5 x 11 inch page, one square inch, and a full-width strip of 0.2 inch
// (also read a line at a time and in one request for the whole strip).
const Job kJobs[] = {
    {"page300_24bit", 300, 24, 40800, 52800, 0, false},
    {"page300_24bit_png", 300, 24, 40800, 52800, 0, true},
    {"inch1200_48bit", 1200, 48, 4800, 4800, 0, false},
    {"inch1200_48bit_png", 1200, 48, 4800, 4800, 0, true},
    {"strip4800_48bit", 4800, 48, 40800, 960, 0, false},
    {"strip4800_48bit_png", 4800, 48, 40800, 960, 0, true},
    {"strip4800_48bit_line", 4800, 48, 40800, 960, 1, false},
    {"strip4800_48bit_whole", 4800, 48, 40800, 960, kWhole, false},
};

uint16_t Status() {
    uint16_t s = 0;
    GetScannerStatus(0, &s);
    return s;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "job_bench: %s failed (status %04x)\n", what, Status());
    std::exit(1);
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Times a thread of the process gave up the processor to wait.
long VoluntarySwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

// A /proc/self/status field in kB; -1 when it is not there.
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
        }
    }
    return -1;
}

// Resets the resident high-water mark to the current resident set.
bool ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

void WarmLamp(uint8_t lamp) {
    for (int pass = 0; pass < 5000; ++pass) {
        if (SetLamp(0, lamp)) return;
        const uint16_t s = Status();
        if (s != XTR_STATUS_MOTOR_RUNNING && !XtrStatusCallSetLampAgain(s)) Fail("SetLamp");
    }
    Fail("SetLamp (never settled)");
}

// The calibration a front end runs when the scan has none (reflective).
void EnsureCalibrated() {
    uint8_t state = 2;
    if (!GetCalibrationStatus(0, &state)) Fail("GetCalibrationStatus");
    if (state == 0) return;
    if (!DoCalibration(0, 0, 3, 0)) Fail("DoCalibration");
    if (!GetCalibrationStatus(0, &state)) Fail("GetCalibrationStatus");
    if (state != 0 && !DoCalibration(0, 0, 2, 0)) Fail("DoCalibration (all reflective)");
}

int RunJob(const Job& job, const std::string& directory) {
    if (!FindScannerEx(0, "sim:warm=1")) Fail("FindScannerEx");
    if (!InitializeScanner(0) && Status() != XTR_STATUS_NOT_AVAILABLE) Fail("InitializeScanner");
    WarmLamp(1);
    ScanParameter p{};
    p.xResolution = p.yResolution = job.dpi;
    p.left = 0;
    p.top = 0;
    p.width = job.width;
    p.length = job.length;
    p.sourceKind = 0;
    p.bitsPerPixel = job.bits;
    if (!SetScanParameter(0, &p)) Fail("SetScanParameter");
    EnsureCalibrated();
    std::vector<uint16_t> curve(65536);
    for (uint32_t i = 0; i < 65536; ++i) curve[i] = static_cast<uint16_t>(i);
    if (!SetGamma(0, curve.data(), 0, 0)) Fail("SetGamma");
    XtrDataStatus status{};
    if (!GetDataStatus(0, &status) || status.lineSize == 0 || status.lines == 0) Fail("GetDataStatus");
    const uint32_t lineSize = status.lineSize;
    const uint32_t lines = status.lines;
    uint32_t block = job.requestLines == 0 ? std::max<uint32_t>(1, (1u << 20) / lineSize)
                                           : std::min(job.requestLines, lines);

    std::FILE* file = nullptr;
    const std::string path = directory + "/" + job.name + ".png";
#if XTR_JOB_BENCH_WRITERS
    std::unique_ptr<xtrscan::ImageWriter> writer;
    if (job.writePng) {
        file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) Fail("creating the PNG file");
        xtrscan::ImageSpec spec{lineSize * 8 / job.bits, lines, 3, job.bits / 3u, job.dpi};
        std::string error;
        writer = xtrscan::OpenImageWriter(file, xtrscan::ImageFormat::Png, spec, error);
        if (!writer) Fail(error.c_str());
    }
#else
    if (job.writePng) {
        std::printf("%-22s (no writer linked: xtrscan's writers were not built)\n", job.name);
        return 0;
    }
#endif

    // The caller's buffer is not zero-filled either: every byte is written
    // by ReadScan before it is read.
    const size_t bufferBytes = size_t{block} * lineSize;
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(bufferBytes);
    // Freed heap pages (the calibration's) would otherwise absorb the
    // scan's buffers and hide them from the growth.
    malloc_trim(0);
    const long rssBefore = StatusKb("VmRSS");
    const bool peakReset = ResetPeak();
    const double cpu0 = CpuSeconds();
    const long waits0 = VoluntarySwitches();
    const auto wall0 = std::chrono::steady_clock::now();

    if (!StartScanEx(0, 0)) Fail("StartScanEx");
    for (uint32_t done = 0; done < lines;) {
        const uint32_t n = std::min(block, lines - done);
        if (!ReadScan(0, 0, buffer.get(), n * lineSize)) Fail("ReadScan");
#if XTR_JOB_BENCH_WRITERS
        if (writer) {
            for (uint32_t i = 0; i < n; ++i) {
                if (!writer->WriteLine(buffer.get() + size_t{i} * lineSize)) Fail("writing a line");
            }
        }
#endif
        done += n;
    }
    if (!StopScanEx(0, 0)) Fail("StopScanEx");
#if XTR_JOB_BENCH_WRITERS
    if (writer && !writer->Finish()) Fail("finishing the PNG");
#endif
    if (file != nullptr && std::fclose(file) != 0) Fail("closing the PNG");

    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;
    const long peak = StatusKb("VmHWM");
    const double bytes = static_cast<double>(lineSize) * lines;
    const double peakMb = static_cast<double>(peak) / 1024.0;
    const double growthMb = static_cast<double>(peak - rssBefore) / 1024.0;
    const long waits = VoluntarySwitches() - waits0;
    std::printf("%-22s %7.1f MB %7.2f s %7.2f s %7.1f MB/s %5.2f %8.1f MiB %8.1f MiB%s %7.1f MiB %7ld\n",
                job.name, bytes / 1e6, wall, cpu, bytes / 1e6 / wall, cpu / wall, peakMb, growthMb,
                peakReset ? "" : "?", static_cast<double>(bufferBytes) / 1048576.0, waits);
    if (file != nullptr) std::remove(path.c_str());
    TerminateScanner(0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const Job*> chosen;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) {
            for (const Job& j : kJobs) std::printf("%s\n", j.name);
            return 0;
        }
        const Job* found = nullptr;
        for (const Job& j : kJobs) {
            if (std::strcmp(argv[i], j.name) == 0) found = &j;
        }
        if (found == nullptr) {
            std::fprintf(stderr, "job_bench: no job '%s' (--list names them)\n", argv[i]);
            return 2;
        }
        chosen.push_back(found);
    }
    if (chosen.empty()) {
        for (const Job& j : kJobs) chosen.push_back(&j);
    }
    // One private directory for the calibration cache and the shared block
    // of every job, and for the PNG files (removed after each job).
    char dirTemplate[] = "/tmp/job_bench.XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr) {
        std::perror("job_bench: mkdtemp");
        return 1;
    }
    setenv("TMPDIR", dir, 1);
    // peak: the resident set's high-water mark during the timed part;
    // growth: that peak less the resident set at its start ("?": the mark
    // could not be reset, so it may come from the calibration); read buf:
    // the caller's ReadScan buffer, part of the growth; waits: voluntary
    // context switches of all threads (blocking waits, sleeps).
    std::printf("%-22s %10s %9s %9s %12s %5s %12s %12s %11s %7s\n", "job", "image", "wall", "cpu",
                "throughput", "cpu/s", "peak", "growth", "read buf", "waits");
    std::fflush(stdout);
    int failures = 0;
    for (const Job* job : chosen) {
        const pid_t child = fork();
        if (child < 0) {
            std::perror("job_bench: fork");
            return 1;
        }
        if (child == 0) {
            const int rc = RunJob(*job, dir);
            std::fflush(stdout);
            _exit(rc);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return failures == 0 ? 0 : 1;
}
