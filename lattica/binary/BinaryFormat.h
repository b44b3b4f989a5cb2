#pragma once

// The layout of a binary document image: after the signature and the options word, the
// name table section, then the document's node record with its child records nested in it.
// The name table, node and node list members that write and read these parts are declared
// with their classes and defined in BinaryFormat.cpp.

#include <cstdint>

namespace lattica {

/// The largest bucket count an image read may declare. It is the one count of an image that
/// no number of bytes bounds; real tables have 4096.
inline constexpr int32_t kMaxBinaryBucketCount = 1 << 20;

} // namespace lattica
