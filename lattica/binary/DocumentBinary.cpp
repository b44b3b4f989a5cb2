#include "lattica/nodes/Document.h"

#include "lattica/platform/Exceptions.h"

// Temporary: the binary loads and saves of the document.

namespace lattica {

std::string TXmlDocument::GetBinaryImage() {
    throw Exception("not built yet");
}

void TXmlDocument::LoadBinaryXML(std::string_view) {
    throw Exception("not built yet");
}

void TXmlDocument::SaveBinary(Stream&, int32_t) {
    throw Exception("not built yet");
}

void TXmlDocument::SaveBinary(std::string_view, int32_t) {
    throw Exception("not built yet");
}

void TXmlDocument::LoadBinaryFromStream(Stream&) {
    throw Exception("not built yet");
}

bool IsBinaryXml(std::string_view text) noexcept {
    return text.substr(0, BinaryXmlSignature.size()) == BinaryXmlSignature;
}

} // namespace lattica
