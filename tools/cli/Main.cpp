// lattica: the command-line tool for XML text and binary XML images.

#include "Commands.h"

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return lattica::cli::Run(args);
}
