#include "LogcatInput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <zip.h>

#include "Device.h"
#include "Scenario.h"
#include "TextScan.h"

namespace ostrec::logcat {
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr char kZipMagic[] = {'P', 'K', '\x03', '\x04'};

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file != nullptr && file != stdin) {
            std::fclose(file);
        }
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool startsAsZip(const std::vector<char>& head)
{
    return head.size() >= sizeof(kZipMagic) && std::memcmp(head.data(), kZipMagic, sizeof(kZipMagic)) == 0;
}

void feedRest(std::FILE* file, const std::string& name, std::vector<char>& buffer, LineSplitter& splitter)
{
    while (true) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        splitter.feed(buffer.data(), got);
        if (got < buffer.size()) {
            break;
        }
    }
    if (std::ferror(file)) {
        throw InputError(name + ": cannot be read: " + std::strerror(errno));
    }
    splitter.finish();
}

// The entry of the zip that holds the bug report's text.
zip_int64_t bugreportEntry(zip_t* archive)
{
    const zip_int64_t mainEntry = zip_name_locate(archive, "main_entry.txt", 0);
    if (mainEntry >= 0) {
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(mainEntry), 0));
        char name[512] = {};
        const zip_int64_t got = file ? zip_fread(file.get(), name, sizeof(name) - 1) : -1;
        if (got > 0) {
            const std::string entry = std::string(trimmed(std::string_view(name, static_cast<std::size_t>(got))));
            const zip_int64_t named = zip_name_locate(archive, entry.c_str(), 0);
            if (named >= 0) {
                return named;
            }
        }
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        const std::string_view name = entry == nullptr ? "" : entry;
        if (name.find('/') == std::string_view::npos && startsWith(name, "bugreport") && endsWith(name, ".txt")) {
            return i;
        }
    }
    return -1;
}

}  // namespace

void LineSplitter::feed(const char* data, std::size_t size)
{
    const char* end = data + size;
    while (data < end) {
        const char* newline = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
        const char* stop = newline == nullptr ? end : newline;
        if (!mSkipping) {
            const std::size_t room = kLongestLine - mLine.size();
            const std::size_t length = static_cast<std::size_t>(stop - data);
            mLine.append(data, length < room ? length : room);
            if (length > room) {
                mReader.noteCutLine();
                mSkipping = true;
            }
        }
        if (newline == nullptr) {
            return;
        }
        emit();
        mSkipping = false;
        data = newline + 1;
    }
}

void LineSplitter::emit()
{
    if (!mLine.empty() && mLine.back() == '\r') {
        mLine.pop_back();
        mReader.noteCrLf();
    }
    mReader.line(mLine);
    mLine.clear();
}

void LineSplitter::finish()
{
    if (!mLine.empty()) {
        mReader.noteUnendedLastLine();
        emit();
    }
    mSkipping = false;
}

void readBugreportZip(const std::string& path, const std::string& name, LogcatReader& reader)
{
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
    if (!archive) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        const std::string problem = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        throw InputError(name + ": not a readable zip: " + problem);
    }
    const zip_int64_t entry = bugreportEntry(archive.get());
    if (entry < 0) {
        throw InputError(name + ": the zip holds no bug report text (bugreport*.txt)");
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(entry), 0));
    if (!file) {
        throw InputError(name + ": " + zip_get_name(archive.get(), static_cast<zip_uint64_t>(entry), 0) +
                         " cannot be read: " + zip_strerror(archive.get()));
    }
    LineSplitter splitter(reader);
    std::vector<char> buffer(kChunk);
    while (true) {
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            throw InputError(name + ": the bug report in the zip is damaged: " + zip_file_strerror(file.get()));
        }
        if (got == 0) {
            break;
        }
        splitter.feed(buffer.data(), static_cast<std::size_t>(got));
    }
    splitter.finish();
}

void readLogInto(const std::string& path, LogcatReader& reader)
{
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "<stdin>" : path;
    File file(standardInput ? stdin : std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw InputError(name + ": cannot be opened: " + std::strerror(errno));
    }
    std::vector<char> buffer(kChunk);
    const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get());
    std::vector<char> head(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got < 8 ? got : 8));
    if (startsAsZip(head)) {
        if (!standardInput) {
            readBugreportZip(path, name, reader);
            return;
        }
        // A zip needs its end first: standard input is kept in a temporary file.
        TempDir work("ostrec-logcat");
        const std::string copy = work.path() + "/stdin.zip";
        File out(std::fopen(copy.c_str(), "wb"));
        std::size_t chunk = got;
        while (out && chunk > 0) {
            if (std::fwrite(buffer.data(), 1, chunk, out.get()) != chunk) {
                throw InputError(copy + ": cannot be written");
            }
            chunk = std::fread(buffer.data(), 1, buffer.size(), file.get());
        }
        if (!out || std::fflush(out.get()) != 0) {
            throw InputError(copy + ": cannot be written");
        }
        out.reset();
        readBugreportZip(copy, name, reader);
        return;
    }
    LineSplitter splitter(reader);
    splitter.feed(buffer.data(), got);
    if (got == buffer.size()) {
        feedRest(file.get(), name, buffer, splitter);
    } else {
        if (std::ferror(file.get())) {
            throw InputError(name + ": cannot be read: " + std::strerror(errno));
        }
        splitter.finish();
    }
}

}  // namespace ostrec::logcat
