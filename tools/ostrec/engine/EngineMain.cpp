// ostrec-engine: started by ostrec with OST_DEVICE_ROOT pointing at a device root laid out for the
// job, so that the library's start-up (configuration, statistics record, event agency) reads it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

#include "Engine.h"

namespace {

int writeResult(const std::string& path, const nlohmann::json& result)
{
    std::ofstream out(path, std::ios::trunc);
    out << result.dump() << "\n";
    out.close();
    if (!out) {
        std::fprintf(stderr, "ostrec-engine: %s: cannot be written\n", path.c_str());
        return 2;
    }
    return 0;
}

int usage()
{
    std::fprintf(stderr,
                 "ostrec-engine is started by ostrec:\n"
                 "  ostrec-engine replay NORMALIZED_SCENARIO.json RESULT.json [log]\n"
                 "  ostrec-engine config CONFIG.xml RESULT.json [APP [TYPE]]\n"
                 "  ostrec-engine stats RECORD.xml RESULT.json\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* root = std::getenv("OST_DEVICE_ROOT");
    if (root == nullptr || *root == '\0' || argc < 4) {
        return usage();
    }
    const std::string command = argv[1];
    const std::string input = argv[2];
    const std::string output = argv[3];
    try {
        if (command == "replay") {
            const ostrec::Scenario scenario =
                ostrec::Scenario::fromNormalized(ostrec::parseJsonText(input, ostrec::readTextFile(input)));
            ostrec::engine::ReplayOptions options;
            options.withLog = argc > 4 && std::string(argv[4]) == "log";
            return writeResult(output, ostrec::engine::replay(scenario, options));
        }
        if (command == "config") {
            const std::string app = argc > 4 ? argv[4] : "";
            const int type = argc > 5 ? std::atoi(argv[5]) : -1;
            return writeResult(output, ostrec::engine::checkConfig(input, app, type));
        }
        if (command == "stats") {
            return writeResult(output, ostrec::engine::readStatistics(input));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ostrec-engine: %s\n", error.what());
        return 2;
    }
    return usage();
}
