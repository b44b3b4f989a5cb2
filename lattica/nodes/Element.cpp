/*
 * Gives an element its text and typed value, from the children if there are any and otherwise from
 * the stored value. SetText and SetTypedValue clear the children and store a value, whereas
 * SetTextAsCDATA and SetBinaryText swap only text and CDATA children and leave the stored value
 * alone. That value stays hidden while a child exists and is read again once the last one is gone.
 */
#include "lattica/nodes/Element.h"

#include "lattica/nodes/Building.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/values/Base64.h"
#include "lattica/values/ValueText.h"

#include <string>
#include <utility>
#include <vector>

namespace lattica {

TXmlElement* TXmlBuilder::NewAdoptingElement(TXmlNameTable* nameTable, int32_t nameId,
                                             TXmlNodeStore* store) {
    return NewNodeIn<TXmlElement>(store, nameTable, nameId, TAdoptTableRef{});
}

TXmlElement* TXmlBuilder::MakeChildElement(void* block, int32_t nameId, TXmlNode* parent) noexcept {
    auto* element = ::new (block) TXmlElement(parent->NameTable(), nameId, TBornChild{parent});
    MarkStored(*element);
    return element;
}

std::string TXmlElement::GetText() {
    if (HasChildren())
        return ChildrenText();
    if (Value().IsEmpty())
        return {};
    return VariantToXmlText(Value());
}

void TXmlElement::SetText(std::string_view text) {
    // Made before Clear, since the text may be a view into the data of a child that Clear
    // releases.
    Variant value(text);
    if (HasChildren())
        GetChildNodeList()->Clear();
    SetValue(std::move(value));
}

uint16_t TXmlElement::GetDataType() {
    // With neither children nor value the type is still kVarString, although GetTypedValue then
    // returns an empty Variant.
    if (HasChildren() || Value().IsEmpty())
        return kVarString;
    return Value().Type();
}

Variant TXmlElement::GetTypedValue() {
    if (HasChildren())
        return Variant(ChildrenText());
    return Value();
}

void TXmlElement::SetTypedValue(const Variant& value) {
    // The argument may refer to the value of a child about to be cleared, so it is copied first;
    // SetValue can then move from the copy.
    Variant copy(value);
    if (HasChildren())
        GetChildNodeList()->Clear();
    SetValue(std::move(copy));
}

RefPtr<IXmlElement> TXmlElement::AsElement() {
    return RefPtr<IXmlElement>(this);
}

void TXmlElement::RemoveTextChildren() {
    if (!HasChildren())
        return;
    TXmlNodeList* list = GetChildNodeList();
    // Runs backwards because a deletion shifts the later items down: going forwards over text,
    // CDATA, the CDATA would move to index 0 and be skipped.
    for (int32_t i = list->Count() - 1; i >= 0; --i) {
        const int32_t type = list->Item(i)->NodeType();
        if (type == kTextNode || type == kCDATASectionNode)
            list->Delete(i);
    }
}

void TXmlElement::SetTextAsCDATA(std::string_view text) {
    // Build the sections first, so a failure leaves the children as they were.
    std::vector<RefPtr<TXmlNode>> sections;
    for (;;) {
        // For "a]]>b]]>" the sections are "a]", "]>b]" and "]>", which join to the same text. Each
        // round removes at least one character, so the loop ends; empty text gives one empty
        // section.
        const size_t at = text.find("]]>");
        if (at == std::string_view::npos) {
            sections.emplace_back(MakeRef<TXmlCDATASection>(NameTable(), std::string(text)));
            break;
        }
        // Up to and including the first "]"; the rest starts with "]>".
        sections.emplace_back(
            MakeRef<TXmlCDATASection>(NameTable(), std::string(text.substr(0, at + 1))));
        text.remove_prefix(at + 1);
    }
    TXmlNodeList* list = GetChildNodeList();
    // Reserves for the old children plus the new sections before any is removed, so a failure to
    // grow leaves the element unchanged.
    list->SetCapacity(list->Count() + static_cast<int32_t>(sections.size()));
    RemoveTextChildren();
    for (RefPtr<TXmlNode>& section : sections)
        list->Append(std::move(section));
}

void TXmlElement::SetBinaryText(const void* buffer, int32_t size, int32_t lineLength) {
    RefPtr<TXmlNode> text =
        MakeRef<TXmlText>(NameTable(), Variant(Base64Encode(buffer, size, lineLength)));
    TXmlNodeList* list = GetChildNodeList();
    list->SetCapacity(list->Count() + 1);
    RemoveTextChildren();
    list->Append(std::move(text));
}

std::string TXmlElement::GetBinaryText() {
    return Base64Decode(GetText());
}

RefPtr<TXmlNode> TXmlElement::CloneShallow() {
    RefPtr<TXmlElement> copy = MakeRef<TXmlElement>(NameTable(), nameId_);
    // Attributes are assigned separately because the constructor takes only the table and name ID.
    copy->Attrs() = Attrs();
    return copy;
}

} // namespace lattica
