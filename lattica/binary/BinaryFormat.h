#pragma once

// The layout of a binary document image: after the signature and the options word, the
// name table section, then the document's node record with its child records nested in it.

#include <cstdint>

namespace lattica {

class TBinXmlReader;
class TBinXmlWriter;
class TXmlNameTable;
class TXmlNode;

/// The largest bucket count an image read may declare. It is the one count of an image that
/// no number of bytes bounds; real tables have 4096.
inline constexpr int32_t kMaxBinaryBucketCount = 1 << 20;

/// Writes the name table section.
void SaveNameTable(TBinXmlWriter& writer, const TXmlNameTable& table);
/// Reads a name table section into the table, which is left as it was on a failure.
void LoadNameTable(TBinXmlReader& reader, TXmlNameTable& table);
/// Writes the node's record, its subtree's records nested in it.
void SaveNode(TBinXmlWriter& writer, const TXmlNode& node);
/// Reads a node record of the node's kind into the node: its fields, attributes and children.
void LoadNode(TBinXmlReader& reader, TXmlNode& node);

} // namespace lattica
