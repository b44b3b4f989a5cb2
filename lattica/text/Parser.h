#pragma once

#include "lattica/nodes/Base.h"

#include <cstdint>

namespace lattica {

class TXmlNameTable;
class TXmlNodeList;
class TXmlSource;

/// Reads XML content from the source and appends the nodes to the list. Returns at the end
/// of the input, or with the source standing on the "/" of an end tag that closes no element
/// of this call; should it raise, the nodes read so far are in the list. textSize is the
/// size of the text when known (else -1): small texts build in the pools, others in a node
/// store (nodes/NodeStore.h).
void ParseXmlContent(TXmlNodeList& list, TXmlSource& source, TXmlNameTable& nameTable,
                     bool preserveWhiteSpace, int64_t textSize = -1);

} // namespace lattica
