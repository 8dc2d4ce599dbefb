// Loading the monitor configuration and answering threshold queries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>

#include "ostrec/BootPerfProxy.h"
#include "DevicePaths.h"
#include "HostPlatform.h"
#include "TestSupport.h"

using ost::BootPerfProxy;
using ost::host::Sink;

namespace {

const std::string kConfigPath = "/etc/test/monitor_config.xml";

// A complete configuration: three app lists, three items.
const std::string kFullBootConfig = R"(
  <BootConfig>
    <ScanApp>
      <AppPackageName>com.tencent.mm</AppPackageName>
      <AppPackageName>com.both</AppPackageName>
    </ScanApp>
    <FaceUnlockApp>
      <AppPackageName>com.face</AppPackageName>
      <AppPackageName>com.both</AppPackageName>
    </FaceUnlockApp>
    <CameraModeApp>
      <AppPackageName>com.mode</AppPackageName>
    </CameraModeApp>
    <Unrelated/>
    <BootItem>
      <Item Name="ScanApp" DefaultErrorThreshold="1500" DefaultFirstFrame2ScanClose="700">
        <TimeOutThreshold AppPackageName="com.tencent.mm" Error="1200" AdditionalError="900"/>
        <TimeOutThreshold AppPackageName="com.zero" Error="1100" AdditionalError="0"/>
        <TimeOutThreshold AppPackageName="com.tencent.mm" Error="5" AdditionalError="5"/>
      </Item>
      <Item Name="FaceUnlockApp" DefaultErrorThreshold="800">
        <TimeOutThreshold AppPackageName="com.face" Error="600"/>
        <TimeOutThreshold AppPackageName="com.zero" Error="500" AdditionalError="0"/>
      </Item>
      <Item Name="CameraModeApp" DefaultErrorThreshold="2000">
        <TimeOutThreshold AppPackageName="com.quenlar.camera" Error="1800" AdditionalError="300"/>
        <TimeOutThreshold AppPackageName="com.mode" Error="1700" AdditionalError="400"/>
      </Item>
    </BootItem>
  </BootConfig>)";

std::string document(const std::string& body) { return "<?xml version=\"1.0\"?>\n<Config>" + body + "</Config>\n"; }

class ProxyConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ost::host::resetAll();
        root.installQuiddle();
        root.activate();
    }
    void TearDown() override { ost::host::resetAll(); }

    // Loads `text` as the configuration file into `proxy`; returns loadConfig's result.
    int load(const std::string& text)
    {
        root.writeFile(kConfigPath, text);
        return proxy.loadConfig(root.hostPath(kConfigPath).c_str());
    }

    ost::test::DeviceRoot root;
    BootPerfProxy proxy{BootPerfProxy::Detached{}};
};

TEST_F(ProxyConfigTest, CompleteConfigurationIsLoaded)
{
    ASSERT_EQ(load(document(kFullBootConfig)), 0);
    EXPECT_TRUE(proxy.mConfigLoaded);
    const ost::BootConfig& config = proxy.mBootConfig;
    EXPECT_EQ(config.defaultErrorThreshold[ost::SCAN_APP], 1500);
    EXPECT_EQ(config.defaultFirstFrame2ScanClose[ost::SCAN_APP], 700);
    EXPECT_EQ(config.defaultErrorThreshold[ost::FACE_UNLOCK_APP], 800);
    EXPECT_EQ(config.defaultFirstFrame2ScanClose[ost::FACE_UNLOCK_APP], 0);
    EXPECT_EQ(config.defaultErrorThreshold[ost::CAMERA_MODE_APP], 2000);
    EXPECT_EQ(config.appPackageNames[ost::SCAN_APP], (std::vector<std::string>{"com.tencent.mm", "com.both"}));
    EXPECT_EQ(config.appPackageNames[ost::CAMERA_MODE_APP], (std::vector<std::string>{"com.mode"}));

    // The first entry of a package counts.
    const ost::BootThreshold& mm = config.timeoutThresholds[ost::SCAN_APP].at("com.tencent.mm");
    EXPECT_EQ(mm.errorThreshold, 1200);
    EXPECT_EQ(mm.additionalThreshold, 900);
    // AdditionalError "0" falls back to the item's DefaultFirstFrame2ScanClose, 0 outside ScanApp.
    EXPECT_EQ(config.timeoutThresholds[ost::SCAN_APP].at("com.zero").additionalThreshold, 700);
    EXPECT_EQ(config.timeoutThresholds[ost::FACE_UNLOCK_APP].at("com.zero").additionalThreshold, 0);
    EXPECT_EQ(config.timeoutThresholds[ost::FACE_UNLOCK_APP].at("com.face").additionalThreshold, 0);
    EXPECT_EQ(ost::host::countLog("BootPerfProxy load xml success"), 1u);
    EXPECT_EQ(ost::host::countLog("BootPerfProxy LoadBootConfig return :0, 1"), 1u);
    EXPECT_EQ(ost::host::countLog("BootPerfProxy error AdditionalError AlgoName = com.face"), 1u);
}

