#pragma once

#include <cstdint>

namespace lattica {

class TXmlNameTable;
class TXmlNodeList;
class TXmlSource;

/// Elements open at once during a text load; the start tag of one more raises
/// Msg::NestingTooDeep. The reader keeps open elements on a stack of its own, not on the
/// call stack, so the bound guards the trees that recursive walks meet later.
inline constexpr int32_t kMaxNestingDepth = 4096;

/// Reads XML content from the source and appends the nodes to the list as soon as their
/// start is read (TXmlNodeList::ParseXml). Returns at the end of the input, or with the source
/// standing on the "/" of an end tag that closes no element of this call.
void ParseXmlContent(TXmlNodeList& list, TXmlSource& source, TXmlNameTable& nameTable,
                     bool preserveWhiteSpace);

} // namespace lattica
