#include "LogcatLine.h"

#include <string>

#include "TextScan.h"

namespace ostrec::logcat {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kHalfYearMicros = 183LL * 86400 * kMicrosPerSecond;
// Seconds from which a bare "S.fff" time is one since 1970 rather than since the device's start.
constexpr uint64_t kEpochSecondsFrom = 1000000000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isPriority(char c)
{
    switch (c) {
    case 'V': case 'D': case 'I': case 'W': case 'E': case 'F': case 'S': case 'A': return true;
    default: return false;
    }
}

// `count` digits at `at` as a number.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size()) {
        return false;
    }
    int number = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (!isDigit(text[i])) {
            return false;
        }
        number = number * 10 + (text[i] - '0');
    }
    value = number;
    return true;
}

// A fraction of a second of 1 to 9 digits at `at`, in microseconds; `length` gets its digits.
bool fractionAt(std::string_view text, std::size_t at, int64_t& micros, std::size_t& length)
{
    std::size_t end = at;
    while (end < text.size() && isDigit(text[end]) && end - at < 9) {
        ++end;
    }
    if (end == at) {
        return false;
    }
    int64_t value = 0;
    for (std::size_t i = at; i < at + 6; ++i) {
        value = value * 10 + (i < end ? text[i] - '0' : 0);
    }
    micros = value;
    length = end - at;
    return true;
}

// "  712", " 1047:  712", " root:  712:  745": the numbers (and a leading uid) of a paren group.
// Returns how many numbers it read (pid, or pid and tid), 0 when the text is not such a group.
int processFields(std::string_view inner, bool withThread, int32_t& pid, int32_t& tid)
{
    std::string_view parts[3];
    int count = 0;
    while (count < 3) {
        const std::size_t colon = inner.find(':');
        parts[count++] = trimmed(inner.substr(0, colon));
        if (colon == std::string_view::npos) {
            break;
        }
        inner.remove_prefix(colon + 1);
    }
    const int numbers = withThread ? 2 : 1;
    if (count < numbers || count > numbers + 1) {
        return 0;
    }
    int values[2] = {0, 0};
    for (int i = 0; i < numbers; ++i) {
        TextScan scan(parts[count - numbers + i]);
        if (!scan.integer(values[i]) || !scan.atEnd() || values[i] < 0) {
            return 0;
        }
    }
    if (count > numbers && parts[0].empty()) {
        return 0;  // a uid group without the uid
    }
    pid = values[0];
    tid = withThread ? values[1] : -1;
    return numbers;
}

// "I/Tag(  712): message" (brief, and time after its time).
bool briefBody(std::string_view text, LogcatLine& out)
{
    if (text.size() < 2 || !isPriority(text[0]) || text[1] != '/') {
        return false;
    }
    const std::size_t open = text.find('(', 2);
    const std::size_t close = text.find("): ", open == std::string_view::npos ? 2 : open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
        return false;
    }
    if (processFields(text.substr(open + 1, close - open - 1), false, out.pid, out.tid) == 0) {
        return false;
    }
    out.priority = text[0];
    out.tagged = true;
    out.tag = trimmed(text.substr(2, open - 2));
    out.message = text.substr(close + 3);
    return true;
}

// "I/Tag: message".
bool tagBody(std::string_view text, LogcatLine& out)
{
    if (text.size() < 2 || !isPriority(text[0]) || text[1] != '/') {
        return false;
    }
    const std::size_t colon = text.find(": ", 2);
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view tag = text.substr(2, colon - 2);
    if (endsWith(tag, ")") && tag.find('(') != std::string_view::npos) {
        return false;  // a brief line
    }
    out.priority = text[0];
    out.tagged = true;
    out.tag = trimmed(tag);
    out.message = text.substr(colon + 2);
    return true;
}

// "I(  712:  745) message" (thread) or "I(  712) message  (Tag)" (process).
bool parenBody(std::string_view text, bool withThread, LogcatLine& out)
{
    if (text.size() < 3 || !isPriority(text[0]) || text[1] != '(') {
        return false;
    }
    const std::size_t close = text.find(") ");
    if (close == std::string_view::npos ||
        processFields(text.substr(2, close - 2), withThread, out.pid, out.tid) == 0) {
        return false;
    }
    std::string_view message = text.substr(close + 2);
    if (!withThread) {
        const std::size_t tagOpen = message.rfind("  (");
        if (!endsWith(message, ")") || tagOpen == std::string_view::npos) {
            return false;
        }
        out.tagged = true;
        out.tag = trimmed(message.substr(tagOpen + 3, message.size() - tagOpen - 4));
        message = message.substr(0, tagOpen);
    }
    out.priority = text[0];
    out.message = message;
    return true;
}

