#pragma once

// Documents saved as and loaded from binary images.

#include <cstdint>
#include <string>
#include <string_view>

namespace lattica {

class Stream;
class TXmlDocument;

/// The document's binary image (GetBinaryImage).
std::string BinaryImage(TXmlDocument& document);
/// Writes the document's binary image to the stream (SaveBinary).
void SaveBinaryImage(TXmlDocument& document, Stream& stream, int32_t options);
/// Replaces the document's children and name table by an image's (LoadBinaryXML).
void LoadBinaryImage(TXmlDocument& document, std::string_view image);
/// As LoadBinaryImage, from a stream standing right after the 14 signature bytes; the
/// caller has emptied the document.
void LoadBinaryStream(TXmlDocument& document, Stream& stream);

} // namespace lattica
