#define OST_LOG_TAG "BootPerfProxy"
// The proxy's lifecycle and its configuration: the process-wide instance built while the library
// loads, the product name and the configuration lookup, the decryption module's load around one
// call, the configuration schema and the threshold answers. The statistics record is
// StatisticsRecord.cpp's, its file's durable writes StatisticsRecordFile.cpp's.
#include "records/BootPerfProxyInternal.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include <tinyxml2.h>

#include "DevicePaths.h"
#include "records/PackageLists.h"
#include "records/RecordBuckets.h"
#include "ostrec/RecorderLog.h"
#include "SecureC.h"

#ifndef OSTREC_DECRYPT_PROFILE
#error "OSTREC_DECRYPT_PROFILE (the decryption library's profile identifier) must be set by the build"
#endif

namespace ost {
namespace {

constexpr const char* kProductNamePath = "/proc/device-tree/product_name_camera/product-name";
constexpr const char* kConfigFileName = "monitor_config.xml";
constexpr const char* kConfigDirs[] = {"/odm/etc/camera/AlgoConfig/", "/odm/etc/camera/"};
constexpr const char* kDecryptLibraryPath = "/vendor/lib64/libQuiddle.so";
constexpr const char* kDecryptSymbol = "DecryptFile";
constexpr size_t kPathBufferSize = 256;
constexpr size_t kProductNameBufferSize = 32;

using DecryptFileFn = bool (*)(const char* profile, const char* path, char** buffer, uint32_t* length);

const char* orNull(const char* text) { return text != nullptr ? text : "NULL"; }

const char* loaderError()
{
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

// ---- product name and configuration lookup ----

namespace devicetree {
// Reads the device-tree product name. Named like the lookup step it is, because its lines carry
// the function name "GetProductName".
std::string GetProductName()
{
    const std::string path = platform::devicePath(kProductNamePath);
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        OST_LOGI("BootPerfProxy failed to read device tree");
        return {};
    }
    char buffer[kProductNameBufferSize] = {};
    const char* read = std::fgets(buffer, sizeof(buffer), file);
    std::fclose(file);
    if (read == nullptr) {
        OST_LOGI("failed to get product name");
        return {};
    }
    return std::string(buffer);  // up to the first NUL; a line break read with it stays
}
}  // namespace devicetree

// The device-tree name, read once per process.
std::string productNameOnce()
{
    static const std::string* const name = new std::string(devicetree::GetProductName());
    return *name;
}

// A product name may only name one subdirectory: no separators, no "." or "..".
bool isSafeDirectoryName(const std::string& name)
{
    return name.find('/') == std::string::npos && name != "." && name != "..";
}

bool pathExists(const char* path)
{
    struct stat info = {};
    return ::stat(path, &info) == 0;
}

std::string GetOneCfgFile(const std::string& productName)
{
    const bool useProductDir = !productName.empty() && isSafeDirectoryName(productName);
    if (!productName.empty() && !useProductDir) {
        OST_LOGW("%s() product name \"%s\" is not a plain directory name, skip product directories",
                 "GetOneCfgFile", productName.c_str());
    }
    for (const char* configDir : kConfigDirs) {
        const std::string dir = platform::devicePath(configDir);
        char buf[kPathBufferSize] = {};
        const size_t bufLen = sizeof(buf);
        if (useProductDir) {
            OST_LOGI("%s() extendDir =%s", "GetOneCfgFile", productName.c_str());
            if (snprintf_s(buf, bufLen, bufLen - 1, "%s%s/%s", dir.c_str(), productName.c_str(), kConfigFileName) <
                0) {
                OST_LOGW("%s %s snprintf_s failed", "GetOneCfgFile",
                         "snprintf_s(buf, bufLen, bufLen - 1, \"%s%s/%s\", dir, extendDir, fileName)");
            }
            if (pathExists(buf)) {
                return buf;
            }
        }
        if (snprintf_s(buf, bufLen, bufLen - 1, "%s%s", dir.c_str(), kConfigFileName) < 0) {
            OST_LOGW("%s %s snprintf_s failed", "GetOneCfgFile",
                     "snprintf_s(buf, bufLen, bufLen - 1, \"%s%s\", dir, fileName)");
        }
        if (pathExists(buf)) {
            return buf;
        }
    }
    return {};
}

// ---- configuration schema ----

bool isNamed(const tinyxml2::XMLElement* element, const char* name)
{
    return element->Value() != nullptr && std::strcmp(element->Value(), name) == 0;
}

// The item an element of the configuration belongs to, for log lines: `Item "ScanApp"`, or
// `TimeOutThreshold "com.tencent.mm" of Item "ScanApp"`.
std::string itemLabelOf(const tinyxml2::XMLElement* element)
{
    const auto named = [](const tinyxml2::XMLElement* e, const char* attribute) {
        const char* value = e->Attribute(attribute);
        return std::string(e->Value() != nullptr ? e->Value() : "") + " \"" + (value != nullptr ? value : "") + "\"";
    };
    if (!isNamed(element, "TimeOutThreshold")) {
        return named(element, "Name");
    }
    const tinyxml2::XMLNode* parent = element->Parent();
    const tinyxml2::XMLElement* item = parent != nullptr ? parent->ToElement() : nullptr;
    return named(element, "AppPackageName") + (item != nullptr ? " of " + named(item, "Name") : "");
}

int getPositiveIntFromAttribute(tinyxml2::XMLElement* element, const char* name, int* out)
{
    if (element == nullptr || name == nullptr || out == nullptr) {
        return -1;
    }
    const tinyxml2::XMLAttribute* attribute = element->FindAttribute(name);
    std::optional<int> value;
    if (attribute != nullptr) {
        // Only a whole decimal integer counts: "1e3", "12abc", "7.9", "0x10", " 5" or a number
        // beyond the int range is no threshold, and is treated as if the attribute were absent.
        value = proxy::wholeDecimal<int>(attribute->Value());
        if (!value) {
            OST_LOGW("%s: %s=\"%s\" is not a decimal integer in the int range, taken as absent",
                     itemLabelOf(element).c_str(), name, attribute->Value());
        }
    }
    if (!value) {
        OST_LOGI("%s() error: QueryIntAttribute(%s) failed", "getPositiveIntFromAttribute", name);
        return -1;
    }
    *out = *value;
    if (*value > 0) {
        return 0;
    }
    OST_LOGI("%s() error: %s = %d", "getPositiveIntFromAttribute", name, *value);
    return -1;
}

int itemTypeOf(const std::string& name)
{
    for (int type = 0; type < MONITOR_ITEM_TYPE_COUNT; ++type) {
        if (name == monitorItemTypeName(type)) {
            return type;
        }
    }
    return -1;
}

}  // namespace

const char* monitorItemTypeName(int type)
{
    switch (type) {
    case SCAN_APP:
        return "ScanApp";
    case FACE_UNLOCK_APP:
        return "FaceUnlockApp";
    case CAMERA_MODE_APP:
        return "CameraModeApp";
    default:
        return "unknown";
    }
}

// ---- instance ----

BootPerfProxy* BootPerfProxy::GetInstance()
{
    // Function-local, so a static constructor of another unit that reaches it first still finds
    // it built; never destroyed (see ProcessLifetime.h): the monitors' jobs may still use it at exit.
    static BootPerfProxy* const instance = new BootPerfProxy();
    return instance;
}

// Builds the instance while the library loads.
BootPerfProxy* const BootPerfProxy::bootPerfInstance = BootPerfProxy::GetInstance();

BootPerfProxy::BootPerfProxy(Detached) { initVocabulary(); }

BootPerfProxy::BootPerfProxy()
{
    initVocabulary();
    mProductName = productNameOnce();
    const std::string path = GetOneCfgFile(mProductName);
    OST_DLOGV("%s() path=%s", "GetOneCfgFile", path.empty() ? "NULL" : path.c_str());
    if (loadConfig(path.empty() ? nullptr : path.c_str()) != 0) {
        OST_LOGI("%s() error: BootPerfProxy loadConfig failed", "BootPerfProxy");
    }
    (void)removeStaleTemporaries();
    std::lock_guard<std::mutex> lock(mRecordMutex);  // uncontended: nothing else sees the instance yet
    (void)checkScanCfgExist(false);
}

void BootPerfProxy::initVocabulary()
{
    mBootFields.clear();
    for (const LaunchCostBucket& bucket : kLaunchCostBuckets) {
        mBootFields.insert(bucket.name);
    }
    mBootUsers = {std::begin(kLaunchRecords), std::end(kLaunchRecords)};
    mBootItemName = "Statistics";
    mFrameFields = {kNoDropBucket};
    for (const DropCountBucket& bucket : kDropCountBuckets) {
        mFrameFields.insert(bucket.name);
    }
    mFrameUsers = {std::begin(kFrameDropRecords), std::end(kFrameDropRecords)};
    mFrameItemName = "FrameRecord";
}

// ---- configuration ----

int BootPerfProxy::loadConfig(const char* path)
{
    if (path == nullptr) {
        OST_LOGI("%s() BootPerfProxy configXMl NULL", "loadConfig");
        return -1;
    }
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);