// "  712   745 I Tag     : message" or, with a uid, " 1047   712   745 I Tag: message".
bool threadTimeBody(std::string_view text, LogcatLine& out)
{
    std::string_view tokens[3];
    int count = 0;
    std::size_t pos = 0;
    while (true) {
        while (pos < text.size() && text[pos] == ' ') {
            ++pos;
        }
        const std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) {
            return false;
        }
        const std::string_view token = text.substr(pos, end - pos);
        if (token.size() == 1 && isPriority(token[0]) && count >= 2) {
            pos = end + 1;
            out.priority = token[0];
            break;
        }
        if (count == 3) {
            return false;
        }
        tokens[count++] = token;
        pos = end + 1;
    }
    int values[2];
    for (int i = 0; i < 2; ++i) {
        TextScan scan(tokens[count - 2 + i]);
        if (!scan.integer(values[i]) || !scan.atEnd() || values[i] < 0) {
            return false;
        }
    }
    const std::size_t colon = text.find(": ", pos);
    const std::size_t bareColon = text.find(':', pos);
    if (colon == std::string_view::npos && (bareColon == std::string_view::npos || bareColon + 1 != text.size())) {
        return false;
    }
    const std::size_t tagEnd = colon == std::string_view::npos ? bareColon : colon;
    out.pid = values[0];
    out.tid = values[1];
    out.tagged = true;
    out.tag = trimmed(text.substr(pos, tagEnd - pos));
    out.message = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 2);
    return true;
}

// The part of a long header after its time: "  712:  745 I/Tag" (or "1047:  712:  745 I/Tag").
bool longHeaderBody(std::string_view text, LogcatLine& out)
{
    std::size_t slash = std::string_view::npos;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '/' && isPriority(text[i - 1]) && (i < 2 || text[i - 2] == ' ')) {
            slash = i;
            break;
        }
    }
    if (slash == std::string_view::npos ||
        processFields(text.substr(0, slash - 1), true, out.pid, out.tid) == 0) {
        return false;
    }
    out.priority = text[slash - 1];
    out.tagged = true;
    out.tag = trimmed(text.substr(slash + 1));
    out.message = std::string_view();
    return true;
}

int64_t daysFromCivil(int year, int month, int day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

const char* toString(LineFormat format)
{
    switch (format) {
    case LineFormat::Brief: return "brief";
    case LineFormat::Process: return "process";
    case LineFormat::Tag: return "tag";
    case LineFormat::Thread: return "thread";
    case LineFormat::Raw: return "raw";
    case LineFormat::Time: return "time";
    case LineFormat::ThreadTime: return "threadtime";
    case LineFormat::LongHeader: return "long";
    case LineFormat::Count: break;
    }
    return "unknown";
}

int64_t civilToMicros(int year, int month, int day, int hour, int minute, int second, int64_t micros)
{
    const int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return seconds * kMicrosPerSecond + micros;
}

bool LineParser::parseTimePrefix(std::string_view& rest, LogcatLine& out)
{
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') {
        ++i;
    }
    LineParser::Civil civil;
    std::size_t timeAt = 0;
    bool dated = false;
    if (digitsAt(rest, i, 4, civil.year) && i + 4 < rest.size() && rest[i + 4] == '-' &&
        digitsAt(rest, i + 5, 2, civil.month) && i + 7 < rest.size() && rest[i + 7] == '-' &&
        digitsAt(rest, i + 8, 2, civil.day) && i + 10 < rest.size() && rest[i + 10] == ' ') {
        out.yearGiven = true;
        timeAt = i + 11;
        dated = true;
    } else if (digitsAt(rest, i, 2, civil.month) && i + 2 < rest.size() && rest[i + 2] == '-' &&
               digitsAt(rest, i + 3, 2, civil.day) && i + 5 < rest.size() && rest[i + 5] == ' ') {
        civil.year = mYear;
        out.yearGiven = false;
        timeAt = i + 6;
        dated = true;
    }
    std::size_t end = 0;
    if (dated) {
        if (!digitsAt(rest, timeAt, 2, civil.hour) || timeAt + 8 >= rest.size() || rest[timeAt + 2] != ':' ||
            !digitsAt(rest, timeAt + 3, 2, civil.minute) || rest[timeAt + 5] != ':' ||
            !digitsAt(rest, timeAt + 6, 2, civil.second) || rest[timeAt + 8] != '.') {
            return false;
        }
        std::size_t length = 0;
        if (civil.month < 1 || civil.month > 12 || civil.day < 1 || civil.day > 31 || civil.hour > 23 ||
            civil.minute > 59 || civil.second > 60 || !fractionAt(rest, timeAt + 9, civil.micros, length)) {
            return false;
        }
        end = timeAt + 9 + length;
        out.clock = LineClock::WallLocal;
        out.time = civilToMicros(civil.year, civil.month, civil.day, civil.hour, civil.minute, civil.second,
                                 civil.micros);
    } else {
        TextScan scan(rest.substr(i));
        uint64_t seconds = 0;
        if (!scan.unsignedNumber(seconds) || !scan.character('.') || seconds > 100000000000ULL) {
            return false;
        }
        const std::size_t fractionStart = rest.size() - scan.rest().size();
        int64_t micros = 0;
        std::size_t length = 0;
        if (!fractionAt(rest, fractionStart, micros, length)) {
            return false;
        }
        end = fractionStart + length;
        out.clock = seconds >= kEpochSecondsFrom ? LineClock::Epoch : LineClock::Monotonic;
        out.time = static_cast<int64_t>(seconds) * kMicrosPerSecond + micros;
    }
    if (end >= rest.size() || rest[end] != ' ') {
        return false;
    }
    // "-v zone": " +0800" (or " UTC"); only a wall-clock time has one.
    int zone = 0;
    if (out.clock == LineClock::WallLocal && end + 6 <= rest.size() && (rest[end + 1] == '+' || rest[end + 1] == '-') &&
        digitsAt(rest, end + 2, 4, zone) && (end + 6 == rest.size() || rest[end + 6] == ' ')) {
        const int64_t offset = ((zone / 100) * 3600 + (zone % 100) * 60) * kMicrosPerSecond;
        out.time -= rest[end + 1] == '+' ? offset : -offset;
        out.clock = LineClock::WallUtc;
        end += 6;
    } else if (out.clock == LineClock::WallLocal && rest.compare(end, 5, " UTC ") == 0) {
        out.clock = LineClock::WallUtc;
        end += 4;
    }
    mCivil = civil;
    rest = rest.substr(end);
    return true;
}

