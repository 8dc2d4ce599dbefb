#pragma once
// Shared pieces of the fuzz targets: a device root of their own and the checks that turn a broken
// promise of the library into a crash the fuzzer reports.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "HostPlatform.h"

namespace ost::fuzz {

// Aborts with `what` when `condition` does not hold: the fuzzer keeps the input that did it.
inline void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// A temporary directory made the library's device root for the life of the process.
class FuzzDeviceRoot {
public:
    FuzzDeviceRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrec-fuzz.XXXXXX").string();
        require(::mkdtemp(pattern.data()) != nullptr, "cannot create a device root");
        mPath = pattern;
        ost::host::setDeviceRoot(mPath);
    }
    ~FuzzDeviceRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    FuzzDeviceRoot(const FuzzDeviceRoot&) = delete;
    FuzzDeviceRoot& operator=(const FuzzDeviceRoot&) = delete;

    std::string hostPath(const std::string& devicePath) const { return mPath + devicePath; }

    void writeFile(const std::string& devicePath, const uint8_t* data, size_t size) const
    {
        const std::filesystem::path target = hostPath(devicePath);
        std::filesystem::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(static_cast<bool>(out), "cannot write a fuzz input to the device root");
    }

    std::string readFile(const std::string& devicePath) const
    {
        std::ifstream in(hostPath(devicePath), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string mPath;
};

}  // namespace ost::fuzz
