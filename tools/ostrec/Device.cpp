#include "Device.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <tinyxml2.h>

#include "Interrupt.h"
#include "records/RecordBuckets.h"

extern char** environ;

namespace ostrec {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kConfigPath = "/odm/etc/camera/monitor_config.xml";
constexpr const char* kRecordPath = "/data/vendor/camera/scanRecord.xml";

// The printer owns the buffer behind CStr(), so the text is copied into the returned string before
// the printer is destroyed.
std::string xmlText(tinyxml2::XMLDocument& doc)
{
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return printer.CStr();
}

// The scenario counts in MB and the file in kB, hence the factor of 1024: a totalMB of 2048 is
// written as 2097152 kB.
std::string meminfoText(const json& memory)
{
    std::ostringstream text;
    text << "MemTotal:       " << memory["totalMB"].get<long>() * 1024 << " kB\n"
         << "MemFree:        " << memory["freeMB"].get<long>() * 1024 << " kB\n"
         << "MemAvailable:   " << memory["availableMB"].get<long>() * 1024 << " kB\n";
    return text.str();
}

// A record or bucket that the scenario leaves out counts as 0. So does a whole missing group,
// which the callers pass as a null json and which therefore fails the is_object test.
int countOf(const json& group, const std::string& record, const std::string& bucket)
{
    if (group.is_object() && group.contains(record) && group[record].contains(bucket)) {
        return group[record][bucket].get<int>();
    }
    return 0;
}

// Rejects names that countOf would never look up: a misspelt bucket would otherwise vanish from
// the record file and its count silently become 0. The message gives the path of the entry and the
// accepted names. A group that is not an object, such as the null passed for a missing one, is
// accepted as it is.
void checkNames(const Scenario& scenario, const json& group, const std::string& groupName,
                const std::vector<std::string>& records, const std::vector<std::string>& buckets)
{
    if (!group.is_object()) {
        return;
    }
    auto known = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    auto join = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) {
            text += (text.empty() ? "" : ", ") + name;
        }
        return text;
    };
    const std::string place = "/device/statistics/" + groupName;
    for (const auto& record : group.items()) {
        if (!known(records, record.key())) {
            throw InputError(scenario.file + ": at " + place + "/" + record.key() + ": unknown record \"" +
                             record.key() + "\" (expected one of: " + join(records) + ")");
        }
        for (const auto& bucket : record.value().items()) {
            if (!known(buckets, bucket.key())) {
                throw InputError(scenario.file + ": at " + place + "/" + record.key() + "/" + bucket.key() +
                                 ": unknown bucket \"" + bucket.key() + "\" (expected one of: " + join(buckets) + ")");
            }
        }
    }
}

// Writes an element for each known record and bucket, zeros included, so the file's shape and
// order come from the name lists and not from the scenario.
void appendGroup(tinyxml2::XMLElement* root, const char* element,
                 const std::vector<std::string>& records, const std::vector<std::string>& buckets, const json& counts)
{
    for (const std::string& record : records) {
        tinyxml2::XMLElement* item = root->InsertNewChildElement(element);
        item->SetAttribute("Name", record.c_str());
        for (const std::string& bucket : buckets) {
            item->InsertNewChildElement(bucket.c_str())->SetText(countOf(counts, record, bucket));
        }
    }
}

std::string recordXml(const json& statistics)
{
    tinyxml2::XMLDocument doc;
    doc.InsertFirstChild(doc.NewDeclaration());
    tinyxml2::XMLElement* root = doc.NewElement("Root");
    doc.InsertEndChild(root);
    root->InsertNewChildElement("TIMESTAMP")
        ->SetAttribute("VALUE", std::to_string(statistics["periodStart"].get<uint64_t>()).c_str());
    appendGroup(root, "Statistics", bootRecordNames(), bootBucketNames(),
                statistics.contains("boot") ? statistics["boot"] : json());
    appendGroup(root, "FrameRecord", frameRecordNames(), frameBucketNames(),
                statistics.contains("frame") ? statistics["frame"] : json());
    return xmlText(doc);
}

std::string executableDir()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    // Without a readable /proc/self/exe the working directory serves as the place to look for
    // companion files.
    return error ? std::string(".") : self.parent_path().string();
}

