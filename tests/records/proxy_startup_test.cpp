// What BootPerfProxy does while the library loads: the product name, the configuration lookup and
// the statistics record file. Each case runs in a child process prepared with its device root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ostrec/BootPerfProxy.h"
#include "HostPlatform.h"
#include "TestSupport.h"

using ost::BootPerfProxy;
using ost::host::Sink;

namespace {

const std::string kRecord = "/data/vendor/camera/scanRecord.xml";
const char* const kProductFile = "/proc/device-tree/product_name_camera/product-name";

const char* const kValidConfig = R"(<Config><BootConfig><BootItem>
  <Item Name="CameraModeApp" DefaultErrorThreshold="1234"/>
</BootItem></BootConfig></Config>)";

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The diagnostic lines that name the chosen configuration path.
std::vector<std::string> pathLines(Sink sink)
{
    std::vector<std::string> lines;
    for (const auto& line : ost::host::logLines()) {
        if (line.sink == sink && line.text.find("GetOneCfgFile() path=") != std::string::npos) {
            lines.push_back(line.text.substr(line.text.find("path=") + 5));
        }
    }
    return lines;
}

// ---- child side ----

OST_CHILD_TEST(ProxyStartupChild, ChosenConfig)
{
    const std::string expected = env("PROXY_EXPECT_CONFIG");
    EXPECT_EQ(pathLines(Sink::Diagnostic), std::vector<std::string>{expected});
    EXPECT_TRUE(pathLines(Sink::Android).empty());
    BootPerfProxy* proxy = BootPerfProxy::GetInstance();
    EXPECT_EQ(proxy, BootPerfProxy::bootPerfInstance);
    EXPECT_EQ(proxy->mProductName, env("PROXY_EXPECT_PRODUCT"));
    const bool loaded = env("PROXY_EXPECT_LOADED").empty() ? expected != "NULL" : env("PROXY_EXPECT_LOADED") == "1";
    if (expected == "NULL") {
        EXPECT_FALSE(proxy->mConfigLoaded);
        EXPECT_EQ(ost::host::countLog("loadConfig() BootPerfProxy configXMl NULL"), 1u);
        EXPECT_EQ(ost::host::countLog("BootPerfProxy() error: BootPerfProxy loadConfig failed"), 1u);
    } else if (loaded) {
        EXPECT_TRUE(proxy->mConfigLoaded);
        EXPECT_EQ(proxy->getErrThreshold("any.app", 2), std::make_tuple(1234, 0));
    } else {
        EXPECT_FALSE(proxy->mConfigLoaded);
        EXPECT_EQ(proxy->getErrThreshold("any.app", 2), std::make_tuple(0, 0));
    }
    const std::string logged = env("PROXY_EXPECT_LOG");
    if (!logged.empty()) {
        EXPECT_GE(ost::host::countLog(logged), 1u) << logged;
    }
    // The Android line starts with the function it is logged under: "<function><<line>>: ...".
    const std::string function = env("PROXY_EXPECT_FUNCTION");
    for (const auto& line : ost::host::logLines()) {
        if (!function.empty() && line.sink == Sink::Android && line.text.find(logged) != std::string::npos) {
            EXPECT_EQ(line.text.rfind(function + "<", 0), 0u) << line.text;
        }
    }
}

OST_CHILD_TEST(ProxyStartupChild, FreshRecord)
{
    BootPerfProxy* proxy = BootPerfProxy::GetInstance();
    EXPECT_EQ(ost::host::countLog("branch one ok, forceReset 0 and init"), 1u);
    ost::XmlScanRecord onDisk;
    ASSERT_TRUE(BootPerfProxy::readRecordFile(BootPerfProxy::recordFilePath(), onDisk));
    EXPECT_NE(proxy->mScanRecord.timestamp, 0u);
    EXPECT_EQ(proxy->mScanRecord.timestamp, onDisk.timestamp);
    EXPECT_EQ(proxy->mScanRecord.records.at(ost::BOOT_RECORDER).size(), 5u);
    EXPECT_EQ(proxy->mScanRecord.records.at(ost::FRAME_RECORDER).size(), 4u);
    EXPECT_EQ(onDisk.records.at(ost::BOOT_RECORDER).size(), 5u);
    EXPECT_EQ(onDisk.records.at(ost::FRAME_RECORDER).size(), 4u);
}

