// ostrec-engine: started by ostrec with OST_DEVICE_ROOT pointing at a device root laid out for the
// job, so that the library's start-up (configuration, statistics record, event agency) reads it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include <CLI/CLI.hpp>

#include "Engine.h"

namespace {

// Runs one job for each process: main checks the environment, lets CLI11 pick the subcommand,
// calls the matching engine function and hands its JSON to writeResult. Replay differs in that it
// feeds the engine steps from the open input file while the engine runs. The exit status is 0 once
// the result is written and 2 when a file or the job fails, while command-line errors leave with
// the status CLI11 chooses.
int writeResult(const std::string& path, const nlohmann::json& result)
{
    std::ofstream out(path, std::ios::trunc);
    out << result << "\n";  // serialized into the stream, not into one string first
    // Closing flushes what is still buffered, so a late failure such as a full disk shows in the
    // test below. A failed open ends there too, since writes to a failed stream do nothing.
    out.close();
    if (!out) {
        std::fprintf(stderr, "ostrec-engine: %s: cannot be written\n", path.c_str());
        return 2;
    }
    return 0;
}

int replay(const std::string& input, const std::string& output, const ostrec::engine::ReplayOptions& options)
{
    std::ifstream in(input);
    if (!in) {
        std::fprintf(stderr, "ostrec-engine: %s: cannot be read\n", input.c_str());
        return 2;
    }
    // The steps are read as they are played: only the scenario's head stays in memory.
    const ostrec::Scenario scenario = ostrec::Scenario::readNormalizedHead(in);
    // One buffer serves every step. The pointer handed out refers to it, so the next call
    // overwrites the step before.
    ostrec::TimelineStep step;
    // Continues in the stream where the head ended, so the head must be read first. Null tells the
    // engine that there are no more steps. The references stay valid because the replay finishes
    // before this function returns.
    const ostrec::StepSource steps = [&in, &step]() -> const ostrec::TimelineStep* {
        return ostrec::Scenario::readNormalizedStep(in, step) ? &step : nullptr;
    };
    return writeResult(output, ostrec::engine::replay(scenario, steps, options));
}

}  // namespace

int main(int argc, char** argv)
{
    const char* root = std::getenv("OST_DEVICE_ROOT");
    if (root == nullptr || *root == '\0') {
        std::fprintf(stderr, "ostrec-engine is started by ostrec, with OST_DEVICE_ROOT set\n");
        return 2;
    }
    CLI::App app{"ostrec-engine: the part of ostrec that runs the recorder library (started by ostrec)"};
    app.require_subcommand(1);
    std::string input;
    std::string output;

    ostrec::engine::ReplayOptions replayOptions;
    CLI::App* replayCommand = app.add_subcommand("replay", "Replay a checked scenario (written by ostrec)");
    replayCommand->add_option("scenario", input, "The checked scenario")->required();
    replayCommand->add_option("result", output, "Where the result document goes")->required();
    replayCommand->add_flag("--log", replayOptions.withLog, "Keep the library's log lines in the result");
    replayCommand->add_flag("--trace-markers", replayOptions.withTrace,
                            "Turn the camera's trace tag on and keep the library's trace markers in the result");

    std::string app_;
    int type = -1;
    CLI::App* configCommand = app.add_subcommand("config", "Load a monitor configuration through the library");
    configCommand->add_option("file", input, "Configuration file")->required();
    configCommand->add_option("result", output, "Where the result document goes")->required();
    configCommand->add_option("--app", app_, "Package whose threshold answers to give");
    configCommand->add_option("--type", type, "Item type of the answer (all types without it)");

    CLI::App* statsCommand = app.add_subcommand("stats", "Read a statistics record file the way the library does");
    statsCommand->add_option("file", input, "Statistics record file")->required();
    statsCommand->add_option("result", output, "Where the result document goes")->required();

    CLI11_PARSE(app, argc, argv);
    try {
        if (replayCommand->parsed()) {
            return replay(input, output, replayOptions);
        }
        if (configCommand->parsed()) {
            return writeResult(output, ostrec::engine::checkConfig(input, app_, type));
        }
        return writeResult(output, ostrec::engine::readStatistics(input));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ostrec-engine: %s\n", error.what());
        return 2;
    }
}
