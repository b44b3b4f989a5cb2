/*
 * Checks the conversions between values and the text form used in XML: floating point numbers,
 * date-times and whole Variants. Numbers must be written with a point whatever decimal separator
 * is set, and read with either a comma or a point, so those tests run under several separators
 * held by a SeparatorScope. Date-times are written as six fields joined by dashes and 'T' and are
 * read back field by field. The Variant tests then go through the type codes and expect these same
 * number and date forms, with Base64 for byte arrays.
 */
#include "lattica/values/ValueText.h"

#include "tests/platform/SeparatorScope.h"

#include "lattica/platform/Conversions.h"
#include "lattica/platform/Exceptions.h"
#include "lattica/values/Variant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace lattica {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// The text to pass is the one the error quotes, which may differ from the input by a replaced
// separator.
std::string InvalidFloat(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid floating point value";
}

// The platform's date-time error for the given fields, whatever its argument looks like.
std::string InvalidDateTime(int year, int month, int day, int hour, int minute, int second) {
    try {
        // The expected message is taken from the platform call itself, so the tests compare which
        // fields reach it and do not depend on how it words them.
        EncodeDateTime(year, month, day, hour, minute, second, 0);
    } catch (const Exception& e) {
        return e.what();
    }
    // Reached when the fields form a valid date. The text matches no real message, so a test row
    // with wrongly chosen fields fails.
    return "no error";
}

constexpr double kInf = std::numeric_limits<double>::infinity();

struct FloatTextCase {
    double value;
    std::string_view text;
};

// Texts carry at most 15 significant digits, so 0.1 + 0.2 becomes "0.3" and 1.2345678901234567 is
// rounded to end in 46. The form changes at both ends: 999999999999999 is plain while 1e15 has an
// exponent, and 0.0001 is plain while 0.00001 becomes "1E-5".
constexpr FloatTextCase kFloatTexts[] = {
    {0, "0"},
    {1.5, "1.5"},
    {-1.5, "-1.5"},
    {0.1, "0.1"},
    {100, "100"},
    {12345.678, "12345.678"},
    {123456789012345, "123456789012345"},
    {999999999999999, "999999999999999"},
    {1e15, "1E15"},
    {-1.5e15, "-1.5E15"},
    {0.0001, "0.0001"},
    {-0.001234, "-0.001234"},
    {0.00001, "1E-5"},
    {1.5e-7, "1.5E-7"},
    {1e100, "1E100"},
    {1.2345678901234567, "1.23456789012346"},
    {0.1 + 0.2, "0.3"},
    {kInf, "INF"},
    {-kInf, "-INF"},
    {std::numeric_limits<double>::quiet_NaN(), "NAN"},
};

TEST(FloatToXmlText, WritesDecimalPointWhateverTheSeparator) {
    // "-" and "E" stand for separators that also occur elsewhere in the text.
    for (char separator : {'.', ',', ';', '-', 'E'}) {
        SeparatorScope scope(separator);
        for (const FloatTextCase& c : kFloatTexts) {
            SCOPED_TRACE(testing::Message() << separator << " " << c.text);
            // With '-' as separator, changing each '-' to a point would turn 1.5E-7 into 1.5E.7
            // and spoil the sign of negative values. The decimal separator has to be told apart
            // from the sign and the exponent.
            EXPECT_EQ(FloatToXmlText(c.value), c.text);
        }
    }
}

struct FloatReadCase {
    char separator;
    std::string_view text;
    double value;               // when error is empty
    std::string_view errorText; // the text the error quotes, after the replacement
};

// In these rows at most one mark is changed to the current separator before parsing, and the error
// quotes the changed text. Under ',' the input "1.2.3" is quoted as "1,2.3"; under ';' the input
// "1,2.5" is quoted as "1;2.5". Grouped thousands therefore fail, and so does a number too large
// for a double, such as 1e400.
constexpr FloatReadCase kFloatReads[] = {
    {'.', "1.5", 1.5, {}},          {'.', "1,5", 1.5, {}},      {'.', " -2,25E1 ", -22.5, {}},
    {'.', "1e3", 1000, {}},         {'.', "+.5", 0.5, {}},      {'.', "1,234.5", 0, "1.234.5"},
    {'.', "abc", 0, "abc"},         {'.', "1.5x", 0, "1.5x"},   {'.', "1e400", 0, "1e400"},
    {',', "1,5", 1.5, {}},          {',', "1.5", 1.5, {}},      {',', "1.234,5", 0, "1,234,5"},
    {',', "1,234.5", 0, "1,234,5"}, {',', "1.2.3", 0, "1,2.3"}, {';', "1;5", 1.5, {}},
    {';', "1,5", 1.5, {}},          {';', "1.5", 1.5, {}},      {';', "1,2.5", 0, "1;2.5"},
};

