// ostrec_scale_bench: the scale goals of `ostrec replay`, measured on generated scenarios.
//   - 2,000,000 frames (a gap every 1,000) replay under 200 MB peak memory, at 1,000,000 frames/s or more;
//   - 100,000 steps of a realistic mix of camera sessions replay within 2 s, with CPU time close
//     to wall time (at least 0.9 of it: nothing waits idle), 10 times the steps in at most 11
//     times the time, and peak memory flat in the number of steps (10 times the steps in at most
//     1.5 times the memory).
// Each row runs the tool once (with its engine) and prints the wall time, the CPU time and the
// peak resident memory of the tool and its engine, and whether the goal holds; the exit status is
// 1 when one fails.
// Usage: ostrec_scale_bench [--quick] [--rows FILE] PATH/TO/ostrec   (--quick: a tenth of the sizes, no
// goals; --rows: also write the rows into FILE for scripts/bench's table)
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

struct Measured {
    double seconds = 0.0;
    double cpuSeconds = 0.0;  // user and system, of the tool and its engine
    double peakMB = 0.0;
    bool ok = false;
};

std::string tempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrec-bench.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) ? buffer.data() : "";
}

// A video node watching `frames` frames, `missing` frames lost every `gapEvery`.
std::string framesScenario(long frames, long gapEvery)
{
    std::string drops;
    for (long index = gapEvery; index < frames; index += gapEvery) {
        drops += (drops.empty() ? "" : ",") + std::string("{\"index\":") + std::to_string(index) + ",\"missing\":2}";
    }
    return "{\"name\":\"frames\",\"steps\":[{\"at\":0,\"call\":\"previewStart\",\"scene\":1},"
           "{\"at\":10,\"call\":\"videoStart\",\"scene\":59},"
           "{\"at\":20,\"call\":\"frames\",\"count\":" + std::to_string(frames) +
           ",\"intervalMs\":0.01,\"drops\":[" + drops + "]},"
           "{\"at\":100000,\"call\":\"videoUpdate\",\"begin\":false}]}";
}

// A realistic mix of camera sessions, about 25 steps each, 4 s apart: a launch of the system
// camera (one in three slow, with a library load), a preview with gaps, a video recording with
// gaps, a snapshot taken during it, a zoom from the main to the tele camera, the video stopping
// before its preview ends, and the close.
std::string mixScenario(long steps)
{
    std::string text =
        "{\"name\":\"mix\",\"device\":{\"config\":{\"apps\":{\"CameraModeApp\":[\"com.quenlar.camera\"]},"
        "\"items\":[{\"name\":\"CameraModeApp\",\"defaultError\":1000,"
        "\"thresholds\":[{\"app\":\"com.quenlar.camera\",\"error\":900}]}]}},\"steps\":[";
    const long sessions = steps / 25;
    for (long i = 0; i < sessions; ++i) {
        const long t = i * 4000;
        auto at = [t](long ms) { return "{\"at\":" + std::to_string(t + ms) + ","; };
        const bool slow = i % 3 == 1;
        const std::string process = slow ? "800" : "150";
        text += (i == 0 ? "" : ",") + at(0) + "\"call\":\"cameraOpen\"}," + at(1) +
                "\"call\":\"appName\",\"app\":\"com.quenlar.camera\"}," + at(2) +
                "\"call\":\"sensorPosition\",\"position\":" + std::to_string(i % 2) + "}," + at(3) +
                "\"call\":\"thermalLevel\",\"level\":1}," + at(80) + "\"call\":\"end\",\"name\":\"OPEN\"}," + at(85) +
                "\"call\":\"configure\"}," + at(90) +
                "\"call\":\"scope\",\"name\":\"CFG\",\"durationMs\":300,\"steps\":[{\"at\":20,\"call\":\"libraryLoad\","
                "\"parent\":\"CFG\",\"path\":\"/vendor/lib64/libhdr.so\",\"durationMs\":100}]}," +
                at(400) + "\"call\":\"scope\",\"name\":\"PROCESS\",\"durationMs\":" + process + "}," + at(1250) +
                "\"call\":\"request\",\"frame\":0}," + at(1260) + "\"call\":\"result\",\"frame\":0}," + at(1300) +
                "\"call\":\"previewStart\",\"scene\":59}," + at(1310) +
                "\"call\":\"frames\",\"count\":20,\"drops\":[{\"index\":7,\"missing\":1}]}," + at(2000) +
                "\"call\":\"videoStart\",\"scene\":59}," + at(2010) +
                "\"call\":\"frames\",\"count\":30,\"drops\":[{\"index\":10,\"missing\":3}]}," + at(2300) +
                "\"call\":\"snapshot\",\"scene\":59}," + at(2310) + "\"call\":\"bindJpeg\",\"name\":\"IMG_" +
                std::to_string(i) + ".jpg\"}," + at(2600) + "\"call\":\"jpegDone\",\"name\":\"IMG_" + std::to_string(i) +
                ".jpg\"}," + at(3000) + "\"call\":\"videoStop\"}," + at(3100) +
                "\"call\":\"zoom\",\"master\":0,\"active\":0}," + at(3150) + "\"call\":\"zoom\",\"master\":0,\"active\":2}," +
                at(3160) + "\"call\":\"frames\",\"count\":10,\"drops\":[{\"index\":4,\"missing\":2}]}," + at(3500) +
                "\"call\":\"vcmCode\",\"code\":3}," + at(3600) + "\"call\":\"previewEnd\"}," + at(3800) +
                "\"call\":\"cameraClose\"}";
    }
    return text + "]}";
}

