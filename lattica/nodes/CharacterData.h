#pragma once

#include "lattica/nodes/Node.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace lattica {

/// The string of CDATA sections and comments. GetText trims leading and trailing characters
/// of code 32 or less unless the effective preserve-white-space flag is set; SetText stores
/// the text unchanged.
class TXmlCharacterData : public TXmlNode, public virtual IXmlCharacterData {
public:
    std::string GetText() override;
    void SetText(std::string_view text) override { data_.assign(text); }

    /// The data as stored (untrimmed).
    const std::string& Data() const noexcept { return data_; }
    void SetData(std::string data) noexcept { data_ = std::move(data); }

protected:
    TXmlCharacterData(TXmlNameTable* nameTable, int32_t nodeType, std::string data) noexcept
        : TXmlNode(nameTable, nodeType), data_(std::move(data)) {}
    ~TXmlCharacterData() override = default;

private:
    // The tree tear-down releases the fields of an exclusively held node without running
    // the destructors: a field added here must be released there too.
    friend class TXmlNode;
    std::string data_;
};

class TXmlCDATASection final : public TXmlCharacterData, public IXmlCDATASection {
public:
    TXmlCDATASection(TXmlNameTable* nameTable, std::string data) noexcept
        : TXmlCharacterData(nameTable, kCDATASectionNode, std::move(data)) {}

    int32_t GetNodeNameID() override { return kCDATASectionNameID; }
    /// Through the formats (nodes/Formats.h).
    std::string GetXml() override;
    RefPtr<IXmlCDATASection> AsCDATASection() override;
    RefPtr<TXmlNode> CloneShallow() override;

private:
    ~TXmlCDATASection() override = default;
};

class TXmlComment final : public TXmlCharacterData, public IXmlComment {
public:
    TXmlComment(TXmlNameTable* nameTable, std::string data) noexcept
        : TXmlCharacterData(nameTable, kCommentNode, std::move(data)) {}

    int32_t GetNodeNameID() override { return kCommentNameID; }
    /// Through the formats (nodes/Formats.h).
    std::string GetXml() override;
    RefPtr<IXmlComment> AsComment() override;
    RefPtr<TXmlNode> CloneShallow() override;

private:
    ~TXmlComment() override = default;
};

/// Character content holding a typed value; its text is never trimmed.
class TXmlText final : public TXmlNode, public IXmlText {
public:
    TXmlText(TXmlNameTable* nameTable, Variant value) noexcept
        : TXmlNode(nameTable, kTextNode), value_(std::move(value)) {}

    int32_t GetNodeNameID() override { return kTextNameID; }
    /// VariantToXmlText of the value.
    std::string GetText() override;
    /// Stores the text as a string value.
    void SetText(std::string_view text) override;
    uint16_t GetDataType() override { return value_.Type(); }
    Variant GetTypedValue() override { return value_; }
    void SetTypedValue(const Variant& value) override { value_ = value; }
    /// Through the formats (nodes/Formats.h).
    std::string GetXml() override;
    RefPtr<IXmlText> AsText() override;
    RefPtr<TXmlNode> CloneShallow() override;

    Variant& Value() noexcept { return value_; }
    const Variant& Value() const noexcept { return value_; }

private:
    friend struct TXmlBuilder;
    /// An empty value; takes over a table reference the caller holds. Defined in
    /// nodes/Building.h.
    TXmlText(TXmlNameTable* nameTable, TAdoptTableRef tag) noexcept;
    TXmlText(TXmlNameTable* nameTable, TBornChild born) noexcept;
    // Released by the tree tear-down without this destructor, as for TXmlElement.
    ~TXmlText() override = default;

    Variant value_;
};

/// A target (name ID) and a data string; may carry attributes (an xml declaration read from
/// XML text keeps version and encoding as attributes and an empty data string).
class TXmlProcessingInstruction final : public TXmlNode, public IXmlProcessingInstruction {
public:
    TXmlProcessingInstruction(TXmlNameTable* nameTable, int32_t targetId, std::string data) noexcept
        : TXmlNode(nameTable, kProcessingInstructionNode), targetId_(targetId),
          data_(std::move(data)) {}

    int32_t GetNodeNameID() override { return targetId_; }
    /// The data as stored, never trimmed.
    std::string GetText() override { return data_; }
    void SetText(std::string_view text) override { data_.assign(text); }
    /// Through the formats (nodes/Formats.h).
    std::string GetXml() override;
    RefPtr<IXmlProcessingInstruction> AsProcessingInstruction() override;
    void SetNodeNameID(int32_t id) override { targetId_ = id; }
    /// Same target and data; no attributes.
    RefPtr<TXmlNode> CloneShallow() override;

    int32_t TargetId() const noexcept { return targetId_; }
    const std::string& Data() const noexcept { return data_; }
    void SetData(std::string data) noexcept { data_ = std::move(data); }

private:
    friend class TXmlNode; // the tree tear-down, as for TXmlCharacterData
    ~TXmlProcessingInstruction() override = default;

    int32_t targetId_;
    std::string data_;
};

} // namespace lattica
