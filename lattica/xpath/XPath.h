#pragma once

// XPath 1.0 over Lattica documents: expressions compiled once and evaluated any number of
// times, from any number of threads, against a context node.
//
//   lattica::XPathQuery titles("//book[@id='b1']/title");
//   for (const lattica::XPathNode& n : titles.Select(doc))
//       std::cout << n.Value() << '\n';
//
// Names are matched as stored: no prefix is split off and no namespace is resolved, so
// "a:b" matches the elements named "a:b". As in XPath 1.0's data model, attributes named
// "xmlns" or beginning with "xmlns:" are namespace declarations, not attributes: the
// attribute axis leaves them out, and the namespace axis answers the empty set.

#include "lattica/Lattica.h"
#include "lattica/platform/Exceptions.h"
#include "lattica/platform/RefPtr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lattica {

/// An XPath expression that cannot be compiled (ErrorCode::XPathSyntax), or one that cannot be
/// evaluated as asked (ErrorCode::XPathEvaluation: a node-set wanted from an expression of
/// another type, an unbound variable, an unknown function, a wrong number of arguments).
/// Position() is the byte offset in the expression the error refers to.
class XPathError : public Exception {
public:
    /// An error of that code and message at the byte offset position.
    XPathError(ErrorCode code, const std::string& utf8Message, int32_t position);

    /// The 0-based byte offset in the expression.
    int32_t Position() const noexcept { return position_; }
    /// "XPath, position N: <message>".
    std::string Describe() const override;

private:
    int32_t position_;
};

/// A node of an XPath result: a node of the tree, or an attribute of an element (the tree keeps
/// attributes as records of their element, not as nodes). A default-constructed XPathNode is
/// null.
class XPathNode {
public:
    XPathNode() = default;
    /// The node itself (implicit, so that any node can be a query's context).
    XPathNode(RefPtr<IXmlNode> node) noexcept : node_(std::move(node)) {}
    /// The node itself, from a RefPtr to any node interface.
    template <typename T, typename = std::enable_if_t<std::is_convertible_v<T*, IXmlNode*>>>
    XPathNode(const RefPtr<T>& node) noexcept : node_(node) {}
    /// The attribute of element with that name ID (in the element's name table).
    XPathNode(RefPtr<IXmlElement> element, int32_t attributeNameId);

    /// True for the null XPathNode.
    bool IsNull() const noexcept { return !node_; }
    /// True unless null.
    explicit operator bool() const noexcept { return !IsNull(); }
    /// True for an attribute (Node() is then its element).
    bool IsAttribute() const noexcept { return attribute_ >= 0; }

    /// The node; for an attribute, its element.
    const RefPtr<IXmlNode>& Node() const noexcept { return node_; }
    /// The attribute's name ID, or -1 for a node.
    int32_t AttributeNameID() const noexcept { return attribute_; }
    /// The node's or the attribute's name (XPath's name(): "" for text, comments and
    /// documents; the target of an instruction).
    std::string Name() const;
    /// The string-value: the attribute's value, the concatenated descendant text of an element
    /// or document, the text of a text node, CDATA section or comment, an instruction's data.
    std::string Value() const;

    /// The same node, or the same attribute of the same element.
    friend bool operator==(const XPathNode& a, const XPathNode& b) noexcept {
        return a.node_.get() == b.node_.get() && a.attribute_ == b.attribute_;
    }

private:
    RefPtr<IXmlNode> node_;
    int32_t attribute_ = -1;
};

/// The four types of XPath 1.0 values.
enum class XPathType : uint8_t { NodeSet, Boolean, Number, String };

/// Values of variables ($name) for the queries compiled with the set. The set must outlive
/// them; changing a value changes what later evaluations see (not thread-safe while queries
/// are being evaluated).
class XPathVariableSet {
public:
    XPathVariableSet();
    ~XPathVariableSet();
    XPathVariableSet(const XPathVariableSet&) = delete;
    XPathVariableSet& operator=(const XPathVariableSet&) = delete;

    /// Binds name (without the '$') to a string, replacing any earlier value.
    void Set(std::string_view name, std::string_view value);
    /// Binds name to a string (not to a Boolean, which a pointer would convert to).
    void Set(std::string_view name, const char* value) { Set(name, std::string_view(value)); }
    /// Binds name to a number.
    void Set(std::string_view name, double value);
    /// Binds name to a Boolean.
    void Set(std::string_view name, bool value);
    /// Binds name to a node-set (put in document order without duplicates when used).
    void Set(std::string_view name, std::vector<XPathNode> value);
    /// Whether the set binds name.
    bool Has(std::string_view name) const;

    /// The bound values (defined by the evaluator).
    struct Impl;
    /// The values, for the evaluator.
    const Impl& Get() const noexcept { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

/// A compiled XPath 1.0 expression. Compiling raises XPathError (ErrorCode::XPathSyntax) for an
/// expression that is not XPath 1.0 or nests deeper than kMaxDepth; a constructor that raises
/// leaves nothing behind. The context of an evaluation is a node or an attribute (any RefPtr to
/// a node converts); a null context raises XPathError. Evaluation is const and keeps its state
/// per call, so one query may be evaluated from many threads at once (on trees no thread
/// changes meanwhile).
class XPathQuery {
public:
    /// Bound on the nesting of an expression (parentheses, predicates, function arguments,
    /// operators), so that no expression can exhaust the stack.
    static constexpr int32_t kMaxDepth = 256;

    /// Compiles expression; its variables are looked up in variables (which may be null when
    /// it has none).
    explicit XPathQuery(std::string_view expression, const XPathVariableSet* variables = nullptr);
    ~XPathQuery();
    /// Takes over the compiled form; the moved-from query may only be destroyed or assigned.
    XPathQuery(XPathQuery&&) noexcept;
    /// Takes over the compiled form; the moved-from query may only be destroyed or assigned.
    XPathQuery& operator=(XPathQuery&&) noexcept;

    /// The expression as given.
    const std::string& Expression() const noexcept;
    /// The type the expression evaluates to.
    XPathType ReturnType() const noexcept;

    /// The nodes of a node-set expression, in document order without duplicates; raises
    /// XPathError for an expression of another type.
    std::vector<XPathNode> Select(const XPathNode& context) const;
    /// The first of them in document order, or null.
    XPathNode SelectSingle(const XPathNode& context) const;
    /// Select as a node list (free-standing, in document order); raises XPathError when a
    /// result is an attribute.
    RefPtr<IXmlNodeList> SelectList(const XPathNode& context) const;

    /// The value converted as string() converts.
    std::string EvaluateString(const XPathNode& context) const;
    /// The value converted as number() converts.
    double EvaluateNumber(const XPathNode& context) const;
    /// The value converted as boolean() converts.
    bool EvaluateBoolean(const XPathNode& context) const;

    /// The compiled form.
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

/// XPath 1.0's string form of a number: "NaN", "Infinity", "-Infinity", integers without a
/// decimal point, others in plain decimal notation with no exponent and no trailing zeros.
std::string XPathNumberToString(double value);

} // namespace lattica
