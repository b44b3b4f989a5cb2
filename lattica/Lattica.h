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

// Node type codes (GetNodeType).
inline constexpr int32_t kElementNode = 1;
inline constexpr int32_t kTextNode = 3;
inline constexpr int32_t kCDATASectionNode = 4;
inline constexpr int32_t kProcessingInstructionNode = 7;
inline constexpr int32_t kCommentNode = 8;
inline constexpr int32_t kDocumentNode = 9;

/// The reference-counted base of every library object.
class IXmlBase {
public:
    virtual void AddRef() noexcept = 0;
    virtual void Release() noexcept = 0;
    /// The implementing object.
    virtual TXmlBase* GetObject() noexcept = 0;

protected:
    virtual ~IXmlBase() = default;
};

/// Interned names; a name's ID is its index. IDs 0 to 4 are "#text", "#cdata-section",
/// "#comment", "#document" and "xml" in every table.
class IXmlNameTable : public virtual IXmlBase {
public:
    /// The name's ID, adding the name when it is new; -1 for the empty name.
    virtual int32_t GetNameID(std::string_view name) = 0;
    /// The name of an ID; the empty text for a negative ID.
    virtual std::string GetNameByID(int32_t id) = 0;
};

/// A node's child list, or the free-standing result of a selection.
class IXmlNodeList : public virtual IXmlBase {
public:
    virtual int32_t GetCount() = 0;
    /// Raises when the index lies outside 0..GetCount()-1.
    virtual RefPtr<IXmlNode> GetItem(int32_t index) = 0;
    /// The items' XML texts joined in order.
    virtual std::string GetXml() = 0;
};

