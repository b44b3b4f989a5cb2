/*
 * Builds UTF-8 exception messages from codes and arguments, and turns caught exceptions back into
 * text. RaisePlatform takes a template from a constant table by its PlatformMsg, fills it through
 * FormatMessage and throws an Exception with the matching ErrorCode. A ParseError also carries a
 * position, which Describe puts before the message while what() leaves it out.
 */
#include "Exceptions.h"

#include "lattica/platform/CodePage.h"

#include <iterator>

namespace lattica {

namespace {

// Order must match enum PlatformMsg.
constexpr std::string_view kPlatformTexts[] = {
    "Stream read error",
    "Stream write error",
    "Cannot open file \"%s\". %s",
    "Cannot create file \"%s\". %s",
    "Cannot write file \"%s\". %s",
    "'%s' is not a valid integer value",
    "'%s' is not a valid floating point value",
    "''%s'' is not a valid date and time",
    "Could not convert variant of type (%s) into type (%s)",
    "Overflow while converting variant of type (%s) into type (%s)",
    "Invalid class typecast",
};

// Catches a missing or extra text, but not two texts in swapped order.
static_assert(std::size(kPlatformTexts) == static_cast<size_t>(PlatformMsg::Count),
              "kPlatformTexts must match enum PlatformMsg");
// The library's codes follow the platform's (checked in Messages.cpp), so a platform message
// without its ErrorCode moves them off by one.
static_assert(CodeOf(PlatformMsg::StreamReadError) == ErrorCode::StreamReadError);

} // namespace

Exception::Exception(const std::string& utf8Message) : Exception(ErrorCode::Generic, utf8Message) {}

// The message is converted whole or not at all: one invalid byte makes its valid multi-byte
// characters be read as windows-1251 too. FormatMessage avoids this by converting each argument
// separately.
Exception::Exception(ErrorCode code, const std::string& utf8Message)
    : std::runtime_error(IsValidUtf8(utf8Message) ? utf8Message : Cp1251ToUtf8(utf8Message)),
      code_(code) {}

std::string Exception::Describe() const {
    return what();
}

ParseError::ParseError(ErrorCode code, const std::string& utf8Message, int64_t offset, int64_t line,
                       int64_t column)
    : Exception(code, utf8Message), offset_(offset), line_(line), column_(column) {}

ParseError::ParseError(ErrorCode code, const std::string& utf8Message, int64_t offset)
    : ParseError(code, utf8Message, offset, 0, 0) {}

std::string ParseError::Describe() const {
    std::string place =
        line_ > 0 ? "line " + std::to_string(line_) + ", column " + std::to_string(column_)
                  : "offset " + std::to_string(offset_);
    return place + ": " + what();
}

std::string DescribeError(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->Describe();
    return error.what();
}

// The id is not range-checked and must be below PlatformMsg::Count.
std::string_view PlatformMessageText(PlatformMsg id) noexcept {
    return kPlatformTexts[static_cast<size_t>(id)];
}

std::string FormatMessage(std::string_view utf8Format,
                          std::initializer_list<std::string_view> args) {
    std::string result;
    result.reserve(utf8Format.size() + 32);
    auto arg = args.begin();
    for (size_t i = 0; i < utf8Format.size(); ++i) {
        char c = utf8Format[i];
        // A "%" in last place has no kind to read and is copied.
        if (c != '%' || i + 1 == utf8Format.size()) {
            result.push_back(c);
            continue;
        }
        char kind = utf8Format[i + 1];
        if (kind == '%') {
            result.push_back('%');
            ++i;
        } else if ((kind == 's' || kind == 'c' || kind == 'd') && arg != args.end()) {
            // Inserted text is not scanned again, so a "%s" inside an argument stays literal. With
            // the single argument "a", "%s: %d%%" gives "a: %d%"; surplus arguments are ignored.
            result += DisplayUtf8(*arg++);
            ++i;
        } else {
            // An unknown placeholder, or one without an argument, stays visible as written.
            result.push_back(c);
        }
    }
    return result;
}

void RaisePlatform(PlatformMsg id, std::initializer_list<std::string_view> args) {
    throw Exception(CodeOf(id), FormatMessage(PlatformMessageText(id), args));
}

} // namespace lattica
