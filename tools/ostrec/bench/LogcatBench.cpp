// ostrec_logcat_bench: the goals of `ostrec logcat`, measured on generated device logs.
//   - a 256 MB log in which one line in ten is the library's (its sessions' launches, nodes and
//     reports over and over, among other processes' lines) reads at 50 MB/s or more;
//   - memory stays flat in the log's size: the peak of the tool reading 256 MB of log is within
//     16 MB of its peak reading 32 MB, for logs that hold the same session of the library and
//     differ in the other processes' lines.
// The library's lines come from a device log of the built-in session (examples/device-logcat.txt).
// Each row runs `ostrec logcat FILE --json` once and prints its wall time, the tool's peak
// resident memory and whether the goal holds; the exit status is 1 when one fails.
// Usage: ostrec_logcat_bench [--quick] [--rows FILE] PATH/TO/ostrec PATH/TO/device-logcat.txt
//   (--quick: an eighth of the sizes, no goals; --rows: also write the rows into FILE for
//   scripts/bench's table)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kMB = 1024.0 * 1024.0;

struct Measured {
    double seconds = 0.0;
    double peakMB = 0.0;
    bool ok = false;
};

std::string tempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrec-logcat-bench.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? buffer.data() : "";
}

struct Template {
    std::vector<std::string> startup;  // the library's lines up to its first launch
    std::vector<std::string> session;  // its lines from then on
};

bool isLibraryLine(const std::string& line)
{
    for (const char* tag : {" BootPerfMonitor: ", " BootPerfProxy: ", " FrameDropMonitor: ", " IFrameDropDetector: "}) {
        if (line.find(tag) != std::string::npos) {
            return true;
        }
    }
    return line.find(" E         : ") != std::string::npos;  // the library's untagged lines
}

Template readTemplate(const std::string& path)
{
    Template lines;
    std::ifstream in(path);
    bool launched = false;
    for (std::string line; std::getline(in, line);) {
        if (!isLibraryLine(line)) {
            continue;
        }
        launched = launched || line.find("init done:") != std::string::npos;
        (launched ? lines.session : lines.startup).push_back(line);
    }
    return lines;
}

// Lines of other processes, of the lengths and shapes a device's log has.
const std::vector<std::string>& otherLines()
{
    static const std::vector<std::string> lines = {
        "03-14 17:00:01.250  1000  1017 I ActivityManager: Start proc 4321:com.quenlar.camera/u0a12 for activity",
        "03-14 17:00:01.251  1000  1042 W CameraService: CameraService::connect call (PID 4321 \"com.quenlar.camera\", "
        "camera ID 0) for HAL version default and Camera API version 2",
        "03-14 17:00:01.252   712   750 D CamX    : [ INFO][CORE   ] camxsession.cpp:1873 ProcessRequest() "
        "Session 0xb4000071d8c02c30 processing request 131",
        "03-14 17:00:01.253  2000  2001 E vendor.sensor: sensor 7 read failed: -110, retrying",
        "03-14 17:00:01.254   521   521 I SurfaceFlinger: Display 4619827259835644672 HWC layers: 3",
        "03-14 17:00:01.255  1000  1290 V WindowManager: Relayout Window{a3f1c2 u0 com.quenlar.camera/.Main}: "
        "viewVisibility=0 req=1080x2400",
        "03-14 17:00:01.256   712   761 I chatty  : uid=1047(cameraserver) HwBinder:712_2 identical 4 lines",
        "03-14 17:00:01.257  4321  4399 D OpenGLRenderer: Davey! duration=712ms; Flags=0, FrameTimelineVsyncId=8812",
        "03-14 17:00:01.258  1000  1017 I am_pss  : [4321,10012,com.quenlar.camera,81223680,70979584,0,190156800,0]",
    };
    return lines;
}

