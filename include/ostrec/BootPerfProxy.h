#pragma once
// BootPerfProxy: the process-wide holder of the monitor configuration ("monitor_config.xml", read
// once while the library loads) and of the launch / frame-drop statistics record file
// ("/data/vendor/camera/scanRecord.xml") with its in-memory image.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrec/ThreadAnnotations.h"
#include "ostrec/Export.h"

namespace tinyxml2 {
class XMLElement;
class XMLDocument;
}  // namespace tinyxml2

namespace ost {

// The monitored item types; the value indexes every per-type array of BootConfig.
enum MonitorItemType : int {
    SCAN_APP = 0,
    FACE_UNLOCK_APP = 1,
    CAMERA_MODE_APP = 2,
};
constexpr int MONITOR_ITEM_TYPE_COUNT = 3;

// The XML name of an item type ("ScanApp", "FaceUnlockApp", "CameraModeApp"), "unknown" otherwise.
const char* monitorItemTypeName(int type);

// One time-out entry of the configuration.
struct BootThreshold {
    int32_t errorThreshold = 0;       // "Error"
    int32_t additionalThreshold = 0;  // "AdditionalError", or the item's DefaultFirstFrame2ScanClose
};

// The parsed configuration; every array is indexed by MonitorItemType.
struct BootConfig {
    int32_t defaultErrorThreshold[MONITOR_ITEM_TYPE_COUNT] = {0, 0, 0};
    int32_t defaultFirstFrame2ScanClose[MONITOR_ITEM_TYPE_COUNT] = {0, 0, 0};  // only SCAN_APP is read
    std::unordered_map<std::string, BootThreshold> timeoutThresholds[MONITOR_ITEM_TYPE_COUNT];
    std::vector<std::string> appPackageNames[MONITOR_ITEM_TYPE_COUNT];  // in document order
};

// The two record groups of the statistics file.
enum XML_RECORDER : int {
    BOOT_RECORDER = 0,   // "Statistics" elements: launches per cost bucket
    FRAME_RECORDER = 1,  // "FrameRecord" elements: frame-drop episodes per drop-count bucket
};

// One record: a named set of integer buckets.
struct XmlRecordTemplate {
    std::string appName;                  // attribute "Name"
    std::map<std::string, int> counters;  // bucket name -> count
};
// "appName: <name> (bucket,count)... "
std::ostream& operator<<(std::ostream& out, const XmlRecordTemplate& record);

// The in-memory image of the statistics file.
class XmlScanRecord {
public:
    uint64_t timestamp = 0;  // start of the statistics period, wall-clock microseconds
    std::unordered_map<XML_RECORDER, std::unordered_map<std::string, XmlRecordTemplate>> records;
};
// "timestamp:<t>,bootSize:<n>,,frameDropSize:<m> " followed by every record.
std::ostream& operator<<(std::ostream& out, const XmlScanRecord& record);

struct pair_hash {
    size_t operator()(const std::pair<std::string, int>& key) const
    {
        return std::hash<std::string>{}(key.first) ^ static_cast<size_t>(static_cast<int64_t>(key.second));
    }
};

class OSTREC_EXPORT BootPerfProxy {
public:
    // Selects the constructor that builds only the record vocabulary: no product name, no
    // configuration lookup, no record file. For tools and tests that load a configuration file
    // or handle a record file of their own choosing.
    struct Detached {};

    // The library's one instance, built while the library loads (or earlier, when another
    // unit's static initialisation reaches it first). Never null.
    static BootPerfProxy* GetInstance();

    // Reads the product name, finds and loads the configuration, then creates or loads the
    // statistics record file.
    BootPerfProxy();
    explicit BootPerfProxy(Detached);
    BootPerfProxy(const BootPerfProxy&) = delete;
    BootPerfProxy& operator=(const BootPerfProxy&) = delete;

    // ---- Configuration ----

    // Decrypts, parses and loads the configuration file at `path` (a host path, used as given).
    // -1 when `path` is null, the text is not XML or has no element; 0 otherwise, also when the
    // decryption library is missing or the schema is violated. mConfigLoaded tells whether the
    // configuration was taken. Meant to run once per instance: a second file adds to mBootConfig.
    int loadConfig(const char* path);

    // Fills mBootConfig from a BootConfig element: 0 on success, -1 at the first schema violation.
    int LoadBootConfig(tinyxml2::XMLElement* bootConfig);

    // (error threshold, additional threshold) of an app package for an item type; (0, 0) when no
    // configuration is loaded. Not thread-safe (writes the cache): callers serialise.
    std::tuple<int, int> getErrThreshold(std::string packageName, int type);

    // ---- Statistics record file ----

