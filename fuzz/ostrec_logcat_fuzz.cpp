// The ostrec tool's log reader on any bytes, split into lines at varying places: every line is
// taken or counted, never a crash; what it rebuilds is a document of valid UTF-8 that the
// replay's views (text, trace, page) render.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "LogcatCommand.h"
#include "LogcatInput.h"
#include "LogcatReader.h"

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ostrec::logcat::ReaderOptions options;
    options.keepLog = true;
    options.assumedYear = 2026;
    ostrec::logcat::LogcatReader reader(options);
    ostrec::logcat::LineSplitter splitter(reader);
    // The first byte sets where the chunks end, as reads of a pipe would.
    const std::size_t chunk = size == 0 ? 1 : 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data);
    for (std::size_t at = 0; at < size; at += chunk) {
        splitter.feed(bytes + at, size - at < chunk ? size - at : chunk);
    }
    splitter.finish();
    reader.finish();
    try {
        ostrec::logcat::LogcatResult result;
        result.reader = reader.summary("fuzz.log");
        for (const auto& session : reader.sessions()) {
            result.sessions.push_back(session->document("fuzz.log"));
        }
        require(result.reader["libraryLines"].get<uint64_t>() <= result.reader["lines"].get<uint64_t>(),
                "more library lines than lines");
        (void)ostrec::logcat::logcatJson(result, true).dump();
        (void)ostrec::logcat::logcatText(result, true);
        (void)ostrec::logcat::logcatTrace(result).dump();
        (void)ostrec::logcat::logcatHtml(result);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fuzz check failed: %s\n", error.what());
        std::abort();
    }
    return 0;
}
