#include "ValueText.h"

#include "lattica/platform/Conversions.h"
#include "lattica/values/Base64.h"
#include "lattica/values/Variant.h"
#include "lattica/values/VariantTypes.h"

#include <charconv>
#include <cstdint>

namespace lattica {

namespace {

constexpr std::string_view kNullText = "{{null}}";
constexpr std::string_view kFalseText = "0";
constexpr std::string_view kTrueText = "1";

template <typename T> void AppendInteger(std::string& out, T value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// The value zero-padded to at least width digits, "-" first when negative (as "%.*d").
void AppendPadded(std::string& out, int value, int width) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    char* first = digits;
    if (*first == '-') {
        out += '-';
        ++first;
    }
    const int length = int(result.ptr - first);
    if (length < width)
        out.append(size_t(width - length), '0');
    out.append(first, result.ptr);
}

// A Byte array as Base64; the lock is undone also when the encoding fails.
void AppendByteArray(std::string& out, const Variant& value) {
    struct LockScope {
        explicit LockScope(const Variant& v) : array(v), bytes(v.ArrayLock()) {}
        ~LockScope() { array.ArrayUnlock(); }
        LockScope(const LockScope&) = delete;
        LockScope& operator=(const LockScope&) = delete;
        const Variant& array;
        const uint8_t* bytes;
    };
    int64_t count = int64_t(value.ArrayHigh()) - value.ArrayLow() + 1;
    LockScope lock(value);
    // The encoder takes 32-bit sizes; chunks of whole groups join without padding.
    constexpr int64_t kChunk = int64_t(3) << 29;
    const uint8_t* bytes = lock.bytes;
    while (count > 0) {
        const int64_t chunk = count < kChunk ? count : kChunk;
        out += Base64Encode(bytes, int32_t(chunk), 0);
        bytes += chunk;
        count -= chunk;
    }
}

// The replacement of XmlTextToFloat's first step.
void NormalizeSeparator(std::string& text, char separator) {
    // A comma separator replaces a point; any other separator replaces the comma, or the point
    // when the text has no comma.
    const bool fromPoint =
        separator == ',' || (separator != '.' && text.find(',') == std::string::npos);
    const char from = fromPoint ? '.' : ',';
    const size_t pos = text.find(from);
    if (pos != std::string::npos)
        text[pos] = separator;
}

} // namespace

void AppendVariantXmlText(std::string& out, const Variant& value) {
    switch (VarTypeOf(value.Type()).kind) {
    case VarKind::Empty:
        break;
    case VarKind::Null:
        out += kNullText;
        break;
    case VarKind::String:
        out += value.StringView();
        break;
    case VarKind::Integer:
        AppendInteger(out, value.ToInt64());
        break;
    case VarKind::Single:
    case VarKind::Double:
    case VarKind::Currency:
        out += FloatToXmlText(value.ToDouble());
        break;
    case VarKind::Date:
        out += DateTimeToXmlText(value.ToDouble());
        break;
    case VarKind::Boolean:
        out += value.ToBool() ? kTrueText : kFalseText;
        break;
    case VarKind::ByteArray:
        AppendByteArray(out, value);
        break;
    case VarKind::OleStr:
    case VarKind::Error:
    case VarKind::Unknown:
        // The general conversion, which raises its type-cast error for what it cannot convert.
        out += value.ToString();
        break;
    }
}

std::string VariantToXmlText(const Variant& value) {
    if (value.Type() == kVarString)
        return std::string(value.StringView());
    std::string text;
    AppendVariantXmlText(text, value);
    return text;
}

std::string FloatToXmlText(double value) {
    // Formatting with "." directly gives what replacing the process's separator would, and
    // stays right for a separator that also occurs as a sign or in the exponent.
    return FloatToStrGeneral(value, 15, '.');
}

double XmlTextToFloat(std::string_view text) {
    const char separator = DecimalSeparator();
    std::string copy(text);
    NormalizeSeparator(copy, separator);
    return StrToFloat(copy, separator);
}

std::string DateTimeToXmlText(double value) {
    const DateTimeParts parts = DecodeDateTime(value);
    std::string text;
    text.reserve(19);
    AppendPadded(text, parts.year, 4);
    text += '-';
    AppendPadded(text, parts.month, 2);
    text += '-';
    AppendPadded(text, parts.day, 2);
    text += 'T';
    AppendPadded(text, parts.hour, 2);
    text += '-';
    AppendPadded(text, parts.minute, 2);
    text += '-';
    AppendPadded(text, parts.second, 2);
    return text;
}

namespace {

// Reads one field at pos: a run of digits (0 when empty), then the expected separator. When
// anything else follows, pos moves to the end so that every later field reads as 0.
int ReadDateField(std::string_view text, size_t& pos, char separator) {
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
        ++pos;
    const int32_t value = pos > start ? StrToInt(text.substr(start, pos - start)) : 0;
    if (pos < text.size() && text[pos] == separator)
        ++pos;
    else
        pos = text.size();
    // Only the low 16 bits of a field reach the encoder.
    return int(uint16_t(uint32_t(value)));
}

} // namespace

double XmlTextToDateTime(std::string_view text) {
    size_t pos = 0;
    const int year = ReadDateField(text, pos, '-');
    const int month = ReadDateField(text, pos, '-');
    const int day = ReadDateField(text, pos, 'T');
    const int hour = ReadDateField(text, pos, '-');
    const int minute = ReadDateField(text, pos, '-');
    const int second = ReadDateField(text, pos, '-');
    return EncodeDateTime(year, month, day, hour, minute, second, 0);
}

} // namespace lattica
