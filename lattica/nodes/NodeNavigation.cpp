// Child lookups by name, selection by plain name and path values.

#include "lattica/nodes/Element.h"
#include "lattica/nodes/Node.h"
#include "lattica/values/Messages.h"

#include <exception>

namespace lattica {

namespace {

// The empty 8-bit string that path reads answer when nothing is there.
Variant EmptyString() {
    return Variant(std::string_view());
}

} // namespace

// ---- Lookups by name ID ---------------------------------------------------------------------

TXmlNode* TXmlNode::FirstChildElement(int32_t nameId) {
    // Any kind matches: a processing instruction's target, or "#text" for a text child.
    for (TXmlNode* child : Children())
        if (child->GetNodeNameID() == nameId)
            return child;
    return nullptr;
}

std::string TXmlNode::GetChildElementText(std::string_view name, std::string_view def) {
    return TXmlNode::GetChildElementText(nameTable_->GetNameID(name), def);
}

std::string TXmlNode::GetChildElementText(int32_t nameId, std::string_view def) {
    TXmlNode* child = FirstChildElement(nameId);
    return child ? child->GetText() : std::string(def);
}

void TXmlNode::SetChildElementText(std::string_view name, std::string_view value) {
    TXmlNode::SetChildElementText(nameTable_->GetNameID(name), value);
}

void TXmlNode::SetChildElementText(int32_t nameId, std::string_view value) {
    // Held while it changes, as any node changed through the interface: a node store then
    // knows its tree is no longer the one it built.
    RefPtr<TXmlNode> child(FirstChildElement(nameId));
    if (!child) {
        child = MakeRef<TXmlElement>(nameTable_.get(), nameId);
        GetChildNodeList()->Append(child.get());
    }
    child->SetText(value);
}

RefPtr<IXmlNode> TXmlNode::RequireChildElement(int32_t nameId) {
    TXmlNode* child = FirstChildElement(nameId);
    if (!child)
        Raise(Msg::ChildElementNotFound, {nameTable_->NameRef(nameId)});
    return RefPtr<IXmlNode>(child);
}

RefPtr<IXmlNode> TXmlNode::RequireChildElement(std::string_view name) {
    return TXmlNode::RequireChildElement(nameTable_->GetNameID(name));
}

RefPtr<IXmlNode> TXmlNode::ObtainChildElement(int32_t nameId) {
    if (TXmlNode* child = FirstChildElement(nameId))
        return RefPtr<IXmlNode>(child);
    return AppendNewElement(nameId);
}

RefPtr<IXmlNode> TXmlNode::ObtainChildElement(std::string_view name) {
    return TXmlNode::ObtainChildElement(nameTable_->GetNameID(name));
}

// ---- Selection ------------------------------------------------------------------------------

RefPtr<IXmlNodeList> TXmlNode::SelectNodes(std::string_view expression) {
    if (!IsXmlName(expression))
        Raise(Msg::NotSupported);
    RefPtr<TXmlNodeList> result = MakeRef<TXmlNodeList>(nullptr);
    const int32_t nameId = nameTable_->GetNameID(expression);
    for (TXmlNode* child : Children())
        if (child->NodeType() == kElementNode && child->GetNodeNameID() == nameId)
            result->Append(child);
    return result;
}

RefPtr<IXmlNode> TXmlNode::SelectSingleNode(std::string_view expression) {
    if (!IsXmlName(expression))
        Raise(Msg::NotSupported);
    const int32_t nameId = nameTable_->GetNameID(expression);
    for (TXmlNode* child : Children())
        if (child->NodeType() == kElementNode && child->GetNodeNameID() == nameId)
            return RefPtr<IXmlNode>(child);
    return nullptr;
}

RefPtr<IXmlElement> TXmlNode::FindChildByAttribute(std::string_view elementName,
                                                   std::string_view attrName,
                                                   const Variant& value) {
    if (!HasChildren())
        return nullptr;
    const int32_t elementId = nameTable_->GetNameID(elementName);
    const int32_t attrId = nameTable_->GetNameID(attrName);
    // Comparing values changes no children.
    for (TXmlNode* child : Children()) {
        if (child->NodeType() != kElementNode || child->GetNodeNameID() != elementId)
            continue;
        const TXmlAttrData* record = child->FindAttrData(attrId);
        if (!record)
            continue;
        try {
            if (record->value.SameValue(value))
                return child->AsElement();
        } catch (const std::exception&) {
            // Values without a common type (a text that is no number against a number)
            // are simply not the same.
        }
    }
    return nullptr;
}

// ---- Path values ----------------------------------------------------------------------------

Variant TXmlNode::GetPathValue(std::string_view path) {
    if (path.empty())
        return GetTypedValue();
    if (path[0] == '@')
        return TXmlNode::GetVariantAttribute(path.substr(1), EmptyString());
    RefPtr<IXmlNode> child = TXmlNode::SelectSingleNode(path);
    return child ? child->GetTypedValue() : EmptyString();
}

void TXmlNode::SetPathValue(std::string_view path, const Variant& value) {
    if (path.empty()) {
        SetTypedValue(value);
        return;
    }
    if (path[0] == '@') {
        TXmlNode::SetVariantAttribute(path.substr(1), value);
        return;
    }
    RefPtr<IXmlNode> child = TXmlNode::SelectSingleNode(path);
    if (!child)
        child = AppendNewElement(path);
    child->SetTypedValue(value);
}

} // namespace lattica
