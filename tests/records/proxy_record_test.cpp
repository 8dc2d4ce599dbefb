// The statistics record file: creation, migration, loading, updates and resets.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ostrec/BootPerfProxy.h"
#include "HostPlatform.h"
#include "TestSupport.h"

using ost::BootPerfProxy;
using ost::XmlRecordTemplate;

namespace {

const std::string kRecord = "/data/vendor/camera/scanRecord.xml";
constexpr uint64_t kStart = 1'700'000'000'123'456ull;

const std::vector<std::string> kBootUsers = {"FIRST_BOOT", "MODE_SWITCH", "SCAN_BIG_THREE", "SYSTEM_CAMERA_BACK",
                                             "SYSTEM_CAMERA_FRONT"};
const std::vector<std::string> kBootFields = {"R_0_6",   "R_10_12", "R_12_14", "R_14_16", "R_16_18", "R_18_20",
                                              "R_20_25", "R_25_30", "R_30",    "R_6_8",   "R_8_10"};
const std::vector<std::string> kFrameUsers = {"MOVIE", "OTHER", "VIDEO", "ZOOM"};
const std::vector<std::string> kFrameFields = {"MIN_3_MAX_4", "MIN_5_MAX_9", "OK_STATE", "ONE", "TEN_OR_MORE", "TWO"};

// Bucket texts other than "0", keyed "element/user/bucket".
using Counts = std::map<std::string, std::string>;

// The text of a record file as the library writes it: TIMESTAMP, then the groups in `order`
// ("Statistics" and/or "FrameRecord"), every bucket "0" unless `counts` says otherwise.
std::string recordFileText(uint64_t timestamp, const std::vector<std::string>& order, const Counts& counts = {})
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n";
    text += "    <TIMESTAMP VALUE=\"" + std::to_string(timestamp) + "\"/>\n";
    const auto group = [&text, &counts](const std::string& element, const std::vector<std::string>& users,
                                        const std::vector<std::string>& fields) {
        for (const std::string& user : users) {
            text += "    <" + element + " Name=\"" + user + "\">\n";
            for (const std::string& field : fields) {
                const auto count = counts.find(element + "/" + user + "/" + field);
                text += "        <" + field + ">" + (count != counts.end() ? count->second : "0") + "</" + field + ">\n";
            }
            text += "    </" + element + ">\n";
        }
    };
    for (const std::string& element : order) {
        if (element == "Statistics") {
            group(element, kBootUsers, kBootFields);
        } else {
            group(element, kFrameUsers, kFrameFields);
        }
    }
    return text + "</Root>\n";
}

// The text of a freshly written record file.
std::string freshFileText(uint64_t timestamp) { return recordFileText(timestamp, {"Statistics", "FrameRecord"}); }

tinyxml2::XMLElement* recordElement(tinyxml2::XMLElement* root, const char* element, const std::string& name)
{
    for (auto* node = root->FirstChildElement(element); node != nullptr; node = node->NextSiblingElement(element)) {
        if (name == node->Attribute("Name")) {
            return node;
        }
    }
    return nullptr;
}

int countChildren(tinyxml2::XMLElement* root, const char* element)
{
    int count = 0;
    for (auto* node = root->FirstChildElement(element); node != nullptr; node = node->NextSiblingElement(element)) {
        ++count;
    }
    return count;
}

ino_t inodeOf(const std::string& path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::vector<std::string> directoryNames(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class ProxyRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ost::host::resetAll();
        ost::host::setWallClock(kStart);
        root.makeDir("/data/vendor/camera");
        root.activate();
    }
    void TearDown() override { ost::host::resetAll(); }

    std::string file() const { return root.hostPath(kRecord); }
    std::string fileText() const { return root.readFile(kRecord); }

    // Writes a fresh file (timestamp kStart) and lets `edit` change its document.
    void writeEdited(const std::function<void(tinyxml2::XMLDocument&, tinyxml2::XMLElement*)>& edit)
    {
        root.writeFile(kRecord, freshFileText(kStart));
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.LoadFile(file().c_str()), tinyxml2::XML_SUCCESS);
        edit(doc, doc.FirstChildElement("Root"));
        ASSERT_EQ(doc.SaveFile(file().c_str()), tinyxml2::XML_SUCCESS);
    }

    static void setBucket(tinyxml2::XMLElement* root, const char* element, const std::string& user,
                          const char* bucket, const char* text)
    {
        recordElement(root, element, user)->FirstChildElement(bucket)->SetText(text);
    }

    // Loads the file in a new document; `root` receives its root element.
    tinyxml2::XMLElement* reloaded()
    {
        readBack.Clear();
        EXPECT_EQ(readBack.LoadFile(file().c_str()), tinyxml2::XML_SUCCESS);
        return readBack.FirstChildElement("Root");
    }

    int memoryCount(ost::XML_RECORDER group, const std::string& user, const std::string& bucket)
    {
        return proxy.mScanRecord.records.at(group).at(user).counters.at(bucket);
    }

    ost::test::DeviceRoot root;
    BootPerfProxy proxy{BootPerfProxy::Detached{}};
    tinyxml2::XMLDocument readBack;
};

TEST_F(ProxyRecordTest, MissingFileIsCreatedFresh)
{
    EXPECT_TRUE(proxy.checkScanCfgExist(false));
    EXPECT_EQ(fileText(), freshFileText(kStart));
    EXPECT_EQ(proxy.mScanRecord.timestamp, kStart);
    const auto& boot = proxy.mScanRecord.records.at(ost::BOOT_RECORDER);
    const auto& frame = proxy.mScanRecord.records.at(ost::FRAME_RECORDER);
    ASSERT_EQ(boot.size(), 5u);
    ASSERT_EQ(frame.size(), 4u);
    for (const auto& [name, record] : boot) {
        EXPECT_EQ(record.appName, name);
        EXPECT_EQ(record.counters.size(), 11u);
        for (const auto& counter : record.counters) EXPECT_EQ(counter.second, 0);
    }
    for (const auto& [name, record] : frame) {
        EXPECT_EQ(record.counters.size(), 6u);
    }
    EXPECT_EQ(ost::host::countLog("branch one ok, forceReset 0 and init"), 1u);
}

TEST_F(ProxyRecordTest, MissingDirectoryLeavesNoFileAndNoGroups)
{
    root.remove("/data/vendor/camera");
    EXPECT_FALSE(proxy.checkScanCfgExist(false));
    EXPECT_FALSE(root.exists(kRecord));
    EXPECT_TRUE(proxy.mScanRecord.records.empty());
    EXPECT_EQ(proxy.mScanRecord.timestamp, kStart);
    EXPECT_EQ(ost::host::countLog("branch two false, forceReset 0"), 1u);
}