OST_CHILD_TEST(ProxyStartupChild, LoadedRecord)
{
    BootPerfProxy* proxy = BootPerfProxy::GetInstance();
    std::lock_guard<std::mutex> lock(proxy->mRecordMutex);
    ost::XmlScanRecord& record = proxy->getScanRecord();
    EXPECT_EQ(&record, &proxy->mScanRecord);
    EXPECT_EQ(record.timestamp, 1690000000000001u);
    EXPECT_EQ(record.records.at(ost::BOOT_RECORDER).at("MODE_SWITCH").counters.at("R_8_10"), 7);
    EXPECT_EQ(record.records.at(ost::FRAME_RECORDER).at("ZOOM").counters.at("TWO"), 0);
}

OST_CHILD_TEST(ProxyStartupChild, UnusableRecord)
{
    BootPerfProxy* proxy = BootPerfProxy::GetInstance();
    EXPECT_TRUE(proxy->mScanRecord.records.empty());
    EXPECT_EQ(proxy->mScanRecord.timestamp == 0u, env("PROXY_EXPECT_ZERO_TIME") == "1");
    EXPECT_EQ(ost::host::countLog(env("PROXY_EXPECT_LOG")), 1u);
}

// ---- parent side ----

struct LookupCase {
    const char* name;
    const char* productName;  // content of the device-tree file; nullptr: no such file
    std::vector<std::string> configs;  // device paths holding a configuration file
    const char* expected;              // the chosen device path; nullptr: none
    const char* logged;                // a line the lookup must log, or ""
};

class ProxyLookupTest : public ::testing::TestWithParam<LookupCase> {};

// The function a lookup line is logged under: the product-name read or the candidate lookup.
std::string loggingFunction(const std::string& logged)
{
    if (logged.find("device tree") != std::string::npos ||
        logged.find("failed to get product name") != std::string::npos) {
        return "GetProductName";
    }
    return logged.empty() ? "" : "GetOneCfgFile";
}

TEST_P(ProxyLookupTest, FirstExistingCandidateWins)
{
    const LookupCase& c = GetParam();
    ost::test::DeviceRoot root;
    root.installQuiddle();
    if (c.productName != nullptr) {
        root.writeFile(kProductFile, c.productName);
    }
    for (const std::string& config : c.configs) {
        root.writeFile(config, kValidConfig);
    }
    std::string product = c.productName != nullptr ? c.productName : "";
    product = product.substr(0, 31);
    if (product.find('\n') != std::string::npos) {
        product = product.substr(0, product.find('\n') + 1);
    }
    OST_EXPECT_CHILD_PASSES("ProxyStartupChild.ChosenConfig", root.path(),
                            {{"PROXY_EXPECT_CONFIG", c.expected != nullptr ? root.hostPath(c.expected) : "NULL"},
                             {"PROXY_EXPECT_PRODUCT", product},
                             {"PROXY_EXPECT_LOG", c.logged},
                             {"PROXY_EXPECT_FUNCTION", loggingFunction(c.logged)}});
}