TEST_F(ProxyConfigTest, OptionalPartsMayBeMissingOrOdd)
{
    const std::string body = R"(<BootConfig>
        <ScanApp><AppPackageName>com.a</AppPackageName><Other>x</Other><AppPackageName/></ScanApp>
        <BootItem/>
      </BootConfig>)";
    ASSERT_EQ(load(document(body)), 0);
    EXPECT_TRUE(proxy.mConfigLoaded);
    EXPECT_EQ(proxy.mBootConfig.appPackageNames[ost::SCAN_APP], (std::vector<std::string>{"com.a"}));
    EXPECT_EQ(ost::host::countLog("BootPerfProxy error: get appElement failed FaceUnlockApp"), 1u);
    EXPECT_EQ(ost::host::countLog("BootPerfProxy error: get appElement failed CameraModeApp"), 1u);
    EXPECT_EQ(ost::host::countLog("LoadBootConfig error: AppPackageName->Value() = Other"), 1u);
    EXPECT_EQ(ost::host::countLog("LoadBootConfig error: AppPackageName without text skipped"), 1u);
}

TEST_F(ProxyConfigTest, DocumentWithoutBootConfigLoadsNothing)
{
    EXPECT_EQ(load(document("<Other/>")), 0);
    EXPECT_FALSE(proxy.mConfigLoaded);
    EXPECT_EQ(ost::host::countLog("LoadBootConfig return"), 0u);
}

struct SchemaCase {
    const char* name;
    std::string bootConfig;
    const char* logged;
};

class ProxySchemaTest : public ProxyConfigTest, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(ProxySchemaTest, ViolationLeavesConfigurationUnloaded)
{
    const SchemaCase& schemaCase = GetParam();
    EXPECT_EQ(load(document(schemaCase.bootConfig)), 0);
    EXPECT_FALSE(proxy.mConfigLoaded);
    EXPECT_EQ(ost::host::countLog(schemaCase.logged), 1u) << schemaCase.logged;
    EXPECT_EQ(ost::host::countLog("BootPerfProxy LoadBootConfig return :1, 0"), 1u);
    // The app lists were read before the violation, but nothing is answered from them.
    EXPECT_EQ(proxy.mBootConfig.appPackageNames[ost::SCAN_APP], (std::vector<std::string>{"com.a"}));
    EXPECT_EQ(proxy.getErrThreshold("com.a", 0), std::make_tuple(0, 0));
}

std::string withItems(const std::string& items)
{
    return "<BootConfig><ScanApp><AppPackageName>com.a</AppPackageName></ScanApp><BootItem>" + items +
           "</BootItem></BootConfig>";
}

