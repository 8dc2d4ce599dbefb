#define OST_LOG_TAG "BootPerfProxy"
// The statistics record: its text form, the file read into the in-memory image (with the
// migration of older or incomplete files), a new file for a new period (the daily reset), and one
// record's buckets written back after a count. The file's durable writes are
// StatisticsRecordFile.cpp's.
#include "records/BootPerfProxyInternal.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <tinyxml2.h>

#include "ostrec/RecorderLog.h"
#include "ostrec/PerfTime.h"

namespace ost {
namespace {

const char* recordNameOf(const tinyxml2::XMLElement* bucket)
{
    const tinyxml2::XMLElement* record = bucket->Parent() != nullptr ? bucket->Parent()->ToElement() : nullptr;
    const char* name = record != nullptr ? record->Attribute("Name") : nullptr;
    return name != nullptr ? name : "";
}

// The count a bucket element holds: the decimal number its text starts with, 0 otherwise. Empty,
// logged, for a count below zero: that is no count.
std::optional<int> storedCount(const tinyxml2::XMLElement* bucket)
{
    const char* text = bucket->GetText();
    const int count = text != nullptr ? BootPerfProxy::stringToNum<int>(text) : 0;
    if (count < 0) {
        OST_LOGW("bucket %s of record %s holds %d, below zero: counted as 0", bucket->Value(), recordNameOf(bucket),
                 count);
        return std::nullopt;
    }
    return count;
}

// The count of a bucket element as the library loads it: a count below zero reads as 0.
int bucketCount(const tinyxml2::XMLElement* bucket) { return storedCount(bucket).value_or(0); }

std::string textOf(const XmlRecordTemplate& record)
{
    std::ostringstream out;
    out << record;
    return out.str();
}

// A record file loaded for reading or rewriting: the document, its root element and the root's
// TIMESTAMP element.
struct RecordDocument {
    tinyxml2::XMLDocument doc{true, tinyxml2::PRESERVE_WHITESPACE};
    tinyxml2::XMLElement* root = nullptr;
    tinyxml2::XMLElement* timestamp = nullptr;
};

// Loads the record file at `path` into `record`. False, with both elements null (logged), when the
// file cannot be read, is not XML, holds no element or has no TIMESTAMP: such a file is neither
// used nor written, so every file the library writes is one it can read back.
bool openRecordFile(RecordDocument& record, const std::string& path)
{
    const tinyxml2::XMLError loaded = record.doc.LoadFile(path.c_str());
    if (loaded != tinyxml2::XML_SUCCESS) {
        OST_LOGI("load xml file failed:%d", static_cast<int>(loaded));
        return false;
    }
    tinyxml2::XMLElement* root = record.doc.FirstChildElement();
    if (root == nullptr) {
        OST_LOGW("%s is true, return %s!", "root == nullptr", "false");
        return false;
    }
    tinyxml2::XMLElement* timestamp = root->FirstChildElement("TIMESTAMP");
    if (timestamp == nullptr) {
        OST_LOGW("%s is true, return %s!", "pTimestamp == nullptr", "false");
        return false;
    }
    record.root = root;
    record.timestamp = timestamp;
    return true;
}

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

// Reads both groups of the loaded record file `root` into `into`, by the record vocabulary of
// `vocabulary`.
void restoreGroups(BootPerfProxy& vocabulary, tinyxml2::XMLElement* root, XmlScanRecord& into)
{
    vocabulary.restoreData(root, vocabulary.mBootFields, vocabulary.mBootItemName, vocabulary.mBootUsers,
                           into.records[BOOT_RECORDER]);
    vocabulary.restoreData(root, vocabulary.mFrameFields, vocabulary.mFrameItemName, vocabulary.mFrameUsers,
                           into.records[FRAME_RECORDER]);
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
    const std::optional<uint64_t> stored = proxy::wholeDecimal<uint64_t>(value);
    if (stored && *stored <= now) {
        return *stored;
    }
    OST_LOGW("TIMESTAMP VALUE \"%s\" is %s: the statistics period starts now (%llu), the counts are kept", value,
             stored ? "in the future" : "not a time stamp", static_cast<unsigned long long>(now));
    return now;
}

}  // namespace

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

XmlScanRecord& BootPerfProxy::getScanRecord() { return mScanRecord; }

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

bool BootPerfProxy::restoreOldData()
{
    RecordDocument record;
    if (!openRecordFile(record, recordFilePath())) {
        return false;
    }
    tinyxml2::XMLElement* root = record.root;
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
        if (saveRecordFile(record.doc) != tinyxml2::XML_SUCCESS) {
            OST_LOGI("replace old xml content failed, need check");
            return false;
        }
    }

    mScanRecord.timestamp = periodStartOf(record.timestamp->Attribute("VALUE"));
    restoreGroups(*this, root, mScanRecord);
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
    // A name that occurs twice (a hand-edited or damaged file) loads its first occurrence: the one
    // updates write to, so the counts go on from what was last written after a restart.
    std::set<std::string> loaded;
    for (tinyxml2::XMLElement* node = root->FirstChildElement(itemName.c_str()); node != nullptr;
         node = node->NextSiblingElement()) {
        const char* name = node->Attribute("Name");
        if (name == nullptr || *name == '\0' || users.count(name) == 0) {
            continue;
        }
        if (!loaded.insert(name).second) {
            OST_LOGW("restoreData: %s occurs again, its first record is kept", name);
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
    RecordDocument file;
    if (!openRecordFile(file, recordFilePath())) {
        return false;
    }
    tinyxml2::XMLElement* userNode = queryUserNodeByName(file.root, record.appName, itemName);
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
        // A refused count is replaced too, even by 0: left in the file, it would be refused again
        // at every start and shown by every reader.
        const std::optional<int> stored = storedCount(subEle);
        if (!stored || *stored != count) {
            subEle->SetText(std::to_string(count).c_str());
        }
    }
    if (saveRecordFile(file.doc) != tinyxml2::XML_SUCCESS) {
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
    RecordDocument file;
    if (!openRecordFile(file, path)) {
        return false;
    }
    // A VALUE that is no whole decimal number ("-5" would wrap to a time far in the future, "12abc"
    // read as 12) gives no period start: 0, which readers show as such.
    record.timestamp = proxy::wholeDecimal<uint64_t>(file.timestamp->Attribute("VALUE")).value_or(0);
    BootPerfProxy reader{Detached{}};
    restoreGroups(reader, file.root, record);
    return true;
}

}  // namespace ost
