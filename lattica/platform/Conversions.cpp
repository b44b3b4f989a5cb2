/*
 * Converts integers, floating point numbers and day-count dates to text and back, and keeps the
 * regional settings those texts depend on. GetFormatSettings builds the settings from the
 * environment on its first call and then shares one changeable object, so a change made through it
 * reaches later date conversions as well as the number overloads that take no separator. Integers,
 * floats and dates have a strict parser each: the Try functions pass on its false, the StrTo
 * functions raise. TryEncodeDateTime checks the fields and encodes days before the origin in a
 * form of its own, which DecodeDateTime mirrors.
 */
#include "Conversions.h"

#include "lattica/platform/Exceptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <limits>
#include <locale.h> // NOLINT(modernize-deprecated-headers): newlocale and locale_t are POSIX

namespace lattica {

namespace {

// ---- Format settings ----------------------------------------------------------

// The locale name in force for one category, as the C library would choose it, without
// asking setlocale (which would change the process's locale).
std::string LocaleName(const char* categoryVariable) {
    // The order is the precedence: LC_ALL overrides the category's own variable, which overrides
    // LANG. A variable set to an empty text counts as unset and the search goes on.
    for (const char* variable : {"LC_ALL", categoryVariable, "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return "C";
}

// The settings hold one char per separator, so a multi-byte one, such as a no-break space in a
// UTF-8 locale, cannot be kept and gives the fallback, as does an empty or null text.
char SingleByte(const char* text, char fallback) {
    return text && text[0] && !text[1] ? text[0] : fallback;
}

// Reads the short date order and separator from a strftime pattern such as "%d.%m.%Y".
void ReadDateFormat(const char* pattern, FormatSettings& settings) {
    // The fields found are collected as letters in order and judged at the end. "%m/%d/%Y" gives
    // "MDY" and '/', while "%d.%m.%Y" gives "DMY" and '.'.
    std::string order;
    char separator = 0;
    for (const char* p = pattern; *p; ++p) {
        if (*p != '%') {
            // The first visible literal becomes the separator and later ones are ignored. Blanks
            // are passed over, so a pattern like "%d. %m. %Y" gives '.'. The cast keeps bytes from
            // 0x80 up from comparing as negative where char is signed.
            if (!separator && static_cast<unsigned char>(*p) > ' ')
                separator = *p;
            continue;
        }
        ++p;
        // Skips the flags and modifiers that may stand between '%' and the field letter, so "%-d"
        // counts as "%d". The test of *p must come first, because strchr also finds the
        // terminating null and the loop would run past the end.
        while (*p && std::strchr("EO_-0^#", *p))
            ++p;
        switch (*p) {
        case 'd':
        case 'e':
            order += 'D';
            break;
        case 'm':
            order += 'M';
            break;
        case 'Y':
        case 'y':
            order += 'Y';
            break;
        case 'F':
            // "%F" is short for "%Y-%m-%d" and so supplies a whole order at once, with its '-'
            // unless a literal came earlier. "%D" below does the same for "%m/%d/%y".
            order += "YMD";
            separator = separator ? separator : '-';
            break;
        case 'D':
            order += "MDY";
            separator = separator ? separator : '/';
            break;
        case '\0':
            // The pattern ended right after '%'. Stepping back lets the loop's own ++p land on the
            // terminator again instead of beyond it.
            --p;
            break;
        default:
            break;
        }
    }
    // Order and separator are taken together or not at all. A pattern with a missing or repeated
    // field, or with another order such as "YDM", leaves both settings as they were.
    if (order == "DMY" || order == "MDY" || order == "YMD") {
        settings.dateOrder = order;
        if (separator)
            settings.dateSeparator = separator;
    }
}

void ReadTimeFormat(const char* pattern, FormatSettings& settings) {
    // Looks for the first visible character outside a field: "%H:%M:%S" steps over "%H" and stops
    // at ':'. A pattern without such a character leaves the separator unchanged.
    for (const char* p = pattern; *p; ++p) {
        if (*p == '%') {
            // "%T" and "%R" stand for "%H:%M:%S" and "%H:%M", so their colon does not appear as a
            // literal in the pattern.
            if (p[1] == 'T' || p[1] == 'R') {
                settings.timeSeparator = ':';
                return;
            }
            if (p[1])
                ++p;
        } else if (static_cast<unsigned char>(*p) > ' ') {
            settings.timeSeparator = *p;
            return;
        }
    }
}

} // namespace

// Numbers and dates may follow different locales, so each category gets a locale object of its
// own. When newlocale fails, that category's fields keep the defaults of FormatSettings.
FormatSettings LocaleFormatSettings(const std::string& numericLocale,
                                    const std::string& timeLocale) {
    FormatSettings settings;
    if (locale_t numeric = newlocale(LC_NUMERIC_MASK, numericLocale.c_str(), nullptr)) {
        // The texts nl_langinfo_l returns belong to the locale object, so they have to be used up
        // before freelocale.
        settings.decimalSeparator = SingleByte(nl_langinfo_l(RADIXCHAR, numeric), '.');
        settings.thousandSeparator = SingleByte(nl_langinfo_l(THOUSEP, numeric), ' ');
        freelocale(numeric);
    }
    if (locale_t time = newlocale(LC_TIME_MASK, timeLocale.c_str(), nullptr)) {
        ReadDateFormat(nl_langinfo_l(D_FMT, time), settings);
        ReadTimeFormat(nl_langinfo_l(T_FMT, time), settings);
        freelocale(time);
    }
    return settings;
}

namespace {

// ---- Integers -----------------------------------------------------------------

constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decimal with an optional sign, or "$" and at most hexDigits significant hexadecimal digits
// giving a bit pattern of that width.
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int hexDigits,
                  int64_t& value) noexcept {
    if (text.empty())
        return false;
    if (text[0] == '$') {
        if (text.size() == 1)
            return false;
        uint64_t pattern = 0;
        int significant = 0;
        for (char c : text.substr(1)) {
            int digit = HexValue(c);
            if (digit < 0)
                return false;
            // Leading zeros do not count towards the limit: "$00000000FF" has two significant
            // digits and is accepted even at 8. The limit also keeps the shift below from pushing
            // bits out of the pattern.
            if (pattern != 0 || digit != 0)
                ++significant;
            if (significant > hexDigits)
                return false;
            pattern = (pattern << 4) | static_cast<uint64_t>(digit);
        }
        // At 32 bits the pattern is narrowed first and then sign-extended, so "$FFFFFFFF" becomes
        // -1 and not 4294967295. The min and max arguments play no part for hexadecimal text.
        value = hexDigits <= 8 ? static_cast<int32_t>(static_cast<uint32_t>(pattern))
                               : static_cast<int64_t>(pattern);
        return true;
    }
    size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    // A sign with no digit after it is no number.
    if (i == text.size())
        return false;
    // The magnitude of min is one more than max, and -min itself would overflow, hence the detour
    // through min + 1. For 32 bits the limit is 2147483648 with a minus sign and 2147483647
    // without.
    uint64_t limit = negative ? static_cast<uint64_t>(-(min + 1)) + 1 : static_cast<uint64_t>(max);
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (!IsDigit(text[i]))
            return false;
        auto digit = static_cast<uint64_t>(text[i] - '0');
        // Tests magnitude * 10 + digit > limit without computing it, so nothing can wrap. With
        // limit 2147483647 and magnitude 214748364, the digit 7 passes (2147483640 / 10 =
        // 214748364) and 8 fails (2147483639 / 10 = 214748363).
        if (magnitude > (limit - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    // The negation is done on the unsigned value, so a magnitude of 2^63 turns into the smallest
    // int64_t without signed overflow.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// ---- Floats -------------------------------------------------------------------

// The largest double written at 15 significant digits, "1.79769313486232E308", lies above
// it; such texts read as the largest double, so that what FloatToStr writes reads back.
// digits are the significant digits of 0.ddd times 10 to the power exponent.
bool RoundsToMax(std::string_view digits, int64_t exponent) {
    // The largest double is 0.1797... times 10 to the power 309. A smaller exponent is within
    // range anyway and a larger one is far beyond it.
    if (exponent != 309)
        return false;
    // The value itself would overflow in from_chars, so a tenth of it is compared with a tenth of
    // the largest double.
    std::string scaled = "0." + std::string(digits) + "e308"; // a tenth of the value
    double tenth = 0;
    auto [end, ec] = std::from_chars(scaled.data(), scaled.data() + scaled.size(), tenth);
    (void)end;
    // The tolerance is 1e-14 of the maximum. "1.79769313486232E308" lies about 2.4e-15 above it
    // and passes; "1.7976931348624E308" lies about 4.7e-14 above it and does not.
    return ec == std::errc() && tenth <= std::numeric_limits<double>::max() / 10 * (1 + 1e-14);
}

bool ParseFloat(std::string_view text, char decimalSeparator, double& value) noexcept {
    std::string_view s = TrimView(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    size_t intStart = i;
    while (i < s.size() && IsDigit(s[i]))
        ++i;
    std::string_view intDigits = s.substr(intStart, i - intStart);
    std::string_view fracDigits;
    if (i < s.size() && s[i] == decimalSeparator) {
        size_t fracStart = ++i;
        while (i < s.size() && IsDigit(s[i]))
            ++i;
        fracDigits = s.substr(fracStart, i - fracStart);
    }
    // One side of the separator may be empty, so "5," and ",5" are numbers when the separator is
    // ',', but a separator alone is not.
    if (intDigits.empty() && fracDigits.empty())
        return false;
    bool expNegative = false;
    std::string_view expDigits;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            expNegative = s[i] == '-';
            ++i;
        }
        size_t expStart = i;
        while (i < s.size() && IsDigit(s[i]))
            ++i;
        expDigits = s.substr(expStart, i - expStart);
        if (expDigits.empty())
            return false;
    }
    // Whatever is left over makes the text invalid, including blanks inside it, a second separator
    // or thousands separators.
    if (i != s.size())
        return false;

    // A normalised copy in the form <charconv> reads, whatever the separator was.
    std::string normal;
    // Signs were read by hand because from_chars takes no leading '+'. An empty integral part
    // becomes "0" and a separator without digits after it is dropped: "+,5e3" becomes "0.5e3".
    normal.reserve(s.size() + 4);
    if (negative)
        normal += '-';
    normal += intDigits.empty() ? std::string_view("0") : intDigits;
    if (!fracDigits.empty()) {
        normal += '.';
        normal += fracDigits;
    }
    if (!expDigits.empty()) {
        normal += 'e';
        if (expNegative)
            normal += '-';
        normal += expDigits;
    }
    double result = 0;
    auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), result,
                                     std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Too small to tell from zero is zero; too large is an error. The decimal exponent of
        // the leading digit tells which one it was.
        int64_t exponent = 0;
        // The cap at 2^40 keeps an endless row of exponent digits from overflowing, yet stays far
        // outside the range of a double.
        for (char c : expDigits)
            exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t(1) << 40);
        if (expNegative)
            exponent = -exponent;
        std::string digits = std::string(intDigits) + std::string(fracDigits);
        // Without a nonzero digit the value is zero whatever the exponent says.
        size_t first = digits.find_first_not_of('0');
        if (first == std::string::npos) {
            result = 0;
        } else {
            // Moves the exponent to the form 0.ddd, with the first nonzero digit right after the
            // point. "1E-400" gives -400 + 1 - 0 = -399 and reads as zero; "0.001E400" has its
            // first nonzero digit at index 3, gives 400 + 1 - 3 = 398 and is refused.
            exponent += static_cast<int64_t>(intDigits.size()) - static_cast<int64_t>(first);
            if (exponent > 0 && !RoundsToMax(std::string_view(digits).substr(first), exponent))
                return false;
            result = exponent > 0 ? std::numeric_limits<double>::max() : 0.0;
        }
        // On this path result was set without a sign, so the sign is put back here. The normal
        // path below needs no such step, since the '-' was part of the text from_chars read.
        value = negative ? -result : result;
        return true;
    }
    if (ec != std::errc() || end != normal.data() + normal.size())
        return false;
    value = result;
    return true;
}

// ---- Date-time ----------------------------------------------------------------

constexpr int64_t kMsPerDay = 86400000;
// Days from 1970-01-01 back to the day count's origin, 1899-12-30.
constexpr int64_t kEpochShift = 25569;

constexpr bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must already be known to lie in 1..12, as it indexes the table.
constexpr int DaysInMonth(int year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Proleptic Gregorian calendar, days relative to 1970-01-01.
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March, so that the leap day falls at its end and the month lengths
    // follow one formula. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4
    // * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    // An era is 400 years or 146097 days, after which the calendar repeats. The adjustment for
    // negative years makes the division round down, so yoe stays in 0..399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, through the same March-based year. Day 0 gives doe 135080, yoe
// 369, doy 306 and mp 10, which is January; the final (m <= 2) then adds the year back to reach
// 1970.
constexpr void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

// Ties the constant to the algorithm, so a mistake in either one stops the build.
static_assert(DaysFromCivil(1899, 12, 30) == -kEpochShift);

std::string DateTimeFields(int year, int month, int day, int hour, int minute, int second,
                           int millisecond) {
    // The fields may be out of range here, since this text names rejected ones. Even seven ints of
    // 11 characters with the separators and the null take 84 bytes, so nothing is cut off.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day,
                  hour, minute, second, millisecond);
    return buffer;
}

void AppendPadded(std::string& out, int64_t value, int width) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value < 0 ? -value : value);
    (void)ec;
    // The sign is not counted in width: 5 at width 2 gives "05", and -5 at width 4 gives "-0005".
    if (value < 0)
        out += '-';
    for (int n = static_cast<int>(end - buffer); n < width; ++n)
        out += '0';
    out.append(buffer, end);
}

