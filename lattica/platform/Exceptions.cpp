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

static_assert(std::size(kPlatformTexts) == static_cast<size_t>(PlatformMsg::Count),
              "kPlatformTexts must match enum PlatformMsg");

} // namespace

Exception::Exception(const std::string& utf8Message)
    : std::runtime_error(IsValidUtf8(utf8Message) ? utf8Message : Cp1251ToUtf8(utf8Message)) {}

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
        if (c != '%' || i + 1 == utf8Format.size()) {
            result.push_back(c);
            continue;
        }
        char kind = utf8Format[i + 1];
        if (kind == '%') {
            result.push_back('%');
            ++i;
        } else if ((kind == 's' || kind == 'c' || kind == 'd') && arg != args.end()) {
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
    throw Exception(FormatMessage(PlatformMessageText(id), args));
}

} // namespace lattica
