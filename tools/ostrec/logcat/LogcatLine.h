#pragma once
// One line of `logcat` output taken apart: its time, process, thread, priority and tag where the
// format prints them, and the message. Every `-v` format is read (brief, process, tag, thread,
// raw, time, threadtime, long) with the modifiers year, epoch, monotonic, usec, nsec, uid, zone,
// printable and color; the parser finds the format of each line itself.
#include <cstdint>
#include <string_view>

namespace ostrec::logcat {

enum class LineFormat { Brief, Process, Tag, Thread, Raw, Time, ThreadTime, LongHeader, Count };
const char* toString(LineFormat format);

// What the time of a line says.
enum class LineClock {
    None,       // the format prints no time
    WallLocal,  // a date and time of the device's own zone, which the line does not name
    WallUtc,    // a date and time with its zone (-v zone), turned into UTC
    Epoch,      // seconds since 1970 (-v epoch)
    Monotonic,  // seconds since the device started (-v monotonic)
};

struct LogcatLine {
    LineFormat format = LineFormat::Raw;
    LineClock clock = LineClock::None;
    // Microseconds: since 1970 for the wall clocks and epoch (a local time as if it were UTC),
    // since the device's start for the monotonic clock.
    int64_t time = 0;
    bool yearGiven = false;  // the date carried its year
    int32_t pid = -1;        // -1 where the format prints none
    int32_t tid = -1;
    char priority = 0;       // 'V', 'D', 'I', 'W', 'E', 'F', 'S'; 0 where the format prints none
    bool tagged = false;     // the format prints a tag (which may be empty)
    std::string_view tag;
    std::string_view message;
};

// Parses lines one at a time. The year of dates printed without one is `assumedYear`, moved on
// by one when the dates go back by more than half a year (a log across New Year).
class LineParser {
public:
    explicit LineParser(int assumedYear) : mYear(assumedYear) {}

    void setAssumedYear(int year) { mYear = year; }
    // Fills `out` from `line` (no line end, no colour codes). A line in no other format is a raw
    // message: the function always succeeds.
    void parse(std::string_view line, LogcatLine& out);

    // The fields of a printed date and time, kept to place a date without a year in the right year.
    struct Civil {
        int year = 0;
        int month = 0;
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int64_t micros = 0;
    };

private:
    bool parseInFormat(LineFormat format, std::string_view line, LogcatLine& out);
    bool parseTimePrefix(std::string_view& rest, LogcatLine& out);

    int mYear;
    Civil mCivil;                // of the time parsed last
    int64_t mLastLocalDate = 0;  // the last MM-DD time seen, for the year's roll-over
    LineFormat mLast = LineFormat::ThreadTime;
};

// Removes the ANSI colour codes that `-v color` wraps lines in. Returns the cleaned line, kept in
// `buffer` when anything had to be removed.
std::string_view withoutColour(std::string_view line, std::string& buffer);

// The UTC time of a civil date, in microseconds since 1970.
int64_t civilToMicros(int year, int month, int day, int hour, int minute, int second, int64_t micros);

}  // namespace ostrec::logcat