// Reads a run of digits (at most nine) at pos; answers false when there is none.
bool ReadNumber(std::string_view s, size_t& pos, int& value, int& length) {
    size_t start = pos;
    int64_t v = 0;
    while (pos < s.size() && IsDigit(s[pos]) && pos - start < 9)
        v = v * 10 + (s[pos++] - '0');
    length = static_cast<int>(pos - start);
    // A tenth digit makes the run invalid instead of being left for the caller. Nine digits stay
    // below 2147483647, so the cast to int loses nothing. After a failure pos may have moved.
    if (length == 0 || (pos < s.size() && IsDigit(s[pos])))
        return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseTime(std::string_view s, size_t& pos, char separator, int& hour, int& minute, int& second,
               int& millisecond) {
    // Hours and minutes are required, seconds and their fraction optional. Ranges are not checked
    // here: "25:70" parses, and TryEncodeDateTime refuses it later.
    int length = 0;
    if (!ReadNumber(s, pos, hour, length) || pos >= s.size() || s[pos] != separator)
        return false;
    ++pos;
    if (!ReadNumber(s, pos, minute, length))
        return false;
    second = millisecond = 0;
    if (pos < s.size() && s[pos] == separator) {
        ++pos;
        if (!ReadNumber(s, pos, second, length))
            return false;
        if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
            ++pos;
            if (!ReadNumber(s, pos, millisecond, length) || length > 3)
                return false;
            // The digits are a decimal fraction of a second and are scaled to milliseconds by
            // their count: ".5" is 500, ".05" is 50.
            for (; length < 3; ++length)
                millisecond *= 10;
        }
    }
    return true;
}

