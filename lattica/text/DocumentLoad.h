#pragma once

// Documents loaded from XML text.

#include <cstdint>
#include <string_view>

namespace lattica {

class Stream;
class TXmlDocument;

/// Stream loads read blocks of this size.
inline constexpr int32_t kStreamBufferSize = 0x10000;

/// Replaces the document's children (and attributes) by the nodes the text holds.
void LoadXmlText(TXmlDocument& document, std::string_view text);
/// Appends to the document's children the nodes of the text that head and then the stream
/// from its position hold.
void LoadXmlStream(TXmlDocument& document, Stream& stream, std::string_view head = {});

} // namespace lattica
