// Attribute operations of TXmlNode: storage by name ID and the typed accessors.

#include "lattica/nodes/Node.h"
#include "lattica/platform/CodePage.h"
#include "lattica/platform/Conversions.h"
#include "lattica/values/Messages.h"
#include "lattica/values/ValueText.h"

#include <cstddef>

namespace lattica {

// Keeps a node's attributes as Variant records in attrs_, found by integer name ID. Overloads that
// take a text name look up its ID in nameTable_ and forward to the ID overload, where the real
// work is done. Typed setters store a Variant built from the given value, and typed getters
// convert whatever type is stored when they read it, so an attribute may be written as one type
// and read as another. When the record is missing, a getter with a def parameter answers that
// default, while the Require methods raise.
TXmlAttrData* TXmlNode::FindAttrData(int32_t nameId) {
    return attrs_.Find(nameId);
}

// Compares the value's text with the entries in order and answers the first matching position, so
// of two equal entries the earlier wins. With values {"left", "right"} and a stored "right" the
// answer is 1. An empty list matches nothing and raises.
int32_t TXmlNode::MatchChoice(const TXmlAttrData& record, const std::vector<std::string>& values) {
    const std::string text = record.value.ToString();
    for (size_t i = 0; i < values.size(); ++i)
        if (SameTextCi(values[i], text))
            return static_cast<int32_t>(i);
    std::string allowed;
    for (size_t i = 0; i < values.size(); ++i) {
        // The break goes before each entry except the first, so {"a", "b"} becomes "a\r\nb" with
        // nothing trailing.
        if (i > 0)
            allowed += "\r\n";
        allowed += values[i];
    }
    // No return follows, so this function relies on Raise never coming back to its caller.
    Raise(Msg::BadChoiceValue, {nameTable_->NameRef(record.nameID), GetNodeName(), allowed});
}

// ---- Positions and presence ----------------------------------------------------------------

int32_t TXmlNode::GetAttributeCount() {
    return attrs_.Count();
}

int32_t TXmlNode::GetAttributeNameID(int32_t index) {
    // Unchecked in the original contract; a position outside the records in use would read
    // spare or unallocated records, so it raises instead.
    if (index < 0 || index >= attrs_.Count())
        Raise(Msg::AttributeIndexOutOfRange);
    return attrs_[index].nameID;
}

// The position is checked by GetAttributeNameID, so a bad index raises before the name table is
// asked for anything.
std::string TXmlNode::GetAttributeName(int32_t index) {
    return std::string(nameTable_->NameRef(TXmlNode::GetAttributeNameID(index)));
}

void TXmlNode::RemoveAttribute(std::string_view name) {
    TXmlNode::RemoveAttribute(nameTable_->GetNameID(name));
}

// Removing an attribute that isn't there does nothing. RemoveAt takes the record's position, which
// is unrelated to the name ID, hence the IndexOf step first.
void TXmlNode::RemoveAttribute(int32_t nameId) {
    const int32_t index = attrs_.IndexOf(nameId);
    if (index >= 0)
        attrs_.RemoveAt(index);
}

void TXmlNode::RemoveAllAttributes() {
    attrs_.Clear();
}

bool TXmlNode::HasAttribute(int32_t nameId) {
    return attrs_.Find(nameId) != nullptr;
}

bool TXmlNode::HasAttribute(std::string_view name) {
    return TXmlNode::HasAttribute(nameTable_->GetNameID(name));
}

// A missing attribute answers kVarString, the same as one holding text. Callers that must tell the
// two apart need HasAttribute.
uint16_t TXmlNode::GetAttributeType(int32_t nameId) {
    const TXmlAttrData* record = attrs_.Find(nameId);
    return record ? record->value.Type() : kVarString;
}

uint16_t TXmlNode::GetAttributeType(std::string_view name) {
    return TXmlNode::GetAttributeType(nameTable_->GetNameID(name));
}

// ---- Variant and text -----------------------------------------------------------------------

Variant TXmlNode::GetVariantAttribute(int32_t nameId, const Variant& def) {
    // The default is only handed back and is not stored, so the attribute stays missing after the
    // call.
    const TXmlAttrData* record = attrs_.Find(nameId);
    return record ? record->value : def;
}

Variant TXmlNode::GetVariantAttribute(std::string_view name, const Variant& def) {
    return TXmlNode::GetVariantAttribute(nameTable_->GetNameID(name), def);
}

void TXmlNode::SetVariantAttribute(int32_t nameId, const Variant& value) {
    // The copy is made before anything changes, so a failure leaves the attributes as they were.
    attrs_.Set(nameId, Variant(value));
}

void TXmlNode::SetVariantAttribute(std::string_view name, const Variant& value) {
    TXmlNode::SetVariantAttribute(nameTable_->GetNameID(name), value);
}

// Only a missing record raises; an attribute that is present with empty text is answered as an
// empty string.
std::string TXmlNode::RequireAttribute(int32_t nameId) {
    const TXmlAttrData* record = attrs_.Find(nameId);
    if (!record)
        Raise(Msg::AttributeNotSet, {nameTable_->NameRef(nameId)});
    return record->value.ToString();
}

std::string TXmlNode::RequireAttribute(std::string_view name) {
    return TXmlNode::RequireAttribute(nameTable_->GetNameID(name));
}

std::string TXmlNode::GetAttribute(int32_t nameId, std::string_view def) {
    const TXmlAttrData* record = attrs_.Find(nameId);
    if (!record)
        return std::string(def);
    // Text is copied straight from the view; the other types need ToString to produce their text.
    if (record->value.Type() == kVarString)
        return std::string(record->value.StringView());
    return record->value.ToString();
}

std::string TXmlNode::GetAttribute(std::string_view name, std::string_view def) {
    return TXmlNode::GetAttribute(nameTable_->GetNameID(name), def);
}

void TXmlNode::SetAttribute(int32_t nameId, std::string_view value) {
    attrs_.Set(nameId, Variant(value));
}

void TXmlNode::SetAttribute(std::string_view name, std::string_view value) {
    TXmlNode::SetAttribute(nameTable_->GetNameID(name), value);
}

// ---- Boolean, integer ------------------------------------------------------------------------

bool TXmlNode::GetBoolAttribute(int32_t nameId, bool def) {
    // The default covers absence only. A value that is present always goes through ToBool,
    // whatever that makes of it, and never falls back to def.
    const TXmlAttrData* record = attrs_.Find(nameId);
    return record ? record->value.ToBool() : def;
}

bool TXmlNode::GetBoolAttribute(std::string_view name, bool def) {
    return TXmlNode::GetBoolAttribute(nameTable_->GetNameID(name), def);
}

void TXmlNode::SetBoolAttribute(int32_t nameId, bool value) {
    attrs_.Set(nameId, Variant(value));
}

void TXmlNode::SetBoolAttribute(std::string_view name, bool value) {
    TXmlNode::SetBoolAttribute(nameTable_->GetNameID(name), value);
}

int32_t TXmlNode::GetIntAttribute(int32_t nameId, int32_t def) {
    const TXmlAttrData* record = attrs_.Find(nameId);
    // As with the boolean getter, def stands in for a missing record and not for a value that
    // doesn't convert.
    return record ? record->value.ToInt32() : def;
}

int32_t TXmlNode::GetIntAttribute(std::string_view name, int32_t def) {
    return TXmlNode::GetIntAttribute(nameTable_->GetNameID(name), def);
}

void TXmlNode::SetIntAttribute(int32_t nameId, int32_t value) {
    attrs_.Set(nameId, Variant(value));
}

void TXmlNode::SetIntAttribute(std::string_view name, int32_t value) {
    TXmlNode::SetIntAttribute(nameTable_->GetNameID(name), value);
}

// ---- Date-time, float ------------------------------------------------------------------------

double TXmlNode::GetDateTimeAttribute(int32_t nameId, double def) {
    const TXmlAttrData* record = attrs_.Find(nameId);
    if (!record)
        return def;
    const Variant& value = record->value;
    // The two text types are parsed as XML date text, while other types go through the Variant's
    // own date conversion. A kVarString can be parsed in place through its view; a kVarOleStr must
    // first be turned into a std::string, which lives until the parse is done.
    switch (value.Type()) {
    case kVarString:
        return XmlTextToDateTime(value.StringView());
    case kVarOleStr:
        return XmlTextToDateTime(value.ToString());
    default:
        return value.ToDate().ToDouble();
    }
}

double TXmlNode::GetDateTimeAttribute(std::string_view name, double def) {
    return TXmlNode::GetDateTimeAttribute(nameTable_->GetNameID(name), def);
}

void TXmlNode::SetDateTimeAttribute(int32_t nameId, double value) {
    // Variant::Date marks the number as a date. A plain Variant(value), as SetFloatAttribute uses,
    // would store the same double without that mark.
    attrs_.Set(nameId, Variant::Date(value));
}

void TXmlNode::SetDateTimeAttribute(std::string_view name, double value) {
    TXmlNode::SetDateTimeAttribute(nameTable_->GetNameID(name), value);
}

double TXmlNode::GetFloatAttribute(int32_t nameId, double def) {
    const TXmlAttrData* record = attrs_.Find(nameId);
    if (!record)
        return def;
    const Variant& value = record->value;
    // Numbers are converted directly, without a detour through text. Everything else is read as
    // XML float text, so a non-numeric type works only as far as its text form parses as a float.
    if (value.IsNumeric())
        return value.ToDouble();
    if (value.Type() == kVarString)
        return XmlTextToFloat(value.StringView());
    return XmlTextToFloat(value.ToString());
}

double TXmlNode::GetFloatAttribute(std::string_view name, double def) {
    return TXmlNode::GetFloatAttribute(nameTable_->GetNameID(name), def);
}

void TXmlNode::SetFloatAttribute(int32_t nameId, double value) {
    attrs_.Set(nameId, Variant(value));
}

void TXmlNode::SetFloatAttribute(std::string_view name, double value) {
    TXmlNode::SetFloatAttribute(nameTable_->GetNameID(name), value);
}

// ---- Hexadecimal ------------------------------------------------------------------------------

int32_t TXmlNode::GetHexAttribute(std::string_view name, int32_t def) {
    return TXmlNode::GetHexAttribute(nameTable_->GetNameID(name), def);
}

// Reads the stored text as hexadecimal digits without a prefix: "1F" becomes "$1F", which StrToInt
// reads as 31. The default is used only when the attribute is missing.
int32_t TXmlNode::GetHexAttribute(int32_t nameId, int32_t def) {
    const TXmlAttrData* record = attrs_.Find(nameId);
    if (!record)
        return def;
    // "$" added to the value: two texts concatenate, so a text reads as hexadecimal digits;
    // any other value makes the addition numeric, which fails on "$".
    if (record->value.Type() == kVarString) {
        std::string text;
        // One extra character is reserved for the "$", so the two appends fit without growing the
        // string again.
        text.reserve(record->value.StringView().size() + 1);
        text += '$';
        text += record->value.StringView();
        return StrToInt(text);
    }
    // Because of this, a number stored by SetIntAttribute can't be read back as hexadecimal; the
    // attribute has to hold text, as SetHexAttribute writes it.
    return StrToInt((Variant("$") + record->value).ToString());
}

void TXmlNode::SetHexAttribute(std::string_view name, int32_t value, int32_t digits) {
    TXmlNode::SetHexAttribute(nameTable_->GetNameID(name), value, digits);
}

void TXmlNode::SetHexAttribute(int32_t nameId, int32_t value, int32_t digits) {
    // The cast keeps the 32 bits of a negative value, so -1 is passed on as 4294967295, which is
    // FFFFFFFF in hexadecimal. The result is stored as text, the form GetHexAttribute reads.
    attrs_.Set(nameId, Variant(IntToHex(static_cast<uint32_t>(value), digits)));
}

// ---- Choice -----------------------------------------------------------------------------------

int32_t TXmlNode::GetChoiceAttribute(std::string_view name, const std::vector<std::string>& values,
                                     int32_t def) {
    return TXmlNode::GetChoiceAttribute(nameTable_->GetNameID(name), values, def);
}

// A present value that matches no entry raises from MatchChoice instead of answering def. The
// default isn't checked against values, so a caller may pass a number outside the list, such as
// -1, to recognise a missing attribute.
int32_t TXmlNode::GetChoiceAttribute(int32_t nameId, const std::vector<std::string>& values,
                                     int32_t def) {
    const TXmlAttrData* record = attrs_.Find(nameId);
    return record ? MatchChoice(*record, values) : def;
}

int32_t TXmlNode::RequireChoiceAttribute(std::string_view name,
                                         const std::vector<std::string>& values) {
    return TXmlNode::RequireChoiceAttribute(nameTable_->GetNameID(name), values);
}

// Two failures are kept apart here: a missing attribute raises AttributeNotFound, and a value
// outside the list raises BadChoiceValue from MatchChoice. RequireAttribute reports absence with a
// different message, AttributeNotSet.
int32_t TXmlNode::RequireChoiceAttribute(int32_t nameId, const std::vector<std::string>& values) {
    const TXmlAttrData* record = attrs_.Find(nameId);
    if (!record)
        Raise(Msg::AttributeNotFound, {nameTable_->NameRef(nameId)});
    return MatchChoice(*record, values);
}

} // namespace lattica