bool ParseDateTime(std::string_view text, double& value) {
    const FormatSettings& settings = GetFormatSettings();
    std::string_view s = TrimView(text);
    size_t pos = 0;
    // The date defaults to the origin, which encodes as 0, so a time alone yields just its
    // fraction of a day.
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0, millisecond = 0;
    int first = 0, length = 0;
    if (!ReadNumber(s, pos, first, length))
        return false;
    // The character after the first number tells a time from a date. If both separators are the
    // same the text is read as a date, because a time could not be told apart.
    if (pos < s.size() && s[pos] == settings.timeSeparator &&
        settings.timeSeparator != settings.dateSeparator) {
        // A time alone belongs to day 0.
        pos = 0;
        // Starts again from the beginning, so the number already read is read once more as the
        // hour.
        if (!ParseTime(s, pos, settings.timeSeparator, hour, minute, second, millisecond))
            return false;
    } else {
        int fields[3] = {first, 0, 0};
        int lengths[3] = {length, 0, 0};
        for (int i = 1; i < 3; ++i) {
            if (pos >= s.size() || s[pos] != settings.dateSeparator)
                return false;
            ++pos;
            if (!ReadNumber(s, pos, fields[i], lengths[i]))
                return false;
        }
        // The setting decides which field each number fills. Where dateOrder is shorter than three
        // letters, the letter at that place in "DMY" stands in, the same rule DateTimeToStr uses
        // when writing.
        for (size_t i = 0; i < 3; ++i) {
            char field = i < settings.dateOrder.size() ? settings.dateOrder[i] : "DMY"[i];
            switch (field) {
            case 'D':
                day = fields[i];
                break;
            case 'M':
                month = fields[i];
                break;
            default:
                // The count of digits decides, not the value: "5" means 2005, while "0005" stays
                // year 5, which is how DateTimeToStr pads it.
                year = fields[i];
                // Two-digit years fall in the window 1950..2049.
                if (lengths[i] <= 2)
                    year += year < 50 ? 2000 : 1900;
                break;
            }
        }
        if (pos < s.size()) {
            // At least one blank must divide date and time. The text was trimmed, so a blank here
            // means that something follows it and a time is required.
            if (static_cast<unsigned char>(s[pos]) > ' ')
                return false;
            while (pos < s.size() && static_cast<unsigned char>(s[pos]) <= ' ')
                ++pos;
            if (!ParseTime(s, pos, settings.timeSeparator, hour, minute, second, millisecond))
                return false;
        }
    }
    if (pos != s.size())
        return false;
    return TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, value);
}

} // namespace