const std::string kAlgoDir = "/odm/etc/camera/AlgoConfig/";
const std::string kCameraDir = "/odm/etc/camera/";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyLookupTest,
    ::testing::Values(
        LookupCase{"ProductDirectoryWins",
                   "prodA",
                   {kAlgoDir + "prodA/monitor_config.xml", kAlgoDir + "monitor_config.xml",
                    kCameraDir + "monitor_config.xml"},
                   "/odm/etc/camera/AlgoConfig/prodA/monitor_config.xml",
                   "GetOneCfgFile() extendDir =prodA"},
        LookupCase{"AlgoDirectoryBeforeCameraProductDirectory",
                   "prodA",
                   {kAlgoDir + "monitor_config.xml", kCameraDir + "prodA/monitor_config.xml"},
                   "/odm/etc/camera/AlgoConfig/monitor_config.xml",
                   ""},
        LookupCase{"CameraProductDirectory",
                   "prodA",
                   {kCameraDir + "prodA/monitor_config.xml", kCameraDir + "monitor_config.xml"},
                   "/odm/etc/camera/prodA/monitor_config.xml",
                   ""},
        LookupCase{"OnlyCameraDirectory", "prodA", {kCameraDir + "monitor_config.xml"},
                   "/odm/etc/camera/monitor_config.xml", ""},
        LookupCase{"NoDeviceTree",
                   nullptr,
                   {kAlgoDir + "prodA/monitor_config.xml", kCameraDir + "monitor_config.xml"},
                   "/odm/etc/camera/monitor_config.xml",
                   "BootPerfProxy failed to read device tree"},
        LookupCase{"EmptyDeviceTree", "", {kAlgoDir + "monitor_config.xml"},
                   "/odm/etc/camera/AlgoConfig/monitor_config.xml", "failed to get product name"},
        LookupCase{"LineBreakStaysInTheName",
                   "prodA\nrest",
                   {kAlgoDir + "prodA/monitor_config.xml", kCameraDir + "monitor_config.xml"},
                   "/odm/etc/camera/monitor_config.xml",
                   "GetOneCfgFile() extendDir =prodA\n"},
        LookupCase{"LongNameIsCut",
                   "abcdefghijklmnopqrstuvwxyz0123456789",
                   {kAlgoDir + "abcdefghijklmnopqrstuvwxyz01234/monitor_config.xml"},
                   "/odm/etc/camera/AlgoConfig/abcdefghijklmnopqrstuvwxyz01234/monitor_config.xml",
                   ""},
        // A name that would leave its directory is not used as one.
        LookupCase{"ParentDirectoryNameSkipped",
                   "..",
                   {kCameraDir + "monitor_config.xml", kAlgoDir + "monitor_config.xml"},
                   "/odm/etc/camera/AlgoConfig/monitor_config.xml",
                   "product name \"..\" is not a plain directory name, skip product directories"},
        LookupCase{"NameWithSeparatorSkipped",
                   "a/b",
                   {kAlgoDir + "a/b/monitor_config.xml", kCameraDir + "monitor_config.xml"},
                   "/odm/etc/camera/monitor_config.xml",
                   "product name \"a/b\" is not a plain directory name"},
        LookupCase{"CurrentDirectoryNameSkipped", ".", {kCameraDir + "monitor_config.xml"},
                   "/odm/etc/camera/monitor_config.xml", "product name \".\" is not a plain directory name"},
        LookupCase{"NoConfiguration", "prodA", {}, nullptr, ""}),
    ost::test::CaseName());

TEST(ProxyStartup, DeviceTreeNameEndsAtItsTerminator)
{
    ost::test::DeviceRoot root;
    root.installQuiddle();
    root.writeFile(kProductFile, std::string("prodA\0junk", 10));  // device-tree strings end with NUL
    root.writeFile(kAlgoDir + "prodA/monitor_config.xml", kValidConfig);
    root.writeFile(kCameraDir + "monitor_config.xml", kValidConfig);
    OST_EXPECT_CHILD_PASSES("ProxyStartupChild.ChosenConfig", root.path(),
                            {{"PROXY_EXPECT_CONFIG", root.hostPath(kAlgoDir + "prodA/monitor_config.xml")},
                             {"PROXY_EXPECT_PRODUCT", "prodA"}});
}