// Writes a log of about `bytes`: the library's start-up lines, then its session's lines over
// and over (`repeat`) or once, each followed by `othersPerLine` lines of other processes; other
// processes' lines fill what is left.
std::string writeLog(const std::string& path, const Template& lines, double bytes, bool repeat, int othersPerLine)
{
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    std::size_t other = 0;
    const auto put = [&](const std::string& line) {
        out << line << '\n';
        written += line.size() + 1;
    };
    const auto library = [&](const std::string& line) {
        put(line);
        for (int i = 0; i < othersPerLine; ++i) {
            put(otherLines()[other++ % otherLines().size()]);
        }
    };
    for (const std::string& line : lines.startup) {
        library(line);
    }
    do {
        for (const std::string& line : lines.session) {
            library(line);
        }
    } while (repeat && static_cast<double>(written) < bytes);
    while (static_cast<double>(written) < bytes) {
        put(otherLines()[other++ % otherLines().size()]);
    }
    return path;
}

Measured readLog(const std::string& tool, const std::string& log)
{
    std::vector<std::string> args = {tool, "logcat", log, "--json"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Measured measured;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return measured;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    while (wait4(child, &status, 0, &usage) < 0) {
    }
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measured;
}

// Prints one row (on stderr when there is a rows file) and writes it into the rows file, if any,
// as a row of scripts/bench's table (| path | measured | floor | ratio | goal | verdict |).
bool row(std::FILE* rows, const std::string& what, const std::string& measured, const std::string& rate, bool ok,
         bool goalMet, const char* goal, bool quick)
{
    const char* verdict = !ok ? "FAILED TO RUN" : quick ? "-" : goalMet ? "ok" : "MISSED";
    std::fprintf(rows != nullptr ? stderr : stdout, "%-52s %-28s %-16s goal: %-40s %s\n", what.c_str(),
                 measured.c_str(), rate.c_str(), goal, verdict);
    if (rows != nullptr) {
        std::fprintf(rows, "| ostrec logcat, %s | %s | - | %s | %s | %s |\n", what.c_str(), measured.c_str(),
                     rate.c_str(), goal, std::string(verdict) == "ok" ? "met" : verdict);
    }
    return ok && (quick || goalMet);
}

std::string format(const char* pattern, double a, double b = 0)
{
    char text[96];
    std::snprintf(text, sizeof(text), pattern, a, b);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool quick = !args.empty() && args.front() == "--quick";
    if (quick) {
        args.erase(args.begin());
    }
    std::FILE* rows = nullptr;
    if (args.size() == 4 && args.front() == "--rows") {
        rows = std::fopen(args[1].c_str(), "w");
        if (rows == nullptr) {
            std::fprintf(stderr, "ostrec_logcat_bench: %s cannot be written\n", args[1].c_str());
            return 2;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: ostrec_logcat_bench [--quick] [--rows FILE] PATH/TO/ostrec PATH/TO/device-logcat.txt\n");
        return 2;
    }
    const std::string tool = args[0];
    const Template lines = readTemplate(args[1]);
    if (lines.session.empty()) {
        std::fprintf(stderr, "ostrec_logcat_bench: %s holds no launch of the library\n", args[1].c_str());
        return 2;
    }
    const std::string dir = tempDir();
    const double scale = quick ? 8 : 1;
    bool allMet = true;

    const double big = 256 * kMB / scale;
    const std::string mixed = writeLog(dir + "/mixed.log", lines, big, true, 9);
    const Measured read = readLog(tool, mixed);
    const double size = static_cast<double>(std::filesystem::file_size(mixed)) / kMB;
    const double rate = read.seconds > 0 ? size / read.seconds : 0.0;
    allMet &= row(rows, format("%.0f MB of log, one line in ten the library's", size),
                  format("%.2f s, %.1f MB", read.seconds, read.peakMB), format("%.0f MB/s", rate), read.ok,
                  rate >= 50.0, ">= 50 MB/s", quick);
    std::filesystem::remove(mixed);

    const Measured small = readLog(tool, writeLog(dir + "/small.log", lines, 32 * kMB / scale, false, 9));
    const Measured large = readLog(tool, writeLog(dir + "/large.log", lines, big, false, 9));
    allMet &= row(rows, format("%.0f MB and %.0f MB of log, one session", 32 / scale, 256 / scale),
                  format("%.1f MB and %.1f MB peak", small.peakMB, large.peakMB),
                  format("+%.1f MB", large.peakMB - small.peakMB), small.ok && large.ok,
                  large.peakMB <= small.peakMB + 16.0, "peak within 16 MB (flat)", quick);

    if (rows != nullptr) {
        std::fclose(rows);
    }
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return allMet ? 0 : 1;
}