// The names in byte order, as the library writes the record file.
template <class Range, class NameOf>
std::vector<std::string> sortedNames(const Range& range, NameOf nameOf)
{
    std::vector<std::string> names;
    for (const auto& entry : range) {
        names.push_back(nameOf(entry));
    }
    std::sort(names.begin(), names.end());
    return names;
}
// The identity, for tables whose entries are already plain names.
const char* itself(const char* name) { return name; }

// The words of OSTREC_EMULATOR: the emulator that runs a cross build's programs, which start one
// another through it rather than rely on the machine to run them.
std::vector<std::string> emulatorCommand()
{
    std::vector<std::string> words;
    // Words are split at white space only and quotes have no meaning here, so a path containing a
    // blank cannot be given.
    std::istringstream text(std::getenv("OSTREC_EMULATOR") ? std::getenv("OSTREC_EMULATOR") : "");
    for (std::string word; text >> word;) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

const std::vector<std::string>& bootRecordNames()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // returned reference. The other name lists work the same way.
    static const std::vector<std::string> names = sortedNames(ost::kLaunchRecords, itself);
    return names;
}

const std::vector<std::string>& bootBucketNames()
{
    static const std::vector<std::string> names =
        sortedNames(ost::kLaunchCostBuckets, [](const ost::LaunchCostBucket& bucket) { return bucket.name; });
    return names;
}

const std::vector<std::string>& frameRecordNames()
{
    static const std::vector<std::string> names = sortedNames(ost::kFrameDropRecords, itself);
    return names;
}

const std::vector<std::string>& frameBucketNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all =
            sortedNames(ost::kDropCountBuckets, [](const ost::DropCountBucket& bucket) { return bucket.name; });
        // This name comes from its own constant and not from the table, so it is appended and the
        // list sorted again to put it in its byte-order place.
        all.push_back(ost::kNoDropBucket);
        std::sort(all.begin(), all.end());
        return all;
    }();
    return names;
}

std::string configXmlFromJson(const json& config)
{
    tinyxml2::XMLDocument doc;
    doc.InsertFirstChild(doc.NewDeclaration());
    tinyxml2::XMLElement* root = doc.NewElement("MonitorConfig");
    doc.InsertEndChild(root);
    tinyxml2::XMLElement* boot = root->InsertNewChildElement("BootConfig");
    if (config.contains("apps")) {
        // The lists come out in this fixed order whatever their order in the JSON, and one that is
        // absent gets no element at all.
        for (const char* list : {"ScanApp", "FaceUnlockApp", "CameraModeApp"}) {
            if (!config["apps"].contains(list)) {
                continue;
            }
            tinyxml2::XMLElement* apps = boot->InsertNewChildElement(list);
            for (const json& app : config["apps"][list]) {
                apps->InsertNewChildElement("AppPackageName")->SetText(app.get<std::string>().c_str());
            }
        }
    }
    tinyxml2::XMLElement* items = boot->InsertNewChildElement("BootItem");
    for (const json& item : config["items"]) {
        tinyxml2::XMLElement* element = items->InsertNewChildElement("Item");
        element->SetAttribute("Name", item["name"].get<std::string>().c_str());
        element->SetAttribute("DefaultErrorThreshold", item["defaultError"].get<int>());
        // An optional value that is absent leaves its attribute out instead of writing a 0.
        // AdditionalError below is treated likewise.
        if (item.contains("defaultFirstFrame2ScanClose")) {
            element->SetAttribute("DefaultFirstFrame2ScanClose", item["defaultFirstFrame2ScanClose"].get<int>());
        }
        if (!item.contains("thresholds")) {
            continue;
        }
        for (const json& entry : item["thresholds"]) {
            tinyxml2::XMLElement* threshold = element->InsertNewChildElement("TimeOutThreshold");
            threshold->SetAttribute("AppPackageName", entry["app"].get<std::string>().c_str());
            threshold->SetAttribute("Error", entry["error"].get<int>());
            if (entry.contains("additionalError")) {
                threshold->SetAttribute("AdditionalError", entry["additionalError"].get<int>());
            }
        }
    }
    return xmlText(doc);
}

