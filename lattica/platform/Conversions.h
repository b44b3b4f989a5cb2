#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lattica {

/// The process's format settings: read once at start from the user's regional settings
/// (LC_ALL, LC_NUMERIC, LANG through the C library's locale data, without changing the
/// process's locale); the program may change them (tests run with "," and ".").
struct FormatSettings {
    /// Between the integral and the fractional digits of a number.
    char decimalSeparator = '.';
    /// Between groups of thousands.
    char thousandSeparator = ',';
    /// Between the fields of a short date.
    char dateSeparator = '.';
    /// Between hours, minutes and seconds.
    char timeSeparator = ':';
    /// Order of the short date fields: "DMY", "MDY" or "YMD".
    std::string dateOrder = "DMY";
    /// The text of true in the general conversion.
    std::string trueText = "True";
    /// The text of false in the general conversion.
    std::string falseText = "False";
};

/// The settings in force (read from the environment on first use).
FormatSettings& GetFormatSettings();
/// The settings of the named C library locales ("ru_RU.UTF-8"); what a locale that is not
/// installed would give keeps the defaults above.
FormatSettings LocaleFormatSettings(const std::string& numericLocale,
                                    const std::string& timeLocale);
/// The decimal separator in force.
inline char DecimalSeparator() {
    return GetFormatSettings().decimalSeparator;
}
/// Changes the decimal separator in force.
inline void SetDecimalSeparator(char separator) {
    GetFormatSettings().decimalSeparator = separator;
}

// Integers
/// Plain decimal digits with a "-" for negative values.
std::string IntToStr(int64_t value);
/// Plain decimal digits.
std::string UIntToStr(uint64_t value);
/// Upper-case hexadecimal digits of the 32-bit pattern of value, padded with zeros to at
/// least digits characters when digits lies in 1..32.
std::string IntToHex(uint32_t value, int32_t digits);
/// Decimal digits with an optional leading sign, or "$" then hexadecimal digits in either
/// letter case, at most 8 significant, giving the 32-bit pattern ("$FFFFFFFF" is -1). No
/// blanks are allowed. Raises "'%s' is not a valid integer value" with the text.
int32_t StrToInt(std::string_view text);
/// As StrToInt over the 64-bit range; "$" takes at most 16 significant digits.
int64_t StrToInt64(std::string_view text);
/// StrToInt that answers false instead of raising.
bool TryStrToInt(std::string_view text, int32_t& value) noexcept;
/// StrToInt64 that answers false instead of raising.
bool TryStrToInt64(std::string_view text, int64_t& value) noexcept;

// Floats
/// The general format at the given significant digits (15 by default), with the given
/// decimal separator: fixed notation for exponents -4..precision-1, else "1.5E-5" style;
/// "INF", "-INF", "NAN".
std::string FloatToStrGeneral(double value, int precision, char decimalSeparator);
/// FloatToStrGeneral at 15 digits with the decimal separator in force.
inline std::string FloatToStr(double value) {
    return FloatToStrGeneral(value, 15, DecimalSeparator());
}
/// Text to float with the given decimal separator; blanks around it, sign, digits, one
/// separator, exponent. Raises "'%s' is not a valid floating point value" for anything else
/// and for values too large; values too small to tell from zero read as zero.
double StrToFloat(std::string_view text, char decimalSeparator);
/// StrToFloat with the decimal separator in force.
inline double StrToFloat(std::string_view text) {
    return StrToFloat(text, DecimalSeparator());
}
/// StrToFloat that answers false instead of raising.
bool TryStrToFloat(std::string_view text, char decimalSeparator, double& value) noexcept;

// Date-time: days since 30 December 1899, the fraction being the time of day.
/// Raises "''%s'' is not a valid date and time" for fields that make no valid date and time
/// (year 1..9999, Gregorian months and days, hours 0..23, minutes and seconds 0..59,
/// milliseconds 0..999), naming them as "2023-02-30 12:00:00.000".
double EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond);
/// EncodeDateTime that answers false instead of raising.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                       int millisecond, double& value) noexcept;
/// The fields of a date-time.
struct DateTimeParts {
    int year;        ///< 1..9999.
    int month;       ///< 1..12.
    int day;         ///< 1..31.
    int hour;        ///< 0..23.
    int minute;      ///< 0..59.
    int second;      ///< 0..59.
    int millisecond; ///< 0..999.
};
/// Splits a day count, rounded to the millisecond. Before the origin the integral part is the
/// day and the fraction's absolute value the time. NaN, the infinities and counts beyond
/// 1e11 days give all fields 0.
DateTimeParts DecodeDateTime(double value) noexcept;
/// Locale text of the general value conversion: the short date in the settings' order with
/// their separator (two-digit day and month, four-digit year), then " hh:mm:ss" when the time
/// of day is not zero.
std::string DateTimeToStr(double value);
/// Reads what DateTimeToStr writes: a locale date with an optional time ("hh:mm", "hh:mm:ss"
/// or "hh:mm:ss.zzz"), or a time alone (day 0); two-digit years fall in 1950..2049. Raises
/// "''%s'' is not a valid date and time" with the text.
double StrToDateTime(std::string_view text);

// Text
/// Removes leading and trailing characters with codes 0 to 32.
std::string_view TrimView(std::string_view text) noexcept;
/// TrimView as a string of its own.
inline std::string Trim(std::string_view text) {
    return std::string(TrimView(text));
}

} // namespace lattica