/// Every node kind. Operations that take a name have a twin that takes a name ID; the name
/// form interns the name first (also for pure look-ups).
class IXmlNode : public virtual IXmlBase {
public:
    virtual RefPtr<IXmlNameTable> GetNameTable() = 0;
    virtual std::string GetNodeName() = 0;
    virtual int32_t GetNodeNameID() = 0;
    virtual int32_t GetNodeType() = 0;
    virtual std::string GetText() = 0;
    virtual void SetText(std::string_view text) = 0;
    virtual uint16_t GetDataType() = 0;
    virtual Variant GetTypedValue() = 0;
    virtual void SetTypedValue(const Variant& value) = 0;
    virtual std::string GetXml() = 0;
    virtual RefPtr<IXmlNode> CloneNode(bool deep) = 0;
    virtual RefPtr<IXmlNode> GetParentNode() = 0;
    virtual RefPtr<IXmlDocument> GetOwnerDocument() = 0;
    virtual RefPtr<IXmlNodeList> GetChildNodes() = 0;
    virtual void AppendChild(IXmlNode* child) = 0;
    /// Inserts before refChild; at the end when refChild is null or not a child.
    virtual void InsertBefore(IXmlNode* child, IXmlNode* refChild) = 0;
    virtual void ReplaceChild(IXmlNode* newChild, IXmlNode* oldChild) = 0;
    /// Answers the child's former position, or -1 when it was not a child.
    virtual int32_t RemoveChild(IXmlNode* child) = 0;
    virtual RefPtr<IXmlElement> AppendNewElement(int32_t nameId) = 0;
    virtual RefPtr<IXmlElement> AppendNewElement(std::string_view name) = 0;
    virtual RefPtr<IXmlText> AppendNewText(std::string_view text) = 0;
    virtual RefPtr<IXmlCDATASection> AppendNewCDATASection(std::string_view text) = 0;
    virtual RefPtr<IXmlComment> AppendNewComment(std::string_view text) = 0;
    virtual RefPtr<IXmlProcessingInstruction> AppendNewProcessingInstruction(int32_t targetId,
                                                                             std::string_view data) = 0;
    virtual RefPtr<IXmlProcessingInstruction> AppendNewProcessingInstruction(std::string_view target,
                                                                             std::string_view data) = 0;
    virtual std::string GetChildElementText(std::string_view name, std::string_view def) = 0;
    virtual std::string GetChildElementText(int32_t nameId, std::string_view def) = 0;
    virtual void SetChildElementText(std::string_view name, std::string_view value) = 0;
    virtual void SetChildElementText(int32_t nameId, std::string_view value) = 0;
    virtual RefPtr<IXmlNode> RequireChildElement(int32_t nameId) = 0;
    virtual RefPtr<IXmlNode> RequireChildElement(std::string_view name) = 0;
    virtual RefPtr<IXmlNode> ObtainChildElement(int32_t nameId) = 0;
    virtual RefPtr<IXmlNode> ObtainChildElement(std::string_view name) = 0;
    virtual void RemoveAllChildren() = 0;
    /// The child elements of that plain name, in order.
    virtual RefPtr<IXmlNodeList> SelectNodes(std::string_view expression) = 0;
    virtual RefPtr<IXmlNode> SelectSingleNode(std::string_view expression) = 0;
    virtual RefPtr<IXmlElement> FindChildByAttribute(std::string_view elementName,
                                                     std::string_view attrName,
                                                     const Variant& value) = 0;
    virtual int32_t GetAttributeCount() = 0;
    virtual int32_t GetAttributeNameID(int32_t index) = 0;
    virtual std::string GetAttributeName(int32_t index) = 0;
    virtual void RemoveAttribute(std::string_view name) = 0;
    virtual void RemoveAttribute(int32_t nameId) = 0;
    virtual void RemoveAllAttributes() = 0;
    virtual bool HasAttribute(int32_t nameId) = 0;
    virtual bool HasAttribute(std::string_view name) = 0;
    virtual uint16_t GetAttributeType(int32_t nameId) = 0;
    virtual uint16_t GetAttributeType(std::string_view name) = 0;
    virtual Variant GetVariantAttribute(int32_t nameId, const Variant& def) = 0;
    virtual Variant GetVariantAttribute(std::string_view name, const Variant& def) = 0;
    virtual void SetVariantAttribute(int32_t nameId, const Variant& value) = 0;
    virtual void SetVariantAttribute(std::string_view name, const Variant& value) = 0;
    virtual std::string RequireAttribute(int32_t nameId) = 0;
    virtual std::string RequireAttribute(std::string_view name) = 0;
    virtual std::string GetAttribute(int32_t nameId, std::string_view def) = 0;
    virtual std::string GetAttribute(std::string_view name, std::string_view def) = 0;
    virtual void SetAttribute(int32_t nameId, std::string_view value) = 0;
    virtual void SetAttribute(std::string_view name, std::string_view value) = 0;
    virtual bool GetBoolAttribute(int32_t nameId, bool def) = 0;
    virtual bool GetBoolAttribute(std::string_view name, bool def) = 0;
    virtual void SetBoolAttribute(int32_t nameId, bool value) = 0;
    virtual void SetBoolAttribute(std::string_view name, bool value) = 0;
    virtual int32_t GetIntAttribute(int32_t nameId, int32_t def) = 0;
    virtual int32_t GetIntAttribute(std::string_view name, int32_t def) = 0;
    virtual void SetIntAttribute(int32_t nameId, int32_t value) = 0;
    virtual void SetIntAttribute(std::string_view name, int32_t value) = 0;
    virtual double GetDateTimeAttribute(int32_t nameId, double def) = 0;
    virtual double GetDateTimeAttribute(std::string_view name, double def) = 0;
    virtual void SetDateTimeAttribute(int32_t nameId, double value) = 0;
    virtual void SetDateTimeAttribute(std::string_view name, double value) = 0;
    virtual double GetFloatAttribute(int32_t nameId, double def) = 0;
    virtual double GetFloatAttribute(std::string_view name, double def) = 0;
    virtual void SetFloatAttribute(int32_t nameId, double value) = 0;
    virtual void SetFloatAttribute(std::string_view name, double value) = 0;
    virtual int32_t GetHexAttribute(std::string_view name, int32_t def) = 0;
    virtual int32_t GetHexAttribute(int32_t nameId, int32_t def) = 0;
    virtual void SetHexAttribute(std::string_view name, int32_t value, int32_t digits) = 0;
    virtual void SetHexAttribute(int32_t nameId, int32_t value, int32_t digits) = 0;
    virtual int32_t GetChoiceAttribute(std::string_view name, const std::vector<std::string>& values,
                                       int32_t def) = 0;
    virtual int32_t GetChoiceAttribute(int32_t nameId, const std::vector<std::string>& values,
                                       int32_t def) = 0;
    virtual int32_t RequireChoiceAttribute(std::string_view name,
                                           const std::vector<std::string>& values) = 0;
    virtual int32_t RequireChoiceAttribute(int32_t nameId,
                                           const std::vector<std::string>& values) = 0;
    /// "" the node's own value, "@name" an attribute, "name" a child element.
    virtual Variant GetPathValue(std::string_view path) = 0;
    virtual void SetPathValue(std::string_view path, const Variant& value) = 0;
    virtual RefPtr<IXmlElement> AsElement() = 0;
    virtual RefPtr<IXmlText> AsText() = 0;
    virtual RefPtr<IXmlCDATASection> AsCDATASection() = 0;
    virtual RefPtr<IXmlComment> AsComment() = 0;
    virtual RefPtr<IXmlProcessingInstruction> AsProcessingInstruction() = 0;
};