void writeFileAt(const std::string& path, const std::string& content)
{
    std::error_code error;
    // The error is not examined here: if the directory is missing, the open below fails and the
    // final check reports it.
    fs::create_directories(fs::path(path).parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so the check that follows also catches a write that fails only
    // at that point, as on a full disk.
    out.close();
    if (!out) {
        throw InputError(path + ": cannot be written");
    }
}

void copyFileTo(const std::string& from, const std::string& to)
{
    std::error_code error;
    fs::create_directories(fs::path(to).parent_path(), error);
    // Overwriting lets an existing root be laid out again. The call sets the error anew, so
    // directories that could not be created show up as a failed copy.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
        throw InputError(from + ": cannot be copied to " + to + ": " + error.message());
    }
}

void layOutDevice(const Scenario& scenario, const std::string& root, const std::string& quiddleModule)
{
    const json& device = scenario.device;
    std::error_code error;
    fs::create_directories(root + "/data/vendor/camera", error);
    if (error) {
        throw InputError(root + ": the device root cannot be created: " + error.message());
    }
    // findQuiddleModule returns an empty path when it finds nothing; the root is then laid out
    // without copying a module.
    if (!quiddleModule.empty()) {
        copyFileTo(quiddleModule, root + "/vendor/lib64/libQuiddle.so");
    }
    if (device.contains("productName")) {
        writeFileAt(root + "/proc/device-tree/product_name_camera/product-name",
                    device["productName"].get<std::string>());
    }
    // An inline configuration wins over a configFile. With neither, no configuration is written,
    // and one already in the root stays.
    if (device.contains("config")) {
        writeFileAt(root + kConfigPath, configXmlFromJson(device["config"]));
    } else if (device.contains("configFile")) {
        std::string source = device["configFile"].get<std::string>();
        // A relative path counts from the scenario's base directory, not from the working
        // directory: "cfg/a.xml" with the base "/s" becomes "/s/cfg/a.xml".
        if (!source.empty() && source[0] != '/') {
            source = scenario.baseDir + "/" + source;
        }
        // Tested before the copy so that the message can point to the field in the scenario.
        if (!fs::is_regular_file(source)) {
            throw InputError(scenario.file + ": at /device/configFile: " + source + " is not a readable file");
        }
        copyFileTo(source, root + kConfigPath);
    }
    const json& statistics = device["statistics"];
    checkNames(scenario, statistics.contains("boot") ? statistics["boot"] : json(), "boot", bootRecordNames(),
               bootBucketNames());
    checkNames(scenario, statistics.contains("frame") ? statistics["frame"] : json(), "frame", frameRecordNames(),
               frameBucketNames());
    // A record already in the root is kept unless the device has the statisticsGiven key, so
    // counts can carry over from one replay to the next on the same root.
    if (device.contains("statisticsGiven") || !fs::exists(root + kRecordPath)) {
        writeFileAt(root + kRecordPath, recordXml(statistics));
    }
    writeFileAt(root + "/proc/meminfo", meminfoText(device["memory"]));
    writeFileAt(root + "/sys/devices/system/cpu/cpu6/cpufreq/scaling_cur_freq",
                std::to_string(device["cpuFreqKHz"].get<long>()) + "\n");
    writeFileAt(root + "/sys/class/qp_thermal/temp/shell_frame/temp",
                std::to_string(device["shellFrameTemperature"].get<int>()) + "\n");
}

std::string temporaryBase(bool inMemory)
{
    // An empty TMPDIR counts as unset. A set one wins even when a directory in memory is asked
    // for.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
        return tmp;
    }
    // The library maps the decryption module from the device root: a file system mounted
    // noexec (as /dev/shm often is in containers) would keep it from loading its configuration.
    struct statvfs shm = {};
    std::error_code error;
    if (inMemory && ::statvfs("/dev/shm", &shm) == 0 && (shm.f_flag & ST_NOEXEC) == 0 &&
        ::access("/dev/shm", W_OK | X_OK) == 0 && fs::is_directory("/dev/shm", error)) {
        return "/dev/shm";
    }
    return "/tmp";
}

TempDir::TempDir(const std::string& prefix, const std::string& base)
{
    std::string pattern = base + "/" + prefix + ".XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated buffer,
    // from which the final name is read back.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw InputError(pattern + ": cannot create a temporary directory: " + std::strerror(errno));
    }
    mPath = buffer.data();
    rememberTemporary(mPath);
}

