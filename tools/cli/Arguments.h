#pragma once

// The command line: a command, its options and its operands.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lattica::cli {

/// A mistake in the command line; the tool prints it and exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One option a command accepts: "--to" (with a value) or "--preserve" (a flag), with an
/// optional one-letter form ("-o").
struct OptionSpec {
    std::string_view longName;
    char shortName;
    bool takesValue;
};

/// The options and operands of one command. Options may stand anywhere among the operands;
/// "--" ends them, and "-" alone is an operand (standard input).
class Arguments {
public:
    /// Raises UsageError for an unknown option or a missing value.
    Arguments(const std::vector<std::string_view>& args, const std::vector<OptionSpec>& accepted,
              std::string_view command);

    bool Has(std::string_view longName) const { return values_.count(std::string(longName)) > 0; }
    /// The value of an option given with one, or nullopt.
    std::optional<std::string> Value(std::string_view longName) const;
    const std::vector<std::string>& Operands() const noexcept { return operands_; }

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::vector<std::string> operands_;
};

} // namespace lattica::cli
