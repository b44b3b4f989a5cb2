#pragma once

#include "lattica/nodes/Node.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace lattica {

/// An element: a name ID, attributes, children and a stored value. While the element has at
/// least one child, its readers use the children and ignore the stored value; SetText and
/// SetTypedValue remove all children and store the value.
class TXmlElement final : public TXmlNode, public IXmlElement {
public:
    /// The name ID is stored without any test against the table.
    TXmlElement(TXmlNameTable* nameTable, int32_t nameId) noexcept
        : TXmlNode(nameTable, kElementNode), nameId_(nameId) {}

    // IXmlNode slots the element has its own way.
    int32_t GetNodeNameID() override { return nameId_; }
    std::string GetText() override;
    void SetText(std::string_view text) override;
    uint16_t GetDataType() override;
    Variant GetTypedValue() override;
    void SetTypedValue(const Variant& value) override;
    /// Through the formats (nodes/Formats.h).
    std::string GetXml() override;
    RefPtr<IXmlElement> AsElement() override;

    // IXmlElement
    /// Replaces the text and CDATA children by CDATA sections holding the text, split so
    /// that none contains "]]>"; other children stay in front.
    void SetTextAsCDATA(std::string_view text) override;
    /// Replaces the text and CDATA children by one text node of Base64 text.
    void SetBinaryText(const void* buffer, int32_t size, int32_t lineLength) override;
    /// The Base64 decoding of GetText().
    std::string GetBinaryText() override;

    void SetNodeNameID(int32_t id) override { nameId_ = id; }
    /// Same table and name ID, copies of the attributes, no stored value, no children.
    RefPtr<TXmlNode> CloneShallow() override;

    /// Direct access to the fields for output, parser and binary format.
    int32_t NameId() const noexcept { return nameId_; }
    /// The stored value; Empty when none is stored.
    const Variant& Value() const noexcept { return value_ ? *value_ : kNoValue; }
    /// Stores the value. Elements keep their values apart, as most (those with children)
    /// have none: the element holds a pointer, not a value.
    void SetValue(Variant&& value) {
        if (!value_)
            value_ = ::new (memory::Allocate(sizeof(Variant))) Variant();
        *value_ = std::move(value);
    }
    /// Releases the stored value, if any, and its block.
    void DropValue() noexcept {
        if (value_) {
            std::destroy_at(value_);
            memory::Free(value_, sizeof(Variant)); // a store's block stays
            value_ = nullptr;
        }
    }

    /// Takes out the text and CDATA children, last to first; the stored value stays.
    void RemoveTextChildren();

private:
    friend struct TXmlBuilder;
    /// Takes over a table reference the caller holds; defined in nodes/Building.h.
    TXmlElement(TXmlNameTable* nameTable, int32_t nameId, TAdoptTableRef tag) noexcept;
    TXmlElement(TXmlNameTable* nameTable, int32_t nameId, TBornChild born) noexcept;

    // The tree tear-down releases the fields of an exclusively held element without running
    // this destructor: a field added here must be released there too.
    ~TXmlElement() override { DropValue(); }

    static inline const Variant kNoValue;

    int32_t nameId_;
    /// The stored value in a block of its own (or a store's), or null.
    Variant* value_ = nullptr;
};

} // namespace lattica
