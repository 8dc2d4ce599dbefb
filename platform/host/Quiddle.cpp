// Host stand-in of the vendor decryption library: the configuration is stored in the clear, so
// "decrypting" hands back the file's bytes.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

extern "C" __attribute__((visibility("default"))) bool DecryptFile(const char* profile, const char* path,
                                                                     char** buffer, uint32_t* length)
{
    if (profile == nullptr || path == nullptr || buffer == nullptr || length == nullptr) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || content.size() > UINT32_MAX) {
        return false;
    }
    char* bytes = static_cast<char*>(::operator new(content.size() + 1));
    content.copy(bytes, content.size());
    bytes[content.size()] = '\0';
    *buffer = bytes;
    *length = static_cast<uint32_t>(content.size());
    return true;
}