    // Makes sure the record file exists and mScanRecord matches it; `forceReset` starts a new
    // statistics period, and gives a group without records (a file that could not be used at
    // start) every record at zero.
    bool checkScanCfgExist(bool forceReset) REQUIRES(mRecordMutex);
    // Writes a fresh file (all buckets "0", TIMESTAMP = now) and zeroes the in-memory counters.
    // 0 on success, non-zero when the file could not be written, -1 when building it failed.
    int addScanXml() REQUIRES(mRecordMutex);
    void createXmlItem(tinyxml2::XMLElement* root, const std::set<std::string>& users, const std::string& itemName,
                       const std::set<std::string>& fields);
    void initFunc(const std::set<std::string>& users, const std::set<std::string>& fields,
                  std::unordered_map<std::string, XmlRecordTemplate>& group);
    // Migrates the existing file when needed and loads it into mScanRecord. A file without
    // TIMESTAMP is neither migrated nor loaded. A TIMESTAMP VALUE that is not a past time stamp
    // starts the period now (logged); the counts are loaded all the same.
    bool restoreOldData() REQUIRES(mRecordMutex);
    // Removes the temporary files that interrupted replaces of the record file left next to it
    // (only names of the record's own temporary pattern); the number removed. Runs at start-up.
    int removeStaleTemporaries();
    void restoreData(tinyxml2::XMLElement* root, const std::set<std::string>& fields, const std::string& itemName,
                     const std::set<std::string>& users, std::unordered_map<std::string, XmlRecordTemplate>& group);
    tinyxml2::XMLElement* queryUserNodeByName(tinyxml2::XMLElement* root, const std::string& userName,
                                              const std::string& itemName);
    bool QueryUserNodeByName(tinyxml2::XMLElement* userNode, const std::string& fieldName);
    // Writes one record's buckets to the file; false when the file cannot be read, the record is
    // not in it, or saving fails.
    bool updateXmlItem(const XmlRecordTemplate& record, const std::string& itemName,
                       const std::set<std::string>& fields) REQUIRES(mRecordMutex);
    bool updateBootUser(const XmlRecordTemplate& record) REQUIRES(mRecordMutex);
    bool updateFrameUser(const XmlRecordTemplate& record) REQUIRES(mRecordMutex);
    // The record `name` of `group` in mScanRecord; null when the group has none.
    XmlRecordTemplate* findRecord(XML_RECORDER group, const std::string& name) REQUIRES(mRecordMutex);
    // The names of the records of `group`, run together (for log lines).
    std::string recordNames(XML_RECORDER group) REQUIRES(mRecordMutex);
    // How both monitors count: one more in `bucket` of `record` (a record of `group` in
    // mScanRecord), written to the file at once. The bucket's new count, and whether the file
    // holds it.
    std::pair<int, bool> countInRecord(XML_RECORDER group, XmlRecordTemplate& record, const std::string& bucket)
        REQUIRES(mRecordMutex);
    // mScanRecord itself; guard every access through it with mRecordMutex (the monitors keep the
    // address, declared PT_GUARDED_BY the proxy's mRecordMutex).
    XmlScanRecord& getScanRecord() NO_THREAD_SAFETY_ANALYSIS;

    // Reads a record file at `path` (a host path, used as given) into `record` without changing
    // the file and without touching any instance: TIMESTAMP and both groups by the usual reading
    // rules (a TIMESTAMP without a number reads as 0). False (with a log line) when the file
    // cannot be parsed, has no element or no TIMESTAMP; `record` is then left as it was.
    static bool readRecordFile(const std::string& path, XmlScanRecord& record);

    // Test seam: forgets the configuration, the threshold answers and the record image, as
    // Detached builds them; the product name and the record vocabulary stay. The library never
    // calls it.
    void resetForTesting() EXCLUDES(mRecordMutex);

    // The host path of the record file "/data/vendor/camera/scanRecord.xml".
    static std::string recordFilePath();

    // A T read from `text` with an input string stream; T{} when nothing can be read.
    template <class T>
    static T stringToNum(const std::string& text)
    {
        std::istringstream in(text);
        T value{};
        if (!(in >> value)) {
            return T{};
        }
        return value;
    }

    // Record vocabulary, fixed by the constructor (sets, so always walked in byte order).
    std::set<std::string> mBootFields;
    std::set<std::string> mBootUsers;
    std::string mBootItemName;
    std::set<std::string> mFrameFields;
    std::set<std::string> mFrameUsers;
    std::string mFrameItemName;

    std::string mProductName;  // from the device tree; empty when it could not be read
    // Answers of getErrThreshold by (package, type); only grows. Unguarded: callers serialise.
    std::unordered_map<std::pair<std::string, int>, std::tuple<int, int>, pair_hash> mThresholdCache;
    // The record file and its image. The monitors take mRecordMutex around every record update;
    // this class takes it only while it builds the record.
    XmlScanRecord mScanRecord GUARDED_BY(mRecordMutex);
    std::mutex mRecordMutex;
    BootConfig mBootConfig;
    bool mConfigLoaded = false;  // true only after LoadBootConfig succeeded

    // GetInstance(), taken during this unit's static initialisation so that the instance is
    // built while the library loads. Other units call GetInstance() instead.
    static BootPerfProxy* const bootPerfInstance;

private:
    OSTREC_HIDDEN void initVocabulary();
    OSTREC_HIDDEN int loadItem(tinyxml2::XMLElement* item);
    OSTREC_HIDDEN bool isGroupComplete(tinyxml2::XMLElement* root, const std::set<std::string>& users, const std::string& itemName,
                         const std::set<std::string>& fields);
    OSTREC_HIDDEN void fillEmptyGroup(XML_RECORDER group, const std::set<std::string>& users, const std::set<std::string>& fields)
        REQUIRES(mRecordMutex);
    // Saves `doc` over the record file crash-safely (in place where the directory does not allow
    // a replace); 0 on success, a tinyxml2 error otherwise.
    OSTREC_HIDDEN static int saveRecordFile(tinyxml2::XMLDocument& doc);
};

}  // namespace ost
