/*
 * Checks the conversions between numbers, dates and text with tables of expected results, in both
 * directions where both exist. For each reader the throwing form and the Try form are compared,
 * and the exact exception text is part of what is expected. Random round trips with fixed seeds
 * back up the tables for floats and date-times. Float and date text depends on settings shared by
 * the whole process, so a test that changes them restores them through a guard declared before the
 * first change.
 */
#include "lattica/platform/Conversions.h"

#include "lattica/platform/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace lattica {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// Puts the process's settings back after a test changed them.
class SettingsGuard {
public:
    // Copies the settings by value. GetFormatSettings returns a reference to the live object, so
    // keeping that reference would leave nothing to restore.
    SettingsGuard() : saved_(GetFormatSettings()) {}
    ~SettingsGuard() { GetFormatSettings() = saved_; }
    // A copied guard would restore the settings a second time, possibly over changes made after
    // the first one ended.
    SettingsGuard(const SettingsGuard&) = delete;
    SettingsGuard& operator=(const SettingsGuard&) = delete;

private:
    FormatSettings saved_;
};

// Turns a table text written with "." into the form for another separator: "1.5E-7" becomes
// "1,5E-7", while a text without a dot, such as "1E15", comes back unchanged. Every dot is
// replaced, not just the first.
std::string WithSeparator(std::string_view text, char separator) {
    std::string result(text);
    for (char& c : result)
        if (c == '.')
            c = separator;
    return result;
}

// ---- Integers -------------------------------------------------------------------

