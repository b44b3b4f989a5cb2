#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lattica {

/// The general exception of the library and its platform layer. what() is always valid UTF-8:
/// a message that is not is read as windows-1251 and converted.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& utf8Message);
};

/// Fills "%s", "%c" and "%d" placeholders of a UTF-8 format with the arguments in order
/// ("%%" gives "%"). Argument bytes that are valid UTF-8 are inserted as they are; any other
/// argument is read as windows-1251 and converted, so the result is always valid UTF-8.
std::string FormatMessage(std::string_view utf8Format,
                          std::initializer_list<std::string_view> args);

/// The platform layer's own messages.
enum class PlatformMsg : unsigned char {
    StreamReadError,  // "Stream read error"
    StreamWriteError, // "Stream write error"
    CannotOpenFile,   // "Cannot open file \"%s\". %s"
    CannotCreateFile, // "Cannot create file \"%s\". %s"
    CannotWriteFile,  // "Cannot write file \"%s\". %s"
    InvalidInteger,   // "'%s' is not a valid integer value"
    InvalidFloat,     // "'%s' is not a valid floating point value"
    InvalidDateTime,  // "''%s'' is not a valid date and time"
    VariantTypeCast,  // "Could not convert variant of type (%s) into type (%s)"
    VariantOverflow,  // "Overflow while converting variant of type (%s) into type (%s)"
    InvalidCast,      // "Invalid class typecast"
    Count
};

/// The text of a platform message, UTF-8, with its placeholders.
std::string_view PlatformMessageText(PlatformMsg id) noexcept;

/// Raises Exception with a platform message formatted by FormatMessage.
[[noreturn]] void RaisePlatform(PlatformMsg id, std::initializer_list<std::string_view> args = {});

} // namespace lattica
