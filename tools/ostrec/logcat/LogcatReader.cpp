#include "LogcatReader.h"

#include <ctime>

#include "TextScan.h"

namespace ostrec::logcat {

using nlohmann::json;

namespace {

int thisYear()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    return parts.tm_year + 1900;
}

bool hasNonAscii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

// A message continued over more lines than this keeps its first kLongestMessage bytes.
constexpr std::size_t kLongestMessage = 64 * 1024;

void appendLine(std::string& message, std::string_view line)
{
    if (message.size() + 1 + line.size() <= kLongestMessage) {
        message += '\n';
        message.append(line);
    }
}

bool sameHeader(const LogcatLine& a, const LogcatLine& b, std::string_view tagOfA)
{
    return a.format == b.format && a.pid == b.pid && a.tid == b.tid && a.priority == b.priority && a.time == b.time &&
           a.clock == b.clock && tagOfA == b.tag;
}

}  // namespace

LogcatReader::LogcatReader(ReaderOptions options)
    : mOptions(options), mParser(options.assumedYear > 0 ? options.assumedYear : thisYear())
{
}

LogcatReader::~LogcatReader() = default;

// A bug report holds many sections; the library's lines are read from its SYSTEM LOG sections
// ("------ SYSTEM LOG (logcat -v threadtime ...) ------") only.
bool LogcatReader::inBugreportSection(std::string_view text)
{
    if (mBugreport == Bugreport::Unknown) {
        if (startsWith(text, "== dumpstate: ")) {
            mBugreport = Bugreport::Outside;
            TextScan scan(text.substr(14));
            uint64_t year = 0;
            if (scan.unsignedNumber(year) && year >= 1970 && year < 10000) {
                mParser.setAssumedYear(static_cast<int>(year));
            }
            return false;
        }
        return true;
    }
    if (startsWith(text, "------ ") && endsWith(trimmed(text), " ------")) {
        if (startsWith(text, "------ SYSTEM LOG")) {
            mBugreport = Bugreport::Inside;
            const std::size_t open = text.find('(');
            const std::size_t close = text.rfind(')');
            if (open != std::string_view::npos && close != std::string_view::npos && close > open &&
                mSystemLogCommands.size() < 16) {
                mSystemLogCommands.push_back(safeText(text.substr(open + 1, close - open - 1)));
            }
        } else {
            mBugreport = Bugreport::Outside;
        }
        return false;
    }
    return mBugreport == Bugreport::Inside;
}

