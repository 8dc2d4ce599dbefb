#pragma once
// A cursor over one line of text for the log reader's small hand-written parsers: each step either
// consumes what it expects and returns true, or leaves the cursor where it was and returns false.
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrec::logcat {

class TextScan {
public:
    explicit TextScan(std::string_view text) : mText(text) {}

    bool atEnd() const { return mPos >= mText.size(); }
    std::string_view rest() const { return mText.substr(mPos); }
    char peek() const { return atEnd() ? '\0' : mText[mPos]; }

    bool literal(std::string_view expected);
    bool character(char expected);
    void skipSpaces();
    // A decimal number, with a sign for the signed forms.
    bool unsignedNumber(uint64_t& value);
    bool signedNumber(int64_t& value);
    bool integer(int& value);
    // A decimal number with an optional fraction ("33.3", "1.000000", "-1").
    bool decimal(double& value);
    // The text up to `stop` (consumed, not part of `out`).
    bool until(std::string_view stop, std::string_view& out);
    // The text up to the last `stop` of the rest (consumed).
    bool untilLast(std::string_view stop, std::string_view& out);
    // Everything left.
    std::string_view takeRest();

private:
    std::string_view mText;
    std::size_t mPos = 0;
};

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
std::string_view trimmed(std::string_view text);

// The text as valid UTF-8: bytes that are no part of a well-formed sequence become "\xNN".
std::string safeText(std::string_view text);

}  // namespace ostrec::logcat
