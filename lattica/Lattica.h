#pragma once

// Lattica: an XML document object model of reference-counted nodes with typed values,
// XML text read and written byte for byte, and a binary document image.

#include "lattica/platform/Exceptions.h"
#include "lattica/platform/RefPtr.h"
#include "lattica/platform/Resources.h"
#include "lattica/values/Variant.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The Lattica library: documents, nodes and values, and the platform layer beneath them.
/// The Lattica library: documents, nodes and values, and the platform layer beneath them.
namespace lattica {

class TXmlBase;
class Stream;

class IXmlNameTable;
class IXmlNodeList;
class IXmlNode;
class IXmlElement;
class IXmlText;
class IXmlCDATASection;
class IXmlComment;
class IXmlProcessingInstruction;
class IXmlDocument;

/// The node type code of an element (GetNodeType).
inline constexpr int32_t kElementNode = 1;
/// The node type code of a text node.
inline constexpr int32_t kTextNode = 3;
/// The node type code of a CDATA section.
inline constexpr int32_t kCDATASectionNode = 4;
/// The node type code of a processing instruction, the xml declaration among them.
inline constexpr int32_t kProcessingInstructionNode = 7;
/// The node type code of a comment.
inline constexpr int32_t kCommentNode = 8;
/// The node type code of a document.
inline constexpr int32_t kDocumentNode = 9;

/// The reference-counted base of every library object; hold objects in RefPtr.
class IXmlBase {
public:
    /// Adds a reference (RefPtr does it for its holder).
    virtual void AddRef() noexcept = 0;
    /// Drops a reference; the last one destroys the object.
    virtual void Release() noexcept = 0;
    /// The implementing object.
    virtual TXmlBase* GetObject() noexcept = 0;

protected:
    /// Objects go with their last Release, never through delete.
    virtual ~IXmlBase() = default;
};

/// Interned names; a name's ID is its index. IDs 0 to 4 are "#text", "#cdata-section",
/// "#comment", "#document" and "xml" in every table.
class IXmlNameTable : public virtual IXmlBase {
public:
    /// The name's ID, adding the name when it is new; -1 for the empty name.
    virtual int32_t GetNameID(std::string_view name) = 0;
    /// The name of an ID; the empty text for a negative ID; raises "Ошибка получения имени:
    /// некорректный идентификатор имени %s" for an ID the table does not hold.
    virtual std::string GetNameByID(int32_t id) = 0;
};

/// A node's child list, or the free-standing result of a selection. lattica/Views.h makes it
/// a range for range-for.
class IXmlNodeList : public virtual IXmlBase {
public:
    /// The number of items.
    virtual int32_t GetCount() = 0;
    /// The item at index; raises "Ошибка получения элемента списка: индекс выходит за
    /// пределы" when the index lies outside 0..GetCount()-1.
    virtual RefPtr<IXmlNode> GetItem(int32_t index) = 0;
    /// The items' XML texts joined in order.
    virtual std::string GetXml() = 0;
};

/// Every node kind. Operations that take a name have a twin that takes a name ID; the name
/// form interns the name first (also for pure look-ups). Conversions of values raise the
/// platform's conversion errors unchanged.
class IXmlNode : public virtual IXmlBase {
public:
    /// The table in which the node's name IDs and its attributes' are interpreted.
    virtual RefPtr<IXmlNameTable> GetNameTable() = 0;
    /// The element's name, the instruction's target, or "#text", "#cdata-section", "#comment"
    /// or "#document".
    virtual std::string GetNodeName() = 0;
    /// The ID of GetNodeName() in the node's table.
    virtual int32_t GetNodeNameID() = 0;
    /// The node type code (kElementNode and the others).
    virtual int32_t GetNodeType() = 0;
    /// The node's text: an element joins the non-empty texts below it with single spaces;
    /// CDATA and comments are trimmed unless the document preserves white space.
    virtual std::string GetText() = 0;
    /// Replaces the node's text; an element drops its children and keeps the text as its value.
    virtual void SetText(std::string_view text) = 0;
    /// The Variant type code of GetTypedValue(): 256 (an 8-bit string) but for elements and
    /// text nodes holding another type.
    virtual uint16_t GetDataType() = 0;
    /// The value of an element or text node with its type, else GetText() as a string.
    virtual Variant GetTypedValue() = 0;
    /// Stores the value in an element or text node, else SetText of its text form.
    virtual void SetTypedValue(const Variant& value) = 0;
    /// The node as XML text, indented with tabs unless the document preserves white space;
    /// raises instead of writing what would not read back (a name that is no XML name, "-->"
    /// in a comment, "?>" in instruction data) and for a tree deeper than the load bound.
    virtual std::string GetXml() = 0;
    /// A detached copy in the same name table; elements and documents copy their subtree
    /// when deep.
    virtual RefPtr<IXmlNode> CloneNode(bool deep) = 0;
    /// The node whose child list holds this node, or null.
    virtual RefPtr<IXmlNode> GetParentNode() = 0;
    /// The nearest document from the node itself up its parents, or null.
    virtual RefPtr<IXmlDocument> GetOwnerDocument() = 0;
    /// The child list, made on first use; never null.
    virtual RefPtr<IXmlNodeList> GetChildNodes() = 0;
    /// Inserts child at the end, moving its subtree into this node's name table; raises
    /// "Ошибка операции с узлом: узел не задан" for a null child and "Ошибка вставки узла:
    /// узел не может стать потомком самого себя" for this node or one of its ancestors.
    virtual void AppendChild(IXmlNode* child) = 0;
    /// Inserts before refChild; at the end when refChild is null or not a child. Raises as
    /// AppendChild.
    virtual void InsertBefore(IXmlNode* child, IXmlNode* refChild) = 0;
    /// Puts newChild in oldChild's place; nothing when oldChild is not a child. Raises as
    /// AppendChild.
    virtual void ReplaceChild(IXmlNode* newChild, IXmlNode* oldChild) = 0;
    /// Answers the child's former position, or -1 when it was not a child.
    virtual int32_t RemoveChild(IXmlNode* child) = 0;
    /// Appends a new element of that name and answers it.
    ///@{
    virtual RefPtr<IXmlElement> AppendNewElement(int32_t nameId) = 0;
    virtual RefPtr<IXmlElement> AppendNewElement(std::string_view name) = 0;
    ///@}
    /// Appends a new text node holding the text and answers it.
    virtual RefPtr<IXmlText> AppendNewText(std::string_view text) = 0;
    /// Appends a new CDATA section holding the text and answers it.
    virtual RefPtr<IXmlCDATASection> AppendNewCDATASection(std::string_view text) = 0;
    /// Appends a new comment holding the text and answers it.
    virtual RefPtr<IXmlComment> AppendNewComment(std::string_view text) = 0;
    /// Appends a new processing instruction of that target and data and answers it.
    ///@{
    virtual RefPtr<IXmlProcessingInstruction>
    AppendNewProcessingInstruction(int32_t targetId, std::string_view data) = 0;
    virtual RefPtr<IXmlProcessingInstruction>
    AppendNewProcessingInstruction(std::string_view target, std::string_view data) = 0;
    ///@}
    /// The text of the first child of that name (of any kind), or def when there is none.
    ///@{
    virtual std::string GetChildElementText(std::string_view name, std::string_view def) = 0;
    virtual std::string GetChildElementText(int32_t nameId, std::string_view def) = 0;
    ///@}
    /// Sets the text of the first child of that name, appending an element when there is none.
    ///@{
    virtual void SetChildElementText(std::string_view name, std::string_view value) = 0;
    virtual void SetChildElementText(int32_t nameId, std::string_view value) = 0;
    ///@}
    /// The first child of that name; raises "Ошибка: не найден дочерний элемент \"%s\"." when
    /// there is none.
    ///@{
    virtual RefPtr<IXmlNode> RequireChildElement(int32_t nameId) = 0;
    virtual RefPtr<IXmlNode> RequireChildElement(std::string_view name) = 0;
    ///@}
    /// The first child of that name, or a new element of that name appended.
    ///@{
    virtual RefPtr<IXmlNode> ObtainChildElement(int32_t nameId) = 0;
    virtual RefPtr<IXmlNode> ObtainChildElement(std::string_view name) = 0;
    ///@}
    /// Takes every child out; a node without a child list does not get one.
    virtual void RemoveAllChildren() = 0;
    /// The child elements of that plain name, in order, in a new list; raises "Данная
    /// возможность не поддерживается Lattica" when the expression is no XML name.
    virtual RefPtr<IXmlNodeList> SelectNodes(std::string_view expression) = 0;
    /// The first child element of that plain name, or null; raises as SelectNodes.
    virtual RefPtr<IXmlNode> SelectSingleNode(std::string_view expression) = 0;
    /// The first child element of elementName whose attribute attrName holds the same value,
    /// or null; comparisons that raise count as no match.
    virtual RefPtr<IXmlElement> FindChildByAttribute(std::string_view elementName,
                                                     std::string_view attrName,
                                                     const Variant& value) = 0;
    /// The number of attributes.
    virtual int32_t GetAttributeCount() = 0;
    /// The name ID of the attribute at index; raises "Ошибка получения атрибута: индекс
    /// выходит за пределы" outside 0..GetAttributeCount()-1.
    virtual int32_t GetAttributeNameID(int32_t index) = 0;
    /// The name of the attribute at index; raises as GetAttributeNameID.
    virtual std::string GetAttributeName(int32_t index) = 0;
    /// Removes the attribute, keeping the order of the others; nothing when it is absent.
    ///@{
    virtual void RemoveAttribute(std::string_view name) = 0;
    virtual void RemoveAttribute(int32_t nameId) = 0;
    ///@}
    /// Removes every attribute.
    virtual void RemoveAllAttributes() = 0;
    /// True when the node has the attribute.
    ///@{
    virtual bool HasAttribute(int32_t nameId) = 0;
    virtual bool HasAttribute(std::string_view name) = 0;
    ///@}
    /// The Variant type code of the attribute's value; 256 when it is absent.
    ///@{
    virtual uint16_t GetAttributeType(int32_t nameId) = 0;
    virtual uint16_t GetAttributeType(std::string_view name) = 0;
    ///@}
    /// A copy of the attribute's value, or of def when it is absent.
    ///@{
    virtual Variant GetVariantAttribute(int32_t nameId, const Variant& def) = 0;
    virtual Variant GetVariantAttribute(std::string_view name, const Variant& def) = 0;
    ///@}
    /// Stores a copy of the value, adding the attribute at the end when it is new.
    ///@{
    virtual void SetVariantAttribute(int32_t nameId, const Variant& value) = 0;
    virtual void SetVariantAttribute(std::string_view name, const Variant& value) = 0;
    ///@}
    /// The attribute's value as text (Variant::ToString); raises "Не задан атрибут \"%s\""
    /// when it is absent.
    ///@{
    virtual std::string RequireAttribute(int32_t nameId) = 0;
    virtual std::string RequireAttribute(std::string_view name) = 0;
    ///@}
    /// The attribute's value as text (Variant::ToString), or def when it is absent.
    ///@{
    virtual std::string GetAttribute(int32_t nameId, std::string_view def) = 0;
    virtual std::string GetAttribute(std::string_view name, std::string_view def) = 0;
    ///@}
    /// Stores the text as an 8-bit string value.
    ///@{
    virtual void SetAttribute(int32_t nameId, std::string_view value) = 0;
    virtual void SetAttribute(std::string_view name, std::string_view value) = 0;
    ///@}
    /// The attribute's value as Boolean, or def when it is absent.
    ///@{
    virtual bool GetBoolAttribute(int32_t nameId, bool def) = 0;
    virtual bool GetBoolAttribute(std::string_view name, bool def) = 0;
    ///@}
    /// Stores a Boolean value (type 11).
    ///@{
    virtual void SetBoolAttribute(int32_t nameId, bool value) = 0;
    virtual void SetBoolAttribute(std::string_view name, bool value) = 0;
    ///@}
    /// The attribute's value as a 32-bit integer, or def when it is absent.
    ///@{
    virtual int32_t GetIntAttribute(int32_t nameId, int32_t def) = 0;
    virtual int32_t GetIntAttribute(std::string_view name, int32_t def) = 0;
    ///@}
    /// Stores an integer value (type 3).
    ///@{
    virtual void SetIntAttribute(int32_t nameId, int32_t value) = 0;
    virtual void SetIntAttribute(std::string_view name, int32_t value) = 0;
    ///@}
    /// The attribute's value as a date-time day count (text read in the XML form), or def
    /// when it is absent.
    ///@{
    virtual double GetDateTimeAttribute(int32_t nameId, double def) = 0;
    virtual double GetDateTimeAttribute(std::string_view name, double def) = 0;
    ///@}
    /// Stores a date value (type 7).
    ///@{
    virtual void SetDateTimeAttribute(int32_t nameId, double value) = 0;
    virtual void SetDateTimeAttribute(std::string_view name, double value) = 0;
    ///@}
    /// The attribute's value as a number (text read with "," or "."), or def when it is
    /// absent.
    ///@{
    virtual double GetFloatAttribute(int32_t nameId, double def) = 0;
    virtual double GetFloatAttribute(std::string_view name, double def) = 0;
    ///@}
    /// Stores a floating-point value (type 5).
    ///@{
    virtual void SetFloatAttribute(int32_t nameId, double value) = 0;
    virtual void SetFloatAttribute(std::string_view name, double value) = 0;
    ///@}
    /// The attribute's text read as hexadecimal digits (the 32-bit pattern), or def when it is
    /// absent; values that are not text raise the conversion error.
    ///@{
    virtual int32_t GetHexAttribute(std::string_view name, int32_t def) = 0;
    virtual int32_t GetHexAttribute(int32_t nameId, int32_t def) = 0;
    ///@}
    /// Stores the value as upper-case hexadecimal text padded to at least digits (1..32).
    ///@{
    virtual void SetHexAttribute(std::string_view name, int32_t value, int32_t digits) = 0;
    virtual void SetHexAttribute(int32_t nameId, int32_t value, int32_t digits) = 0;
    ///@}
    /// The position in values of the attribute's text (letter case ignored), or def when it is
    /// absent; raises "Неверное значение атрибута \"%s\" элемента \"%s\"..." with the allowed
    /// values when it is none of them.
    ///@{
    virtual int32_t GetChoiceAttribute(std::string_view name,
                                       const std::vector<std::string>& values, int32_t def) = 0;
    virtual int32_t GetChoiceAttribute(int32_t nameId, const std::vector<std::string>& values,
                                       int32_t def) = 0;
    ///@}
    /// As GetChoiceAttribute, but raises "Не найден атрибут \"%s\"" when it is absent.
    ///@{
    virtual int32_t RequireChoiceAttribute(std::string_view name,
                                           const std::vector<std::string>& values) = 0;
    virtual int32_t RequireChoiceAttribute(int32_t nameId,
                                           const std::vector<std::string>& values) = 0;
    ///@}
    /// "" the node's own value, "@name" an attribute, "name" a child element; a missing one
    /// gives an empty string. Raises as SelectNodes for a path of more than one step.
    virtual Variant GetPathValue(std::string_view path) = 0;
    /// Sets what GetPathValue reads, appending the child element when it is missing.
    virtual void SetPathValue(std::string_view path, const Variant& value) = 0;
    /// The node as an element, or null for other kinds.
    virtual RefPtr<IXmlElement> AsElement() = 0;
    /// The node as a text node, or null for other kinds.
    virtual RefPtr<IXmlText> AsText() = 0;
    /// The node as a CDATA section, or null for other kinds.
    virtual RefPtr<IXmlCDATASection> AsCDATASection() = 0;
    /// The node as a comment, or null for other kinds.
    virtual RefPtr<IXmlComment> AsComment() = 0;
    /// The node as a processing instruction, or null for other kinds.
    virtual RefPtr<IXmlProcessingInstruction> AsProcessingInstruction() = 0;
};

/// An element: a name, attributes, children, and a typed value of its own that counts while
/// it has no children.
class IXmlElement : public virtual IXmlNode {
public:
    /// Replaces the text and CDATA children by CDATA sections holding the text.
    virtual void SetTextAsCDATA(std::string_view text) = 0;
    /// Replaces the text and CDATA children by one text node of Base64 text.
    virtual void SetBinaryText(const void* buffer, int32_t size, int32_t lineLength) = 0;
    /// The Base64 decoding of GetText().
    virtual std::string GetBinaryText() = 0;
};

/// The common interface of CDATA sections and comments, whose texts are trimmed.
class IXmlCharacterData : public virtual IXmlNode {};
/// A text node holding a typed value.
class IXmlText : public virtual IXmlNode {};
/// A CDATA section.
class IXmlCDATASection : public virtual IXmlCharacterData {};
/// A comment.
class IXmlComment : public virtual IXmlCharacterData {};
/// A processing instruction: a target and data (an xml declaration keeps its fields as
/// attributes).
class IXmlProcessingInstruction : public virtual IXmlNode {};

/// The root of a tree: loads and saves XML text and binary images, and makes nodes in its
/// name table.
class IXmlDocument : public virtual IXmlNode {
public:
    /// The first child element, or null.
    virtual RefPtr<IXmlElement> GetDocumentElement() = 0;
    /// The whole document in the binary format (options 0).
    virtual std::string GetBinaryImage() = 0;
    /// True when texts keep their white space and output adds no layout.
    virtual bool GetPreserveWhiteSpace() = 0;
    /// Sets whether texts keep their white space and output adds no layout.
    virtual void SetPreserveWhiteSpace(bool preserve) = 0;
    /// Replaces all children by an xml declaration and a new root element, and answers it.
    ///@{
    virtual RefPtr<IXmlElement> StartNewDocument(std::string_view version,
                                                 std::string_view encoding, int32_t rootNameId) = 0;
    virtual RefPtr<IXmlElement> StartNewDocument(std::string_view version,
                                                 std::string_view encoding,
                                                 std::string_view rootName) = 0;
    ///@}
    /// A new detached element in the document's name table.
    ///@{
    virtual RefPtr<IXmlElement> CreateElement(int32_t nameId) = 0;
    virtual RefPtr<IXmlElement> CreateElement(std::string_view name) = 0;
    ///@}
    /// A new detached text node holding the text.
    virtual RefPtr<IXmlText> CreateTextNode(std::string_view text) = 0;
    /// A new detached CDATA section.
    virtual RefPtr<IXmlCDATASection> CreateCDATASection(std::string_view data) = 0;
    /// A new detached comment.
    virtual RefPtr<IXmlComment> CreateComment(std::string_view data) = 0;
    /// A new detached processing instruction of that target and data.
    ///@{
    virtual RefPtr<IXmlProcessingInstruction>
    CreateProcessingInstruction(std::string_view target, std::string_view data) = 0;
    virtual RefPtr<IXmlProcessingInstruction>
    CreateProcessingInstruction(int32_t targetId, std::string_view data) = 0;
    ///@}
    /// Reads XML text, or a binary image when the text begins with the signature; raises
    /// ParseError, with the place of the fault, for malformed input.
    virtual void LoadXML(std::string_view text) = 0;
    /// Reads a binary image; raises ParseError, with the offset of the fault, for a malformed
    /// one.
    virtual void LoadBinaryXML(std::string_view image) = 0;
    /// Reads from the stream's position: a binary image or XML text; raises as LoadXML and
    /// the stream's errors.
    virtual void Load(Stream& stream) = 0;
    /// Reads a file as Load(Stream&) does; raises "Cannot open file \"%s\". %s" when it
    /// cannot be opened.
    virtual void Load(std::string_view fileName) = 0;
    /// Loads a resource compiled into the program; nothing changes when there is none.
    virtual void LoadFromResource(const ResourceId& type, const ResourceId& name) = 0;
    /// Writes GetXml() at the stream's position; raises as GetXml (before any byte is written)
    /// and "Stream write error" when the stream fails.
    virtual void Save(Stream& stream) = 0;
    /// Writes GetXml() to the file whole or not at all (through a temporary file renamed over
    /// it); raises "Cannot create file \"%s\". %s" or "Cannot write file \"%s\". %s", leaving
    /// the old file as it was.
    virtual void Save(std::string_view fileName) = 0;
    /// Writes the binary image (options bit 0: strings as UTF-16) at the stream's position.
    virtual void SaveBinary(Stream& stream, int32_t options) = 0;
    /// Writes the binary image to the file whole or not at all; raises as Save.
    virtual void SaveBinary(std::string_view fileName, int32_t options) = 0;
};

/// The 14 bytes that begin every binary image.
inline constexpr std::string_view BinaryXmlSignature = "< binary-xml >";
/// The shared table of documents made without a table of their own (4096 buckets).
extern const RefPtr<IXmlNameTable> DefaultNameTable;
/// The preserve-white-space flag of new documents.
inline constexpr bool DefaultPreserveWhiteSpace = false;
/// The encoding a new document's declaration names when none is given.
inline constexpr std::string_view DefaultEncoding = "windows-1251";
/// One level of indentation in XML output.
inline constexpr std::string_view IndentString = "\t";
/// Indentation depth of element output; 0 whenever no output is under way. One per thread.
extern thread_local int32_t IndentDepth;

/// Makes an empty name table of its own (holding only the five fixed names) for documents
/// that should not share DefaultNameTable. bucketCount fixes the bucket count its binary
/// images carry (taken into 1..1048576); it does not change how fast names are found. Any
/// table may be used by many threads at once; each tree is still used by one thread at a time.
RefPtr<IXmlNameTable> NewXmlNameTable(int32_t bucketCount = 4096);

/// Makes a document in nameTable (DefaultNameTable when null); with a root name it holds an
/// xml declaration and the root element.
RefPtr<IXmlDocument> NewXmlDocument(std::string_view rootName = {},
                                    std::string_view version = "1.0",
                                    std::string_view encoding = {},
                                    IXmlNameTable* nameTable = nullptr);

/// True when the text begins with BinaryXmlSignature.
bool IsBinaryXml(std::string_view text) noexcept;

/// True when a name may begin with a character that begins with this byte: "_", an ASCII
/// letter, or a windows-1251 letter (every UTF-8 lead byte is one).
bool IsNameStartChar(unsigned char c) noexcept;
/// True when a name may go on with a character that begins with this byte: the start bytes,
/// ASCII digits, "-", "." and ":".
bool IsNameChar(unsigned char c) noexcept;
/// True when the whole text is one name. At a byte 0x80 or above a name character is the
/// complete UTF-8 sequence of a code point of the XML 1.0 name ranges, else a windows-1251
/// letter byte, decided character by character; the text parser reads names by this rule.
bool IsXmlName(std::string_view text) noexcept;

} // namespace lattica
