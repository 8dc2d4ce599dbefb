#pragma once
// Feeds a log file, standard input or a bug report's zip to a LogcatReader, line by line, in
// chunks: memory stays flat whatever the file's size.
#include <cstddef>
#include <string>

#include "LogcatReader.h"

namespace ostrec::logcat {

// Splits bytes into lines for the reader: "\n" or "\r\n" ends a line; a line longer than
// kLongestLine is cut there (what was kept is read, the rest skipped and the line counted).
class LineSplitter {
public:
    static constexpr std::size_t kLongestLine = 64 * 1024;

    explicit LineSplitter(LogcatReader& reader) : mReader(reader) {}
    void feed(const char* data, std::size_t size);
    // The end of the input: a last line without its line end is read too.
    void finish();

private:
    void emit();

    LogcatReader& mReader;
    std::string mLine;
    bool mSkipping = false;  // in the rest of a line that was cut
};

// Reads `path` ("-": standard input) into the reader: a zip (by its content) is read as a bug
// report, its main text (main_entry.txt names it, else bugreport*.txt); anything else as text.
// InputError when the file cannot be read or the zip holds no bug report.
void readLogInto(const std::string& path, LogcatReader& reader);

// Reads the bug report text of the zip file at `path` into the reader.
void readBugreportZip(const std::string& path, const std::string& name, LogcatReader& reader);

}  // namespace ostrec::logcat
