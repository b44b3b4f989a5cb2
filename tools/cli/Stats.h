#pragma once

// What a document holds, counted in one walk of its tree.

#include "lattica/Lattica.h"

#include <cstdint>

namespace lattica::cli {

struct TreeStats {
    int64_t elements = 0;
    int64_t attributes = 0;
    int64_t texts = 0;
    int64_t cdataSections = 0;
    int64_t comments = 0;
    int64_t instructions = 0;
    /// Distinct element names, attribute names and instruction targets.
    int64_t distinctNames = 0;
    /// The nesting depth of elements; the document element is at depth 1.
    int32_t maxDepth = 0;
    /// The bytes of text and CDATA content.
    int64_t textBytes = 0;
};

/// Walks the document without recursion.
TreeStats CountTree(IXmlDocument& doc);

} // namespace lattica::cli
