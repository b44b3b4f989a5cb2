/*
 * Supplies the text reading, interface pointers, shallow copies and construction helpers of the
 * character nodes. Trimming happens on reading and leaves the stored string whole, so each read
 * applies the white-space flag as it stands then. Copies are made from the stored data, not from
 * GetText, and so keep outer blanks.
 */
#include "lattica/nodes/CharacterData.h"

#include "lattica/nodes/Building.h"
#include "lattica/platform/Conversions.h"
#include "lattica/values/ValueText.h"

#include <string>

namespace lattica {

std::string TXmlCharacterData::GetText() {
    if (EffectivePreserveWhiteSpace())
        return data_;
    return std::string(TrimView(data_));
}

RefPtr<IXmlCDATASection> TXmlCDATASection::AsCDATASection() {
    return RefPtr<IXmlCDATASection>(this);
}

RefPtr<TXmlNode> TXmlCDATASection::CloneShallow() {
    return MakeRef<TXmlCDATASection>(NameTable(), Data());
}

RefPtr<IXmlComment> TXmlComment::AsComment() {
    return RefPtr<IXmlComment>(this);
}

RefPtr<TXmlNode> TXmlComment::CloneShallow() {
    return MakeRef<TXmlComment>(NameTable(), Data());
}

TXmlText* TXmlBuilder::NewAdoptingText(TXmlNameTable* nameTable, TXmlNodeStore* store) {
    return NewNodeIn<TXmlText>(store, nameTable, TAdoptTableRef{});
}

// The caller supplies the memory: block must be large enough and aligned for a TXmlText, and
// parent must not be null, as its name table is read here.
TXmlText* TXmlBuilder::MakeChildText(void* block, TXmlNode* parent) noexcept {
    auto* text = ::new (block) TXmlText(parent->NameTable(), TBornChild{parent});
    MarkStored(*text);
    return text;
}

std::string TXmlText::GetText() {
    return VariantToXmlText(value_);
}

void TXmlText::SetText(std::string_view text) {
    value_ = Variant(text);
}

RefPtr<IXmlText> TXmlText::AsText() {
    return RefPtr<IXmlText>(this);
}

RefPtr<TXmlNode> TXmlText::CloneShallow() {
    // Passes the value itself, not its text, so the copy keeps the data type.
    return MakeRef<TXmlText>(NameTable(), value_);
}

RefPtr<IXmlProcessingInstruction> TXmlProcessingInstruction::AsProcessingInstruction() {
    return RefPtr<IXmlProcessingInstruction>(this);
}

RefPtr<TXmlNode> TXmlProcessingInstruction::CloneShallow() {
    return MakeRef<TXmlProcessingInstruction>(NameTable(), targetId_, data_);
}

} // namespace lattica