    const std::string libraryPath = platform::devicePath(kDecryptLibraryPath);
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW);
    if (library == nullptr) {
        OST_LOGE("Fatal Error: load %s Failed, %s!", libraryPath.c_str(), loaderError());
        return 0;
    }
    dlerror();
    auto decryptFile = reinterpret_cast<DecryptFileFn>(dlsym(library, kDecryptSymbol));
    if (decryptFile == nullptr) {
        OST_LOGE("failed to load sym %s : %s", kDecryptSymbol, loaderError());
        dlclose(library);
        return 0;
    }
    char* buffer = nullptr;
    uint32_t length = 0;
    if (!decryptFile(OSTREC_DECRYPT_PROFILE, path, &buffer, &length)) {
        OST_LOGE("DecryptFile %s Failed!,", path);
    }
    dlclose(library);

    int result = 0;
    if (doc.Parse(buffer, buffer != nullptr ? length : 0) != tinyxml2::XML_SUCCESS) {
        OST_LOGI("BootPerfProxy LoadFile error %s %d", path, 1);
        result = -1;
    } else if (tinyxml2::XMLElement* root = doc.FirstChildElement(); root == nullptr) {
        OST_LOGI("BootPerfProxy get rootElement fail!");
        result = -1;
    } else {
        for (tinyxml2::XMLElement* child = root->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            if (isNamed(child, "BootConfig")) {
                const int loaded = LoadBootConfig(child);
                mConfigLoaded = loaded == 0;
                OST_LOGI("BootPerfProxy LoadBootConfig return :%d, %d", loaded != 0 ? 1 : 0, mConfigLoaded ? 1 : 0);
                break;
            }
        }
    }
    if (buffer != nullptr) {
        ::operator delete(buffer);
    }
    return result;
}

