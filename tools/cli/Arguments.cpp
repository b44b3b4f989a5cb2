/*
 * Splits the words after a command's name into options and operands, checked against the specs
 * that command accepts. The constructor parses in a single pass, left to right, and throws
 * UsageError at the first mistake, so a finished object holds accepted options only. Values are
 * kept under the long name whichever form was typed, and lookups go by that name.
 */
#include "Arguments.h"

namespace lattica::cli {

namespace {

const OptionSpec* FindLong(const std::vector<OptionSpec>& accepted, std::string_view name) {
    for (const auto& option : accepted)
        if (option.longName == name)
            return &option;
    return nullptr;
}

// A shortName of 0 marks an option without a short form and never matches.
const OptionSpec* FindShort(const std::vector<OptionSpec>& accepted, char name) {
    for (const auto& option : accepted)
        if (option.shortName != 0 && option.shortName == name)
            return &option;
    return nullptr;
}

} // namespace

Arguments::Arguments(const std::vector<std::string_view>& args,
                     const std::vector<OptionSpec>& accepted, std::string_view command) {
    const std::string prefix = std::string(command) + ": ";
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An empty word is an operand too; "get" takes one as a path.
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            operands_.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const OptionSpec* option = nullptr;
        std::optional<std::string_view> inlineValue;
        std::string shown;
        if (arg.substr(0, 2) == "--") {
            std::string_view name = arg;
            const size_t equals = arg.find('=');
            if (equals != std::string_view::npos) {
                name = arg.substr(0, equals);
                inlineValue = arg.substr(equals + 1);
            }
            option = FindLong(accepted, name);
            shown = std::string(name);
        } else {
            option = FindShort(accepted, arg[1]);
            // "-ofile" gives the value "file"; letters are not bundled, so "-hx" is an error for a
            // flag.
            if (arg.size() > 2)
                inlineValue = arg.substr(2);
            shown = std::string(arg.substr(0, 2));
        }
        if (!option)
            throw UsageError(prefix + "unknown option '" + shown + "'");
        std::string value;
        if (option->takesValue) {
            if (inlineValue) {
                value = std::string(*inlineValue);
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like, even "--", and the loop then
                // skips it.
                value = std::string(args[++i]);
            } else {
                throw UsageError(prefix + "option '" + shown + "' needs a value");
            }
        } else if (inlineValue) {
            throw UsageError(prefix + "option '" + shown + "' takes no value");
        }
        // A flag stores an empty string; a repeated option replaces the earlier value.
        values_[std::string(option->longName)] = std::move(value);
    }
}

std::optional<std::string> Arguments::Value(std::string_view longName) const {
    auto it = values_.find(longName);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

} // namespace lattica::cli