TempDir::~TempDir()
{
    std::error_code error;
    // The error code overload keeps a failed removal from throwing out of the destructor. The path
    // is forgotten only after the removal, so it stays remembered while files may still be there.
    fs::remove_all(mPath, error);
    forgetTemporary(mPath);
}

std::string findQuiddleModule()
{
    // The given path is returned without testing that it exists; a wrong one surfaces as the
    // InputError of copyFileTo when the device is laid out.
    if (const char* given = std::getenv("OSTREC_QUIDDLE_MODULE"); given && *given) {
        return given;
    }
    const std::string dir = executableDir();
    // The program's own directory comes first, then the layout of an installation: a program in
    // /usr/bin finds /usr/libexec/ostrec/libQuiddle.so.
    for (const std::string& candidate : {dir + "/libQuiddle.so", dir + "/../libexec/ostrec/libQuiddle.so"}) {
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
#ifdef OSTREC_BUILT_QUIDDLE_MODULE
    if (fs::exists(OSTREC_BUILT_QUIDDLE_MODULE)) {
        return OSTREC_BUILT_QUIDDLE_MODULE;
    }
#endif
    return "";
}

namespace {

// Starts the engine; -1 (and `started` false) when it cannot be started.
// argv[0] is the engine, or the emulator that runs it.
pid_t startEngine(std::vector<char*>& argv, std::vector<char*>& envp, bool& started)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    childSignalDefaults(&attributes);
    pid_t child = -1;
    // The p variant searches PATH, so the emulator may be given as a bare command name. With no
    // file actions passed, the child keeps this program's standard streams.
    started = posix_spawnp(&child, argv.front(), nullptr, &attributes, argv.data(), envp.data()) == 0;
    posix_spawnattr_destroy(&attributes);
    return started ? child : -1;
}

std::string findEngine()
{
    if (const char* given = std::getenv("OSTREC_ENGINE"); given && *given) {
        return given;
    }
    const std::string dir = executableDir();
    for (const std::string& candidate : {dir + "/ostrec-engine", dir + "/../libexec/ostrec/ostrec-engine"}) {
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
    // Returned although nothing was found there, so that the message about a failed start has a
    // path to name.
    return dir + "/ostrec-engine";
}

}  // namespace

int runEngine(const std::vector<std::string>& args, const std::string& root,
              const std::vector<std::pair<std::string, std::string>>& env)
{
    const std::string engine = findEngine();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string key = text.substr(0, text.find('='));
        // Inherited variables that are set again below are dropped first, because with two entries
        // of one name it is not certain which the child would read. The key ends at the first
        // equals sign, so "A=b=c" has the key "A".
        bool replaced = key == "OST_DEVICE_ROOT";
        for (const auto& extra : env) {
            replaced = replaced || key == extra.first;
        }
        if (!replaced) {
            environment.push_back(text);
        }
    }
    environment.push_back("OST_DEVICE_ROOT=" + root);
    for (const auto& extra : env) {
        environment.push_back(extra.first + "=" + extra.second);
    }
    // The emulator's words precede the engine: with OSTREC_EMULATOR set to "emu -x" the command is
    // emu, -x, the engine, then args. Without it the engine itself is argv[0].
    std::vector<std::string> argvText = emulatorCommand();
    argvText.push_back(engine);
    argvText.insert(argvText.end(), args.begin(), args.end());
    // Both pointer lists point into the strings of argvText and environment. Those must be
    // complete before the first pointer is taken, since growing a vector can move its strings, and
    // must live until the child has been spawned.
    std::vector<char*> argv;
    for (std::string& arg : argvText) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    bool started = true;
    // The lambda reports a failed start through `started`, which lets the code below throw for
    // that case and return -1 for a child that ended abnormally.
    const int status = runChild([&] { return startEngine(argv, envp, started); });
    if (!started) {
        throw InputError(engine + ": the replay engine cannot be started (is ostrec built completely? "
                                  "OSTREC_ENGINE names another engine)");
    }
    // An exit status of 3 is returned as 3. Death by a signal or a negative status gives -1, which
    // cannot be mistaken for an exit status because those run from 0 to 255.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ostrec