TEST(ProxyStartup, CandidatePathsTooLongForTheBufferAreReportedAndNotUsed)
{
    ost::test::DeviceRoot root;
    // A device root of more than 255 characters: every candidate overflows its buffer, and the
    // cut-off text names nothing that exists.
    const std::string longDir = "/" + std::string(250, 'd');
    ASSERT_LT(root.path().size() + 1, 255u);
    root.writeFile(longDir + kProductFile, "prodA");
    root.writeFile(longDir + kAlgoDir + "prodA/monitor_config.xml", kValidConfig);
    root.writeFile(longDir + kCameraDir + "monitor_config.xml", kValidConfig);
    OST_EXPECT_CHILD_PASSES("ProxyStartupChild.ChosenConfig", root.hostPath(longDir),
                            {{"PROXY_EXPECT_CONFIG", "NULL"},
                             {"PROXY_EXPECT_PRODUCT", "prodA"},
                             {"PROXY_EXPECT_LOG", "GetOneCfgFile snprintf_s(buf, bufLen, bufLen - 1, \"%s%s/%s\", dir, "
                                                  "extendDir, fileName) snprintf_s failed"},
                             {"PROXY_EXPECT_FUNCTION", "GetOneCfgFile"}});
    OST_EXPECT_CHILD_PASSES("ProxyStartupChild.ChosenConfig", root.hostPath(longDir),
                            {{"PROXY_EXPECT_CONFIG", "NULL"},
                             {"PROXY_EXPECT_PRODUCT", "prodA"},
                             {"PROXY_EXPECT_LOG", "GetOneCfgFile snprintf_s(buf, bufLen, bufLen - 1, \"%s%s\", dir, "
                                                  "fileName) snprintf_s failed"},
                             {"PROXY_EXPECT_FUNCTION", "GetOneCfgFile"}});
}

TEST(ProxyStartup, ConfigurationThatCannotBeDecryptedLeavesNothingLoaded)
{
    ost::test::DeviceRoot root;  // no decryption library
    root.writeFile(kCameraDir + "monitor_config.xml", kValidConfig);
    OST_EXPECT_CHILD_PASSES("ProxyStartupChild.ChosenConfig", root.path(),
                            {{"PROXY_EXPECT_CONFIG", root.hostPath(kCameraDir + "monitor_config.xml")},
                             {"PROXY_EXPECT_LOADED", "0"},
                             {"PROXY_EXPECT_LOG", "Fatal Error: load "}});
}

TEST(ProxyStartup, MissingRecordFileIsCreated)
{
    ost::test::DeviceRoot root;
    root.makeDir("/data/vendor/camera");
    OST_EXPECT_CHILD_PASSES("ProxyStartupChild.FreshRecord", root.path());
    EXPECT_TRUE(root.exists(kRecord));
}

TEST(ProxyStartup, ExistingRecordFileIsLoaded)
{
    ost::test::DeviceRoot root;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n<TIMESTAMP VALUE=\"1690000000000001\"/>\n";
    BootPerfProxy vocabulary{BootPerfProxy::Detached{}};
    for (const std::string& user : vocabulary.mBootUsers) {
        text += "<Statistics Name=\"" + user + "\">";
        for (const std::string& field : vocabulary.mBootFields) {
            const std::string count = user == "MODE_SWITCH" && field == "R_8_10" ? "7" : "0";
            text += "<" + field + ">" + count + "</" + field + ">";
        }
        text += "</Statistics>\n";
    }
    for (const std::string& user : vocabulary.mFrameUsers) {
        text += "<FrameRecord Name=\"" + user + "\">";
        for (const std::string& field : vocabulary.mFrameFields) {
            text += "<" + field + ">0</" + field + ">";
        }
        text += "</FrameRecord>\n";
    }
    text += "</Root>\n";
    root.writeFile(kRecord, text);
    OST_EXPECT_CHILD_PASSES("ProxyStartupChild.LoadedRecord", root.path());
    EXPECT_EQ(root.readFile(kRecord), text);  // complete: not rewritten
}

TEST(ProxyStartup, InvalidRecordFileIsKept)
{
    ost::test::DeviceRoot root;
    root.writeFile(kRecord, "garbage");
    OST_EXPECT_CHILD_PASSES("ProxyStartupChild.UnusableRecord", root.path(),
                            {{"PROXY_EXPECT_LOG", "restoreOldData xml file failed"}, {"PROXY_EXPECT_ZERO_TIME", "1"}});
    EXPECT_EQ(root.readFile(kRecord), "garbage");
}

TEST(ProxyStartup, UnwritableRecordDirectoryLeavesNoGroups)
{
    ost::test::DeviceRoot root;  // no /data/vendor/camera
    OST_EXPECT_CHILD_PASSES("ProxyStartupChild.UnusableRecord", root.path(),
                            {{"PROXY_EXPECT_LOG", "branch two false, forceReset 0"}, {"PROXY_EXPECT_ZERO_TIME", "0"}});
    EXPECT_FALSE(root.exists(kRecord));
}

}  // namespace
