#pragma once
// The device root of a replay: a directory laid out like the device's file system, from which the
// library reads its configuration, statistics record and system readings while it loads.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Scenario.h"

namespace ostrec {

// Record and bucket names of the statistics record file, in the file's order.
const std::vector<std::string>& bootRecordNames();
const std::vector<std::string>& bootBucketNames();
const std::vector<std::string>& frameRecordNames();
const std::vector<std::string>& frameBucketNames();

// The monitor configuration XML of a scenario's "config" object.
std::string configXmlFromJson(const nlohmann::json& config);

// Writes the scenario's device files under `root`: configuration, product name, statistics record,
// memory, CPU frequency and shell-frame temperature readings, and the decryption module.
void layOutDevice(const Scenario& scenario, const std::string& root, const std::string& quiddleModule);

// Where temporary directories go: TMPDIR, else /tmp. With `inMemory` and no TMPDIR, /dev/shm
// when it is a writable directory not mounted noexec (a file system in memory: a device root's
// statistics record is written and synced after every judged launch and closed node, which costs
// a disk write each on /tmp).
std::string temporaryBase(bool inMemory);

// A fresh temporary directory under `base`, removed by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& prefix, const std::string& base = temporaryBase(false));
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

void writeFileAt(const std::string& path, const std::string& content);
void copyFileTo(const std::string& from, const std::string& to);

// The built decryption module that the library loads to read its configuration.
std::string findQuiddleModule();

// Runs the replay engine (ostrec-engine, next to this program) with OST_DEVICE_ROOT = root and the
// extra environment; returns its exit status (-1 when it could not run or was killed).
int runEngine(const std::vector<std::string>& args, const std::string& root,
              const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace ostrec
