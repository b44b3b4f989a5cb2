/*
 * Reads and replaces the top level of a tree and makes new nodes for it. Every node made here gets
 * the document's own name table, and overloads that take a name look it up there and pass the ID
 * on to their counterpart. Methods that replace the children build the new nodes before they clear
 * the list.
 */
#include "lattica/nodes/Document.h"

#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Element.h"

#include <string>
#include <utility>

namespace lattica {

// Made before the ordinary start-up code of other files runs (and released after it ends),
// so documents made by static objects elsewhere find it.
__attribute__((init_priority(101))) const RefPtr<IXmlNameTable> DefaultNameTable =
    MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);

std::string TXmlDocument::GetText() {
    GetChildNodeList();
    return ChildrenText();
}

void TXmlDocument::SetText(std::string_view text) {
    // Made before Clear, so a failure here leaves the old children in place.
    RefPtr<TXmlNode> node = MakeRef<TXmlText>(NameTable(), Variant(text));
    TXmlNodeList* list = GetChildNodeList();
    list->Clear();
    list->Append(std::move(node));
}

RefPtr<TXmlNode> TXmlDocument::CloneShallow() {
    return MakeRef<TXmlDocument>(NameTable());
}

// Looks at the direct children only and returns the first element, passing over declarations and
// comments; null when there is none. The cast relies on the node type test before it.
RefPtr<IXmlElement> TXmlDocument::GetDocumentElement() {
    for (TXmlNode* child : *GetChildNodeList())
        if (child->NodeType() == kElementNode)
            return RefPtr<IXmlElement>(static_cast<TXmlElement*>(child));
    return nullptr;
}

RefPtr<IXmlElement> TXmlDocument::StartNewDocument(std::string_view version,
                                                   std::string_view encoding, int32_t rootNameId) {
    // Version and encoding go into the data string, not into attributes: "1.0" and "UTF-8" give
    // version="1.0" encoding="UTF-8". An empty encoding is replaced by DefaultEncoding, while an
    // empty version stays empty.
    std::string data = "version=\"";
    data += version;
    data += "\" encoding=\"";
    data += encoding.empty() ? DefaultEncoding : encoding;
    data += '"';
    // Make both nodes first, so a failure leaves the children as they were.
    RefPtr<TXmlNode> declaration =
        MakeRef<TXmlProcessingInstruction>(NameTable(), kXmlNameID, std::move(data));
    RefPtr<TXmlElement> root = MakeRef<TXmlElement>(NameTable(), rootNameId);
    TXmlNodeList* list = GetChildNodeList();
    // Room for both nodes is requested before Clear, so a failure to get it comes while the old
    // children are still there.
    list->SetCapacity(2);
    list->Clear();
    // Insert gets plain pointers; the two local references keep the nodes alive until both calls
    // are done.
    list->Insert(declaration.get(), 0);
    list->Insert(root.get(), 1);
    return RefPtr<IXmlElement>(root.get());
}

RefPtr<IXmlElement> TXmlDocument::StartNewDocument(std::string_view version,
                                                   std::string_view encoding,
                                                   std::string_view rootName) {
    // The name is looked up before the other overload changes anything, so a failed lookup leaves
    // the document as it was.
    return StartNewDocument(version, encoding, NameTable()->GetNameID(rootName));
}

RefPtr<IXmlElement> TXmlDocument::CreateElement(int32_t nameId) {
    // The temporary from MakeRef lives to the end of the full expression, so the interface
    // reference is taken before the temporary lets go. The other Create methods rely on the same
    // order.
    return RefPtr<IXmlElement>(MakeRef<TXmlElement>(NameTable(), nameId).get());
}

RefPtr<IXmlElement> TXmlDocument::CreateElement(std::string_view name) {
    return CreateElement(NameTable()->GetNameID(name));
}

RefPtr<IXmlText> TXmlDocument::CreateTextNode(std::string_view text) {
    return RefPtr<IXmlText>(MakeRef<TXmlText>(NameTable(), Variant(text)).get());
}

RefPtr<IXmlCDATASection> TXmlDocument::CreateCDATASection(std::string_view data) {
    return RefPtr<IXmlCDATASection>(
        MakeRef<TXmlCDATASection>(NameTable(), std::string(data)).get());
}

RefPtr<IXmlComment> TXmlDocument::CreateComment(std::string_view data) {
    return RefPtr<IXmlComment>(MakeRef<TXmlComment>(NameTable(), std::string(data)).get());
}

RefPtr<IXmlProcessingInstruction> TXmlDocument::CreateProcessingInstruction(std::string_view target,
                                                                            std::string_view data) {
    return CreateProcessingInstruction(NameTable()->GetNameID(target), data);
}

RefPtr<IXmlProcessingInstruction> TXmlDocument::CreateProcessingInstruction(int32_t targetId,
                                                                            std::string_view data) {
    return RefPtr<IXmlProcessingInstruction>(
        MakeRef<TXmlProcessingInstruction>(NameTable(), targetId, std::string(data)).get());
}

} // namespace lattica