void LogcatReader::line(std::string_view text)
{
    if (++mLines == 1 && startsWith(text, "\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // a byte order mark
    }
    if (!inBugreportSection(text)) {
        ++mOutsideSystemLog;
        return;
    }
    if (hasNonAscii(text) && safeText(text).size() != text.size()) {
        ++mNotUtf8Lines;
    }
    const std::string_view clean = withoutColour(text, mColourBuffer);
    LogcatLine parsed;
    mParser.parse(clean, parsed);
    ++mFormatLines[static_cast<int>(parsed.format)];
    if (parsed.format == LineFormat::LongHeader) {
        flushPending();
        mLong = LongEntry{};
        mLong.active = true;
        mLong.header = parsed;
        mLong.tag = std::string(parsed.tag);
        mLong.number = mLines;
        return;
    }
    if (parsed.format == LineFormat::Raw && mLong.active) {
        --mFormatLines[static_cast<int>(LineFormat::Raw)];
        ++mLongMessageLines;
        longMessageLine(clean);
        return;
    }
    mLong.active = false;
    if (continues(parsed)) {
        appendLine(mPending.message, parsed.message);
        ++mContinuationLines;
        return;
    }
    flushPending();
    LibraryMessage message;
    if (recognizeLibraryLine(parsed.tagged, parsed.tag, parsed.message, message)) {
        startPending(parsed, parsed.tag, parsed.message, mLines);
    } else {
        ++mOtherLines;
    }
}

// A line of a long-format entry's message; an empty line ends the entry.
void LogcatReader::longMessageLine(std::string_view text)
{
    if (text.empty()) {
        flushPending();
        mLong.active = false;
        return;
    }
    if (mLong.messageLines++ == 0) {
        LibraryMessage message;
        if (recognizeLibraryLine(mLong.header.tagged, mLong.tag, text, message)) {
            startPending(mLong.header, mLong.tag, text, mLong.number);
        } else {
            ++mOtherLines;
        }
        return;
    }
    if (mPending.active) {
        appendLine(mPending.message, text);
    }
    ++mContinuationLines;
}

// Whether a line continues the pending message: the same header (the formats print each line of
// a message with the message's header) and no beginning of a message of its own.
bool LogcatReader::continues(const LogcatLine& parsed) const
{
    return mPending.active && parsed.format != LineFormat::Raw && sameHeader(mPending.header, parsed, mPending.tag) &&
           !beginsLikeLibraryMessage(parsed.message);
}

void LogcatReader::startPending(const LogcatLine& header, std::string_view tag, std::string_view message,
                                uint64_t number)
{
    mPending.active = true;
    mPending.header = header;
    mPending.tag.assign(tag.data(), tag.size());
    mPending.message.assign(message.data(), message.size());
    mPending.number = number;
}

SessionRebuild& LogcatReader::sessionFor(int32_t pid, const LibraryMessage& message)
{
    const auto found = mActive.find(pid);
    if (found != mActive.end() && !found->second->restartsWith(message)) {
        return *found->second;
    }
    if (found != mActive.end()) {
        found->second->finish();
    }
    mSessions.push_back(std::make_unique<SessionRebuild>(static_cast<int>(mSessions.size()) + 1, pid, mOptions.keepLog));
    mActive[pid] = mSessions.back().get();
    return *mSessions.back();
}

void LogcatReader::flushPending()
{
    if (!mPending.active) {
        return;
    }
    mPending.active = false;
    LogcatLine header = mPending.header;
    header.tag = mPending.tag;
    header.message = mPending.message;
    SessionLine line;
    if (!recognizeLibraryLine(header.tagged, header.tag, header.message, line.message)) {
        ++mOtherLines;
        return;
    }
    ++mLibraryLines;
    line.header = &header;
    line.number = mPending.number;
    SessionRebuild& session = sessionFor(header.pid, line.message);
    switch (session.take(line)) {
    case SessionRebuild::Outcome::Used: ++mLibraryUsed; break;
    case SessionRebuild::Outcome::Malformed: ++mLibraryNotUnderstood; break;
    case SessionRebuild::Outcome::Unused: break;
    }
}

void LogcatReader::finish()
{
    flushPending();
    for (const auto& session : mSessions) {
        session->finish();
    }
    mActive.clear();
}

json LogcatReader::summary(const std::string& file) const
{
    json formats = json::object();
    for (int i = 0; i < static_cast<int>(LineFormat::Count); ++i) {
        if (mFormatLines[i] > 0 && static_cast<LineFormat>(i) != LineFormat::Raw) {
            formats[toString(static_cast<LineFormat>(i))] = mFormatLines[i];
        }
    }
    json out = {{"file", file},
                {"lines", mLines},
                {"formats", formats},
                {"linesInNoFormat", mFormatLines[static_cast<int>(LineFormat::Raw)]},
                {"longMessageLines", mLongMessageLines},
                {"libraryLines", mLibraryLines},
                {"libraryLinesUsed", mLibraryUsed},
                {"libraryLinesNotUnderstood", mLibraryNotUnderstood},
                {"continuationLines", mContinuationLines},
                {"otherLines", mOtherLines},
                {"linesCut", mCutLines},
                {"lastLineUnended", mUnendedLastLine},
                {"crlfLines", mCrLfLines},
                {"linesNotUtf8", mNotUtf8Lines},
                {"sessions", mSessions.size()}};
    if (mBugreport != Bugreport::Unknown) {
        out["bugreport"] = {{"systemLogSections", mSystemLogCommands}, {"linesOutsideSystemLog", mOutsideSystemLog}};
    }
    return out;
}

}  // namespace ostrec::logcat