Measured replay(const std::string& tool, const std::string& scenarioPath)
{
    std::vector<std::string> args = {tool, "replay", scenarioPath};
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
    measured.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // the tool and its engine
    measured.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    measured.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return measured;
}

std::string write(const std::string& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// Prints one row (on stderr when there is a rows file) and writes it into the rows file, if any,
// as a row of scripts/bench's table (| path | measured | floor | ratio | goal | verdict |).
bool row(std::FILE* rows, const std::string& what, const Measured& m, const std::string& rate, bool goalMet,
         const char* goal, bool quick)
{
    const char* verdict = !m.ok ? "FAILED TO RUN" : (quick || *goal == '\0') ? "-" : goalMet ? "ok" : "MISSED";
    std::fprintf(rows != nullptr ? stderr : stdout, "%-40s %8.2f s (CPU %6.2f s) %8.1f MB  %-22s goal: %-44s %s\n",
                 what.c_str(), m.seconds, m.cpuSeconds, m.peakMB, rate.c_str(), goal, verdict);
    if (rows != nullptr) {
        std::fprintf(rows, "| ostrec replay, %s | %.2f s (CPU %.2f s), %.1f MB | - | %s | %s | %s |\n", what.c_str(),
                     m.seconds, m.cpuSeconds, m.peakMB, rate.empty() ? "-" : rate.c_str(), *goal == '\0' ? "-" : goal,
                     std::string(verdict) == "ok" ? "met" : verdict);
    }
    return m.ok && (quick || goalMet);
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
    if (args.size() == 3 && args.front() == "--rows") {
        rows = std::fopen(args[1].c_str(), "w");
        if (rows == nullptr) {
            std::fprintf(stderr, "ostrec_scale_bench: %s cannot be written\n", args[1].c_str());
            return 2;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: ostrec_scale_bench [--quick] [--rows FILE] PATH/TO/ostrec\n");
        return 2;
    }
    const std::string tool = args.front();
    const std::string dir = tempDir();
    const long scale = quick ? 10 : 1;
    bool allMet = true;

    const long frames = 2000000 / scale;
    const Measured run = replay(tool, write(dir, "frames.json", framesScenario(frames, 1000)));
    const double framesPerSecond = run.seconds > 0 ? static_cast<double>(frames) / run.seconds : 0.0;
    char rate[64];
    std::snprintf(rate, sizeof(rate), "%.0f frames/s", framesPerSecond);
    allMet &= row(rows, std::to_string(frames) + " frames, a gap every 1000", run, rate,
                  run.peakMB < 200.0 && framesPerSecond >= 1000000.0, "< 200 MB, >= 1,000,000 frames/s", quick);

    const long fewSteps = 10000 / scale;
    const long manySteps = 100000 / scale;
    const Measured few = replay(tool, write(dir, "mix-few.json", mixScenario(fewSteps)));
    const Measured many = replay(tool, write(dir, "mix-many.json", mixScenario(manySteps)));
    std::snprintf(rate, sizeof(rate), "%.0f steps/s", few.seconds > 0 ? fewSteps / few.seconds : 0.0);
    allMet &= row(rows, std::to_string(fewSteps) + " steps of the mix", few, rate, true, "", quick);
    std::snprintf(rate, sizeof(rate), "%.0f steps/s", many.seconds > 0 ? manySteps / many.seconds : 0.0);
    allMet &= row(rows, std::to_string(manySteps) + " steps of the mix", many, rate, many.seconds <= 2.0, "<= 2 s", quick);
    std::snprintf(rate, sizeof(rate), "CPU x%.2f the wall", many.seconds > 0 ? many.cpuSeconds / many.seconds : 0.0);
    allMet &= row(rows, "CPU time against wall time", many, rate, many.cpuSeconds >= 0.9 * many.seconds,
                  ">= x0.9 (nothing waits idle)", quick);
    Measured both = many;
    both.ok = few.ok && many.ok;
    const double timeRatio = few.seconds > 0 ? many.seconds / few.seconds : 0.0;
    std::snprintf(rate, sizeof(rate), "x%.1f the time", timeRatio);
    allMet &= row(rows, "10x the steps", both, rate, timeRatio <= 11.0, "<= x11 the time", quick);
    const double memoryRatio = few.peakMB > 0 ? many.peakMB / few.peakMB : 0.0;
    std::snprintf(rate, sizeof(rate), "x%.1f the memory", memoryRatio);
    allMet &= row(rows, "10x the steps, peak memory", both, rate, memoryRatio <= 1.5, "<= x1.5 the memory (flat)", quick);

    if (rows != nullptr) {
        std::fclose(rows);
    }
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return allMet ? 0 : 1;
}