TEST_F(ProxyRecordTest, CompleteFileIsLoadedUnchanged)
{
    writeEdited([](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
        setBucket(rootElement, "Statistics", "MODE_SWITCH", "R_8_10", "7");
        setBucket(rootElement, "FrameRecord", "ZOOM", "TWO", "4");
        setBucket(rootElement, "FrameRecord", "ZOOM", "ONE", "x1");  // no leading number: 0
        setBucket(rootElement, "FrameRecord", "ZOOM", "MIN_3_MAX_4", "6");
        recordElement(rootElement, "FrameRecord", "ZOOM")->FirstChildElement("MIN_3_MAX_4")->DeleteChildren();
    });
    const std::string before = fileText();
    const ino_t inode = inodeOf(file());
    EXPECT_TRUE(proxy.checkScanCfgExist(false));
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(inodeOf(file()), inode);  // not rewritten
    EXPECT_EQ(proxy.mScanRecord.timestamp, kStart);
    EXPECT_EQ(memoryCount(ost::BOOT_RECORDER, "MODE_SWITCH", "R_8_10"), 7);
    EXPECT_EQ(memoryCount(ost::FRAME_RECORDER, "ZOOM", "TWO"), 4);
    EXPECT_EQ(memoryCount(ost::FRAME_RECORDER, "ZOOM", "ONE"), 0);
    EXPECT_EQ(memoryCount(ost::FRAME_RECORDER, "ZOOM", "MIN_3_MAX_4"), 0) << "a bucket without text counts 0";
    EXPECT_EQ(ost::host::countLog("isFrameRecordAllExist:1, isBootRecordAllExist:1"), 1u);
    EXPECT_EQ(ost::host::countLog("good ptr:fieldName(Statistics)(FIRST_BOOT)"), 1u);
}

TEST_F(ProxyRecordTest, MissingFrameBucketRecreatesOnlyTheFrameGroup)
{
    writeEdited([](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
        setBucket(rootElement, "Statistics", "FIRST_BOOT", "R_0_6", "9");
        setBucket(rootElement, "FrameRecord", "MOVIE", "ONE", "5");
        auto* video = recordElement(rootElement, "FrameRecord", "VIDEO");
        video->DeleteChild(video->FirstChildElement("OK_STATE"));
    });
    EXPECT_TRUE(proxy.restoreOldData());
    EXPECT_EQ(ost::host::countLog("queryUserNodeByName second false entry:OK_STATE"), 1u);
    EXPECT_EQ(ost::host::countLog("isFrameRecordAllExist:0, isBootRecordAllExist:1"), 1u);
    EXPECT_EQ(ost::host::countLog("remove old content:FrameRecord, 4"), 1u);
    EXPECT_EQ(ost::host::countLog("skip op on scan xml content "), 1u);

    tinyxml2::XMLElement* rootElement = reloaded();
    EXPECT_EQ(countChildren(rootElement, "FrameRecord"), 4);
    EXPECT_STREQ(recordElement(rootElement, "FrameRecord", "MOVIE")->FirstChildElement("ONE")->GetText(), "0");
    EXPECT_NE(recordElement(rootElement, "FrameRecord", "VIDEO")->FirstChildElement("OK_STATE"), nullptr);
    EXPECT_STREQ(recordElement(rootElement, "Statistics", "FIRST_BOOT")->FirstChildElement("R_0_6")->GetText(), "9");
    EXPECT_EQ(memoryCount(ost::BOOT_RECORDER, "FIRST_BOOT", "R_0_6"), 9);
    EXPECT_EQ(memoryCount(ost::FRAME_RECORDER, "MOVIE", "ONE"), 0);
    EXPECT_EQ(proxy.mScanRecord.records.at(ost::FRAME_RECORDER).size(), 4u);
    EXPECT_EQ(fileText(), recordFileText(kStart, {"Statistics", "FrameRecord"}, {{"Statistics/FIRST_BOOT/R_0_6", "9"}}));
}

TEST_F(ProxyRecordTest, MissingBootRecordRecreatesOnlyTheBootGroup)
{
    writeEdited([](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
        rootElement->DeleteChild(recordElement(rootElement, "Statistics", "SCAN_BIG_THREE"));
        setBucket(rootElement, "Statistics", "FIRST_BOOT", "R_0_6", "9");
        setBucket(rootElement, "FrameRecord", "OTHER", "TWO", "3");
    });
    EXPECT_TRUE(proxy.restoreOldData());
    EXPECT_EQ(ost::host::countLog("bad ptr:fieldName(Statistics)(SCAN_BIG_THREE)"), 1u);
    EXPECT_EQ(ost::host::countLog("remove old content:StatisticsRecord, 4"), 1u);
    EXPECT_EQ(ost::host::countLog("skip op on FrameRecord xml content "), 1u);

    tinyxml2::XMLElement* rootElement = reloaded();
    EXPECT_EQ(countChildren(rootElement, "Statistics"), 5);
    EXPECT_STREQ(recordElement(rootElement, "Statistics", "FIRST_BOOT")->FirstChildElement("R_0_6")->GetText(), "0");
    EXPECT_EQ(memoryCount(ost::BOOT_RECORDER, "SCAN_BIG_THREE", "R_30"), 0);
    EXPECT_EQ(memoryCount(ost::FRAME_RECORDER, "OTHER", "TWO"), 3);
    // Recreated records go to the end, after the frame group.
    EXPECT_STREQ(rootElement->LastChildElement()->Value(), "Statistics");
    EXPECT_EQ(fileText(), recordFileText(kStart, {"FrameRecord", "Statistics"}, {{"FrameRecord/OTHER/TWO", "3"}}));
}

TEST_F(ProxyRecordTest, OldScanItemsAreRemovedAndCountsKept)
{
    writeEdited([](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* rootElement) {
        setBucket(rootElement, "Statistics", "SYSTEM_CAMERA_FRONT", "R_30", "12");
        setBucket(rootElement, "FrameRecord", "VIDEO", "TEN_OR_MORE", "2");
        rootElement->InsertAfterChild(rootElement->FirstChildElement("TIMESTAMP"), doc.NewElement("SCANAPPITEM"));
        rootElement->InsertEndChild(doc.NewElement("SCANAPPITEM"));
    });
    EXPECT_TRUE(proxy.restoreOldData());
    EXPECT_EQ(ost::host::countLog("remove old content, SCANAPPITEM exist:1, FrameRecord exist:1"), 1u);
    EXPECT_EQ(ost::host::countLog("remove old content:SCANAPPITEM, 2"), 1u);
    tinyxml2::XMLElement* rootElement = reloaded();
    EXPECT_EQ(rootElement->FirstChildElement("SCANAPPITEM"), nullptr);
    EXPECT_EQ(countChildren(rootElement, "Statistics"), 5);
    EXPECT_EQ(countChildren(rootElement, "FrameRecord"), 4);
    EXPECT_EQ(memoryCount(ost::BOOT_RECORDER, "SYSTEM_CAMERA_FRONT", "R_30"), 12);
    EXPECT_EQ(memoryCount(ost::FRAME_RECORDER, "VIDEO", "TEN_OR_MORE"), 2);
    EXPECT_EQ(fileText(), recordFileText(kStart, {"Statistics", "FrameRecord"},
                                         {{"Statistics/SYSTEM_CAMERA_FRONT/R_30", "12"},
                                          {"FrameRecord/VIDEO/TEN_OR_MORE", "2"}}));
}

