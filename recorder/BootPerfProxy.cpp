#define OST_LOG_TAG "BootPerfProxy"
#include "BootPerfProxy.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include <tinyxml2.h>

#include "DevicePaths.h"
#include "PackageLists.h"
#include "RecordBuckets.h"
#include "RecorderLog.h"
#include "SecureC.h"
#include "utils.h"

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
constexpr const char* kRecordFile = "/data/vendor/camera/scanRecord.xml";
constexpr size_t kPathBufferSize = 256;
constexpr size_t kProductNameBufferSize = 32;

using DecryptFileFn = bool (*)(const char* profile, const char* path, char** buffer, uint32_t* length);

// Log arguments go through this because passing a null pointer to a %s conversion is undefined.
const char* orNull(const char* text) { return text != nullptr ? text : "NULL"; }

const char* loaderError()
{
    // dlerror() clears the pending error as it returns it, so it is called once and the result
    // kept; a second call would give null.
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
    // fgets takes at most 31 characters here, one less than the buffer, and stops early at a line
    // break. It returns null for an empty file, which is then treated like an unreadable one.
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
    // Allocated and never deleted, so the name stays readable while the process exits. The static
    // initialisation also makes concurrent first callers wait for one single read; a failed read
    // is kept as an empty name and not retried.
    static const std::string* const name = new std::string(devicetree::GetProductName());
    return *name;
}

// A product name may only name one subdirectory: no separators, no "." or "..".
bool isSafeDirectoryName(const std::string& name)
{
    // An empty name passes this test, so the caller has to check for emptiness itself.
    return name.find('/') == std::string::npos && name != "." && name != "..";
}

bool pathExists(const char* path)
{
    struct stat info = {};
    return ::stat(path, &info) == 0;
}

// Returns the first candidate that exists, or an empty string. With a product name "abc" the order
// is AlgoConfig/abc/, AlgoConfig/, then camera/abc/ and camera/, so a general file in the first
// directory wins over a product file in the second. Without a usable name only the two general
// paths are tried.
std::string GetOneCfgFile(const std::string& productName)
{
    const bool useProductDir = !productName.empty() && isSafeDirectoryName(productName);
    // A name with a separator or a dot entry would lead the lookup out of the configuration
    // directories. It is dropped with a warning and the general files are still tried.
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
    // Value() may be null, and strcmp must not be given a null pointer.
    return element->Value() != nullptr && std::strcmp(element->Value(), name) == 0;
}

