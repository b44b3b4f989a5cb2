/*
 * Creates a node of a given kind, puts it at the end of this node's child list and hands it back
 * through its interface. The public methods only choose the kind and prepare its constructor
 * arguments; AppendNew does the building and linking for them all.
 */
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/Node.h"

#include <string>
#include <utility>

namespace lattica {

namespace {

// Appends a new node of the kind at the end of the parent's child list and answers it
// through the kind's interface.
template <typename Kind, typename Interface, typename... Args>
RefPtr<Interface> AppendNew(TXmlNode& parent, Args&&... args) {
    // The new node shares the parent's name table, so name IDs passed in args keep their meaning
    // and appending needs no ID translation.
    RefPtr<Kind> node = MakeRef<Kind>(parent.NameTable(), std::forward<Args>(args)...);
    // The result is taken before the move below, which gives the node's reference to the list and
    // leaves the local pointer empty.
    RefPtr<Interface> result(node.get());
    parent.GetChildNodeList()->Append(RefPtr<TXmlNode>(std::move(node)));
    return result;
}

} // namespace

// nameId must come from this node's name table, since the element is created on that same table.
RefPtr<IXmlElement> TXmlNode::AppendNewElement(int32_t nameId) {
    return AppendNew<TXmlElement, IXmlElement>(*this, nameId);
}

RefPtr<IXmlElement> TXmlNode::AppendNewElement(std::string_view name) {
    return AppendNewElement(nameTable_->GetNameID(name));
}

RefPtr<IXmlText> TXmlNode::AppendNewText(std::string_view text) {
    // Text is passed on as a Variant, unlike CDATA sections and comments, which take a
    // std::string.
    return AppendNew<TXmlText, IXmlText>(*this, Variant(text));
}

RefPtr<IXmlCDATASection> TXmlNode::AppendNewCDATASection(std::string_view text) {
    return AppendNew<TXmlCDATASection, IXmlCDATASection>(*this, std::string(text));
}

RefPtr<IXmlComment> TXmlNode::AppendNewComment(std::string_view text) {
    return AppendNew<TXmlComment, IXmlComment>(*this, std::string(text));
}

RefPtr<IXmlProcessingInstruction> TXmlNode::AppendNewProcessingInstruction(int32_t targetId,
                                                                           std::string_view data) {
    // The target travels as a name ID, like an element's name, while the data is passed as a
    // string.
    return AppendNew<TXmlProcessingInstruction, IXmlProcessingInstruction>(*this, targetId,
                                                                           std::string(data));
}

RefPtr<IXmlProcessingInstruction> TXmlNode::AppendNewProcessingInstruction(std::string_view target,
                                                                           std::string_view data) {
    return AppendNewProcessingInstruction(nameTable_->GetNameID(target), data);
}

} // namespace lattica
