// The statistics record on any file content: the start-up load (with migration), an update and the
// daily reset never crash, never load a negative count, and every file they write reads back.
#include <cstdint>
#include <mutex>
#include <string>

#include "ostrec/BootPerfProxy.h"
#include "FuzzSupport.h"
#include "HostPlatform.h"

namespace {

const char* const kRecord = "/data/vendor/camera/scanRecord.xml";

ost::fuzz::FuzzDeviceRoot& deviceRoot()
{
    static ost::fuzz::FuzzDeviceRoot root;
    return root;
}

void requireNoNegativeCount(const ost::XmlScanRecord& record)
{
    for (const auto& [group, records] : record.records) {
        for (const auto& [name, entry] : records) {
            for (const auto& [bucket, count] : entry.counters) {
                ost::fuzz::require(count >= 0, "no count below zero is loaded");
            }
        }
    }
}

// The file now on the device root reads back, through the tool's reader and a fresh start-up load.
void requireReadsBack()
{
    using ost::fuzz::require;
    ost::XmlScanRecord read;
    require(ost::BootPerfProxy::readRecordFile(deviceRoot().hostPath(kRecord), read), "a written record reads back");
    requireNoNegativeCount(read);
    ost::BootPerfProxy again{ost::BootPerfProxy::Detached{}};
    std::lock_guard<std::mutex> lock(again.mRecordMutex);
    require(again.restoreOldData(), "a written record loads at the next start");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ost::fuzz::require;
    const std::string input(reinterpret_cast<const char*>(data), size);
    deviceRoot().writeFile(kRecord, data, size);
    {
        ost::XmlScanRecord shown;
        if (ost::BootPerfProxy::readRecordFile(deviceRoot().hostPath(kRecord), shown)) {
            requireNoNegativeCount(shown);
        }
    }

    ost::BootPerfProxy proxy{ost::BootPerfProxy::Detached{}};
    std::lock_guard<std::mutex> lock(proxy.mRecordMutex);
    require(proxy.checkScanCfgExist(false), "the start-up load answers true for a readable file");
    requireNoNegativeCount(proxy.mScanRecord);
    if (deviceRoot().readFile(kRecord) != input) {
        requireReadsBack();
    }

    auto& boot = proxy.mScanRecord.records[ost::BOOT_RECORDER];
    if (auto first = boot.find("FIRST_BOOT"); first != boot.end()) {
        ++first->second.counters["R_8_10"];
        if (proxy.updateBootUser(first->second)) {
            requireReadsBack();
        }
    }

    if (proxy.checkScanCfgExist(true)) {
        requireReadsBack();
        require(proxy.mScanRecord.records[ost::BOOT_RECORDER].size() >= 5, "the new period counts every launch kind");
        require(proxy.mScanRecord.records[ost::FRAME_RECORDER].size() >= 4, "the new period counts every scene");
    }
    ost::host::clearLog();
    return 0;
}