int BootPerfProxy::LoadBootConfig(tinyxml2::XMLElement* bootConfig)
{
    OST_LOGI("BootPerfProxy enter %s()", "LoadBootConfig");
    if (bootConfig == nullptr) {
        OST_LOGI("bad element %s()", "LoadBootConfig");
        return -1;
    }
    for (int type = 0; type < MONITOR_ITEM_TYPE_COUNT; ++type) {
        tinyxml2::XMLElement* appList = bootConfig->FirstChildElement(monitorItemTypeName(type));
        if (appList == nullptr) {
            OST_LOGI("%s() BootPerfProxy error: get appElement failed %s", "operator()", monitorItemTypeName(type));
            continue;
        }
        for (tinyxml2::XMLElement* app = appList->FirstChildElement(); app != nullptr;
             app = app->NextSiblingElement()) {
            if (!isNamed(app, "AppPackageName")) {
                OST_LOGI("%s() BootPerfProxy LoadBootConfig error: AppPackageName->Value() = %s", "operator()",
                         orNull(app->Value()));
                continue;
            }
            if (app->GetText() == nullptr) {
                OST_LOGI("%s() BootPerfProxy LoadBootConfig error: AppPackageName without text skipped",
                         "operator()");
                continue;
            }
            mBootConfig.appPackageNames[type].emplace_back(app->GetText());
        }
    }
    tinyxml2::XMLElement* bootItem = bootConfig->FirstChildElement("BootItem");
    if (bootItem == nullptr) {
        OST_LOGI("%s() BootPerfProxy error: get BootItem failed", "LoadBootConfig");
        return -1;
    }
    for (tinyxml2::XMLElement* item = bootItem->FirstChildElement(); item != nullptr;
         item = item->NextSiblingElement()) {
        if (loadItem(item) != 0) {
            return -1;
        }
    }
    OST_LOGI("%s() BootPerfProxy load xml success", "LoadBootConfig");
    return 0;
}