class IXmlElement : public virtual IXmlNode {
public:
    /// Replaces the text and CDATA children by CDATA sections holding the text.
    virtual void SetTextAsCDATA(std::string_view text) = 0;
    /// Replaces the text and CDATA children by one text node of Base64 text.
    virtual void SetBinaryText(const void* buffer, int32_t size, int32_t lineLength) = 0;
    /// The Base64 decoding of GetText().
    virtual std::string GetBinaryText() = 0;
};

class IXmlCharacterData : public virtual IXmlNode {};
class IXmlText : public virtual IXmlNode {};
class IXmlCDATASection : public virtual IXmlCharacterData {};
class IXmlComment : public virtual IXmlCharacterData {};
class IXmlProcessingInstruction : public virtual IXmlNode {};

class IXmlDocument : public virtual IXmlNode {
public:
    /// The first child element, or null.
    virtual RefPtr<IXmlElement> GetDocumentElement() = 0;
    /// The whole document in the binary format (options 0).
    virtual std::string GetBinaryImage() = 0;
    virtual bool GetPreserveWhiteSpace() = 0;
    virtual void SetPreserveWhiteSpace(bool preserve) = 0;
    /// Replaces all children by an xml declaration and a new root element.
    virtual RefPtr<IXmlElement> StartNewDocument(std::string_view version, std::string_view encoding,
                                                 int32_t rootNameId) = 0;
    virtual RefPtr<IXmlElement> StartNewDocument(std::string_view version, std::string_view encoding,
                                                 std::string_view rootName) = 0;
    virtual RefPtr<IXmlElement> CreateElement(int32_t nameId) = 0;
    virtual RefPtr<IXmlElement> CreateElement(std::string_view name) = 0;
    virtual RefPtr<IXmlText> CreateTextNode(std::string_view text) = 0;
    virtual RefPtr<IXmlCDATASection> CreateCDATASection(std::string_view data) = 0;
    virtual RefPtr<IXmlComment> CreateComment(std::string_view data) = 0;
    virtual RefPtr<IXmlProcessingInstruction> CreateProcessingInstruction(std::string_view target,
                                                                          std::string_view data) = 0;
    virtual RefPtr<IXmlProcessingInstruction> CreateProcessingInstruction(int32_t targetId,
                                                                          std::string_view data) = 0;
    /// Reads XML text, or a binary image when the text begins with the signature.
    virtual void LoadXML(std::string_view text) = 0;
    virtual void LoadBinaryXML(std::string_view image) = 0;
    /// Reads from the stream's position: a binary image or XML text.
    virtual void Load(Stream& stream) = 0;
    virtual void Load(std::string_view fileName) = 0;
    /// Loads a resource compiled into the program; nothing changes when there is none.
    virtual void LoadFromResource(const ResourceId& type, const ResourceId& name) = 0;
    virtual void Save(Stream& stream) = 0;
    virtual void Save(std::string_view fileName) = 0;
    virtual void SaveBinary(Stream& stream, int32_t options) = 0;
    virtual void SaveBinary(std::string_view fileName, int32_t options) = 0;
};

// Unit-wide values.
inline constexpr std::string_view BinaryXmlSignature = "< binary-xml >";
/// The shared table of documents made without a table of their own (4096 buckets).
extern const RefPtr<IXmlNameTable> DefaultNameTable;
inline constexpr bool DefaultPreserveWhiteSpace = false;
inline constexpr std::string_view DefaultEncoding = "windows-1251";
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
RefPtr<IXmlDocument> NewXmlDocument(std::string_view rootName = {}, std::string_view version = "1.0",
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
