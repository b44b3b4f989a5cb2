// The document's loads from XML text: strings and streams.

#include "lattica/text/DocumentLoad.h"

#include "lattica/nodes/Document.h"
#include "lattica/text/Parser.h"
#include "lattica/text/Sources.h"

namespace lattica {

void LoadXmlText(TXmlDocument& document, std::string_view text) {
    document.RemoveAllChildren();
    document.RemoveAllAttributes();
    TXmlStrSource source(text);
    ParseXmlContent(*document.GetChildNodeList(), source, *document.NameTable(),
                    document.PreserveWhiteSpace(), static_cast<int64_t>(text.size()));
}

void LoadXmlStream(TXmlDocument& document, Stream& stream, std::string_view head) {
    TXmlStmSource source(stream, kStreamBufferSize, head);
    // A file's size picks the tree's memory and the name cache's as a string's does.
    ParseXmlContent(*document.GetChildNodeList(), source, *document.NameTable(),
                    document.PreserveWhiteSpace(), source.TextSize());
}

} // namespace lattica