FormatSettings& GetFormatSettings() {
    // Built on the first call and kept until the program ends; later changes to the environment
    // are not noticed. Callers get a reference to the one object, not a copy.
    static FormatSettings settings =
        LocaleFormatSettings(LocaleName("LC_NUMERIC"), LocaleName("LC_TIME"));
    return settings;
}

// ---- Integers -----------------------------------------------------------------

std::string IntToStr(int64_t value) {
    // The longest result, "-9223372036854775808", has 20 characters, so to_chars cannot run out of
    // room and its error code needs no check.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

std::string UIntToStr(uint64_t value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

std::string IntToHex(uint32_t value, int32_t digits) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char buffer[8];
    int n = 0;
    // Digits are stored from the right end of the buffer, at most 8 for 32 bits. The test at the
    // end of the loop makes zero give one digit.
    do {
        buffer[7 - n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    std::string result;
    // Padding never shortens: 0x2F with digits 4 gives "002F", 0x1234 with digits 2 stays "1234".
    // A digits value outside 1..32 means no padding.
    if (digits >= 1 && digits <= 32 && digits > n)
        result.assign(static_cast<size_t>(digits - n), '0');
    result.append(buffer + 8 - n, static_cast<size_t>(n));
    return result;
}

int32_t StrToInt(std::string_view text) {
    int32_t value = 0;
    if (!TryStrToInt(text, value))
        RaisePlatform(PlatformMsg::InvalidInteger, {text});
    return value;
}

int64_t StrToInt64(std::string_view text) {
    int64_t value = 0;
    if (!TryStrToInt64(text, value))
        RaisePlatform(PlatformMsg::InvalidInteger, {text});
    return value;
}

bool TryStrToInt(std::string_view text, int32_t& value) noexcept {
    int64_t v = 0;
    if (!ParseInteger(text, std::numeric_limits<int32_t>::min(),
                      std::numeric_limits<int32_t>::max(), 8, v))
        return false;
    // ParseInteger has held the value to the 32-bit range, so the cast keeps it. On failure the
    // caller's variable is left untouched.
    value = static_cast<int32_t>(v);
    return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value) noexcept {
    return ParseInteger(text, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max(), 16, value);
}

// ---- Floats -------------------------------------------------------------------

std::string FloatToStrGeneral(double value, int precision, char decimalSeparator) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Also catches negative zero, which is therefore written without a sign.
    if (value == 0)
        return "0";
    precision = precision < 1 ? 1 : (precision > 17 ? 17 : precision);

    // "d.ddddde+XX": the value rounded to precision significant digits.
    char buffer[64];
    // Rounding happens before the notation is chosen, so a carry into a new digit is already in
    // the exponent: 999999999999999.9 at 15 digits becomes 1.00000000000000e+15 and is written
    // "1E15".
    char* const textEnd = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                        std::chars_format::scientific, precision - 1)
                              .ptr;
    char digits[24];
    int count = 0;
    const char* p = buffer;
    for (; p < textEnd && *p != 'e'; ++p)
        if (*p != '.')
            digits[count++] = *p;
    // Trailing zeros are dropped but the first digit stays. 1234.5 at 15 digits leaves "12345"
    // with exponent 3.
    while (count > 1 && digits[count - 1] == '0')
        --count;
    int exponent = 0;
    // Steps over the 'e' and then over a '+', which from_chars would not accept; a '-' is left for
    // it to read.
    if (p < textEnd && *++p == '+')
        ++p;
    std::from_chars(p, textEnd, exponent);

    // At most a sign, "0.000", 17 digits and "E-324", or 17 digits padded to 17.
    char out[48];
    char* o = out;
    if (value < 0)
        *o++ = '-';
    const int pointPos = exponent + 1; // digits before the decimal separator in fixed notation
    // At 15 digits 0.00012 has pointPos -3 and stays fixed, while 0.000012 has -4 and becomes
    // "1.2E-5". At the other end 1E14 has pointPos 15 and is written out in full, while 1E15 has
    // 16 and is not.
    if (pointPos >= -3 && pointPos <= precision) {
        if (pointPos <= 0) {
            *o++ = '0';
            *o++ = decimalSeparator;
            o = std::fill_n(o, -pointPos, '0');
            o = std::copy_n(digits, count, o);
        } else if (count <= pointPos) {
            // The digits stop before the decimal point, so zeros fill the gap and no separator is
            // written: "12" with pointPos 4 gives "1200".
            o = std::copy_n(digits, count, o);
            o = std::fill_n(o, pointPos - count, '0');
        } else {
            o = std::copy_n(digits, pointPos, o);
            *o++ = decimalSeparator;
            o = std::copy_n(digits + pointPos, count - pointPos, o);
        }
    } else {
        *o++ = digits[0];
        if (count > 1) {
            *o++ = decimalSeparator;
            o = std::copy_n(digits + 1, count - 1, o);
        }
        *o++ = 'E';
        o = std::to_chars(o, out + sizeof out, exponent).ptr;
    }
    return std::string(out, static_cast<size_t>(o - out));
}

double StrToFloat(std::string_view text, char decimalSeparator) {
    double value = 0;
    if (!ParseFloat(text, decimalSeparator, value))
        RaisePlatform(PlatformMsg::InvalidFloat, {text});
    return value;
}

bool TryStrToFloat(std::string_view text, char decimalSeparator, double& value) noexcept {
    return ParseFloat(text, decimalSeparator, value);
}

// ---- Date-time ----------------------------------------------------------------

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, double& value) noexcept {
    // The month is tested before DaysInMonth uses it as an index, so the order of these tests
    // matters. When one fails, value is not written.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || millisecond < 0 || millisecond > 999)
        return false;
    auto date = static_cast<double>(DaysFromCivil(year, month, day) + kEpochShift);
    // 1899-12-29 06:00 is day -1 with time 0.25 and gives -1.25. A plain sum would give -0.75,
    // which DecodeDateTime reads as 18:00 on day 0.
    double time = static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) /
                  static_cast<double>(kMsPerDay);
    // Before the origin the day counts down while the time still counts up.
    value = date < 0 ? date - time : date + time;
    return true;
}

double EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond) {
    double value = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, second, millisecond, value))
        RaisePlatform(PlatformMsg::InvalidDateTime,
                      {DateTimeFields(year, month, day, hour, minute, second, millisecond)});
    return value;
}

DateTimeParts DecodeDateTime(double value) noexcept {
    DateTimeParts parts{};
    // Far beyond any calendar the program can show; also NaN and the infinities.
    if (!(std::fabs(value) < 1e11))
        return parts;
    // Truncation towards zero, not rounding down, splits off the day as TryEncodeDateTime joined
    // it: -1.25 is day -1 at 06:00. Between -1 and 0 the sign has no effect, so -0.25 and 0.25 are
    // the same moment.
    double whole = std::trunc(value);
    auto days = static_cast<int64_t>(whole);
    auto ms = static_cast<int64_t>(std::llround(std::fabs(value - whole) * kMsPerDay));
    // Rounding can fill up the day: 1.9999999999 gives 86400000 ms, which becomes midnight of day
    // 2. Without the carry the hour would be 24.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        ++days;
    }
    int64_t y = 0, m = 0, d = 0;
    CivilFromDays(days - kEpochShift, y, m, d);
    parts.year = static_cast<int>(y);
    parts.month = static_cast<int>(m);
    parts.day = static_cast<int>(d);
    parts.hour = static_cast<int>(ms / 3600000);
    parts.minute = static_cast<int>(ms / 60000 % 60);
    parts.second = static_cast<int>(ms / 1000 % 60);
    parts.millisecond = static_cast<int>(ms % 1000);
    return parts;
}