TEST(XmlTextToFloat, AcceptsCommaOrPoint) {
    for (const FloatReadCase& c : kFloatReads) {
        SCOPED_TRACE(testing::Message() << c.separator << " " << c.text);
        SeparatorScope scope(c.separator);
        // An empty errorText marks a row that must parse. Empty input would quote an empty text
        // and be mistaken for such a row, so it is checked separately after the loop.
        if (c.errorText.empty()) {
            EXPECT_DOUBLE_EQ(XmlTextToFloat(c.text), c.value);
        } else {
            EXPECT_THAT([&] { XmlTextToFloat(c.text); },
                        ThrowsMessage<Exception>(StrEq(InvalidFloat(c.errorText))));
        }
    }
    SeparatorScope scope('.');
    EXPECT_THAT([] { XmlTextToFloat(""); }, ThrowsMessage<Exception>(StrEq(InvalidFloat(""))));
}

TEST(FloatToXmlText, RoundTripsThroughXmlTextToFloat) {
    for (char separator : {'.', ','}) {
        SeparatorScope scope(separator);
        for (double value : {0.1, -123.456, 1e-300, 6.02214076e23, 987654321.125}) {
            const double back = XmlTextToFloat(FloatToXmlText(value));
            // Rounding to 15 digits moves a value by at most 5 parts in 10^15, so the result is
            // near, not always equal. The fabs keeps the tolerance positive for -123.456.
            EXPECT_NEAR(back, value, std::fabs(value) * 1e-14);
        }
    }
}

struct DateTextCase {
    double value;
    std::string_view text;
};

// Values count days from 1899-12-30, with the time of day as the fraction: 45000.75 is 18 hours
// into 2023-03-15. The first and last rows for years 1 and 9999 mark the ends of the tested range.
constexpr DateTextCase kDateTexts[] = {
    {45000.5, "2023-03-15T12-00-00"},  {0, "1899-12-30T00-00-00"},
    {1, "1899-12-31T00-00-00"},        {-1, "1899-12-29T00-00-00"},
    {45000.75, "2023-03-15T18-00-00"}, {2958465, "9999-12-31T00-00-00"},
    {-693593, "0001-01-01T00-00-00"},
};

TEST(DateTimeToXmlText, WritesSixFields) {
    for (const DateTextCase& c : kDateTexts) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateTimeToXmlText(c.value), c.text);
        // Exact comparison works here because the fractions 0, 0.5 and 0.75 have exact binary
        // forms.
        EXPECT_EQ(XmlTextToDateTime(c.text), c.value);
    }
}

TEST(DateTimeToXmlText, DropsMilliseconds) {
    // 999 milliseconds must be cut off; rounding would show second 16.
    const double value = EncodeDateTime(2023, 3, 15, 13, 14, 15, 999);
    EXPECT_EQ(DateTimeToXmlText(value), "2023-03-15T13-14-15");
}

struct DateReadCase {
    std::string_view text;
    int year, month, day, hour, minute, second;
};

// Fields are runs of digits, and reading stops at the first character that does not fit: in
// "12:30:00" the colon ends it after the hour, leaving minute and second 0. Extra text after the
// seconds is ignored. The year is reduced to 16 bits, so 65537 is read as year 1.
constexpr DateReadCase kDateReads[] = {
    {"2023-03-15T12-00-00", 2023, 3, 15, 12, 0, 0},
    {"2023-03-15T13-14-15", 2023, 3, 15, 13, 14, 15},
    {"2023-03-15", 2023, 3, 15, 0, 0, 0},
    {"2023-03-15T", 2023, 3, 15, 0, 0, 0},
    {"2023-03-15T12:30:00", 2023, 3, 15, 12, 0, 0},
    {"2023-3-5", 2023, 3, 5, 0, 0, 0},
    {"65537-01-01", 1, 1, 1, 0, 0, 0},
    {"2023-03-15T12-30-45-99", 2023, 3, 15, 12, 30, 45},
    {"2023-03-15T12-30-45xyz", 2023, 3, 15, 12, 30, 45},
    {"0002023-003-015", 2023, 3, 15, 0, 0, 0},
};

TEST(XmlTextToDateTime, ReadsFieldsInOrder) {
    for (const DateReadCase& c : kDateReads) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(XmlTextToDateTime(c.text),
                  EncodeDateTime(c.year, c.month, c.day, c.hour, c.minute, c.second, 0));
    }
}

