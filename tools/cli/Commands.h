#pragma once

// The tool's commands. Each answers the process's exit status: 0 success, 1 a file that failed
// to load or write, a path that is missing or a query that selects no node, 2 a mistake in the
// command line or in an XPath expression.

#include <string_view>
#include <vector>

namespace lattica::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

/// Runs the command line without the program name.
int Run(const std::vector<std::string_view>& args);

} // namespace lattica::cli
