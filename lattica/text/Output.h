#pragma once

// Writing nodes as XML text.

#include <string>
#include <string_view>

namespace lattica {

class TXmlNode;
class TXmlNodeList;
class Variant;

/// Appends the text with '"', '&', '<' and '>' replaced by entity references to out.
void AppendEscapedXmlText(std::string& out, std::string_view text);
/// Appends the escaped XML text form of a value to out.
void AppendValueXml(std::string& out, const Variant& value);

/// True when the text holds a CR or an LF anywhere.
bool HasLineBreak(std::string_view text) noexcept;
/// True when the text ends with CR LF.
inline bool EndsWithLineBreak(std::string_view text) noexcept {
    return text.size() >= 2 && text[text.size() - 2] == '\r' && text[text.size() - 1] == '\n';
}
/// The data as CDATA sections, split so that no section holds "]]>".
std::string FormatCDATA(std::string_view data);
void AppendCDATA(std::string& out, std::string_view data);

/// Appends the XML text of a node of any kind, its subtree included, to out. Whatever is
/// written loads back as the same nodes, or the writer raises: Msg::NameNotWritable for a name
/// the reader would not read as that name, Msg::CommentNotWritable and
/// Msg::InstructionNotWritable for text the reader would end early, and Msg::NestingTooDeep
/// for elements nested deeper below the node than a load accepts (kMaxNestingDepth). The
/// writer keeps its own stack, not the call stack; IndentDepth is back at its value on entry
/// when it returns or throws.
void AppendNodeXml(std::string& out, TXmlNode* node);
/// Appends the XML texts of the list's items in order.
void AppendListXml(std::string& out, TXmlNodeList* list);

/// The XML text of a node of any kind (its GetXml) and of a list (the list's GetXml).
std::string NodeXml(TXmlNode& node);
std::string ListXml(TXmlNodeList& list);

} // namespace lattica