TEST_F(ProxyRecordTest, DuplicateRecordLoadsTheOccurrenceUpdatesWrite)
{
    writeEdited([](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
        auto* copy = recordElement(rootElement, "Statistics", "FIRST_BOOT")->DeepClone(rootElement->GetDocument());
        copy->ToElement()->FirstChildElement("R_6_8")->SetText("6");
        rootElement->InsertAfterChild(recordElement(rootElement, "Statistics", "SYSTEM_CAMERA_FRONT"), copy);
        setBucket(rootElement, "Statistics", "FIRST_BOOT", "R_6_8", "1");
    });
    EXPECT_TRUE(proxy.restoreOldData());
    EXPECT_EQ(memoryCount(ost::BOOT_RECORDER, "FIRST_BOOT", "R_6_8"), 1);
    EXPECT_EQ(proxy.mScanRecord.records.at(ost::BOOT_RECORDER).size(), 5u);
    EXPECT_EQ(ost::host::countLog("restoreData: FIRST_BOOT occurs again, its first record is kept"), 1u);

    // A launch counted and written, then a restart: the count goes on from what was written.
    XmlRecordTemplate& record = proxy.mScanRecord.records[ost::BOOT_RECORDER]["FIRST_BOOT"];
    record.counters["R_6_8"] = 2;
    ASSERT_TRUE(proxy.updateBootUser(record));
    EXPECT_TRUE(proxy.restoreOldData());
    EXPECT_EQ(memoryCount(ost::BOOT_RECORDER, "FIRST_BOOT", "R_6_8"), 2);
}

TEST_F(ProxyRecordTest, TimestampValues)
{
    constexpr uint64_t kNow = kStart + 5;
    constexpr uint64_t kThreeDays = 3ull * 86'400'000'000ull;
    struct Case {
        const char* value;  // nullptr: no VALUE attribute
        uint64_t expected;
        const char* logged;  // the line that says the period starts now, or nullptr
    };
    const std::string future = std::to_string(kNow + kThreeDays);
    const std::string past = std::to_string(kNow - kThreeDays);
    const std::string now = std::to_string(kNow);
    const Case cases[] = {
        {"", kNow, "bad ptr"},
        {nullptr, kNow, "bad ptr"},
        {"1690000000000001", 1690000000000001, nullptr},
        {past.c_str(), kNow - kThreeDays, nullptr},
        {now.c_str(), kNow, nullptr},  // a period that starts this very moment is no future
        {"abc", kNow, "is not a time stamp: the statistics period starts now"},
        {"soon", kNow, "is not a time stamp"},
        {"12abc", kNow, "is not a time stamp"},
        {"-5", kNow, "is not a time stamp"},
        {" 1690000000000001", kNow, "is not a time stamp"},
        {"1e15", kNow, "is not a time stamp"},
        {"99999999999999999999999", kNow, "is not a time stamp"},
        {future.c_str(), kNow, "is in the future: the statistics period starts now"},
    };
    for (const Case& c : cases) {
        const std::string label = c.value ? c.value : "(none)";
        writeEdited([&c](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
            auto* timestamp = rootElement->FirstChildElement("TIMESTAMP");
            if (c.value == nullptr) {
                timestamp->DeleteAttribute("VALUE");
            } else {
                timestamp->SetAttribute("VALUE", c.value);
            }
            setBucket(rootElement, "Statistics", "SCAN_BIG_THREE", "R_6_8", "5");
            setBucket(rootElement, "FrameRecord", "MOVIE", "TWO", "2");
        });
        const std::string before = fileText();
        ost::host::clearLog();
        ost::host::setWallClock(kNow);
        BootPerfProxy fresh{BootPerfProxy::Detached{}};
        EXPECT_TRUE(fresh.restoreOldData()) << label;
        EXPECT_EQ(fresh.mScanRecord.timestamp, c.expected) << label;
        if (c.logged != nullptr) {
            EXPECT_EQ(ost::host::countLog(c.logged), 1u) << label;
        } else {
            EXPECT_EQ(ost::host::countLog("the statistics period starts now"), 0u) << label;
        }
        // The counts are kept whatever the period start, and the file keeps its value.
        EXPECT_EQ(fresh.mScanRecord.records.at(ost::BOOT_RECORDER).at("SCAN_BIG_THREE").counters.at("R_6_8"), 5)
            << label;
        EXPECT_EQ(fresh.mScanRecord.records.at(ost::FRAME_RECORDER).at("MOVIE").counters.at("TWO"), 2) << label;
        EXPECT_EQ(fileText(), before) << label;
    }
}

TEST_F(ProxyRecordTest, BucketCountsBelowZeroReadAsZero)
{
    const std::vector<std::pair<const char*, int>> cases = {
        {"-5", 0}, {"-2147483648", 0}, {"-0", 0}, {"7", 7}, {"3 launches", 3}, {"99999999999", 0}};
    for (const auto& [text, expected] : cases) {
        writeEdited([text = text](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
            setBucket(rootElement, "Statistics", "MODE_SWITCH", "R_30", text);
            setBucket(rootElement, "FrameRecord", "ZOOM", "ONE", text);
        });
        ost::host::clearLog();
        BootPerfProxy fresh{BootPerfProxy::Detached{}};
        ASSERT_TRUE(fresh.restoreOldData()) << text;
        EXPECT_EQ(fresh.mScanRecord.records.at(ost::BOOT_RECORDER).at("MODE_SWITCH").counters.at("R_30"), expected)
            << text;
        EXPECT_EQ(fresh.mScanRecord.records.at(ost::FRAME_RECORDER).at("ZOOM").counters.at("ONE"), expected) << text;
        const bool negative = text[0] == '-' && text[1] != '0';
        EXPECT_EQ(ost::host::countLog("bucket R_30 of record MODE_SWITCH holds"), negative ? 1u : 0u) << text;
        EXPECT_EQ(ost::host::countLog("bucket ONE of record ZOOM holds"), negative ? 1u : 0u) << text;
    }
}

// A refused count stays refused only until its record is written: the write carries the count the
// library holds, so the next start and every reader find a count again.
TEST_F(ProxyRecordTest, RefusedBucketCountIsReplacedByTheNextWriteOfItsRecord)
{
    for (const char* refused : {"-5", "-2147483648"}) {
        writeEdited([refused](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
            setBucket(rootElement, "Statistics", "MODE_SWITCH", "R_30", refused);
            setBucket(rootElement, "Statistics", "MODE_SWITCH", "R_6_8", "2");
            setBucket(rootElement, "FrameRecord", "ZOOM", "ONE", refused);
        });
        BootPerfProxy loaded{BootPerfProxy::Detached{}};
        ASSERT_TRUE(loaded.checkScanCfgExist(false)) << refused;
        ost::host::clearLog();

        XmlRecordTemplate& modeSwitch = loaded.mScanRecord.records[ost::BOOT_RECORDER]["MODE_SWITCH"];
        ++modeSwitch.counters["R_0_6"];
        ASSERT_TRUE(loaded.updateBootUser(modeSwitch)) << refused;
        EXPECT_EQ(ost::host::countLog("bucket R_30 of record MODE_SWITCH holds"), 1u) << refused;
        EXPECT_EQ(fileText(), recordFileText(kStart, {"Statistics", "FrameRecord"},
                                             {{"Statistics/MODE_SWITCH/R_0_6", "1"},
                                              {"Statistics/MODE_SWITCH/R_6_8", "2"},
                                              {"FrameRecord/ZOOM/ONE", refused}}))
            << refused << ": only the written record changes";

        // Written with no count changed at all, the record still loses its refused count.
        ASSERT_TRUE(loaded.updateFrameUser(loaded.mScanRecord.records[ost::FRAME_RECORDER]["ZOOM"])) << refused;
        EXPECT_EQ(fileText(), recordFileText(kStart, {"Statistics", "FrameRecord"},
                                             {{"Statistics/MODE_SWITCH/R_0_6", "1"},
                                              {"Statistics/MODE_SWITCH/R_6_8", "2"}}))
            << refused;

        ost::host::clearLog();
        BootPerfProxy restarted{BootPerfProxy::Detached{}};
        ASSERT_TRUE(restarted.restoreOldData()) << refused;
        EXPECT_EQ(ost::host::countLog("below zero"), 0u) << refused;
        EXPECT_EQ(restarted.mScanRecord.records.at(ost::BOOT_RECORDER).at("MODE_SWITCH").counters,
                  modeSwitch.counters)
            << refused;
    }
}

