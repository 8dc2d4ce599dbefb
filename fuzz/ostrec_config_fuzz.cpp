// The configuration loader on any text: loadConfig never crashes, answers 0 or -1, and a
// configuration it takes holds only positive thresholds.
#include <cstdint>
#include <filesystem>
#include <string>

#include "ostrec/BootPerfProxy.h"
#include "FuzzSupport.h"
#include "HostPlatform.h"

namespace {

const char* const kConfig = "/odm/etc/camera/monitor_config.xml";

// Created on the first call, in LLVMFuzzerInitialize, and then shared by all inputs; each input
// overwrites the same configuration file.
ost::fuzz::FuzzDeviceRoot& deviceRoot()
{
    static ost::fuzz::FuzzDeviceRoot root;
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::filesystem::path module = deviceRoot().hostPath("/vendor/lib64/libQuiddle.so");
    std::filesystem::create_directories(module.parent_path());
    // No error code is passed, so a failed copy throws and ends the run before the first input.
    std::filesystem::copy_file(OSTREC_QUIDDLE_MODULE, module, std::filesystem::copy_options::overwrite_existing);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ost::fuzz::require;
    deviceRoot().writeFile(kConfig, data, size);
    // A new proxy for each input, so thresholds held by one proxy cannot carry over into the
    // checks of the next.
    ost::BootPerfProxy proxy{ost::BootPerfProxy::Detached{}};
    const int result = proxy.loadConfig(deviceRoot().hostPath(kConfig).c_str());
    require(result == 0 || result == -1, "loadConfig answers 0 or -1");
    // Text that was not loaded is tested only for the return value and for not crashing.
    if (proxy.mConfigLoaded) {
        for (int type = 0; type < ost::MONITOR_ITEM_TYPE_COUNT; ++type) {
            // Zero is allowed for a default, while an Error threshold listed for a package below
            // must be above zero.
            require(proxy.mBootConfig.defaultErrorThreshold[type] >= 0, "default thresholds are never negative");
            for (const auto& [package, threshold] : proxy.mBootConfig.timeoutThresholds[type]) {
                require(threshold.errorThreshold > 0, "a loaded Error threshold is positive");
                require(threshold.additionalThreshold >= 0, "a loaded additional threshold is not negative");
            }
            // The results are dropped: these lookups only have to survive whatever package names
            // the input supplied.
            for (const std::string& package : proxy.mBootConfig.appPackageNames[type]) {
                (void)proxy.getErrThreshold(package, type);
                (void)proxy.getErrThreshold(package, 3);
            }
        }
        (void)proxy.getErrThreshold("com.quenlar.camera", 0);
    }
    ost::host::clearLog();  // the host keeps every line; a long run must not pile them up
    return 0;
}