TEST(IntToStr, WritesPlainDecimal) {
    EXPECT_EQ(IntToStr(0), "0");
    EXPECT_EQ(IntToStr(-5), "-5");
    // This value has no positive counterpart in int64_t, so code that negates first and then
    // writes digits would overflow here.
    EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    // Does not fit int64_t; a detour through the signed type would write "-1".
    EXPECT_EQ(UIntToStr(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(UIntToStr(4294967295u), "4294967295");
}

TEST(IntToHex, WritesTheUpperCasePatternWithPadding) {
    struct Case {
        uint32_t value;
        int32_t digits;
        std::string_view expected;
    };
    // The digit count is a minimum width and never cuts: 0xABCDEF12 with 2 still gives eight
    // digits. Zero with no padding asked for still writes one digit. A width of 32 is the largest
    // honoured; 33 and -1 are treated as no padding at all.
    const Case cases[] = {
        {255, 4, "00FF"},
        {0xFFFFFFFFu, 0, "FFFFFFFF"},
        {0, 0, "0"},
        {0, 3, "000"},
        {26, 1, "1A"},
        {0xABCDEF12u, 2, "ABCDEF12"},
        {255, 32, "000000000000000000000000000000FF"},
        {255, 33, "FF"},
        {255, -1, "FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " " << c.digits);
        EXPECT_EQ(IntToHex(c.value, c.digits), c.expected);
    }
}

TEST(StrToInt, ReadsDecimalAndHexadecimal) {
    // "$" starts a hexadecimal number that is read as a 32-bit pattern, so "$ffffffff" is -1 and
    // "$80000000" is the smallest int32_t. Decimal text must fit the signed range instead.
    const std::pair<std::string_view, int32_t> cases[] = {
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"0", 0},
        {"-0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"$FF", 255},
        {"$ff", 255},
        {"$1a", 26},
        {"$ffffffff", -1},
        {"$80000000", std::numeric_limits<int32_t>::min()},
        {"$000000000001", 1}, // leading zeros are not significant
    };
    for (auto [text, value] : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(StrToInt(text), value);
        int32_t tried = 0;
        EXPECT_TRUE(TryStrToInt(text, tried));
        EXPECT_EQ(tried, value);
    }
}

TEST(StrToInt, RejectsEverythingElse) {
    // Unlike the float reader, the integer reader accepts no blanks around the number. A sign
    // cannot be combined with "$" in either order, and "0x" is no prefix. The numeric limits are
    // probed one step outside: "2147483648", "-2147483649", and "$100000000", which needs 33 bits.
    const std::string_view cases[] = {
        "",    "G1",  "$",          "$G",          "-",          "+",
        "1 ",  " 1",  "1.0",        "1e3",         "--1",        "0x10",
        "-$1", "$-1", "2147483648", "-2147483649", "$100000000", "99999999999999999999",
    };
    for (auto text : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        // An arbitrary start value: a failed Try call must leave the caller's variable as it was,
        // so 42 has to survive.
        int32_t value = 42;
        EXPECT_FALSE(TryStrToInt(text, value));
        EXPECT_EQ(value, 42);
        EXPECT_THAT([&] { StrToInt(text); },
                    ThrowsMessage<Exception>(
                        StrEq("'" + std::string(text) + "' is not a valid integer value")));
    }
}

TEST(StrToInt, RejectsAZeroByte) {
    int32_t value = 0;
    // The length is given explicitly, because a view made from the bare literal would end at the
    // zero byte and hold the valid text "1".
    EXPECT_FALSE(TryStrToInt(std::string_view("1\0", 2), value));
    EXPECT_THROW(StrToInt(std::string_view("1\0", 2)), Exception);
}

TEST(StrToInt64, CoversTheWideRange) {
    EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
    // Here the pattern is 64 bits wide, so eight F digits are a positive number, where StrToInt
    // reads the same digits as -1. It takes sixteen of them to reach -1.
    EXPECT_EQ(StrToInt64("$FFFFFFFF"), 4294967295);
    EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
    int64_t value = 0;
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", value));
    EXPECT_FALSE(TryStrToInt64("$10000000000000000", value));
    EXPECT_THAT([] { StrToInt64("x"); },
                ThrowsMessage<Exception>(StrEq("'x' is not a valid integer value")));
}

// ---- Floats ---------------------------------------------------------------------

struct FloatCase {
    // Becomes the last part of the test's name through the generator below, so it must be unique
    // in the table and consist of letters, digits or underscores.
    const char* name;
    double value;
    std::string_view text; // with "." standing for the separator
};

// Expected at 15 significant digits: trailing zeros are dropped, and the exponent has neither a
// plus sign nor padding. Values from 0.0001 up to below 1E15 are written in fixed form, others in
// scientific form. That choice follows the rounding: 999999999999999.9 has 15 integer digits, but
// rounds to a 1 with fifteen zeros and is therefore written "1E15". Negative zero loses its sign.
const FloatCase kFloatCases[] = {
    {"Tenth", 0.1, "0.1"},
    {"SingleTenthWidened", static_cast<double>(0.1f), "0.100000001490116"},
    {"Currency", 123456.0 / 10000, "12.3456"},
    {"FifteenIntegerDigits", 123456789012345.0, "123456789012345"},
    {"TenToTheFifteen", 1e15, "1E15"},
    {"RoundsUpToTenToTheFifteen", 999999999999999.9, "1E15"},
    {"TenToTheFourteen", 1e14, "100000000000000"},
    {"SmallestFixed", 0.0001, "0.0001"},
    {"SmallFixedDigits", 0.00012345, "0.00012345"},
    {"LargestScientificSmall", 0.00001, "1E-5"},
    {"ScientificWithDigits", 1.5e-7, "1.5E-7"},
    {"LargeScientific", 1.23456e22, "1.23456E22"},
    {"Negative", -2.5, "-2.5"},
    {"NegativeScientific", -1e20, "-1E20"},
    {"Integer", 100.0, "100"},
    {"One", 1.0, "1"},
    {"Zero", 0.0, "0"},
    {"NegativeZero", -0.0, "0"},
    {"RoundedToFifteenDigits", 1.23456789012345678, "1.23456789012346"},
    {"Third", 1.0 / 3, "0.333333333333333"},
    {"Max", std::numeric_limits<double>::max(), "1.79769313486232E308"},
    {"Denormal", std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
    {"Infinity", std::numeric_limits<double>::infinity(), "INF"},
    {"NegativeInfinity", -std::numeric_limits<double>::infinity(), "-INF"},
    {"NotANumber", std::numeric_limits<double>::quiet_NaN(), "NAN"},
};

class FloatToStrTest : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatToStrTest, MatchesTableWithBothSeparators) {
    const auto& c = GetParam();
    EXPECT_EQ(FloatToStrGeneral(c.value, 15, '.'), c.text);
    // The separator must change nothing but the one character; "INF" and whole numbers stay the
    // same under both.
    EXPECT_EQ(FloatToStrGeneral(c.value, 15, ','), WithSeparator(c.text, ','));
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FloatCase. Without it a failure would show the struct as raw bytes.
void PrintTo(const FloatCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(General, FloatToStrTest, testing::ValuesIn(kFloatCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(FloatToStr, HonoursOtherPrecisions) {
    // The precision also moves the limit of the fixed form. 1234567 has seven integer digits and
    // just fits; 12345678 has eight, so it turns scientific and 1.2345678 is rounded to 1.234568.
    EXPECT_EQ(FloatToStrGeneral(1234567.0, 7, '.'), "1234567");
    EXPECT_EQ(FloatToStrGeneral(12345678.0, 7, '.'), "1.234568E7");
    EXPECT_EQ(FloatToStrGeneral(0.1, 17, '.'), "0.10000000000000001");
    // 2.5 is exact in binary and thus a true tie, which goes to the even digit 2 and not up to 3.
    EXPECT_EQ(FloatToStrGeneral(2.5, 1, '.'), "2");
}

TEST(FloatToStr, UsesTheProcessSeparator) {
    SettingsGuard guard;
    SetDecimalSeparator(',');
    // The overloads without a separator argument take it from the process settings at the time of
    // the call, for writing and reading alike.
    EXPECT_EQ(FloatToStr(1.5), "1,5");
    EXPECT_DOUBLE_EQ(StrToFloat("1,5"), 1.5);
    SetDecimalSeparator('.');
    EXPECT_EQ(FloatToStr(1.5), "1.5");
    EXPECT_DOUBLE_EQ(StrToFloat("1.5"), 1.5);
}

// Seventeen significant digits are enough to identify any finite double, so reading the text back
// must give an equal value, not merely a close one. The fixed seed makes a failure repeatable.
TEST(FloatToStr, SeventeenDigitsRoundTripExactly) {
    std::mt19937_64 random(12345);
    for (int i = 0; i < 2000; ++i) {
        // Random bits rather than random numbers spread the values over all exponents and both
        // signs; memcpy reinterprets them without breaking the aliasing rules.
        uint64_t bits = random();
        double value;
        static_assert(sizeof value == sizeof bits);
        std::memcpy(&value, &bits, sizeof value);
        // Infinities and NaN are written as words that StrToFloat rejects, and a NaN would not
        // compare equal to itself anyway.
        if (!std::isfinite(value))
            continue;
        std::string text = FloatToStrGeneral(value, 17, '.');
        EXPECT_EQ(StrToFloat(text, '.'), value) << text;
    }
}

TEST(StrToFloat, AcceptsTheNumberForms) {
    // Rounding the largest double to 15 digits gives 1.79769313486232E308, which is slightly above
    // it. The reader must still accept that text and return the maximum, or the output of
    // FloatToStr could not be read back. Numbers too small for a double become zero instead of
    // failing, and a zero mantissa makes even a huge exponent harmless.
    const std::pair<std::string_view, double> cases[] = {
        {"1.5", 1.5},
        {" 1.5 ", 1.5},
        {"\t7\r\n", 7},
        {"+1", 1},
        {"-1.5e3", -1500},
        {".5", 0.5},
        {"5.", 5},
        {"1E-2", 0.01},
        {"1e+2", 100},
        {"0", 0},
        {"00012", 12},
        {"12.3456", 12.3456},
        {"1E15", 1e15},
        {"1.7976931348623157E308", std::numeric_limits<double>::max()},
        {"1.79769313486232E308", std::numeric_limits<double>::max()}, // as FloatToStr writes it
        {"-179769313486232E294", -std::numeric_limits<double>::max()},
        {"4.94065645841247E-324", std::numeric_limits<double>::denorm_min()},
        {"1e-400", 0},
        {"-1e-400", -0.0},
        {"0e999999", 0},
        {"0.100000001490116", 0.100000001490116},
        {std::string_view("2\0", 2), 2}, // the zero byte is a blank too
    };
    for (auto [text, value] : cases) {
        for (char separator : {'.', ','}) {
            std::string t = WithSeparator(text, separator);
            SCOPED_TRACE(t);
            EXPECT_EQ(StrToFloat(t, separator), value);
            double tried = 0;
            EXPECT_TRUE(TryStrToFloat(t, separator, tried));
            EXPECT_EQ(tried, value);
        }
    }
    // The table cannot show this, since -0.0 compares equal to 0: underflow has to keep the sign.
    EXPECT_TRUE(std::signbit(StrToFloat("-1e-400", '.')));
}

TEST(StrToFloat, RejectsEverythingElse) {
    // Text must be used up completely, so a trailing letter or a second dot spoils it. "INF" and
    // "nan" are refused although the writer produces such words. Overflow is an error where
    // underflow is not: "1.7976931348624E308" lies too far above the maximum to count as its
    // rounded form.
    const std::string_view cases[] = {
        "",      " ",   "abc",  "1.2.3", "1,5",    "1,234.5", "e5",
        "1e",    "1e+", "+",    "-",     ".",      "1 2",     "0x10",
        "inf",   "nan", "INF",  "1e400", "-1e400", "1.8E308", "1.7976931348624E308",
        "1e309", "--1", "1.5f", "+-1",   "1e1.5",  "$10",     "1..2",
        "1.e",
    };
    for (auto text : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        double value = 42;
        EXPECT_FALSE(TryStrToFloat(text, '.', value));
        EXPECT_EQ(value, 42);
        EXPECT_THAT([&] { StrToFloat(text, '.'); },
                    ThrowsMessage<Exception>(
                        StrEq("'" + std::string(text) + "' is not a valid floating point value")));
    }
    // Under "," the "." is no separator.
    EXPECT_THAT([] { StrToFloat("1.5", ','); },
                ThrowsMessage<Exception>(StrEq("'1.5' is not a valid floating point value")));
}

TEST(StrToFloat, IgnoresTheCLocale) {
    // Qt sets the C locale from the environment; the conversions must not follow it.
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // The German and Russian locales use a decimal comma, so a conversion built on the C library's
    // locale-aware functions would fail here.
    for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8", "C.UTF-8"}) {
        // A null result means the locale is not installed; it is skipped, and the current one
        // stays in force.
        if (!std::setlocale(LC_NUMERIC, name))
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(FloatToStrGeneral(1.5, 15, '.'), "1.5");
        EXPECT_EQ(StrToFloat("1.5", '.'), 1.5);
    }
    // The name was kept in a string because later setlocale calls may overwrite the buffer the
    // first one returned.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// ---- Format settings ----------------------------------------------------------------

TEST(FormatSettings, ReadsTheCLibraryLocales) {
    FormatSettings c = LocaleFormatSettings("C", "C");
    EXPECT_EQ(c.decimalSeparator, '.');
    EXPECT_EQ(c.dateOrder, "MDY");
    EXPECT_EQ(c.dateSeparator, '/');
    EXPECT_EQ(c.timeSeparator, ':');
    // A locale that does not exist is no error; the defaults of FormatSettings are used.
    FormatSettings unknown = LocaleFormatSettings("xx_NOWHERE.UTF-8", "xx_NOWHERE.UTF-8");
    EXPECT_EQ(unknown.decimalSeparator, '.');
    EXPECT_EQ(unknown.dateOrder, FormatSettings().dateOrder);
}

TEST(FormatSettings, LeavesTheProcessLocaleAlone) {
    // Copied into a string so that the later comparison is by content and not against a buffer
    // that may have changed.
    std::string before = std::setlocale(LC_ALL, nullptr);
    GetFormatSettings();
    LocaleFormatSettings("C.UTF-8", "C.UTF-8");
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

// ---- Date-time ----------------------------------------------------------------------

struct DateCase {
    int year, month, day, hour, minute, second, millisecond;
    // Days since 1899-12-30, with the time of day as a fraction: 0.5 is noon.
    double value;
};

// Before the epoch the fraction still counts forward from midnight: -1.5 is day -1, 1899-12-29,
// plus half a day, so noon and not noon of the day before. 1900-03-01 is 61, because January 1 is
// 2 and 31 + 28 days follow. The last two rows are the ends of the supported range.
const DateCase kDateCases[] = {
    {1899, 12, 30, 0, 0, 0, 0, 0},        {2023, 3, 15, 12, 0, 0, 0, 45000.5},
    {2023, 3, 15, 0, 0, 0, 0, 45000},     {1900, 1, 1, 0, 0, 0, 0, 2},
    {1900, 3, 1, 0, 0, 0, 0, 61}, // 1900 is no leap year
    {2000, 2, 29, 18, 0, 0, 0, 36585.75}, {1899, 12, 29, 12, 0, 0, 0, -1.5},
    {1899, 12, 29, 6, 0, 0, 0, -1.25},    {1, 1, 1, 0, 0, 0, 0, -693593},
    {9999, 12, 31, 0, 0, 0, 0, 2958465},
};

TEST(DateTime, EncodesAndDecodesTheTable) {
    for (const auto& c : kDateCases) {
        SCOPED_TRACE(testing::Message()
                     << c.year << "-" << c.month << "-" << c.day << " " << c.hour);
        EXPECT_DOUBLE_EQ(
            EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond),
            c.value);
        DateTimeParts p = DecodeDateTime(c.value);
        EXPECT_EQ(p.year, c.year);
        EXPECT_EQ(p.month, c.month);
        EXPECT_EQ(p.day, c.day);
        EXPECT_EQ(p.hour, c.hour);
        EXPECT_EQ(p.minute, c.minute);
        EXPECT_EQ(p.second, c.second);
        EXPECT_EQ(p.millisecond, c.millisecond);
    }
}

TEST(DateTime, RoundTripsEveryMillisecondField) {
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) {
        int year = 1 + static_cast<int>(random() % 9999);
        int month = 1 + static_cast<int>(random() % 12);
        // Stops at 28 so that the day exists in whichever month was drawn.
        int day = 1 + static_cast<int>(random() % 28);
        int hour = static_cast<int>(random() % 24), minute = static_cast<int>(random() % 60);
        int second = static_cast<int>(random() % 60), ms = static_cast<int>(random() % 1000);
        double v = EncodeDateTime(year, month, day, hour, minute, second, ms);
        DateTimeParts p = DecodeDateTime(v);
        ASSERT_EQ(std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond),
                  std::tie(year, month, day, hour, minute, second, ms))
            << v;
    }
}

TEST(DateTime, RoundsToTheNearestMillisecond) {
    // The gap of 1e-11 days is under a thousandth of a millisecond, so rounding reaches midnight
    // and must carry into the next day rather than yield hour 24 or millisecond 1000.
    DateTimeParts p = DecodeDateTime(45000.99999999999); // a hair before midnight
    EXPECT_EQ(std::tie(p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond),
              std::make_tuple(2023, 3, 16, 0, 0, 0, 0));
    // A day has 86400000 milliseconds, so this is noon plus 0.4 ms, which rounds down; 0.6 ms
    // below rounds up to 1.
    p = DecodeDateTime(45000.5 + 0.4 / 86400000);
    EXPECT_EQ(p.millisecond, 0);
    p = DecodeDateTime(45000.5 + 0.6 / 86400000);
    EXPECT_EQ(p.millisecond, 1);
}

TEST(DateTime, DecodesNonNumbersAsZeroFields) {
    // None of these can be turned into a day number. The zero year tells them apart from real
    // dates, as encoding refuses year 0.
    for (double v : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), -1e300}) {
        DateTimeParts p = DecodeDateTime(v);
        EXPECT_EQ(p.year, 0);
        EXPECT_EQ(p.month, 0);
        EXPECT_EQ(p.day, 0);
    }
}

TEST(DateTime, RejectsInvalidFields) {
    // Each row has one field out of range and leaves the unused value at 0. Years run from 1 to
    // 9999, and hour 24 and second 60 are refused rather than carried over.
    const DateCase cases[] = {
        {2023, 2, 29, 0, 0, 0, 0, 0},   {1900, 2, 29, 0, 0, 0, 0, 0}, {2023, 2, 30, 12, 0, 0, 0, 0},
        {0, 1, 1, 0, 0, 0, 0, 0},       {10000, 1, 1, 0, 0, 0, 0, 0}, {2023, 0, 1, 0, 0, 0, 0, 0},
        {2023, 13, 1, 0, 0, 0, 0, 0},   {2023, 4, 31, 0, 0, 0, 0, 0}, {2023, 4, 0, 0, 0, 0, 0, 0},
        {2023, 4, 1, 24, 0, 0, 0, 0},   {2023, 4, 1, 0, 60, 0, 0, 0}, {2023, 4, 1, 0, 0, 60, 0, 0},
        {2023, 4, 1, 0, 0, 0, 1000, 0}, {2023, 4, 1, -1, 0, 0, 0, 0}, {-5, 1, 1, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        char fields[128];
        // Builds the date part of the expected message, with the same padding for bad values: year
        // -5 appears as "-005".
        std::snprintf(fields, sizeof fields, "%04d-%02d-%02d %02d:%02d:%02d.%03d", c.year, c.month,
                      c.day, c.hour, c.minute, c.second, c.millisecond);
        SCOPED_TRACE(fields);
        double value = 42;
        EXPECT_FALSE(TryEncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second,
                                       c.millisecond, value));
        EXPECT_EQ(value, 42);
        EXPECT_THAT(
            [&] {
                EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.millisecond);
            },
            ThrowsMessage<Exception>(
                StrEq("''" + std::string(fields) + "'' is not a valid date and time")));
    }
    // Spelled out in full, so that the pattern used in the loop is itself checked against a
    // literal.
    EXPECT_THAT([] { EncodeDateTime(2023, 2, 30, 12, 0, 0, 0); },
                ThrowsMessage<Exception>(
                    StrEq("''2023-02-30 12:00:00.000'' is not a valid date and time")));
}

TEST(DateTimeText, WritesAndReadsTheLocaleForms) {
    SettingsGuard guard;
    struct Case {
        const char* order;
        char separator;
        std::string_view withTime, dateOnly;
    };
    const Case cases[] = {
        {"DMY", '.', "15.03.2023 12:30:05", "15.03.2023"},
        {"MDY", '/', "03/15/2023 12:30:05", "03/15/2023"},
        {"YMD", '-', "2023-03-15 12:30:05", "2023-03-15"},
    };
    double withTime = EncodeDateTime(2023, 3, 15, 12, 30, 5, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        GetFormatSettings().dateOrder = c.order;
        GetFormatSettings().dateSeparator = c.separator;
        GetFormatSettings().timeSeparator = ':';
        EXPECT_EQ(DateTimeToStr(withTime), c.withTime);
        // A value without a fraction is written as the date alone, with no "00:00:00" after it.
        EXPECT_EQ(DateTimeToStr(45000), c.dateOnly);
        EXPECT_DOUBLE_EQ(StrToDateTime(c.withTime), withTime);
        EXPECT_EQ(StrToDateTime(c.dateOnly), 45000);
    }
}

TEST(DateTimeText, ReadsShortFormsAndRejectsOthers) {
    SettingsGuard guard;
    GetFormatSettings().dateOrder = "DMY";
    GetFormatSettings().dateSeparator = '.';
    GetFormatSettings().timeSeparator = ':';
    // Blanks around the text and one-digit days and months are accepted when reading, though
    // writing pads to two digits.
    EXPECT_EQ(StrToDateTime(" 5.3.2023 "), EncodeDateTime(2023, 3, 5, 0, 0, 0, 0));
    // Two-digit years are given a century: 23 becomes 2023 and 99 becomes 1999.
    EXPECT_EQ(StrToDateTime("15.03.23"), 45000);
    EXPECT_EQ(StrToDateTime("15.03.99"), EncodeDateTime(1999, 3, 15, 0, 0, 0, 0));
    // A time without a date gives just the fraction of a day, on day 0.
    EXPECT_DOUBLE_EQ(StrToDateTime("12:00"), 0.5);
    EXPECT_DOUBLE_EQ(StrToDateTime("15.03.2023 12:00:00.250"),
                     EncodeDateTime(2023, 3, 15, 12, 0, 0, 250));
    // A date needs all three parts and the configured separator, a time needs at least hours and
    // minutes, and nothing may follow.
    for (std::string_view text : {"", "abc", "32.01.2023", "15.03.2023 25:00", "15.03.2023x",
                                  "15.03", "15/03/2023", "15.03.2023 12", "15.03.2023 12:00:"}) {
        SCOPED_TRACE(std::string(text));
        EXPECT_THAT([&] { StrToDateTime(text); },
                    ThrowsMessage<Exception>(
                        StrEq("''" + std::string(text) + "'' is not a valid date and time")));
    }
}

// ---- Text -----------------------------------------------------------------------------

TEST(TrimView, RemovesControlCodesAndSpaces) {
    // The explicit length of 11 keeps the leading zero byte in the view; the blank between a and b
    // must survive.
    EXPECT_EQ(TrimView(std::string_view("\0 \t a b \r\n\x1F", 11)), "a b");
    EXPECT_EQ(TrimView(""), "");
    EXPECT_EQ(TrimView(" \t "), "");
    // Byte 0xA0 also occurs inside UTF-8 sequences, for example as the second byte of "Р", so
    // trimming it could cut a character in half.
    EXPECT_EQ(TrimView("\xA0x\xA0"), "\xA0x\xA0"); // no-break space is no blank
    EXPECT_EQ(Trim(" x "), "x");
}

} // namespace
} // namespace lattica
