#include "lattica/nodes/Document.h"

#include "lattica/platform/Exceptions.h"

// Temporary: the XML text loads of the document.

namespace lattica {

void TXmlDocument::LoadXML(std::string_view) {
    throw Exception("not built yet");
}

void TXmlDocument::Load(Stream&) {
    throw Exception("not built yet");
}

void TXmlDocument::Load(std::string_view) {
    throw Exception("not built yet");
}

void TXmlDocument::LoadFromResource(const ResourceId&, const ResourceId&) {
    throw Exception("not built yet");
}

} // namespace lattica
