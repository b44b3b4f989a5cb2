#pragma once

#include "lattica/nodes/Base.h"

#include <cstdint>

namespace lattica {

class TXmlNameTable;
class TXmlNodeList;
class TXmlSource;

/// Reads XML content from the source and appends the nodes to the list as soon as their
/// start is read. Returns at the end of the input, or with the source
/// standing on the "/" of an end tag that closes no element of this call.
void ParseXmlContent(TXmlNodeList& list, TXmlSource& source, TXmlNameTable& nameTable,
                     bool preserveWhiteSpace);

} // namespace lattica