// `text` as a whole decimal integer of type T: digits only (a leading '-' for signed types), no
// spaces, no other characters, within T's range. Empty when it is anything else.
template <class T>
std::optional<T> wholeDecimal(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const char* end = text + std::strlen(text);
    T value{};
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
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
    // The name of the enclosing Item is added only when the parent really is an element;
    // ToElement() gives null for other nodes, such as the document itself.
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
        value = wholeDecimal<int>(attribute->Value());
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

// The reverse of monitorItemTypeName: it compares against the same strings, so the two directions
// cannot drift apart. -1 means the name belongs to no type and must not be used as an array index.
int itemTypeOf(const std::string& name)
{
    for (int type = 0; type < MONITOR_ITEM_TYPE_COUNT; ++type) {
        if (name == monitorItemTypeName(type)) {
            return type;
        }
    }
    return -1;
}

// ---- record file ----

const char* recordNameOf(const tinyxml2::XMLElement* bucket)
{
    const tinyxml2::XMLElement* record = bucket->Parent() != nullptr ? bucket->Parent()->ToElement() : nullptr;
    const char* name = record != nullptr ? record->Attribute("Name") : nullptr;
    return name != nullptr ? name : "";
}

// The count of a bucket element: the decimal number its text starts with, 0 otherwise. A count
// below zero is no count: it reads as 0, logged.
int bucketCount(const tinyxml2::XMLElement* bucket)
{
    const char* text = bucket->GetText();
    const int count = text != nullptr ? BootPerfProxy::stringToNum<int>(text) : 0;
    if (count < 0) {
        OST_LOGW("bucket %s of record %s holds %d, below zero: counted as 0", bucket->Value(), recordNameOf(bucket),
                 count);
        return 0;
    }
    return count;
}

std::string textOf(const XmlRecordTemplate& record)
{
    std::ostringstream out;
    out << record;
    return out.str();
}

std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The name of a temporary file of `base`: "." + base + ".tmp." + process id + "." + sequence.
std::string temporaryPrefix(const std::string& base) { return "." + base + ".tmp."; }

bool isAllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when `name` is a temporary file openTemporaryNextTo made for `base`.
bool isTemporaryOf(const std::string& base, const std::string& name)
{
    const std::string prefix = temporaryPrefix(base);
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string numbers = name.substr(prefix.size());
    const size_t dot = numbers.find('.');
    return dot != std::string::npos && isAllDigits(numbers.substr(0, dot)) && isAllDigits(numbers.substr(dot + 1));
}

std::string baseNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Opens a new temporary file next to `path`, with the mode the file would get if it were created
// in place.
int openTemporaryNextTo(const std::string& path, std::string& temporary)
{
    static std::atomic<unsigned> sequence{0};
    const std::string dir = directoryOf(path);
    const std::string prefix = temporaryPrefix(baseNameOf(path));
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = dir + "/" + prefix + std::to_string(::getpid()) + "." + std::to_string(sequence.fetch_add(1));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// Gives the open file `fd` the owner, group and mode of `existing`. False when the owner or group
// cannot be given (a process may not hand a file to another user).
bool takeOwnerAndMode(int fd, const struct stat& existing)
{
    struct stat own = {};
    if (::fstat(fd, &own) != 0) {
        return false;
    }
    if ((own.st_uid != existing.st_uid || own.st_gid != existing.st_gid) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        return false;
    }
    // After the owner: a change of owner may clear mode bits.
    (void)::fchmod(fd, existing.st_mode & 07777);
    return true;
}

// Logs that writes of `path` fall back to rewriting in place, the first time only.
void logFallbackOnce(std::atomic<bool>& logged, const char* what, const std::string& path, int error)
{
    if (!logged.exchange(true)) {
        OST_LOGW("%s %s (%s): the file is rewritten in place from now on when needed", what, path.c_str(),
                 std::strerror(error));
    }
}

// Rewrites the existing file at `path` in place and flushes it: keeps its inode, owner, group and
// mode, but a crash in the middle can tear it. Used only where a replace is impossible.
bool rewriteInPlace(const std::string& path, const char* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        OST_LOGW("cannot write %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = writeAll(fd, data, size) && ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                         ::fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        OST_LOGW("cannot write %s: %s", path.c_str(), std::strerror(written ? errno : writeError));
        return false;
    }
    return true;
}

std::atomic<bool> gDirectoryFallbackLogged{false};
std::atomic<bool> gOwnerFallbackLogged{false};

// Replaces the file at `path` with `data` so that a crash at any moment leaves either the old or
// the new complete file: write a temporary file in the same directory with the old file's owner,
// group and mode, flush it to the disk, rename it over the old one, then flush the directory
// entry. Where the directory does not allow that (not writable, or the owner cannot be kept), an
// existing file is rewritten in place instead.
bool replaceFileAtomically(const std::string& path, const char* data, size_t size)
{
    struct stat existing = {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    std::string temporary;
    const int fd = openTemporaryNextTo(path, temporary);
    if (fd < 0) {
        const int error = errno;
        if (exists && (error == EACCES || error == EPERM)) {
            logFallbackOnce(gDirectoryFallbackLogged, "cannot create a temporary file next to", path, error);
            return rewriteInPlace(path, data, size);
        }
        OST_LOGW("cannot create a temporary file for %s: %s", path.c_str(), std::strerror(error));
        return false;
    }
    if (exists && !takeOwnerAndMode(fd, existing)) {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        logFallbackOnce(gOwnerFallbackLogged, "cannot keep the owner and group of", path, error);
        return rewriteInPlace(path, data, size);
    }
    const bool written = writeAll(fd, data, size) && ::fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        OST_LOGW("cannot write %s: %s", path.c_str(), std::strerror(written && closed ? errno : writeError));
        ::unlink(temporary.c_str());
        return false;
    }
    const int dirFd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0 || ::fsync(dirFd) != 0) {
        OST_LOGW("cannot sync the directory of %s: %s", path.c_str(), std::strerror(errno));
    }
    if (dirFd >= 0) {
        ::close(dirFd);
    }
    return true;
}

// Removes the temporary files of `path` that interrupted replaces left behind.
int removeTemporariesOf(const std::string& path)
{
    const std::string dir = directoryOf(path);
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) {
        return 0;
    }
    const std::string base = baseNameOf(path);
    int removed = 0;
    while (const struct dirent* entry = ::readdir(stream)) {
        if (isTemporaryOf(base, entry->d_name) && ::unlinkat(::dirfd(stream), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(stream);
    return removed;
}

// A loaded record document: its root element and the root's TIMESTAMP element.
struct RecordElements {
    tinyxml2::XMLElement* root = nullptr;
    tinyxml2::XMLElement* timestamp = nullptr;
};

// Loads the record file at `path` into `doc`. Both elements are null (logged) when the file cannot
// be read, is not XML, holds no element or has no TIMESTAMP: such a file is neither used nor
// written, so every file the library writes is one it can read back.
RecordElements openRecordFile(tinyxml2::XMLDocument& doc, const std::string& path)
{
    const tinyxml2::XMLError loaded = doc.LoadFile(path.c_str());
    if (loaded != tinyxml2::XML_SUCCESS) {
        OST_LOGI("load xml file failed:%d", static_cast<int>(loaded));
        return {};
    }
    tinyxml2::XMLElement* root = doc.FirstChildElement();
    if (root == nullptr) {
        OST_LOGW("%s is true, return %s!", "root == nullptr", "false");
        return {};
    }
    tinyxml2::XMLElement* timestamp = root->FirstChildElement("TIMESTAMP");
    if (timestamp == nullptr) {
        OST_LOGW("%s is true, return %s!", "pTimestamp == nullptr", "false");
        return {};
    }
    return {root, timestamp};
}

// The statistics period start a TIMESTAMP VALUE gives: the stored time when it is a whole decimal
// number of microseconds no later than now. Any other value (empty, not a number, negative, in
// the future after the clock was set back) starts the period now; the counts stay as they are.
uint64_t periodStartOf(const char* value)
{
    const uint64_t now = getPerfTime();
    if (value == nullptr || *value == '\0') {
        OST_LOGI("bad ptr");
        return now;
    }
    const std::optional<uint64_t> stored = wholeDecimal<uint64_t>(value);
    if (stored && *stored <= now) {
        return *stored;
    }
    OST_LOGW("TIMESTAMP VALUE \"%s\" is %s: the statistics period starts now (%llu), the counts are kept", value,
             stored ? "in the future" : "not a time stamp", static_cast<unsigned long long>(now));
    return now;
}

}  // namespace

// These strings are also the vocabulary of the configuration file: they name the app list elements
// under BootConfig and the Name attribute of each Item. Changing one here stops the matching parts
// of existing files from being found.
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

std::ostream& operator<<(std::ostream& out, const XmlRecordTemplate& record)
{
    out << "appName: " << record.appName << " ";
    for (const auto& [name, count] : record.counters) {
        out << "(" << name << "," << count << ")";
    }
    return out << " ";
}

std::ostream& operator<<(std::ostream& out, const XmlScanRecord& record)
{
    const auto sizeOf = [&record](XML_RECORDER group) {
        const auto found = record.records.find(group);
        return found == record.records.end() ? size_t{0} : found->second.size();
    };
    out << "timestamp:" << record.timestamp << ",bootSize:" << sizeOf(BOOT_RECORDER)
        << ",,frameDropSize:" << sizeOf(FRAME_RECORDER) << " ";
    for (XML_RECORDER group : {BOOT_RECORDER, FRAME_RECORDER}) {
        const auto found = record.records.find(group);
        if (found == record.records.end()) {
            continue;
        }
        for (const auto& entry : found->second) {
            out << entry.second;
        }
    }
    return out;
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

// Sets up the field and record names only; no product name, configuration or record file is read
// on this path.
BootPerfProxy::BootPerfProxy(Detached) { initVocabulary(); }

// The product name comes first because the file lookup depends on it. A failed configuration load
// is logged and construction goes on, so the instance exists even without thresholds and
// getErrThreshold then answers zeros.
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

// Every container is cleared or assigned anew, so calling this again gives the same result instead
// of piling up names. The field names are taken from the bucket tables, so a bucket added to a
// table is picked up here without further changes.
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
    // The constructor passes null when no candidate file was found.
    if (path == nullptr) {
        OST_LOGI("%s() BootPerfProxy configXMl NULL", "loadConfig");
        return -1;
    }
    // Whitespace is kept, so a package name is stored exactly as written between its tags. Lookups
    // compare for equality, so a name padded with spaces or line breaks in the file would not
    // match.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);

    const std::string libraryPath = platform::devicePath(kDecryptLibraryPath);
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW);
    if (library == nullptr) {
        OST_LOGE("Fatal Error: load %s Failed, %s!", libraryPath.c_str(), loaderError());
        return 0;
    }
    // Drops any older loader error, so that the text logged after a failed dlsym belongs to that
    // call.
    dlerror();
    auto decryptFile = reinterpret_cast<DecryptFileFn>(dlsym(library, kDecryptSymbol));
    if (decryptFile == nullptr) {
        OST_LOGE("failed to load sym %s : %s", kDecryptSymbol, loaderError());
        dlclose(library);
        return 0;
    }
    char* buffer = nullptr;
    uint32_t length = 0;
    // A failure does not return early. If the buffer is still null, the parse below gets a null
    // text of length 0, which tinyxml2 reports as an empty document, and the result becomes -1
    // through the common path.
    if (!decryptFile(OSTREC_DECRYPT_PROFILE, path, &buffer, &length)) {
        OST_LOGE("DecryptFile %s Failed!,", path);
    }
    // decryptFile points into the library and must not be called after this. The decrypted text is
    // separate memory and is still used below.
    dlclose(library);

    int result = 0;
    // The explicit length means the text needs no terminator. tinyxml2 parses its own copy, so the
    // buffer can be released while doc still exists.
    if (doc.Parse(buffer, buffer != nullptr ? length : 0) != tinyxml2::XML_SUCCESS) {
        OST_LOGI("BootPerfProxy LoadFile error %s %d", path, 1);
        result = -1;
    } else if (tinyxml2::XMLElement* root = doc.FirstChildElement(); root == nullptr) {
        OST_LOGI("BootPerfProxy get rootElement fail!");
        result = -1;
    } else {
        for (tinyxml2::XMLElement* child = root->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            // Only the first BootConfig element counts. Its outcome goes into mConfigLoaded and
            // not into the return value: a document that parses gives 0 even if the element is
            // missing or has a violation.
            if (isNamed(child, "BootConfig")) {
                const int loaded = LoadBootConfig(child);
                mConfigLoaded = loaded == 0;
                OST_LOGI("BootPerfProxy LoadBootConfig return :%d, %d", loaded != 0 ? 1 : 0, mConfigLoaded ? 1 : 0);
                break;
            }
        }
    }
    // The decrypted text belongs to this method once the call has returned it, and it is released
    // here whether or not the parse succeeded.
    if (buffer != nullptr) {
        ::operator delete(buffer);
    }
    return result;
}

// The two parts differ in strictness. A missing app list or an unusable entry in one is logged and
// skipped, while a missing BootItem or any violation inside it fails the load. What was stored
// before the failure stays in mBootConfig, but mConfigLoaded then keeps it from being used.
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
            // GetText() is null for an element without text, and a string must not be built from a
            // null pointer.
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
    // Must be a positive integer for every Item; there is no built-in default to fall back on.
    int defaultError = 0;
    if (getPositiveIntFromAttribute(item, "DefaultErrorThreshold", &defaultError) != 0) {
        return -1;
    }
    int defaultScanClose = 0;
    // Only the ScanApp item has to carry the second limit. For other types it stays 0, which also
    // becomes the fallback for their AdditionalError.
    const bool isScanApp = std::strcmp(name, monitorItemTypeName(SCAN_APP)) == 0;
    if (isScanApp && getPositiveIntFromAttribute(item, "DefaultFirstFrame2ScanClose", &defaultScanClose) != 0) {
        return -1;
    }
    // The type indexes the configuration arrays below, so an unknown name has to be refused before
    // anything is stored.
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
        // Unlike Error, this attribute is optional and falls back to the item's default. With a
        // default of 300, a missing, malformed or zero AdditionalError all give 300; the
        // assignment is needed because a parsed zero or negative number has already been written
        // to additional.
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

// Returns the error threshold and the additional threshold. An app listed under several types gets
// the entry of the requested type if there is one, otherwise the entry with the largest error
// threshold. For example, with ScanApp 900/300 and CameraModeApp 1200/0, a scan request gives
// 900/300 and a face unlock request gives 1200/0.
std::tuple<int, int> BootPerfProxy::getErrThreshold(std::string packageName, int type)
{
    // Returned before the cache is touched, so zeros from an unloaded configuration are never
    // remembered.
    if (!mConfigLoaded) {
        return {0, 0};
    }
    // The system camera is always judged by its camera mode entry, whatever type was asked for and
    // whether or not an app list names it. Without such an entry the answer is 0, not the type's
    // default.
    if (packageName == systemCameraPackage()) {
        const auto& table = mBootConfig.timeoutThresholds[CAMERA_MODE_APP];
        const auto entry = table.find(packageName);
        return {entry != table.end() ? entry->second.errorThreshold : 0, 0};
    }
    // The type is part of the key because the same package can have a different answer for each
    // type.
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
        // The app list decides membership. A package that has a TimeOutThreshold entry but is not
        // listed for that type is ignored here and may end up with the defaults.
        if (std::find(names.begin(), names.end(), packageName) == names.end()) {
            continue;
        }
        const auto& table = mBootConfig.timeoutThresholds[t];
        const auto entry = table.find(packageName);
        if (entry != table.end()) {
            candidates.push_back({t, entry->second.errorThreshold, entry->second.additionalThreshold});
        } else {
            // Listed without an entry of its own, so the defaults of this type apply.
            candidates.push_back({t, mBootConfig.defaultErrorThreshold[t], mBootConfig.defaultFirstFrame2ScanClose[t]});
        }
    }

    std::tuple<int, int> answer;
    if (candidates.empty()) {
        // An app found in no list gets the scan defaults for a scan request and the camera mode
        // defaults for every other type, face unlock included.
        const int fallback = type == SCAN_APP ? SCAN_APP : CAMERA_MODE_APP;
        answer = {mBootConfig.defaultErrorThreshold[fallback], mBootConfig.defaultFirstFrame2ScanClose[fallback]};
    } else {
        const Candidate* chosen = nullptr;
        for (const Candidate& candidate : candidates) {
            // Each type adds at most one candidate, so the first match is the only one.
            if (candidate.type == type) {
                chosen = &candidate;
                break;
            }
        }
        if (chosen == nullptr) {
            chosen = &candidates.front();
            for (const Candidate& candidate : candidates) {
                // The strict comparison keeps the earlier candidate on a tie, which is the one
                // with the lower type number.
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

// Leaves the instance without a configuration: nothing is reloaded, so getErrThreshold answers
// zeros until a load succeeds again. The product name and the vocabulary are kept.
void BootPerfProxy::resetForTesting()
{
    mBootConfig = BootConfig{};
    mConfigLoaded = false;
    // Has to go together with the configuration, otherwise answers computed from the old one would
    // come back after the next load.
    mThresholdCache.clear();
    std::lock_guard<std::mutex> lock(mRecordMutex);
    // Assigned in place under the record mutex, so the record keeps its address and pointers to it
    // stay valid.
    mScanRecord = XmlScanRecord{};
}

// ---- statistics record file ----

std::string BootPerfProxy::recordFilePath() { return platform::devicePath(kRecordFile); }

XmlScanRecord& BootPerfProxy::getScanRecord() { return mScanRecord; }

int BootPerfProxy::saveRecordFile(tinyxml2::XMLDocument& doc)
{
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    const size_t size = printer.CStrSize() > 0 ? static_cast<size_t>(printer.CStrSize() - 1) : 0;
    if (!replaceFileAtomically(recordFilePath(), printer.CStr(), size)) {
        return tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
    }
    return tinyxml2::XML_SUCCESS;
}

bool BootPerfProxy::checkScanCfgExist(bool forceReset)
{
    const bool readable = std::ifstream(recordFilePath()).is_open();
    if (!readable) {
        if (addScanXml() != 0) {
            OST_LOGI("branch two false, forceReset %d", forceReset ? 1 : 0);
            return false;
        }
        OST_LOGI("branch one ok, forceReset %d and init", forceReset ? 1 : 0);
        initFunc(mBootUsers, mBootFields, mScanRecord.records[BOOT_RECORDER]);
        initFunc(mFrameUsers, mFrameFields, mScanRecord.records[FRAME_RECORDER]);
        return true;
    }
    if (!forceReset) {
        if (!restoreOldData()) {
            OST_LOGI("restoreOldData xml file failed");
        }
        return true;
    }
    if (addScanXml() != 0) {
        OST_LOGI("branch four false, reset true");
        return false;
    }
    OST_LOGI("branch three ok, reset true");
    // A file that could not be used at start left the groups without records: counting resumes
    // with the new period.
    fillEmptyGroup(BOOT_RECORDER, mBootUsers, mBootFields);
    fillEmptyGroup(FRAME_RECORDER, mFrameUsers, mFrameFields);
    return true;
}

void BootPerfProxy::fillEmptyGroup(XML_RECORDER group, const std::set<std::string>& users,
                                   const std::set<std::string>& fields)
{
    auto& records = mScanRecord.records[group];
    if (records.empty()) {
        OST_LOGI("statistics group %d had no records: every record starts at zero", static_cast<int>(group));
        initFunc(users, fields, records);
    }
}

int BootPerfProxy::removeStaleTemporaries()
{
    const int removed = removeTemporariesOf(recordFilePath());
    if (removed > 0) {
        OST_LOGI("removed %d temporary record files left by interrupted writes", removed);
    }
    return removed;
}

int BootPerfProxy::addScanXml()
{
    OST_LOGI("entry");
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    doc.InsertFirstChild(doc.NewDeclaration());
    tinyxml2::XMLElement* root = doc.NewElement("Root");
    if (root == nullptr) {
        OST_LOGW("%s is null", "root");
        return -1;
    }
    doc.InsertEndChild(root);

    mScanRecord.timestamp = getPerfTime();
    for (auto& group : mScanRecord.records) {
        for (auto& record : group.second) {
            for (auto& counter : record.second.counters) {
                counter.second = 0;
            }
        }
    }
    tinyxml2::XMLElement* timestamp = root->InsertNewChildElement("TIMESTAMP");
    if (timestamp == nullptr) {
        OST_LOGW("%s is null", "group_a");
        return -1;
    }
    timestamp->SetAttribute("VALUE", std::to_string(mScanRecord.timestamp).c_str());
    createXmlItem(root, mBootUsers, mBootItemName, mBootFields);
    createXmlItem(root, mFrameUsers, mFrameItemName, mFrameFields);
    return saveRecordFile(doc);
}

void BootPerfProxy::createXmlItem(tinyxml2::XMLElement* root, const std::set<std::string>& users,
                                  const std::string& itemName, const std::set<std::string>& fields)
{
    if (root == nullptr) {
        OST_LOGW("%s is null", "root");
        return;
    }
    for (const std::string& user : users) {
        tinyxml2::XMLElement* statisticsItem = root->InsertNewChildElement(itemName.c_str());
        if (statisticsItem == nullptr) {
            OST_LOGW("%s is null", "statisticsItem");
            return;
        }
        statisticsItem->SetAttribute("Name", user.c_str());
        for (const std::string& field : fields) {
            tinyxml2::XMLElement* subEle = statisticsItem->InsertNewChildElement(field.c_str());
            if (subEle == nullptr) {
                OST_LOGW("%s is null", "subEle");
                return;
            }
            subEle->SetText("0");
        }
    }
}

void BootPerfProxy::initFunc(const std::set<std::string>& users, const std::set<std::string>& fields,
                             std::unordered_map<std::string, XmlRecordTemplate>& group)
{
    for (const std::string& user : users) {
        XmlRecordTemplate record;
        record.appName = user;
        for (const std::string& field : fields) {
            record.counters[field] = 0;
        }
        group[user] = std::move(record);
    }
}

tinyxml2::XMLElement* BootPerfProxy::queryUserNodeByName(tinyxml2::XMLElement* root, const std::string& userName,
                                                         const std::string& itemName)
{
    if (root == nullptr) {
        return nullptr;
    }
    for (tinyxml2::XMLElement* node = root->FirstChildElement(itemName.c_str()); node != nullptr;
         node = node->NextSiblingElement()) {
        const char* name = node->Attribute("Name");
        if (name != nullptr && *name != '\0' && userName == name) {
            return node;
        }
    }
    return nullptr;
}

bool BootPerfProxy::QueryUserNodeByName(tinyxml2::XMLElement* userNode, const std::string& fieldName)
{
    if (userNode != nullptr && userNode->FirstChildElement(fieldName.c_str()) != nullptr) {
        return true;
    }
    OST_LOGI("queryUserNodeByName second false entry:%s", fieldName.c_str());
    return false;
}

bool BootPerfProxy::isGroupComplete(tinyxml2::XMLElement* root, const std::set<std::string>& users,
                                    const std::string& itemName, const std::set<std::string>& fields)
{
    for (const std::string& user : users) {
        tinyxml2::XMLElement* userNode = queryUserNodeByName(root, user, itemName);
        if (userNode == nullptr) {
            OST_LOGI("bad ptr:fieldName(%s)(%s)", itemName.c_str(), user.c_str());
            return false;
        }
        OST_LOGI("good ptr:fieldName(%s)(%s)", itemName.c_str(), user.c_str());
        for (const std::string& field : fields) {
            if (!QueryUserNodeByName(userNode, field)) {
                return false;
            }
        }
    }
    return true;
}

namespace {
// Removes from `root` every element named `name` among `start` and its following siblings.
void removeOldElements(tinyxml2::XMLElement* root, tinyxml2::XMLElement* start, const char* name, const char* label)
{
    int removed = 0;
    for (tinyxml2::XMLElement* element = start; element != nullptr;) {
        tinyxml2::XMLElement* next = element->NextSiblingElement();
        const char* elementName = element->Value();
        if (elementName == nullptr || *elementName == '\0') {
            OST_LOGI("bad ptr");
        } else if (std::strcmp(elementName, name) == 0) {
            OST_LOGI("action on :%s %s ok", name, name);
            root->DeleteChild(element);
            ++removed;
        } else {
            OST_LOGI("action on :%s skipped", elementName);
        }
        element = next;
    }
    OST_LOGI("remove old content:%s, %d", label, removed);
}
}  // namespace

bool BootPerfProxy::restoreOldData()
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    const RecordElements record = openRecordFile(doc, recordFilePath());
    tinyxml2::XMLElement* root = record.root;
    if (root == nullptr) {
        return false;
    }
    tinyxml2::XMLElement* oldScanItem = root->FirstChildElement("SCANAPPITEM");
    tinyxml2::XMLElement* frameRecord = root->FirstChildElement(mFrameItemName.c_str());

    const bool frameComplete = isGroupComplete(root, mFrameUsers, mFrameItemName, mFrameFields);
    const bool bootComplete = isGroupComplete(root, mBootUsers, mBootItemName, mBootFields);
    OST_LOGI("isFrameRecordAllExist:%d, isBootRecordAllExist:%d", frameComplete ? 1 : 0, bootComplete ? 1 : 0);

    if (oldScanItem != nullptr || !frameComplete || !bootComplete) {
        OST_LOGI("remove old content, SCANAPPITEM exist:%d, FrameRecord exist:%d", oldScanItem != nullptr ? 1 : 0,
                 frameRecord != nullptr ? 1 : 0);
        removeOldElements(root, oldScanItem, "SCANAPPITEM", "SCANAPPITEM");
        if (!bootComplete) {
            removeOldElements(root, root->FirstChildElement(mBootItemName.c_str()), mBootItemName.c_str(),
                              "StatisticsRecord");
            OST_LOGI("create boot xml content ");
            createXmlItem(root, mBootUsers, mBootItemName, mBootFields);
        } else {
            OST_LOGI("skip op on scan xml content ");
        }
        if (frameComplete) {
            OST_LOGI("skip op on FrameRecord xml content ");
        } else {
            removeOldElements(root, frameRecord, mFrameItemName.c_str(), "FrameRecord");
            OST_LOGI("create FrameRecord xml content");
            createXmlItem(root, mFrameUsers, mFrameItemName, mFrameFields);
        }
        if (saveRecordFile(doc) != tinyxml2::XML_SUCCESS) {
            OST_LOGI("replace old xml content failed, need check");
            return false;
        }
    }

    mScanRecord.timestamp = periodStartOf(record.timestamp->Attribute("VALUE"));
    restoreData(root, mBootFields, mBootItemName, mBootUsers, mScanRecord.records[BOOT_RECORDER]);
    restoreData(root, mFrameFields, mFrameItemName, mFrameUsers, mScanRecord.records[FRAME_RECORDER]);
    return true;
}

void BootPerfProxy::restoreData(tinyxml2::XMLElement* root, const std::set<std::string>& fields,
                                const std::string& itemName, const std::set<std::string>& users,
                                std::unordered_map<std::string, XmlRecordTemplate>& group)
{
    if (root == nullptr) {
        OST_LOGW("%s is null", "root");
        return;
    }
    for (tinyxml2::XMLElement* node = root->FirstChildElement(itemName.c_str()); node != nullptr;
         node = node->NextSiblingElement()) {
        const char* name = node->Attribute("Name");
        if (name == nullptr || *name == '\0' || users.count(name) == 0) {
            continue;
        }
        XmlRecordTemplate record;
        record.appName = name;
        for (const std::string& field : fields) {
            const tinyxml2::XMLElement* subEle = node->FirstChildElement(field.c_str());
            if (subEle == nullptr) {
                OST_LOGW("%s is true, return %s!", "subEle == nullptr", "false");
                continue;
            }
            record.counters[field] = bucketCount(subEle);
        }
        OST_LOGI("restoreData:%s", name);
        group[name] = std::move(record);
    }
}

bool BootPerfProxy::updateXmlItem(const XmlRecordTemplate& record, const std::string& itemName,
                                  const std::set<std::string>& fields)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* root = openRecordFile(doc, recordFilePath()).root;
    if (root == nullptr) {
        return false;
    }
    tinyxml2::XMLElement* userNode = queryUserNodeByName(root, record.appName, itemName);
    if (userNode == nullptr) {
        OST_LOGI("bad userNode, skip update:%s", textOf(record).c_str());
        return false;
    }
    for (const std::string& field : fields) {
        tinyxml2::XMLElement* subEle = userNode->FirstChildElement(field.c_str());
        if (subEle == nullptr) {
            OST_LOGW("%s is true, return %s!", "subEle == nullptr", "false");
            continue;
        }
        const auto counter = record.counters.find(field);
        const int count = counter != record.counters.end() ? counter->second : 0;
        if (count != bucketCount(subEle)) {
            subEle->SetText(std::to_string(count).c_str());
        }
    }
    if (saveRecordFile(doc) != tinyxml2::XML_SUCCESS) {
        OST_LOGI("SaveFile failed");
        return false;
    }
    return true;
}

bool BootPerfProxy::updateBootUser(const XmlRecordTemplate& record)
{
    return updateXmlItem(record, mBootItemName, mBootFields);
}

bool BootPerfProxy::updateFrameUser(const XmlRecordTemplate& record)
{
    return updateXmlItem(record, mFrameItemName, mFrameFields);
}

XmlRecordTemplate* BootPerfProxy::findRecord(XML_RECORDER group, const std::string& name)
{
    auto& records = mScanRecord.records[group];
    auto found = records.find(name);
    return found == records.end() ? nullptr : &found->second;
}

std::string BootPerfProxy::recordNames(XML_RECORDER group)
{
    std::string names;
    for (const auto& entry : mScanRecord.records[group]) {
        names += entry.first;
    }
    return names;
}

std::pair<int, bool> BootPerfProxy::countInRecord(XML_RECORDER group, XmlRecordTemplate& record,
                                                  const std::string& bucket)
{
    const int count = ++record.counters[bucket];
    const bool written = group == BOOT_RECORDER ? updateBootUser(record) : updateFrameUser(record);
    return {count, written};
}

bool BootPerfProxy::readRecordFile(const std::string& path, XmlScanRecord& record)
{
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    const RecordElements elements = openRecordFile(doc, path);
    tinyxml2::XMLElement* root = elements.root;
    if (root == nullptr) {
        return false;
    }
    const char* value = elements.timestamp->Attribute("VALUE");
    record.timestamp = value != nullptr ? stringToNum<unsigned long>(value) : 0;
    BootPerfProxy reader{Detached{}};
    reader.restoreData(root, reader.mBootFields, reader.mBootItemName, reader.mBootUsers,
                       record.records[BOOT_RECORDER]);
    reader.restoreData(root, reader.mFrameFields, reader.mFrameItemName, reader.mFrameUsers,
                       record.records[FRAME_RECORDER]);
    return true;
}

}  // namespace ost