bool LineParser::parseInFormat(LineFormat format, std::string_view line, LogcatLine& out)
{
    out = LogcatLine{};
    out.format = format;
    std::string_view rest = line;
    switch (format) {
    case LineFormat::Brief: return briefBody(line, out);
    case LineFormat::Tag: return tagBody(line, out);
    case LineFormat::Thread: return parenBody(line, true, out);
    case LineFormat::Process: return parenBody(line, false, out);
    case LineFormat::Time: return parseTimePrefix(rest, out) && briefBody(rest.substr(1), out);
    case LineFormat::ThreadTime: return parseTimePrefix(rest, out) && threadTimeBody(rest, out);
    case LineFormat::LongHeader:
        if (!startsWith(line, "[ ") || !endsWith(trimmed(line), " ]")) {
            return false;
        }
        rest = trimmed(line);
        rest = rest.substr(1, rest.size() - 3);
        return parseTimePrefix(rest, out) && longHeaderBody(trimmed(rest), out);
    case LineFormat::Raw:
    case LineFormat::Count: break;
    }
    return false;
}

void LineParser::parse(std::string_view line, LogcatLine& out)
{
    static constexpr LineFormat kOrder[] = {LineFormat::ThreadTime, LineFormat::Time,   LineFormat::LongHeader,
                                            LineFormat::Brief,      LineFormat::Process, LineFormat::Thread,
                                            LineFormat::Tag};
    bool parsed = parseInFormat(mLast, line, out);
    for (std::size_t i = 0; !parsed && i < std::size(kOrder); ++i) {
        if (kOrder[i] != mLast && parseInFormat(kOrder[i], line, out)) {
            mLast = kOrder[i];
            parsed = true;
        }
    }
    if (!parsed) {
        out = LogcatLine{};
        out.format = LineFormat::Raw;
        out.message = line;
        return;
    }
    if (out.clock == LineClock::WallLocal && !out.yearGiven) {
        if (mLastLocalDate != 0 && out.time < mLastLocalDate - kHalfYearMicros) {
            ++mYear;  // the log went past New Year
            const Civil& c = mCivil;
            out.time = civilToMicros(mYear, c.month, c.day, c.hour, c.minute, c.second, c.micros);
        }
        mLastLocalDate = out.time;
    }
}

std::string_view withoutColour(std::string_view line, std::string& buffer)
{
    if (line.find('\x1b') == std::string_view::npos) {
        return line;
    }
    buffer.clear();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < line.size() && (isDigit(line[end]) || line[end] == ';')) {
                ++end;
            }
            if (end < line.size() && line[end] == 'm') {
                i = end;
                continue;
            }
        }
        buffer += line[i];
    }
    return buffer;
}

}  // namespace ostrec::logcat
