#pragma once

#include "lattica/nodes/Node.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lattica {

class Stream;

/// The top of a tree: its children are the top-level nodes (declaration, root element,
/// comments). Keeps the document-wide preserve-white-space flag and makes unattached nodes.
class TXmlDocument final : public TXmlNode, public IXmlDocument {
public:
    /// preserveWhiteSpace starts as DefaultPreserveWhiteSpace.
    explicit TXmlDocument(TXmlNameTable* nameTable) noexcept : TXmlNode(nameTable, kDocumentNode) {}

    // IXmlNode slots the document has its own way.
    int32_t GetNodeNameID() override { return kDocumentNameID; }
    std::string GetText() override;
    /// Leaves exactly one child: a text node holding the text.
    void SetText(std::string_view text) override;
    /// The children's XML texts; through the formats (nodes/Formats.h).
    std::string GetXml() override;
    /// A new document in the same table with DefaultPreserveWhiteSpace; no attributes.
    RefPtr<TXmlNode> CloneShallow() override;

    // IXmlDocument slots, in slot order.
    RefPtr<IXmlElement> GetDocumentElement() override;                                     // 92
    std::string GetBinaryImage() override;                                                 // 93
    bool GetPreserveWhiteSpace() override { return preserveWhiteSpace_; }                  // 94
    void SetPreserveWhiteSpace(bool preserve) override { preserveWhiteSpace_ = preserve; } // 95
    RefPtr<IXmlElement> StartNewDocument(std::string_view version, std::string_view encoding,
                                         int32_t rootNameId) override; // 96
    RefPtr<IXmlElement> StartNewDocument(std::string_view version, std::string_view encoding,
                                         std::string_view rootName) override;    // 97
    RefPtr<IXmlElement> CreateElement(int32_t nameId) override;                  // 98
    RefPtr<IXmlElement> CreateElement(std::string_view name) override;           // 99
    RefPtr<IXmlText> CreateTextNode(std::string_view text) override;             // 100
    RefPtr<IXmlCDATASection> CreateCDATASection(std::string_view data) override; // 101
    RefPtr<IXmlComment> CreateComment(std::string_view data) override;           // 102
    RefPtr<IXmlProcessingInstruction>
    CreateProcessingInstruction(std::string_view target,
                                std::string_view data) override; // 103
    RefPtr<IXmlProcessingInstruction>
    CreateProcessingInstruction(int32_t targetId,
                                std::string_view data) override; // 104
    // GetBinaryImage, LoadXML, LoadBinaryXML, Load(Stream&) and SaveBinary(Stream&) go
    // through the formats (nodes/Formats.h); the others are made of them.
    void LoadXML(std::string_view text) override;                                   // 105
    void LoadBinaryXML(std::string_view image) override;                            // 106
    void Load(Stream& stream) override;                                             // 107
    void Load(std::string_view fileName) override;                                  // 108
    void LoadFromResource(const ResourceId& type, const ResourceId& name) override; // 109
    /// Writes GetXml() to the stream in one write.
    void Save(Stream& stream) override; // 110
    /// Creates the file anew and saves into it; the file is closed also on failure.
    void Save(std::string_view fileName) override;                        // 111
    void SaveBinary(Stream& stream, int32_t options) override;            // 112
    void SaveBinary(std::string_view fileName, int32_t options) override; // 113

    /// The flag without dispatch.
    bool PreserveWhiteSpace() const noexcept { return preserveWhiteSpace_; }

private:
    ~TXmlDocument() override = default;

    bool preserveWhiteSpace_ = DefaultPreserveWhiteSpace;
};

} // namespace lattica
