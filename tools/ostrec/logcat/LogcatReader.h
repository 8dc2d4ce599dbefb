#pragma once
// Reads a device's log one line at a time and finds the recorder library's own lines among
// everything else: any `logcat -v` format, a bug report's text (its SYSTEM LOG sections only),
// message lines that continue a message, several processes. Each process that loaded the library
// is a session of its own, and so is each start of it in one process's place (a camera HAL that
// restarted). Lines it cannot use are counted, never fatal. Memory stays flat in the log's size:
// only what the sessions rebuild is kept (and the library's lines, with keepLog).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "LibraryLine.h"
#include "LogcatLine.h"
#include "SessionRebuild.h"

namespace ostrec::logcat {

struct ReaderOptions {
    bool keepLog = false;  // keep the library's lines for the documents' "log"
    int assumedYear = 0;   // the year of dates without one; 0: this year (a bug report says its own)
};

class LogcatReader {
public:
    explicit LogcatReader(ReaderOptions options = {});
    ~LogcatReader();
    LogcatReader(const LogcatReader&) = delete;
    LogcatReader& operator=(const LogcatReader&) = delete;

    // One line of the input without its line end.
    void line(std::string_view text);
    // A line the input had to cut (longer than the reader takes); what was kept is passed as well.
    void noteCutLine() { ++mCutLines; }
    void noteCrLf() { ++mCrLfLines; }
    void noteUnendedLastLine() { mUnendedLastLine = true; }
    // The end of the input: the last message and the sessions are finished.
    void finish();

    const std::vector<std::unique_ptr<SessionRebuild>>& sessions() const { return mSessions; }
    // The reader's counts, as the documents' "reader" object.
    nlohmann::json summary(const std::string& file) const;
    uint64_t libraryLines() const { return mLibraryLines; }

private:
    // A message of the library waiting for lines that may continue it.
    struct Pending {
        bool active = false;
        LogcatLine header;
        std::string tag;
        std::string message;
        uint64_t number = 0;
    };
    // The entry of the long format being read: its header and whether its message is the library's.
    struct LongEntry {
        bool active = false;
        LogcatLine header;
        std::string tag;
        uint64_t number = 0;
        int messageLines = 0;
    };

    bool inBugreportSection(std::string_view text);
    void longMessageLine(std::string_view text);
    bool continues(const LogcatLine& parsed) const;
    void startPending(const LogcatLine& header, std::string_view tag, std::string_view message, uint64_t number);
    void flushPending();
    SessionRebuild& sessionFor(int32_t pid, const LibraryMessage& message);

    ReaderOptions mOptions;
    LineParser mParser;
    std::string mColourBuffer;
    Pending mPending;
    LongEntry mLong;

    std::vector<std::unique_ptr<SessionRebuild>> mSessions;
    std::map<int32_t, SessionRebuild*> mActive;  // by process id (-1: the format names none)

    enum class Bugreport { Unknown, Outside, Inside };
    Bugreport mBugreport = Bugreport::Unknown;
    std::vector<std::string> mSystemLogCommands;

    uint64_t mLines = 0;
    uint64_t mFormatLines[static_cast<int>(LineFormat::Count)] = {};
    uint64_t mLongMessageLines = 0;
    uint64_t mLibraryLines = 0;
    uint64_t mLibraryUsed = 0;
    uint64_t mLibraryNotUnderstood = 0;
    uint64_t mContinuationLines = 0;
    uint64_t mOtherLines = 0;
    uint64_t mOutsideSystemLog = 0;
    uint64_t mCutLines = 0;
    uint64_t mCrLfLines = 0;
    uint64_t mNotUtf8Lines = 0;
    bool mUnendedLastLine = false;
};

}  // namespace ostrec::logcat
