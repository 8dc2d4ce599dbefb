#include "TextScan.h"

#include <cstdio>
#include <limits>

namespace ostrec::logcat {

bool TextScan::literal(std::string_view expected)
{
    if (!startsWith(rest(), expected)) {
        return false;
    }
    mPos += expected.size();
    return true;
}

bool TextScan::character(char expected)
{
    if (atEnd() || mText[mPos] != expected) {
        return false;
    }
    ++mPos;
    return true;
}

void TextScan::skipSpaces()
{
    while (!atEnd() && mText[mPos] == ' ') {
        ++mPos;
    }
}

bool TextScan::unsignedNumber(uint64_t& value)
{
    std::size_t pos = mPos;
    uint64_t number = 0;
    while (pos < mText.size() && mText[pos] >= '0' && mText[pos] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(mText[pos] - '0');
        if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
        ++pos;
    }
    if (pos == mPos) {
        return false;
    }
    mPos = pos;
    value = number;
    return true;
}

bool TextScan::signedNumber(int64_t& value)
{
    const std::size_t start = mPos;
    const bool negative = character('-');
    uint64_t magnitude = 0;
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (!unsignedNumber(magnitude) || magnitude > limit) {
        mPos = start;
        return false;
    }
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool TextScan::integer(int& value)
{
    const std::size_t start = mPos;
    int64_t wide = 0;
    if (!signedNumber(wide) || wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
        mPos = start;
        return false;
    }
    value = static_cast<int>(wide);
    return true;
}

bool TextScan::decimal(double& value)
{
    const std::size_t start = mPos;
    const bool negative = character('-');
    uint64_t whole = 0;
    if (!unsignedNumber(whole)) {
        mPos = start;
        return false;
    }
    double number = static_cast<double>(whole);
    if (character('.')) {
        double scale = 0.1;
        while (!atEnd() && mText[mPos] >= '0' && mText[mPos] <= '9') {
            number += (mText[mPos] - '0') * scale;
            scale /= 10;
            ++mPos;
        }
    }
    value = negative ? -number : number;
    return true;
}

bool TextScan::until(std::string_view stop, std::string_view& out)
{
    const std::size_t found = mText.find(stop, mPos);
    if (found == std::string_view::npos) {
        return false;
    }
    out = mText.substr(mPos, found - mPos);
    mPos = found + stop.size();
    return true;
}

bool TextScan::untilLast(std::string_view stop, std::string_view& out)
{
    const std::size_t found = mText.rfind(stop);
    if (found == std::string_view::npos || found < mPos) {
        return false;
    }
    out = mText.substr(mPos, found - mPos);
    mPos = found + stop.size();
    return true;
}

std::string_view TextScan::takeRest()
{
    std::string_view out = rest();
    mPos = mText.size();
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string safeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", static_cast<unsigned char>(text[i]));
            out += escaped;
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace ostrec::logcat