std::string DateTimeToStr(double value) {
    const FormatSettings& settings = GetFormatSettings();
    DateTimeParts p = DecodeDateTime(value);
    std::string result;
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0)
            result += settings.dateSeparator;
        char field = i < settings.dateOrder.size() ? settings.dateOrder[i] : "DMY"[i];
        if (field == 'D')
            AppendPadded(result, p.day, 2);
        else if (field == 'M')
            AppendPadded(result, p.month, 2);
        else
            AppendPadded(result, p.year, 4);
    }
    // Milliseconds count in this test but are not written, so a time of 5 ms past midnight gives "
    // 00:00:00" after the date.
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.millisecond != 0) {
        result += ' ';
        AppendPadded(result, p.hour, 2);
        result += settings.timeSeparator;
        AppendPadded(result, p.minute, 2);
        result += settings.timeSeparator;
        AppendPadded(result, p.second, 2);
    }
    return result;
}

double StrToDateTime(std::string_view text) {
    double value = 0;
    if (!ParseDateTime(text, value))
        RaisePlatform(PlatformMsg::InvalidDateTime, {text});
    return value;
}

// ---- Text ---------------------------------------------------------------------

std::string_view TrimView(std::string_view text) noexcept {
    size_t begin = 0;
    size_t end = text.size();
    // The cast matters for letters from 0x80 up, such as Cyrillic in windows-1251: as negative
    // chars they would pass for blanks. The result is a view into the caller's text and lives no
    // longer than it; a text of blanks gives an empty view.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return text.substr(begin, end - begin);
}

} // namespace lattica