// One Item of BootItem with its TimeOutThreshold children; 0 on success, -1 on a violation.
int BootPerfProxy::loadItem(tinyxml2::XMLElement* item)
{
    if (!isNamed(item, "Item")) {
        OST_LOGI("%s() BootPerfProxy error: Item->Value() = %s", "LoadBootConfig", orNull(item->Value()));
        return -1;
    }
    const char* name = item->Attribute("Name");
    if (name == nullptr || *name == '\0') {
        OST_LOGI("%s() BootPerfProxy error: Attribute(Name) failed", "LoadBootConfig");
        return -1;
    }
    int defaultError = 0;
    if (getPositiveIntFromAttribute(item, "DefaultErrorThreshold", &defaultError) != 0) {
        return -1;
    }
    int defaultScanClose = 0;
    const bool isScanApp = std::strcmp(name, monitorItemTypeName(SCAN_APP)) == 0;
    if (isScanApp && getPositiveIntFromAttribute(item, "DefaultFirstFrame2ScanClose", &defaultScanClose) != 0) {
        return -1;
    }
    const int type = itemTypeOf(name);
    if (type < 0) {
        OST_LOGI("%s() BootPerfProxy error: Attribute(Name) = %s undefine", "LoadBootConfig", name);
        return -1;
    }
    mBootConfig.defaultErrorThreshold[type] = defaultError;
    mBootConfig.defaultFirstFrame2ScanClose[type] = defaultScanClose;
    OST_LOGI("%s() BootPerfProxy defalut: Attribute(Name) = %d, %d", "LoadBootConfig", defaultError,
             defaultScanClose);

    for (tinyxml2::XMLElement* threshold = item->FirstChildElement(); threshold != nullptr;
         threshold = threshold->NextSiblingElement()) {
        if (!isNamed(threshold, "TimeOutThreshold")) {
            OST_LOGI("%s() BootPerfProxy error: threshold->Value() = %s", "LoadBootConfig",
                     orNull(threshold->Value()));
            return -1;
        }
        const char* package = threshold->Attribute("AppPackageName");
        if (package == nullptr || *package == '\0') {
            OST_LOGI("%s() BootPerfProxy error: Attribute(AlgoName) failed", "LoadBootConfig");
            return -1;
        }
        OST_LOGI("%s() BootPerfProxy error AlgoName = %s", "LoadBootConfig", package);
        int error = 0;
        if (getPositiveIntFromAttribute(threshold, "Error", &error) != 0) {
            return -1;
        }
        int additional = 0;
        if (getPositiveIntFromAttribute(threshold, "AdditionalError", &additional) != 0) {
            additional = defaultScanClose;
            OST_LOGI("%s() BootPerfProxy error AdditionalError AlgoName = %s", "LoadBootConfig", package);
        }
        mBootConfig.timeoutThresholds[type].emplace(package, BootThreshold{error, additional});
        const std::string thresholds =
            "errorThreshold:" + std::to_string(error) + ", additionalThreshold:" + std::to_string(additional);
        OST_LOGI("%s() BootPerfProxy monitorItem:%d algoName(%s)  %s  ,addr:%p", "LoadBootConfig", type, package,
                 thresholds.c_str(), static_cast<void*>(&mBootConfig));
    }
    return 0;
}

std::tuple<int, int> BootPerfProxy::getErrThreshold(std::string packageName, int type)
{
    if (!mConfigLoaded) {
        return {0, 0};
    }
    if (packageName == systemCameraPackage()) {
        const auto& table = mBootConfig.timeoutThresholds[CAMERA_MODE_APP];
        const auto entry = table.find(packageName);
        return {entry != table.end() ? entry->second.errorThreshold : 0, 0};
    }
    const std::pair<std::string, int> key(packageName, type);
    if (const auto cached = mThresholdCache.find(key); cached != mThresholdCache.end()) {
        return cached->second;
    }

    struct Candidate {
        int type;
        int error;
        int additional;
    };
    std::vector<Candidate> candidates;
    for (int t = 0; t < MONITOR_ITEM_TYPE_COUNT; ++t) {
        const auto& names = mBootConfig.appPackageNames[t];
        if (std::find(names.begin(), names.end(), packageName) == names.end()) {
            continue;
        }
        const auto& table = mBootConfig.timeoutThresholds[t];
        const auto entry = table.find(packageName);
        if (entry != table.end()) {
            candidates.push_back({t, entry->second.errorThreshold, entry->second.additionalThreshold});
        } else {
            candidates.push_back({t, mBootConfig.defaultErrorThreshold[t], mBootConfig.defaultFirstFrame2ScanClose[t]});
        }
    }

    std::tuple<int, int> answer;
    if (candidates.empty()) {
        const int fallback = type == SCAN_APP ? SCAN_APP : CAMERA_MODE_APP;
        answer = {mBootConfig.defaultErrorThreshold[fallback], mBootConfig.defaultFirstFrame2ScanClose[fallback]};
    } else {
        const Candidate* chosen = nullptr;
        for (const Candidate& candidate : candidates) {
            if (candidate.type == type) {
                chosen = &candidate;
                break;
            }
        }
        if (chosen == nullptr) {
            chosen = &candidates.front();
            for (const Candidate& candidate : candidates) {
                if (candidate.error > chosen->error) {
                    chosen = &candidate;
                }
            }
        }
        answer = {chosen->error, chosen->additional};
    }
    mThresholdCache.emplace(key, answer);
    return answer;
}

void BootPerfProxy::resetForTesting()
{
    mBootConfig = BootConfig{};
    mConfigLoaded = false;
    mThresholdCache.clear();
    std::lock_guard<std::mutex> lock(mRecordMutex);
    mScanRecord = XmlScanRecord{};
}

}  // namespace ost