TEST_F(ProxyRecordTest, FileWithoutTimestampLoadsNoRecords)
{
    writeEdited([](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
        rootElement->DeleteChild(rootElement->FirstChildElement("TIMESTAMP"));
    });
    EXPECT_TRUE(proxy.checkScanCfgExist(false));
    EXPECT_EQ(ost::host::countLog("pTimestamp == nullptr is true, return false!", ost::host::Sink::Android), 1u);
    EXPECT_EQ(ost::host::countLog("restoreOldData xml file failed"), 1u);
    EXPECT_TRUE(proxy.mScanRecord.records.empty());
    EXPECT_EQ(proxy.mScanRecord.timestamp, 0u);
}

TEST_F(ProxyRecordTest, InvalidFileIsLeftAloneUntilAForcedReset)
{
    std::string withoutTimestamp = freshFileText(kStart);
    withoutTimestamp.erase(withoutTimestamp.find("    <TIMESTAMP"), withoutTimestamp.find("    <Statistics") -
                                                                       withoutTimestamp.find("    <TIMESTAMP"));
    std::string migratableWithoutTimestamp = withoutTimestamp;
    migratableWithoutTimestamp.replace(migratableWithoutTimestamp.find("</Root>"), 7, "<SCANAPPITEM/></Root>");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not xml at all", "load xml file failed:"},
        {"<Root><Statistics Name=\"FIRST_BOOT\">", "load xml file failed:"},
        {freshFileText(kStart).substr(0, 700), "load xml file failed:"},
        {"", "load xml file failed:"},
        {"<?xml version=\"1.0\"?>", "root == nullptr is true, return false!"},
        {withoutTimestamp, "pTimestamp == nullptr is true, return false!"},
        {migratableWithoutTimestamp, "pTimestamp == nullptr is true, return false!"}};
    for (const auto& [text, logged] : cases) {
        ost::host::clearLog();
        root.writeFile(kRecord, text);
        BootPerfProxy fresh{BootPerfProxy::Detached{}};
        EXPECT_TRUE(fresh.checkScanCfgExist(false));
        EXPECT_EQ(fileText(), text);  // not migrated either
        EXPECT_TRUE(fresh.mScanRecord.records.empty());
        EXPECT_EQ(fresh.mScanRecord.timestamp, 0u);
        EXPECT_EQ(ost::host::countLog(logged), 1u) << text;
        EXPECT_EQ(ost::host::countLog("restoreOldData xml file failed"), 1u);

        // The reset of the daily report starts the period with every record at zero, so counting
        // resumes at once.
        EXPECT_TRUE(fresh.checkScanCfgExist(true));
        EXPECT_EQ(fileText(), freshFileText(kStart));
        EXPECT_EQ(fresh.mScanRecord.timestamp, kStart);
        ASSERT_EQ(fresh.mScanRecord.records.size(), 2u);
        EXPECT_EQ(fresh.mScanRecord.records.at(ost::BOOT_RECORDER).size(), 5u);
        EXPECT_EQ(fresh.mScanRecord.records.at(ost::FRAME_RECORDER).size(), 4u);
        for (const auto& [group, records] : fresh.mScanRecord.records) {
            for (const auto& [name, record] : records) {
                EXPECT_EQ(record.counters.size(), group == ost::BOOT_RECORDER ? 11u : 6u) << name;
                for (const auto& counter : record.counters) EXPECT_EQ(counter.second, 0) << name;
            }
        }
        XmlRecordTemplate& back = fresh.mScanRecord.records[ost::BOOT_RECORDER]["SYSTEM_CAMERA_BACK"];
        ++back.counters["R_8_10"];
        EXPECT_TRUE(fresh.updateBootUser(back));
        EXPECT_EQ(fileText(), recordFileText(kStart, {"Statistics", "FrameRecord"},
                                             {{"Statistics/SYSTEM_CAMERA_BACK/R_8_10", "1"}}));
    }
}

TEST_F(ProxyRecordTest, UpdateWritesOnlyDifferingBuckets)
{
    writeEdited([](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
        setBucket(rootElement, "Statistics", "FIRST_BOOT", "R_0_6", "2");
        setBucket(rootElement, "Statistics", "FIRST_BOOT", "R_10_12", "2 launches");
    });
    ASSERT_TRUE(proxy.checkScanCfgExist(false));
    XmlRecordTemplate& record = proxy.mScanRecord.records[ost::BOOT_RECORDER]["FIRST_BOOT"];
    record.counters["R_0_6"] = 3;
    const ino_t inode = inodeOf(file());
    EXPECT_TRUE(proxy.updateBootUser(record));
    EXPECT_NE(inodeOf(file()), inode);  // saved (replaced) even where counts matched

    tinyxml2::XMLElement* firstBoot = recordElement(reloaded(), "Statistics", "FIRST_BOOT");
    EXPECT_STREQ(firstBoot->FirstChildElement("R_0_6")->GetText(), "3");
    EXPECT_STREQ(firstBoot->FirstChildElement("R_10_12")->GetText(), "2 launches");
    EXPECT_STREQ(firstBoot->FirstChildElement("R_30")->GetText(), "0");
    EXPECT_EQ(fileText(), recordFileText(kStart, {"Statistics", "FrameRecord"},
                                         {{"Statistics/FIRST_BOOT/R_0_6", "3"},
                                          {"Statistics/FIRST_BOOT/R_10_12", "2 launches"}}));
}

TEST_F(ProxyRecordTest, UpdateOfAnUnknownRecordLeavesTheFile)
{
    ASSERT_TRUE(proxy.checkScanCfgExist(false));
    const std::string before = fileText();
    const ino_t inode = inodeOf(file());
    XmlRecordTemplate stranger{"CINEMA", {{"ONE", 4}}};
    EXPECT_FALSE(proxy.updateFrameUser(stranger));
    EXPECT_EQ(ost::host::countLog("bad userNode, skip update:appName: CINEMA (ONE,4) "), 1u);
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(inodeOf(file()), inode);
    // A boot record name is not a frame record either.
    EXPECT_FALSE(proxy.updateFrameUser(XmlRecordTemplate{"FIRST_BOOT", {}}));
}

TEST_F(ProxyRecordTest, UpdateWithoutAReadableFileFails)
{
    EXPECT_FALSE(proxy.updateBootUser(XmlRecordTemplate{"FIRST_BOOT", {}}));
    EXPECT_FALSE(root.exists(kRecord));
    EXPECT_EQ(ost::host::countLog("load xml file failed:"), 1u);
}