const std::string kScanItemOpen = R"(<Item Name="ScanApp" DefaultErrorThreshold="10" DefaultFirstFrame2ScanClose="5">)";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySchemaTest,
    ::testing::Values(
        SchemaCase{"NoBootItem", "<BootConfig><ScanApp><AppPackageName>com.a</AppPackageName></ScanApp></BootConfig>",
                   "BootPerfProxy error: get BootItem failed"},
        SchemaCase{"ForeignChildOfBootItem", withItems("<Thing/>"), "BootPerfProxy error: Item->Value() = Thing"},
        SchemaCase{"ItemWithoutName", withItems(R"(<Item DefaultErrorThreshold="10"/>)"),
                   "BootPerfProxy error: Attribute(Name) failed"},
        SchemaCase{"ItemWithEmptyName", withItems(R"(<Item Name="" DefaultErrorThreshold="10"/>)"),
                   "BootPerfProxy error: Attribute(Name) failed"},
        SchemaCase{"DefaultErrorZero", withItems(R"(<Item Name="FaceUnlockApp" DefaultErrorThreshold="0"/>)"),
                   "getPositiveIntFromAttribute() error: DefaultErrorThreshold = 0"},
        SchemaCase{"DefaultErrorNegative", withItems(R"(<Item Name="FaceUnlockApp" DefaultErrorThreshold="-4"/>)"),
                   "getPositiveIntFromAttribute() error: DefaultErrorThreshold = -4"},
        SchemaCase{"DefaultErrorNotANumber", withItems(R"(<Item Name="FaceUnlockApp" DefaultErrorThreshold="ten"/>)"),
                   "QueryIntAttribute(DefaultErrorThreshold) failed"},
        SchemaCase{"DefaultErrorMissing", withItems(R"(<Item Name="FaceUnlockApp"/>)"),
                   "QueryIntAttribute(DefaultErrorThreshold) failed"},
        SchemaCase{"ScanItemWithoutScanClose", withItems(R"(<Item Name="ScanApp" DefaultErrorThreshold="10"/>)"),
                   "QueryIntAttribute(DefaultFirstFrame2ScanClose) failed"},
        SchemaCase{"UnknownItemName", withItems(R"(<Item Name="Other" DefaultErrorThreshold="10"/>)"),
                   "BootPerfProxy error: Attribute(Name) = Other undefine"},
        SchemaCase{"ForeignChildOfItem", withItems(kScanItemOpen + "<Limit/></Item>"),
                   "BootPerfProxy error: threshold->Value() = Limit"},
        SchemaCase{"ThresholdWithoutPackage", withItems(kScanItemOpen + R"(<TimeOutThreshold Error="3"/></Item>)"),
                   "BootPerfProxy error: Attribute(AlgoName) failed"},
        SchemaCase{"ThresholdErrorZero",
                   withItems(kScanItemOpen + R"(<TimeOutThreshold AppPackageName="p" Error="0"/></Item>)"),
                   "getPositiveIntFromAttribute() error: Error = 0"},
        SchemaCase{"ThresholdErrorMissing",
                   withItems(kScanItemOpen + R"(<TimeOutThreshold AppPackageName="p"/></Item>)"),
                   "QueryIntAttribute(Error) failed"},
        SchemaCase{"LaterItemFails", withItems(kScanItemOpen + R"(</Item><Item Name="CameraModeApp"/>)"),
                   "QueryIntAttribute(DefaultErrorThreshold) failed"}),
    ost::test::CaseName());

// Texts that loose conversions once read as numbers ("1e3" as 1, "0x10" as 16, 99999999999 as a
// wrapped int): none of them is a threshold.
const char* const kNotWholeDecimals[] = {"1e3", "12abc", "7.9", "0x10", " 5", "5 ", "+5", "99999999999",
                                         "2147483648", "-2147483649", ""};