TEST(XmlTextToDateTime, RaisesForNoDate) {
    // Missing fields count as 0, and month 0 or day 0 is then refused, so "2023/03/15" fails after
    // its year. Year 65536 is reduced to 0 and refused as a date, whereas digits too large for an
    // integer fail earlier, with the integer error that quotes just that field.
    const struct {
        std::string_view text;
        std::string expected;
    } cases[] = {
        {"", InvalidDateTime(0, 0, 0, 0, 0, 0)},
        {"2023/03/15", InvalidDateTime(2023, 0, 0, 0, 0, 0)},
        {"2023-13-01", InvalidDateTime(2023, 13, 1, 0, 0, 0)},
        {"2023-02-29", InvalidDateTime(2023, 2, 29, 0, 0, 0)},
        {"2023-03-15T24-00-00", InvalidDateTime(2023, 3, 15, 24, 0, 0)},
        {"2023-03-15T12-60-00", InvalidDateTime(2023, 3, 15, 12, 60, 0)},
        {"65536-01-01", InvalidDateTime(0, 1, 1, 0, 0, 0)},
        {"99999999999-01-01", "'99999999999' is not a valid integer value"},
        {"2023-03-15T12-00-4294967296", "'4294967296' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THAT([&] { XmlTextToDateTime(c.text); },
                    ThrowsMessage<Exception>(StrEq(c.expected)));
    }
}

struct VariantTextCase {
    std::string_view name;
    Variant value;
    std::string_view text;
};

TEST(VariantToXmlText, WritesEachTypeCode) {
    // Some forms differ from Variant::ToString: booleans are 1 and 0, and Null has a marker where
    // ToString raises. Currency holds ten-thousandths, so 123456 is 12.3456. A Single is widened
    // to double first, which shows its error as 0.100000001490116. Wide text becomes code page
    // 1251 bytes, and '<', '&' and quotes come out unescaped.
    const VariantTextCase cases[] = {
        {"Empty", Variant(), ""},
        {"Null", Variant::Null(), "{{null}}"},
        {"Smallint", Variant::Smallint(-32768), "-32768"},
        {"Integer", Variant(int32_t(2147483647)), "2147483647"},
        {"NegativeInteger", Variant(int32_t(-42)), "-42"},
        {"Single", Variant::Single(0.1f), "0.100000001490116"},
        {"Double", Variant(0.1), "0.1"},
        {"DoubleFifteenDigits", Variant(123456789012345.0), "123456789012345"},
        {"DoubleLarge", Variant(1e15), "1E15"},
        {"Currency", Variant::Currency(123456), "12.3456"},
        {"NegativeCurrency", Variant::Currency(-5000), "-0.5"},
        {"Date", Variant::Date(45000.5), "2023-03-15T12-00-00"},
        {"OleStr", Variant(std::u16string_view(u"\u0416x<")), "\xC6x<"},
        {"BooleanTrue", Variant(true), "1"},
        {"BooleanFalse", Variant(false), "0"},
        {"BooleanOne", Variant::BooleanRaw(1), "1"},
        {"ShortInt", Variant::ShortInt(-1), "-1"},
        {"Byte", Variant::Byte(255), "255"},
        {"Word", Variant::Word(65535), "65535"},
        {"LongWord", Variant::LongWord(4294967295u), "4294967295"},
        {"Int64", Variant::Int64(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {"String", Variant("a<b&\"c\""), "a<b&\"c\""},
        {"LongString", Variant("a string longer than fourteen bytes"),
         "a string longer than fourteen bytes"},
        {"ByteArray", Variant::ByteArray("abcdef", 6), "YWJjZGVm"},
        {"EmptyByteArray", Variant::ByteArray(0, -1), ""},
    };
    for (char separator : {'.', ','}) {
        SeparatorScope scope(separator);
        for (const VariantTextCase& c : cases) {
            SCOPED_TRACE(testing::Message() << separator << " " << c.name);
            EXPECT_EQ(VariantToXmlText(c.value), c.text);
            // Starting from a non-empty string shows that the text is added at the end and what
            // was there stays.
            std::string appended = "<";
            AppendVariantXmlText(appended, c.value);
            EXPECT_EQ(appended, "<" + std::string(c.text));
        }
    }
}

TEST(VariantToXmlText, EncodesArrayFromLowToHighBoundAndUnlocks) {
    Variant array = Variant::ByteArray(5, 7);
    // The pointer addresses the element at the low bound, so index 0 here is element 5 of the
    // array.
    uint8_t* bytes = array.ArrayLock();
    bytes[0] = 'a';
    bytes[1] = 'b';
    bytes[2] = 'c';
    array.ArrayUnlock();
    EXPECT_EQ(VariantToXmlText(array), "YWJj");
    // The conversion must release its own lock; a count left above 0 would mean one is still held.
    EXPECT_EQ(array.ArrayLockCount(), 0);
    // No line breaks, however long.
    const std::string many(300, 'x');
    // 300 bytes give 400 characters, which must stay on one line.
    EXPECT_EQ(VariantToXmlText(Variant::ByteArray(many.data(), 300)).find('\r'), std::string::npos);
}

TEST(VariantToXmlText, RaisesForCodesWithoutTextForm) {
    EXPECT_THAT([] { VariantToXmlText(Variant::Error(5)); },
                ThrowsMessage<Exception>(
                    StrEq("Could not convert variant of type (Error) into type (String)")));
}

} // namespace
} // namespace lattica