TEST_F(ProxyRecordTest, FrameUpdateMissingBucketElementGoesOn)
{
    writeEdited([](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
        auto* zoom = recordElement(rootElement, "FrameRecord", "ZOOM");
        zoom->DeleteChild(zoom->FirstChildElement("MIN_3_MAX_4"));
    });
    XmlRecordTemplate zoom{"ZOOM", {{"MIN_3_MAX_4", 1}, {"TWO", 8}}};
    EXPECT_TRUE(proxy.updateFrameUser(zoom));
    EXPECT_EQ(ost::host::countLog("subEle == nullptr is true, return false!"), 1u);
    EXPECT_STREQ(recordElement(reloaded(), "FrameRecord", "ZOOM")->FirstChildElement("TWO")->GetText(), "8");
}

TEST_F(ProxyRecordTest, ForcedResetStartsANewPeriod)
{
    writeEdited([](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
        setBucket(rootElement, "Statistics", "MODE_SWITCH", "R_12_14", "4");
    });
    ASSERT_TRUE(proxy.checkScanCfgExist(false));
    proxy.mScanRecord.records[ost::BOOT_RECORDER]["EXTRA"] = XmlRecordTemplate{"EXTRA", {{"R_0_6", 5}}};
    ost::host::advanceWallClock(86'400'000'000ull);

    EXPECT_TRUE(proxy.checkScanCfgExist(true));
    EXPECT_EQ(ost::host::countLog("branch three ok, reset true"), 1u);
    EXPECT_EQ(fileText(), freshFileText(kStart + 86'400'000'000ull));
    EXPECT_EQ(proxy.mScanRecord.timestamp, kStart + 86'400'000'000ull);
    EXPECT_EQ(memoryCount(ost::BOOT_RECORDER, "MODE_SWITCH", "R_12_14"), 0);
    EXPECT_EQ(memoryCount(ost::BOOT_RECORDER, "EXTRA", "R_0_6"), 0);
    EXPECT_EQ(proxy.mScanRecord.records.at(ost::BOOT_RECORDER).size(), 6u);
}

TEST_F(ProxyRecordTest, WritesLeaveNoTemporaryFiles)
{
    ASSERT_TRUE(proxy.checkScanCfgExist(false));
    ASSERT_TRUE(proxy.updateBootUser(XmlRecordTemplate{"FIRST_BOOT", {{"R_30", 1}}}));
    ASSERT_TRUE(proxy.checkScanCfgExist(true));
    EXPECT_EQ(directoryNames(root.hostPath("/data/vendor/camera")), std::vector<std::string>{"scanRecord.xml"});
}

TEST_F(ProxyRecordTest, ReplacedFileKeepsItsMode)
{
    ASSERT_TRUE(proxy.checkScanCfgExist(false));
    ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
    ASSERT_TRUE(proxy.checkScanCfgExist(true));
    struct stat info = {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ProxyRecordTest, StaleTemporariesOfTheRecordAreRemoved)
{
    ASSERT_TRUE(proxy.checkScanCfgExist(false));
    const std::vector<std::string> stale = {".scanRecord.xml.tmp.4242.0", ".scanRecord.xml.tmp.1.17",
                                            ".scanRecord.xml.tmp.99999.123456"};
    const std::vector<std::string> others = {
        ".scanRecord.xml.tmp.12x.3", ".scanRecord.xml.tmp.1.",  ".scanRecord.xml.tmp.1",
        ".scanRecord.xml.tmp..2",    "scanRecord.xml.tmp.1.2",  ".other.xml.tmp.1.2",
        ".scanRecord.xml.tmp.1.2.3", ".scanRecord.xml.tmp.1.2~", "notes.txt"};
    for (const std::string& name : stale) root.writeFile("/data/vendor/camera/" + name, "<Root>");
    for (const std::string& name : others) root.writeFile("/data/vendor/camera/" + name, "kept");

    EXPECT_EQ(proxy.removeStaleTemporaries(), 3);
    EXPECT_EQ(ost::host::countLog("removed 3 temporary record files left by interrupted writes"), 1u);
    std::vector<std::string> expected = others;
    expected.push_back("scanRecord.xml");
    std::vector<std::string> left = directoryNames(root.hostPath("/data/vendor/camera"));
    std::sort(expected.begin(), expected.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(proxy.removeStaleTemporaries(), 0);
}

TEST_F(ProxyRecordTest, EveryWriteKeepsOwnerGroupAndMode)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "handing the file to another owner needs root";
    }
    constexpr uid_t kOwner = 1047;  // a service user and group, as on a device
    constexpr gid_t kGroup = 1006;
    const std::vector<std::pair<const char*, std::function<bool(BootPerfProxy&)>>> writes = {
        {"update", [](BootPerfProxy& p) { return p.updateBootUser(XmlRecordTemplate{"FIRST_BOOT", {{"R_30", 1}}}); }},
        {"daily reset", [](BootPerfProxy& p) { return p.checkScanCfgExist(true); }},
        {"migration", [this](BootPerfProxy& p) {
             root.writeFile(kRecord, recordFileText(kStart, {"Statistics"}));  // no frame group: migrates
             EXPECT_EQ(::chown(file().c_str(), kOwner, kGroup), 0);
             EXPECT_EQ(::chmod(file().c_str(), 0660), 0);
             return p.restoreOldData();
         }},
    };
    for (const auto& [what, write] : writes) {
        root.writeFile(kRecord, freshFileText(kStart));
        ASSERT_EQ(::chown(file().c_str(), kOwner, kGroup), 0);
        ASSERT_EQ(::chmod(file().c_str(), 0660), 0);
        const ino_t inode = inodeOf(file());
        BootPerfProxy fresh{BootPerfProxy::Detached{}};
        ASSERT_TRUE(write(fresh)) << what;
        struct stat info = {};
        ASSERT_EQ(::stat(file().c_str(), &info), 0);
        EXPECT_NE(info.st_ino, inode) << what << ": replaced, not rewritten in place";
        EXPECT_EQ(info.st_uid, kOwner) << what;
        EXPECT_EQ(info.st_gid, kGroup) << what;
        EXPECT_EQ(info.st_mode & 07777, 0660u) << what;
    }
}

// How the record's directory and file are set up for a process without root: the directory it
// cannot write, or the file it may write but not hand to its owner when replaced.
struct PermissionCase {
    const char* name;
    bool directoryWritable;
    const char* logged;  // the once-only line of the in-place fallback
};

const PermissionCase kPermissionCases[] = {
    {"ReadOnlyDirectory", false, "cannot create a temporary file next to"},
    {"ForeignOwner", true, "cannot keep the owner and group of"},
};

// Runs in a child that gives up root (when it has it) so that permissions hold.
OST_CHILD_TEST(ProxyRecordChild, WritesFallBackToRewritingInPlace)
{
    const std::string recordRoot = std::getenv("PROXY_RECORD_ROOT");
    const std::string logged = std::getenv("PROXY_EXPECT_LOG");
    ost::host::setDeviceRoot(recordRoot);
    ost::host::setWallClock(kStart);
    if (::geteuid() == 0) {
        const gid_t group = static_cast<gid_t>(std::atoi(std::getenv("PROXY_RECORD_GID")));
        const uid_t user = static_cast<uid_t>(std::atoi(std::getenv("PROXY_RECORD_UID")));
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setresgid(group, group, group), 0);
        ASSERT_EQ(::setresuid(user, user, user), 0);
    }
    const std::string path = BootPerfProxy::recordFilePath();
    struct stat before = {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    BootPerfProxy proxy{BootPerfProxy::Detached{}};
    ASSERT_TRUE(proxy.checkScanCfgExist(false));
    XmlRecordTemplate& front = proxy.mScanRecord.records[ost::BOOT_RECORDER]["SYSTEM_CAMERA_FRONT"];
    ++front.counters["R_12_14"];
    EXPECT_TRUE(proxy.updateBootUser(front));
    ++front.counters["R_12_14"];
    EXPECT_TRUE(proxy.updateBootUser(front));
    ost::XmlScanRecord written;
    ASSERT_TRUE(BootPerfProxy::readRecordFile(path, written));
    EXPECT_EQ(written.records.at(ost::BOOT_RECORDER).at("SYSTEM_CAMERA_FRONT").counters.at("R_12_14"), 2);

    ost::host::advanceWallClock(1'000'000);
    EXPECT_TRUE(proxy.checkScanCfgExist(true));
    ASSERT_TRUE(BootPerfProxy::readRecordFile(path, written));
    EXPECT_EQ(written.timestamp, kStart + 1'000'000);
    EXPECT_EQ(written.records.at(ost::BOOT_RECORDER).at("SYSTEM_CAMERA_FRONT").counters.at("R_12_14"), 0);
    EXPECT_EQ(ost::host::countLog(logged), 1u) << "logged once for three writes";

    struct stat after = {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(directoryNames(recordRoot + "/data/vendor/camera"), std::vector<std::string>{"scanRecord.xml"});
}

class ProxyRecordPermissionTest : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(ProxyRecordPermissionTest, WritesFallBackToRewritingInPlace)
{
    const PermissionCase& c = GetParam();
    const bool asRoot = ::geteuid() == 0;
    if (!asRoot && c.directoryWritable) {
        GTEST_SKIP() << "a file owned by another user needs root to set up";
    }
    constexpr uid_t kUser = 1047;  // the unprivileged user the child becomes when started as root
    constexpr gid_t kGroup = 1006;
    ost::test::DeviceRoot recordRoot;
    recordRoot.writeFile(kRecord, freshFileText(kStart));
    const std::string dir = recordRoot.hostPath("/data/vendor/camera");
    const std::string path = recordRoot.hostPath(kRecord);
    for (const std::string& each : {recordRoot.path(), recordRoot.hostPath("/data"), recordRoot.hostPath("/data/vendor")}) {
        ASSERT_EQ(::chmod(each.c_str(), 0755), 0);
    }
    if (asRoot) {
        // ReadOnlyDirectory: the file is the user's, the directory root's. ForeignOwner: the
        // directory is the user's, the file root's but writable by the user's group.
        ASSERT_EQ(::chown(dir.c_str(), c.directoryWritable ? kUser : 0, 0), 0);
        ASSERT_EQ(::chown(path.c_str(), c.directoryWritable ? 0 : kUser, kGroup), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    }
    ost::test::DeviceRoot startupRoot;  // the child's own start-up sees an empty device
    OST_EXPECT_CHILD_PASSES("ProxyRecordChild.WritesFallBackToRewritingInPlace", startupRoot.path(),
                            {{"PROXY_RECORD_ROOT", recordRoot.path()},
                             {"PROXY_EXPECT_LOG", c.logged},
                             {"PROXY_RECORD_UID", std::to_string(kUser)},
                             {"PROXY_RECORD_GID", std::to_string(kGroup)}});
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);  // so the root can be removed
}

INSTANTIATE_TEST_SUITE_P(Permissions, ProxyRecordPermissionTest, ::testing::ValuesIn(kPermissionCases),
                         ost::test::CaseName());

// Every count of a record image, by group, record and bucket.
std::map<int, std::map<std::string, std::map<std::string, int>>> countsOf(const ost::XmlScanRecord& scan)
{
    std::map<int, std::map<std::string, std::map<std::string, int>>> counts;
    for (const auto& [group, records] : scan.records) {
        for (const auto& [name, record] : records) {
            counts[group][name] = record.counters;
        }
    }
    return counts;
}

// A count of the in-memory record, -1 when the record or the bucket is missing.
int memoryOf(const BootPerfProxy& proxy, ost::XML_RECORDER group, const std::string& user, const std::string& bucket)
{
    const auto records = proxy.mScanRecord.records.find(group);
    if (records == proxy.mScanRecord.records.end() || records->second.count(user) == 0) {
        return -1;
    }
    const auto& counters = records->second.at(user).counters;
    const auto counter = counters.find(bucket);
    return counter != counters.end() ? counter->second : -1;
}

// One generated record file: how its TIMESTAMP, old scan items and two groups look.
struct RecordVariant {
    const char* timestamp;  // "valid", "empty", "absent", "future"
    bool scanItems;
    const char* boot;   // "complete", "recordMissing", "bucketMissing", "absent"
    const char* frame;  // "complete", "recordMissing", "absent", "duplicate"
};

std::string describe(const RecordVariant& v)
{
    return std::string("timestamp ") + v.timestamp + (v.scanItems ? ", SCANAPPITEM" : "") + ", boot " + v.boot +
           ", frame " + v.frame;
}

void shapeRecord(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* rootElement, const RecordVariant& v)
{
    auto* timestamp = rootElement->FirstChildElement("TIMESTAMP");
    const std::string value = v.timestamp == std::string("valid")    ? std::to_string(kStart - 3'600'000'000ull)
                              : v.timestamp == std::string("future") ? std::to_string(kStart + 3'600'000'000ull)
                                                                     : "";
    if (v.timestamp == std::string("absent")) {
        rootElement->DeleteChild(timestamp);
    } else {
        timestamp->SetAttribute("VALUE", value.c_str());
    }
    recordElement(rootElement, "Statistics", "MODE_SWITCH")->FirstChildElement("R_8_10")->SetText("4");
    recordElement(rootElement, "FrameRecord", "VIDEO")->FirstChildElement("ONE")->SetText("3");
    if (v.scanItems) {
        rootElement->InsertFirstChild(doc.NewElement("SCANAPPITEM"));
        rootElement->InsertEndChild(doc.NewElement("SCANAPPITEM"));
    }
    const auto removeAll = [rootElement](const char* element) {
        while (auto* node = rootElement->FirstChildElement(element)) rootElement->DeleteChild(node);
    };
    const std::string boot = v.boot;
    if (boot == "recordMissing") {
        rootElement->DeleteChild(recordElement(rootElement, "Statistics", "SCAN_BIG_THREE"));
    } else if (boot == "bucketMissing") {
        auto* first = recordElement(rootElement, "Statistics", "FIRST_BOOT");
        first->DeleteChild(first->FirstChildElement("R_30"));
    } else if (boot == "absent") {
        removeAll("Statistics");
    }
    const std::string frame = v.frame;
    if (frame == "recordMissing") {
        rootElement->DeleteChild(recordElement(rootElement, "FrameRecord", "ZOOM"));
    } else if (frame == "absent") {
        removeAll("FrameRecord");
    } else if (frame == "duplicate") {
        rootElement->InsertEndChild(recordElement(rootElement, "FrameRecord", "VIDEO")->DeepClone(&doc));
    }
}

TEST_F(ProxyRecordTest, EveryWrittenFileReadsBack)
{
    std::vector<RecordVariant> variants;
    for (const char* timestamp : {"valid", "empty", "absent", "future"}) {
        for (bool scanItems : {false, true}) {
            for (const char* boot : {"complete", "recordMissing", "bucketMissing", "absent"}) {
                for (const char* frame : {"complete", "recordMissing", "absent", "duplicate"}) {
                    variants.push_back({timestamp, scanItems, boot, frame});
                }
            }
        }
    }
    for (const RecordVariant& v : variants) {
        const std::string label = describe(v);
        writeEdited([&v](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* rootElement) { shapeRecord(doc, rootElement, v); });
        const std::string before = fileText();
        BootPerfProxy loaded{BootPerfProxy::Detached{}};
        ASSERT_TRUE(loaded.checkScanCfgExist(false)) << label;
        ost::XmlScanRecord readBackRecord;
        const bool readable = BootPerfProxy::readRecordFile(file(), readBackRecord);
        if (fileText() != before) {
            ASSERT_TRUE(readable) << label << ": the migrated file is refused";
            BootPerfProxy again{BootPerfProxy::Detached{}};
            ASSERT_TRUE(again.restoreOldData()) << label;
            EXPECT_EQ(countsOf(again.mScanRecord), countsOf(loaded.mScanRecord)) << label;
        }
        if (v.timestamp == std::string("absent")) {
            EXPECT_EQ(fileText(), before) << label << ": an unusable file is left alone";
            EXPECT_TRUE(loaded.mScanRecord.records.empty()) << label;
        } else {
            EXPECT_EQ(loaded.mScanRecord.timestamp,
                      v.timestamp == std::string("valid") ? kStart - 3'600'000'000ull : kStart) << label;
            const int bootCount = v.boot == std::string("complete") ? 4 : 0;
            const int frameCount = v.frame == std::string("complete") || v.frame == std::string("duplicate") ? 3 : 0;
            EXPECT_EQ(memoryOf(loaded, ost::BOOT_RECORDER, "MODE_SWITCH", "R_8_10"), bootCount) << label;
            EXPECT_EQ(memoryOf(loaded, ost::FRAME_RECORDER, "VIDEO", "ONE"), frameCount) << label;
        }

        // An update and the daily reset write files that read back too.
        XmlRecordTemplate& front = loaded.mScanRecord.records[ost::BOOT_RECORDER]["SYSTEM_CAMERA_FRONT"];
        front.appName = "SYSTEM_CAMERA_FRONT";
        front.counters["R_0_6"] = 8;
        const bool updated = loaded.updateBootUser(front);
        EXPECT_EQ(updated, v.timestamp != std::string("absent")) << label << ": a file without TIMESTAMP is not written";
        ost::XmlScanRecord afterUpdate;
        ASSERT_EQ(BootPerfProxy::readRecordFile(file(), afterUpdate), v.timestamp != std::string("absent")) << label;
        if (updated) {
            EXPECT_EQ(afterUpdate.records.at(ost::BOOT_RECORDER).at("SYSTEM_CAMERA_FRONT").counters.at("R_0_6"), 8)
                << label;
        }
        ASSERT_TRUE(loaded.checkScanCfgExist(true)) << label;
        ost::XmlScanRecord afterReset;
        ASSERT_TRUE(BootPerfProxy::readRecordFile(file(), afterReset)) << label;
        EXPECT_EQ(afterReset.timestamp, kStart) << label;
        BootPerfProxy reloadedProxy{BootPerfProxy::Detached{}};
        ASSERT_TRUE(reloadedProxy.restoreOldData()) << label;
        EXPECT_EQ(reloadedProxy.mScanRecord.records.at(ost::BOOT_RECORDER).size(), 5u) << label;
        EXPECT_EQ(reloadedProxy.mScanRecord.records.at(ost::FRAME_RECORDER).size(), 4u) << label;
    }
}

// Record files as the fuzz target finds them, with what a test expects of each.
struct OddRecordFile {
    std::string name;
    std::string text;
    bool textOutsideRoot;  // the file holds text outside its root element, which writes leave out
};

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files the parser takes although they are not well-formed XML: text after the root element, taken
// because a stray end tag follows it (the parser stops there without an error and ignores the
// rest), which a rewritten file used to end with, and which the parser then refused; with a
// cut-off declaration before the real one, as the fuzz target found them. Then every seed of the
// record fuzz target, those two findings among them.
std::vector<OddRecordFile> oddRecordFiles()
{
    const std::string file =
        recordFileText(kStart, {"Statistics", "FrameRecord"}, {{"Statistics/FIRST_BOOT/R_6_8", "3"}});
    const std::string fromRoot = file.substr(file.find("<Root>"));
    std::vector<OddRecordFile> files = {
        {"text and a stray end tag after the root", file + "4>0</MIN_3_MAX_4>\n    <OK_STATE>6</OK_STATE>\n", true},
        {"cut-off declaration, text after the root", "<?xml vers" + file + "0>\n    </Statistics>\n", true},
        {"a vertical tab and quotes in the text after the root", file + "\v'0'</R_30>", true},
        {"text before the root", "<?xml version=\"1.0\"?>\nstray text\n" + fromRoot, true},
    };
    std::vector<std::filesystem::path> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(OSTREC_RECORD_SEEDS_DIR)) {
        seeds.push_back(entry.path());
    }
    std::sort(seeds.begin(), seeds.end());
    for (const auto& seed : seeds) {
        files.push_back({"seed " + seed.filename().string(), slurp(seed), false});
    }
    return files;
}

// What the record fuzz target checks, for a table of files: the start-up load, an update and the
// daily reset each write a file that reads back, with the counts the library held.
TEST_F(ProxyRecordTest, OddFilesAreWrittenSoThatTheyReadBack)
{
    const std::vector<OddRecordFile> files = oddRecordFiles();
    ASSERT_GE(files.size(), 6u) << "the record seeds are missing";
    for (const OddRecordFile& odd : files) {
        const std::string& label = odd.name;
        root.writeFile(kRecord, odd.text);
        ost::host::clearLog();
        BootPerfProxy loaded{BootPerfProxy::Detached{}};
        ASSERT_TRUE(loaded.checkScanCfgExist(false)) << label;
        const auto readsBackAsLoaded = [&]() {
            ost::XmlScanRecord shown;
            EXPECT_TRUE(BootPerfProxy::readRecordFile(file(), shown)) << label;
            BootPerfProxy restarted{BootPerfProxy::Detached{}};
            EXPECT_TRUE(restarted.restoreOldData()) << label;
            EXPECT_EQ(countsOf(restarted.mScanRecord), countsOf(loaded.mScanRecord)) << label;
            EXPECT_EQ(countsOf(shown), countsOf(loaded.mScanRecord)) << label;
        };
        if (fileText() != odd.text) {
            readsBackAsLoaded();  // migrated at load
        }
        auto& boot = loaded.mScanRecord.records[ost::BOOT_RECORDER];
        if (auto first = boot.find("FIRST_BOOT"); first != boot.end()) {
            ++first->second.counters["R_8_10"];
            if (loaded.updateBootUser(first->second)) {
                readsBackAsLoaded();
            }
        }
        if (odd.textOutsideRoot) {
            EXPECT_EQ(memoryOf(loaded, ost::BOOT_RECORDER, "FIRST_BOOT", "R_6_8"), 3) << label;
            EXPECT_GE(ost::host::countLog("the text outside the root element of"), 1u) << label;
        }
        ASSERT_TRUE(loaded.checkScanCfgExist(true)) << label;
        readsBackAsLoaded();
    }
}

TEST_F(ProxyRecordTest, RecordFileIsReadFromAnyPathWithoutChangingIt)
{
    ost::test::DeviceRoot elsewhere;
    writeEdited([](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* rootElement) {
        setBucket(rootElement, "FrameRecord", "VIDEO", "ONE", "11");
        rootElement->InsertEndChild(doc.NewElement("SCANAPPITEM"));
    });
    elsewhere.writeFile("/copy.xml", fileText());
    const std::string path = elsewhere.hostPath("/copy.xml");

    ost::XmlScanRecord record;
    ASSERT_TRUE(BootPerfProxy::readRecordFile(path, record));
    EXPECT_EQ(record.timestamp, kStart);
    EXPECT_EQ(record.records.at(ost::FRAME_RECORDER).at("VIDEO").counters.at("ONE"), 11);
    EXPECT_EQ(record.records.at(ost::BOOT_RECORDER).size(), 5u);
    EXPECT_EQ(elsewhere.readFile("/copy.xml"), fileText());

    ost::XmlScanRecord missing;
    EXPECT_FALSE(BootPerfProxy::readRecordFile(elsewhere.hostPath("/none.xml"), missing));
    elsewhere.writeFile("/bad.xml", "<Root>");
    EXPECT_FALSE(BootPerfProxy::readRecordFile(elsewhere.hostPath("/bad.xml"), missing));
}

// The reader takes a stored period start as it stands, whatever the clock says, and a VALUE that
// is no time stamp as no period start.
TEST_F(ProxyRecordTest, ReaderTakesOnlyWholeNumbersAsThePeriodStart)
{
    const std::string future = std::to_string(kStart + 86'400'000'000ull);
    const std::vector<std::pair<const char*, uint64_t>> cases = {
        {"1690000000000001", 1690000000000001ull}, {future.c_str(), kStart + 86'400'000'000ull},
        {"-5", 0}, {"12abc", 0}, {" 1690000000000001", 0}, {"", 0}, {"99999999999999999999999", 0}};
    for (const auto& [value, expected] : cases) {
        writeEdited([value = value](tinyxml2::XMLDocument&, tinyxml2::XMLElement* rootElement) {
            rootElement->FirstChildElement("TIMESTAMP")->SetAttribute("VALUE", value);
        });
        ost::XmlScanRecord shown;
        ASSERT_TRUE(BootPerfProxy::readRecordFile(file(), shown)) << value;
        EXPECT_EQ(shown.timestamp, expected) << value;
    }
}

// Runs in a child whose file size limit makes every record write fail part of the way through.
OST_CHILD_TEST(ProxyRecordChild, WriteFailingHalfWayKeepsTheOldFile)
{
    const std::string recordRoot = std::getenv("PROXY_RECORD_ROOT");
    ost::host::setDeviceRoot(recordRoot);
    const std::string path = BootPerfProxy::recordFilePath();
    std::ifstream in(path, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(before.size(), 256u);
    BootPerfProxy proxy{BootPerfProxy::Detached{}};

    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit previous = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    struct rlimit limited = previous;
    limited.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool reset = proxy.checkScanCfgExist(true);
    const bool updated = proxy.updateBootUser(XmlRecordTemplate{"FIRST_BOOT", {{"R_30", 9}}});
    const bool migrated = proxy.restoreOldData();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);

    EXPECT_FALSE(reset);
    EXPECT_EQ(ost::host::countLog("branch four false, reset true"), 1u);
    EXPECT_FALSE(updated);
    EXPECT_EQ(ost::host::countLog("SaveFile failed"), 1u);
    EXPECT_FALSE(migrated);
    EXPECT_EQ(ost::host::countLog("replace old xml content failed, need check"), 1u);
    EXPECT_EQ(ost::host::countLog("File too large"), 3u);

    std::ifstream after(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), before);
    EXPECT_EQ(directoryNames(recordRoot + "/data/vendor/camera"), std::vector<std::string>{"scanRecord.xml"});
}

TEST_F(ProxyRecordTest, WriteFailingHalfWayKeepsTheOldFile)
{
    writeEdited([](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* rootElement) {
        setBucket(rootElement, "Statistics", "FIRST_BOOT", "R_30", "4");
        rootElement->InsertEndChild(doc.NewElement("SCANAPPITEM"));  // so that loading migrates
    });
    ost::test::DeviceRoot startupRoot;  // the child's own start-up sees an empty device
    OST_EXPECT_CHILD_PASSES("ProxyRecordChild.WriteFailingHalfWayKeepsTheOldFile", startupRoot.path(),
                            {{"PROXY_RECORD_ROOT", root.path()}});
}

TEST(ProxyRecordText, TextForms)
{
    XmlRecordTemplate record{"ZOOM", {{"TWO", 2}, {"ONE", 1}}};
    std::ostringstream recordText;
    recordText << record;
    EXPECT_EQ(recordText.str(), "appName: ZOOM (ONE,1)(TWO,2) ");

    ost::XmlScanRecord scan;
    scan.timestamp = 42;
    scan.records[ost::FRAME_RECORDER]["ZOOM"] = record;
    std::ostringstream scanText;
    scanText << scan;
    EXPECT_EQ(scanText.str(), "timestamp:42,bootSize:0,,frameDropSize:1 appName: ZOOM (ONE,1)(TWO,2) ");
}

TEST(ProxyRecordText, StringToNum)
{
    EXPECT_EQ(BootPerfProxy::stringToNum<unsigned long>("1700000000123456"), 1700000000123456ul);
    EXPECT_EQ(BootPerfProxy::stringToNum<unsigned long>("12abc"), 12ul);
    EXPECT_EQ(BootPerfProxy::stringToNum<unsigned long>("abc"), 0ul);
    EXPECT_EQ(BootPerfProxy::stringToNum<unsigned long>(""), 0ul);
    EXPECT_EQ(BootPerfProxy::stringToNum<int>(" 7"), 7);
    EXPECT_EQ(BootPerfProxy::stringToNum<int>("99999999999"), 0);
}

TEST(ProxyRecordVocabulary, FixedRecordNamesAndBuckets)
{
    BootPerfProxy proxy{BootPerfProxy::Detached{}};
    EXPECT_EQ(std::vector<std::string>(proxy.mBootUsers.begin(), proxy.mBootUsers.end()), kBootUsers);
    EXPECT_EQ(std::vector<std::string>(proxy.mBootFields.begin(), proxy.mBootFields.end()), kBootFields);
    EXPECT_EQ(std::vector<std::string>(proxy.mFrameUsers.begin(), proxy.mFrameUsers.end()), kFrameUsers);
    EXPECT_EQ(std::vector<std::string>(proxy.mFrameFields.begin(), proxy.mFrameFields.end()), kFrameFields);
    EXPECT_EQ(proxy.mBootItemName, "Statistics");
    EXPECT_EQ(proxy.mFrameItemName, "FrameRecord");
    EXPECT_TRUE(proxy.mProductName.empty());
    EXPECT_FALSE(proxy.mConfigLoaded);
}

}  // namespace
