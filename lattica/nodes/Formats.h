#pragma once

// The node classes' way to their text and binary formats. The formats are built on the nodes,
// so the nodes know them only as this table of operations, which the library's top layer
// fills in and installs (lattica/Formats.cpp) before any node exists. Each format slot of the
// node classes (every kind's GetXml, the document's loads and saves) is one indirect call
// through it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace lattica {

class Stream;
class TXmlDocument;
class TXmlNode;
class TXmlNodeList;

struct TXmlFormats {
    /// GetXml of a node of any kind.
    std::string (*nodeXml)(TXmlNode& node);
    /// GetXml of a node list.
    std::string (*listXml)(TXmlNodeList& list);
    /// LoadXML: XML text or a binary image.
    void (*loadXml)(TXmlDocument& document, std::string_view text);
    /// LoadBinaryXML.
    void (*loadBinaryXml)(TXmlDocument& document, std::string_view image);
    /// Load(Stream&): XML text or a binary image from the stream's position.
    void (*load)(TXmlDocument& document, Stream& stream);
    /// GetBinaryImage.
    std::string (*binaryImage)(TXmlDocument& document);
    /// SaveBinary(Stream&, options).
    void (*saveBinary)(TXmlDocument& document, Stream& stream, int32_t options);
};

/// The installed table, or null.
extern constinit std::atomic<const TXmlFormats*> InstalledFormats;

/// Makes formats (which must live as long as the program) the table the slots use.
inline void InstallFormats(const TXmlFormats& formats) noexcept {
    InstalledFormats.store(&formats, std::memory_order_release);
}

/// Raises Msg::NotSupported: a program of the node classes alone has no formats.
[[noreturn]] void RaiseNoFormats();

/// The installed table; raises Msg::NotSupported when none is.
inline const TXmlFormats& Formats() {
    const TXmlFormats* formats = InstalledFormats.load(std::memory_order_acquire);
    if (!formats) [[unlikely]]
        RaiseNoFormats();
    return *formats;
}

} // namespace lattica