TEST_F(ProxyConfigTest, RequiredNumberThatIsNotAWholeDecimalIsAbsent)
{
    for (const char* text : kNotWholeDecimals) {
        ost::host::clearLog();
        BootPerfProxy fresh{BootPerfProxy::Detached{}};
        root.writeFile(kConfigPath, document(withItems(std::string(R"(<Item Name="FaceUnlockApp" DefaultErrorThreshold=")") +
                                                       text + R"("/>)")));
        EXPECT_EQ(fresh.loadConfig(root.hostPath(kConfigPath).c_str()), 0) << text;
        EXPECT_FALSE(fresh.mConfigLoaded) << text;
        EXPECT_EQ(ost::host::countLog(std::string("Item \"FaceUnlockApp\": DefaultErrorThreshold=\"") + text +
                                      "\" is not a decimal integer in the int range, taken as absent"),
                  1u)
            << text;
        EXPECT_EQ(ost::host::countLog("QueryIntAttribute(DefaultErrorThreshold) failed"), 1u) << text;
    }
}

TEST_F(ProxyConfigTest, OptionalNumberThatIsNotAWholeDecimalTakesItsDefault)
{
    for (const char* text : kNotWholeDecimals) {
        ost::host::clearLog();
        BootPerfProxy fresh{BootPerfProxy::Detached{}};
        root.writeFile(kConfigPath, document(withItems(kScanItemOpen + R"(<TimeOutThreshold AppPackageName="com.a" Error="40" AdditionalError=")" +
                                                       text + R"("/></Item>)")));
        EXPECT_EQ(fresh.loadConfig(root.hostPath(kConfigPath).c_str()), 0) << text;
        ASSERT_TRUE(fresh.mConfigLoaded) << text;
        EXPECT_EQ(fresh.getErrThreshold("com.a", ost::SCAN_APP), std::make_tuple(40, 5)) << text;
        EXPECT_EQ(ost::host::countLog(std::string("TimeOutThreshold \"com.a\" of Item \"ScanApp\": AdditionalError=\"") +
                                      text + "\" is not a decimal integer"),
                  1u)
            << text;
    }
}

TEST_F(ProxyConfigTest, WholeDecimalsAtTheEdgesOfTheRangeLoad)
{
    ASSERT_EQ(load(document(withItems(R"(<Item Name="CameraModeApp" DefaultErrorThreshold="2147483647">)"
                                      R"(<TimeOutThreshold AppPackageName="com.a" Error="007"/></Item>)"))),
              0);
    ASSERT_TRUE(proxy.mConfigLoaded);
    EXPECT_EQ(proxy.mBootConfig.defaultErrorThreshold[ost::CAMERA_MODE_APP], 2147483647);
    EXPECT_EQ(proxy.mBootConfig.timeoutThresholds[ost::CAMERA_MODE_APP].at("com.a").errorThreshold, 7);
    EXPECT_EQ(ost::host::countLog("is not a decimal integer"), 0u);
}

struct BadTextCase {
    const char* name;
    std::string text;
    const char* logged;
};

class ProxyBadTextTest : public ProxyConfigTest, public ::testing::WithParamInterface<BadTextCase> {};

TEST_P(ProxyBadTextTest, TextThatIsNotAConfigurationFails)
{
    EXPECT_EQ(load(GetParam().text), -1);
    EXPECT_FALSE(proxy.mConfigLoaded);
    EXPECT_EQ(ost::host::countLog(GetParam().logged), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyBadTextTest,
    ::testing::Values(BadTextCase{"Empty", "", "BootPerfProxy LoadFile error"},
                      BadTextCase{"NotXml", "thresholds: 100", "BootPerfProxy LoadFile error"},
                      BadTextCase{"Truncated", "<Config><BootConfig><BootItem>", "BootPerfProxy LoadFile error"},
                      BadTextCase{"WronglyNested", "<Config><BootConfig></Config></BootConfig>",
                                  "BootPerfProxy LoadFile error"},
                      BadTextCase{"NoElement", "<?xml version=\"1.0\"?><!-- nothing -->",
                                  "BootPerfProxy get rootElement fail!"}),
    ost::test::CaseName());

TEST_F(ProxyConfigTest, ParseErrorNamesThePath)
{
    EXPECT_EQ(load("<unclosed"), -1);
    EXPECT_EQ(ost::host::countLog("BootPerfProxy LoadFile error " + root.hostPath(kConfigPath) + " 1"), 1u);
}

TEST_F(ProxyConfigTest, HugeConfigurationLoads)
{
    std::string apps;
    for (int i = 0; i < 20000; ++i) {
        apps += "<AppPackageName>com.app" + std::to_string(i) + "</AppPackageName>";
    }
    const std::string body = "<BootConfig><CameraModeApp>" + apps + R"(</CameraModeApp><BootItem>
        <Item Name="CameraModeApp" DefaultErrorThreshold="900"/></BootItem></BootConfig>)";
    ASSERT_EQ(load(document(body)), 0);
    EXPECT_TRUE(proxy.mConfigLoaded);
    EXPECT_EQ(proxy.mBootConfig.appPackageNames[ost::CAMERA_MODE_APP].size(), 20000u);
    EXPECT_EQ(proxy.getErrThreshold("com.app19999", 3), std::make_tuple(900, 0));
}

TEST_F(ProxyConfigTest, NullPathIsRefused)
{
    EXPECT_EQ(proxy.loadConfig(nullptr), -1);
    EXPECT_EQ(ost::host::countLog("loadConfig() BootPerfProxy configXMl NULL"), 1u);
}

TEST_F(ProxyConfigTest, UnreadableFileIsReportedAndParsedAsEmpty)
{
    EXPECT_EQ(proxy.loadConfig(root.hostPath("/nowhere.xml").c_str()), -1);
    EXPECT_EQ(ost::host::countLog("DecryptFile " + root.hostPath("/nowhere.xml") + " Failed!,"), 1u);
    EXPECT_EQ(ost::host::countLog("BootPerfProxy LoadFile error"), 1u);
    EXPECT_FALSE(proxy.mConfigLoaded);
}

TEST_F(ProxyConfigTest, MissingDecryptionLibraryLoadsNothing)
{
    root.remove("/vendor/lib64/libQuiddle.so");
    EXPECT_EQ(load(document(kFullBootConfig)), 0);
    EXPECT_FALSE(proxy.mConfigLoaded);
    EXPECT_EQ(ost::host::countLog("Fatal Error: load " + root.hostPath("/vendor/lib64/libQuiddle.so") + " Failed, "),
              1u);
}

TEST_F(ProxyConfigTest, DecryptionLibraryWithoutTheFunctionLoadsNothing)
{
    // Any other shared library stands in for a decryption library lacking DecryptFile.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&ost::host::resetAll), &info), 0);
    std::ifstream library(info.dli_fname, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(library)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    root.writeFile("/vendor/lib64/libQuiddle.so", bytes);
    EXPECT_EQ(load(document(kFullBootConfig)), 0);
    EXPECT_FALSE(proxy.mConfigLoaded);
    EXPECT_EQ(ost::host::countLog("failed to load sym DecryptFile : "), 1u);
}

// ---- getErrThreshold ----

TEST_F(ProxyConfigTest, NothingLoadedAnswersZero)
{
    EXPECT_EQ(proxy.getErrThreshold("com.tencent.mm", 0), std::make_tuple(0, 0));
    EXPECT_EQ(proxy.getErrThreshold("com.quenlar.camera", 2), std::make_tuple(0, 0));
    EXPECT_TRUE(proxy.mThresholdCache.empty());
}

struct ThresholdCase {
    const char* package;
    int type;
    int error;
    int additional;
};

class ProxyThresholdTest : public ProxyConfigTest, public ::testing::WithParamInterface<ThresholdCase> {};

// "com_tencent_mm_Type0", "com_none_TypeMinus7": the package and the item type asked for.
std::string thresholdCaseName(const ::testing::TestParamInfo<ThresholdCase>& info)
{
    std::string name = info.param.package;
    std::replace(name.begin(), name.end(), '.', '_');
    const int type = info.param.type;
    return name + "_Type" + (type < 0 ? "Minus" + std::to_string(-type) : std::to_string(type));
}

TEST_P(ProxyThresholdTest, CandidateSelection)
{
    ASSERT_EQ(load(document(kFullBootConfig)), 0);
    const ThresholdCase& c = GetParam();
    EXPECT_EQ(proxy.getErrThreshold(c.package, c.type), std::make_tuple(c.error, c.additional))
        << c.package << " type " << c.type;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyThresholdTest,
    ::testing::Values(
        // Listed and configured under one type.
        ThresholdCase{"com.tencent.mm", 0, 1200, 900}, ThresholdCase{"com.mode", 2, 1700, 400},
        // A single candidate is also the one with the greatest error threshold.
        ThresholdCase{"com.tencent.mm", 1, 1200, 900}, ThresholdCase{"com.face", 3, 600, 0},
        // Listed under two types, configured under neither: the matching type's defaults, else the
        // defaults of the list with the greater DefaultErrorThreshold.
        ThresholdCase{"com.both", 0, 1500, 700}, ThresholdCase{"com.both", 1, 800, 0},
        ThresholdCase{"com.both", 2, 1500, 700}, ThresholdCase{"com.both", 3, 1500, 700},
        // Listed nowhere: type 0 gets the ScanApp defaults, anything else the CameraModeApp ones.
        ThresholdCase{"com.none", 0, 1500, 700}, ThresholdCase{"com.none", 1, 2000, 0},
        ThresholdCase{"com.none", 2, 2000, 0}, ThresholdCase{"com.none", 3, 2000, 0},
        ThresholdCase{"com.none", -7, 2000, 0},
        // Configured under an item but listed nowhere counts as listed nowhere.
        ThresholdCase{"com.zero", 1, 2000, 0},
        // The camera app: its CameraModeApp entry's Error and 0, whatever the type.
        ThresholdCase{"com.quenlar.camera", 0, 1800, 0}, ThresholdCase{"com.quenlar.camera", 3, 1800, 0}),
    thresholdCaseName);

TEST_F(ProxyConfigTest, EqualErrorThresholdsPreferTheEarlierList)
{
    const std::string body = R"(<BootConfig>
        <ScanApp><AppPackageName>com.both</AppPackageName></ScanApp>
        <FaceUnlockApp><AppPackageName>com.both</AppPackageName></FaceUnlockApp>
        <BootItem>
          <Item Name="ScanApp" DefaultErrorThreshold="800" DefaultFirstFrame2ScanClose="70"/>
          <Item Name="FaceUnlockApp" DefaultErrorThreshold="800"/>
          <Item Name="CameraModeApp" DefaultErrorThreshold="900"/>
        </BootItem></BootConfig>)";
    ASSERT_EQ(load(document(body)), 0);
    EXPECT_EQ(proxy.getErrThreshold("com.both", 2), std::make_tuple(800, 70));
}

TEST_F(ProxyConfigTest, AnswersAreCachedExceptForTheCameraApp)
{
    ASSERT_EQ(load(document(kFullBootConfig)), 0);
    EXPECT_EQ(proxy.getErrThreshold("com.none", 1), std::make_tuple(2000, 0));
    EXPECT_EQ(proxy.getErrThreshold("com.quenlar.camera", 1), std::make_tuple(1800, 0));
    proxy.mBootConfig.defaultErrorThreshold[ost::CAMERA_MODE_APP] = 1;
    proxy.mBootConfig.timeoutThresholds[ost::CAMERA_MODE_APP]["com.quenlar.camera"].errorThreshold = 2;

    EXPECT_EQ(proxy.getErrThreshold("com.none", 1), std::make_tuple(2000, 0));   // cached default
    EXPECT_EQ(proxy.getErrThreshold("com.none", 2), std::make_tuple(1, 0));      // a new key
    EXPECT_EQ(proxy.getErrThreshold("com.quenlar.camera", 1), std::make_tuple(2, 0));
    EXPECT_EQ(proxy.mThresholdCache.size(), 2u);
    EXPECT_EQ(proxy.mThresholdCache.count({"com.quenlar.camera", 1}), 0u);
}

TEST(ProxyConfigNames, ItemTypeNames)
{
    EXPECT_STREQ(ost::monitorItemTypeName(ost::SCAN_APP), "ScanApp");
    EXPECT_STREQ(ost::monitorItemTypeName(ost::FACE_UNLOCK_APP), "FaceUnlockApp");
    EXPECT_STREQ(ost::monitorItemTypeName(ost::CAMERA_MODE_APP), "CameraModeApp");
    EXPECT_STREQ(ost::monitorItemTypeName(3), "unknown");
    EXPECT_STREQ(ost::monitorItemTypeName(-1), "unknown");
}

TEST(ProxyConfigNames, PairHashCombinesTextAndSignExtendedNumber)
{
    const size_t text = std::hash<std::string>{}("pkg");
    EXPECT_EQ(ost::pair_hash{}({"pkg", 5}), text ^ size_t{5});
    EXPECT_EQ(ost::pair_hash{}({"pkg", -1}), text ^ ~size_t{0});
}

}  // namespace
