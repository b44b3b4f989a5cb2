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

    // IXmlDocument, in the interface's order.
    RefPtr<IXmlElement> GetDocumentElement() override;
    std::string GetBinaryImage() override;
    bool GetPreserveWhiteSpace() override { return preserveWhiteSpace_; }
    void SetPreserveWhiteSpace(bool preserve) override { preserveWhiteSpace_ = preserve; }
    RefPtr<IXmlElement> StartNewDocument(std::string_view version, std::string_view encoding,
                                         int32_t rootNameId) override;
    RefPtr<IXmlElement> StartNewDocument(std::string_view version, std::string_view encoding,
                                         std::string_view rootName) override;
    RefPtr<IXmlElement> CreateElement(int32_t nameId) override;
    RefPtr<IXmlElement> CreateElement(std::string_view name) override;
    RefPtr<IXmlText> CreateTextNode(std::string_view text) override;
    RefPtr<IXmlCDATASection> CreateCDATASection(std::string_view data) override;
    RefPtr<IXmlComment> CreateComment(std::string_view data) override;
    RefPtr<IXmlProcessingInstruction> CreateProcessingInstruction(std::string_view target,
                                                                  std::string_view data) override;
    RefPtr<IXmlProcessingInstruction> CreateProcessingInstruction(int32_t targetId,
                                                                  std::string_view data) override;
    // GetBinaryImage, LoadXML, LoadBinaryXML, Load(Stream&) and SaveBinary(Stream&) go
    // through the formats (nodes/Formats.h); the others are made of them.
    void LoadXML(std::string_view text) override;
    void LoadBinaryXML(std::string_view image) override;
    void Load(Stream& stream) override;
    void Load(std::string_view fileName) override;
    void LoadFromResource(const ResourceId& type, const ResourceId& name) override;
    /// Writes GetXml() to the stream in one write.
    void Save(Stream& stream) override;
    /// Creates the file anew and saves into it; the file is closed also on failure.
    void Save(std::string_view fileName) override;
    void SaveBinary(Stream& stream, int32_t options) override;
    void SaveBinary(std::string_view fileName, int32_t options) override;

    /// The flag without dispatch.
    bool PreserveWhiteSpace() const noexcept { return preserveWhiteSpace_; }

private:
    ~TXmlDocument() override = default;

    bool preserveWhiteSpace_ = DefaultPreserveWhiteSpace;
};

} // namespace lattica
