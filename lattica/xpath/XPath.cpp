/*
 * Evaluates compiled XPath expressions over the node tree. A query compiles its text once; each
 * evaluation turns the caller's context into an XNode, builds a fresh Evaluator and recurses from
 * the program's root through Eval or, where a yes or no is enough, Truth. A path goes step by
 * step: EvalStep turns one node-set into the next, by one shared walk or context by context, and
 * hands it on in document order without duplicates, which later steps and conversions rely on.
 * XNodes borrow their tree nodes, so the tree must stay unchanged during a run; ToResult takes the
 * counts for the caller.
 */
#include "lattica/xpath/XPath.h"

#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/Node.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/nodes/TreeWalk.h"
#include "lattica/platform/InlineStack.h"
#include "lattica/values/ValueText.h"
#include "lattica/xpath/Compiler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace lattica {

using namespace xpath;

// ---- errors and result nodes ----------------------------------------------------------------

XPathError::XPathError(ErrorCode code, const std::string& utf8Message, int32_t position)
    : Exception(code, utf8Message), position_(position) {}

std::string XPathError::Describe() const {
    return "XPath, position " + std::to_string(position_) + ": " + what();
}

namespace {

// A node of an evaluation: a tree node, or the attribute at an index of an element's records.
struct XNode {
    // Borrowed: no count is held here, so something else has to keep the node alive while the
    // XNode is in use.
    TXmlNode* node;
    // An index, not a name ID: setting or removing attributes during an evaluation could make it
    // denote another record.
    int32_t attr; // -1 for the node itself
    friend bool operator==(const XNode& a, const XNode& b) noexcept {
        return a.node == b.node && a.attr == b.attr;
    }
};

struct XNodeHash {
    size_t operator()(const XNode& x) const noexcept {
        // Adding 1 turns the -1 of a plain node into 0, so its hash is the pointer's alone, while
        // the attributes of one element are spread by the multiplication instead of colliding on
        // the shared pointer.
        return std::hash<const void*>()(x.node) ^
               (static_cast<size_t>(x.attr + 1) * 0x9E3779B97F4A7C15U);
    }
};

bool IsNamespaceDeclaration(std::string_view name) {
    // "xmlns" and "xmlns:p" qualify, "xmlnsx" does not. The prefix test comes first and the size
    // test second, so name[5] is read only when the name has a sixth character.
    return name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':');
}

// Takes CDATA sections and text nodes only: whatever is not CDATA is cast to TXmlText. Text holds
// a typed value, and a number or another non-string value counts as text even though it has no
// string to look at.
bool EmptyText(const TXmlNode* node) {
    if (node->NodeType() == kCDATASectionNode)
        return static_cast<const TXmlCharacterData*>(node)->Data().empty();
    const Variant& value = static_cast<const TXmlText*>(node)->Value();
    return value.IsEmpty() || (value.Type() == kVarString && value.StringView().empty());
}

// Nodes the tree keeps that XPath's model has not: the xml declaration (an instruction with
// the target "xml"), text outside the document element (white space kept with the document's
// flag) and empty text.
bool Hidden(const TXmlNode* node) {
    switch (node->NodeType()) {
    case kProcessingInstructionNode:
        return static_cast<const TXmlProcessingInstruction*>(node)->TargetId() == kXmlNameID;
    case kTextNode:
    case kCDATASectionNode: {
        const TXmlNode* parent = node->ParentNode();
        // Text without a parent, the root of its own detached tree, is judged by its content
        // alone.
        return (parent && parent->NodeType() == kDocumentNode) || EmptyText(node);
    }
    default:
        return false;
    }
}

// Appends what the node itself holds, without descending. An element that has children adds
// nothing here, since AppendStringValue gathers its text from the nodes below; documents add
// nothing either.
void AppendText(std::string& out, const TXmlNode* node) {
    switch (node->NodeType()) {
    case kTextNode:
        AppendVariantXmlText(out, static_cast<const TXmlText*>(node)->Value());
        break;
    case kCDATASectionNode:
    case kCommentNode:
        out += static_cast<const TXmlCharacterData*>(node)->Data();
        break;
    case kProcessingInstructionNode:
        out += static_cast<const TXmlProcessingInstruction*>(node)->Data();
        break;
    case kElementNode:
        // An element with no children keeps its text as a stored value.
        if (!node->HasChildren())
            AppendVariantXmlText(out, static_cast<const TXmlElement*>(node)->Value());
        break;
    default:
        break;
    }
}

// Appends to out rather than returning a string, so that one buffer can take the text of a whole
// subtree. Attributes, leaf nodes and childless elements are answered directly; an element or
// document with children is walked, as its value is the text of all its descendants in document
// order.
void AppendStringValue(std::string& out, const XNode& x) {
    if (x.attr >= 0) {
        AppendVariantXmlText(out, x.node->Attrs()[x.attr].value);
        return;
    }
    const int32_t type = x.node->NodeType();
    if (type != kElementNode && type != kDocumentNode) {
        AppendText(out, x.node);
        return;
    }
    if (!x.node->HasChildren()) {
        AppendText(out, x.node);
        return;
    }
    struct Gather {
        std::string& out;
        bool document; // text right under a document is no node
        // Depth 0 is a child of the walked node. In <a>x<b>y</b></a> the text x is appended, then
        // b, which has no child nodes and gives its stored value y, so the value of a is "xy".
        // Comments and instructions below are passed over, although each has a string value of its
        // own when it is asked for directly.
        TWalkStep Enter(TXmlNode* n, size_t depth) {
            const int32_t t = n->NodeType();
            if (((t == kTextNode || t == kCDATASectionNode) && !(document && depth == 0)) ||
                (t == kElementNode && !n->HasChildren()))
                AppendText(out, n);
            return TWalkStep::Continue;
        }
    };
    WalkChildren(x.node->Children(), Gather{out, type == kDocumentNode});
}

std::string StringValue(const XNode& x) {
    std::string out;
    AppendStringValue(out, x);
    return out;
}

// The view points into the name table and lives no longer than the name there. Text, comments and
// documents have no name and give an empty view.
std::string_view NodeName(const XNode& x) {
    if (x.attr >= 0)
        return x.node->NameTable()->NameAt(x.node->Attrs()[x.attr].nameID);
    switch (x.node->NodeType()) {
    case kElementNode:
        return x.node->NameTable()->NameAt(static_cast<TXmlElement*>(x.node)->NameId());
    case kProcessingInstructionNode:
        return x.node->NameTable()->NameAt(
            static_cast<TXmlProcessingInstruction*>(x.node)->TargetId());
    default:
        return {};
    }
}

// The count added here is the one Adopt takes over, so the two have to stay paired: without the
// AddRef the result would release a count it never had. An attribute is returned as its element
// and name ID, not as its index, since the index is good only while the element's records stay
// put.
XPathNode ToResult(const XNode& x) {
    // The count is taken without dispatch (TXmlBase's AddRef is final).
    x.node->AddRef();
    if (x.attr >= 0)
        return XPathNode(RefPtr<IXmlElement>::Adopt(static_cast<TXmlElement*>(x.node)),
                         x.node->Attrs()[x.attr].nameID);
    return XPathNode(RefPtr<IXmlNode>::Adopt(static_cast<IXmlNode*>(x.node)));
}

std::vector<XPathNode> ToResults(const std::vector<XNode>& nodes) {
    std::vector<XPathNode> result;
    result.reserve(nodes.size());
    // The nodes were visited long ago: ask for them from memory ahead of their counts.
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < nodes.size(); ++i) {
        // The second argument asks for the cache line for writing, since ToResult changes the
        // count. The test keeps the look-ahead inside the vector for the last eight nodes.
        if (i + kAhead < nodes.size())
            __builtin_prefetch(nodes[i + kAhead].node, 1);
        result.push_back(ToResult(nodes[i]));
    }
    return result;
}

// The inverse of ToResult: the attribute's name ID is looked up again to get its present index. A
// null node and an attribute removed since the result was made are both errors here, reported at
// the given position.
XNode FromResult(const XPathNode& n, int32_t position) {
    TXmlNode* node = NodeOf(n.Node().get());
    if (!node)
        throw XPathError(ErrorCode::XPathEvaluation, "The context node is null", position);
    if (!n.IsAttribute())
        return {node, -1};
    const int32_t index = node->Attrs().IndexOf(n.AttributeNameID());
    if (index < 0)
        throw XPathError(ErrorCode::XPathEvaluation, "The context attribute is not set", position);
    return {node, index};
}

// The root need not be a document: in a detached subtree it is the topmost node, and absolute
// paths then start there.
TXmlNode* Root(TXmlNode* node) {
    while (TXmlNode* parent = node->ParentNode())
        node = parent;
    return node;
}

} // namespace

XPathNode::XPathNode(RefPtr<IXmlElement> element, int32_t attributeNameId)
    : node_(std::move(element)), attribute_(attributeNameId) {}

std::string XPathNode::Name() const {
    TXmlNode* node = NodeOf(node_.get());
    if (!node)
        return {};
    if (attribute_ >= 0) {
        // The name comes from the table alone, so it is still given after the attribute has been
        // removed from the element. An ID beyond the table's names gives an empty string instead
        // of reading past its end.
        TXmlNameTable* table = node->NameTable();
        return attribute_ < table->NameCount() ? std::string(table->NameAt(attribute_))
                                               : std::string();
    }
    return std::string(NodeName({node, -1}));
}

std::string XPathNode::Value() const {
    TXmlNode* node = NodeOf(node_.get());
    if (!node)
        return {};
    if (attribute_ >= 0) {
        // Read at the time of the call, so a changed attribute gives its new value and a removed
        // one an empty string.
        const int32_t index = node->Attrs().IndexOf(attribute_);
        return index >= 0 ? StringValue({node, index}) : std::string();
    }
    return StringValue({node, -1});
}

// ---- numbers ----------------------------------------------------------------------------------

std::string XPathNumberToString(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "Infinity" : "-Infinity";
    // Compares equal for -0 as well, so negative zero is written without its sign.
    if (value == 0)
        return "0";
    // The shortest digits that read back as the value, written out in positional notation
    // (zeros beyond them, as in 1e21 = "1000000000000000000000").
    char buffer[64];
    // Scientific form gives one digit, perhaps a point and more digits, then the exponent,
    // whatever the size of the value, so one parse serves all. The shortest form of any double, as
    // in -1.7976931348623157e+308, fits well within the buffer.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e = text.find('e');
    std::string digits;
    size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative)
        ++i;
    // Drops the point and keeps the digits: 1.2345e+02 leaves "12345", with the exponent 2 read
    // below.
    for (; i < e; ++i)
        if (text[i] != '.')
            digits += text[i];
    int exponent = 0;
    // from_chars accepts a minus sign but no plus sign, so a plus is stepped over: "e+02" is read
    // from the 0, "e-02" from the minus.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    // The value is 0.d1d2d3... times 10 to the power point.
    const int point = exponent + 1;
    std::string out = negative ? "-" : "";
    // Three places for the point. 0.05 is 5e-02: point is -1, giving "0.", one zero and "5". 1200
    // is 1.2e+03: point is 4 with two digits, so two zeros follow "12". 123.45 has point 3 and
    // five digits, and is split into "123" and "45".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<size_t>(point) - digits.size(), '0');
    } else {
        out.append(digits, 0, static_cast<size_t>(point));
        out += '.';
        out.append(digits, static_cast<size_t>(point));
    }
    return out;
}

namespace {

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Accepts white space around an optional minus, digits and an optional point, and nothing else:
// "-.5", "5." and " 12 " are numbers, while "+5", "1e3" and "1 2" give NaN. The syntax is checked
// in full first, because ParseDecimal expects bare digits with at most one point.
double StringToNumber(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsXmlSpace(s[i]))
        ++i;
    size_t end = s.size();
    while (end > i && IsXmlSpace(s[end - 1]))
        --end;
    const size_t start = i;
    if (i < end && s[i] == '-')
        ++i;
    size_t digits = 0;
    while (i < end && s[i] >= '0' && s[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < end && s[i] == '.') {
        ++i;
        while (i < end && s[i] >= '0' && s[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    // Without any digit, as in "", "-" or ".", there is no number. This return also ensures that
    // s[start] below exists.
    if (digits == 0 || i != end)
        return std::numeric_limits<double>::quiet_NaN();
    const bool negative = s[start] == '-';
    const double value =
        ParseDecimal(s.substr(negative ? start + 1 : start, end - start - (negative ? 1 : 0)));
    // The sign is put on after parsing, so "-0" becomes negative zero.
    return negative ? -value : value;
}

// Halves go up, toward positive infinity: 2.5 gives 3 and -2.5 gives -2. Infinities, NaN and both
// zeros come back unchanged.
double Round(double value) {
    if (std::isnan(value) || std::isinf(value) || value == 0)
        return value;
    // From -0.5 up to zero the result is negative zero, whose sign shows when it is divided by;
    // the general path below would give a plain 0.
    if (value < 0 && value >= -0.5)
        return -0.0;
    // value - floor(value) is exact, where value + 0.5 may round.
    const double down = std::floor(value);
    // For the largest double below 0.5, the difference to its floor 0 stays below 0.5 and gives 0,
    // where adding 0.5 would have rounded up to 1.
    return value - down >= 0.5 ? down + 1 : down;
}

} // namespace

// ---- variables ----------------------------------------------------------------------------------

struct XPathVariableSet::Impl {
    // A tagged value: type says which one of the other members counts, and the rest keep their
    // defaults.
    struct Value {
        XPathType type = XPathType::String;
        std::string text;
        double number = 0;
        bool boolean = false;
        std::vector<XPathNode> nodes;
    };
    // The transparent comparison lets Find and Slot search by string_view without building a
    // string.
    std::map<std::string, Value, std::less<>> values;

    // Returns the name's value reset to its defaults, adding it when absent. The reset matters
    // when a name is bound again with another type: the old text or nodes are let go rather than
    // kept beside the new value.
    Value& Slot(std::string_view name) {
        auto it = values.find(name);
        if (it == values.end())
            it = values.emplace(std::string(name), Value{}).first;
        it->second = Value{};
        return it->second;
    }
    // The pointer leads into the map's own value, so binding the same name again changes what it
    // shows.
    const Value* Find(std::string_view name) const {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
};

XPathVariableSet::XPathVariableSet() : impl_(std::make_unique<Impl>()) {}
// Defined below Impl because destroying the owned Impl needs its complete type.
XPathVariableSet::~XPathVariableSet() = default;

void XPathVariableSet::Set(std::string_view name, std::string_view value) {
    Impl::Value& slot = impl_->Slot(name);
    slot.type = XPathType::String;
    slot.text.assign(value);
}
void XPathVariableSet::Set(std::string_view name, double value) {
    Impl::Value& slot = impl_->Slot(name);
    slot.type = XPathType::Number;
    slot.number = value;
}
void XPathVariableSet::Set(std::string_view name, bool value) {
    Impl::Value& slot = impl_->Slot(name);
    slot.type = XPathType::Boolean;
    slot.boolean = value;
}
void XPathVariableSet::Set(std::string_view name, std::vector<XPathNode> value) {
    Impl::Value& slot = impl_->Slot(name);
    slot.type = XPathType::NodeSet;
    // The results hold counts on their nodes, so a bound node-set keeps those nodes until the name
    // is bound again or the set is destroyed.
    slot.nodes = std::move(value);
}
bool XPathVariableSet::Has(std::string_view name) const {
    return impl_->Find(name) != nullptr;
}

bool xpath::VariableType(const XPathVariableSet* variables, std::string_view name,
                         XPathType& type) {
    // A query may be compiled without a variable set; every name is then unbound. The type is
    // written only on success, so the caller's value stays as it was on false.
    if (!variables)
        return false;
    const XPathVariableSet::Impl::Value* value = variables->Get().Find(name);
    if (!value)
        return false;
    type = value->type;
    return true;
}

// ---- evaluation
// ----------------------------------------------------------------------------------

struct XPathQuery::Impl {
    std::string expression;
    Program program;
    // Borrowed and read at each evaluation: values set after compiling are seen, and the set has
    // to outlive the evaluations of the query.
    const XPathVariableSet* variables = nullptr;
};

namespace {

// Nodes of a finished set are in document order without duplicates. The code that fills one has to
// leave it so, since ToString takes the front node and the walks below match contexts in order.
struct NodeSet {
    std::vector<XNode> nodes;
    /// No node of the set is an ancestor of another.
    bool flat = true;
};

// The result of any subexpression. A default Value is an empty node-set, and several functions
// return one in that sense, so the default type must not change without them.
struct Value {
    XPathType type = XPathType::NodeSet;
    bool boolean = false;
    double number = 0;
    std::string text;
    NodeSet set;

    static Value Bool(bool b) {
        Value v;
        v.type = XPathType::Boolean;
        v.boolean = b;
        return v;
    }
    static Value Num(double n) {
        Value v;
        v.type = XPathType::Number;
        v.number = n;
        return v;
    }
    static Value Str(std::string s) {
        Value v;
        v.type = XPathType::String;
        v.text = std::move(s);
        return v;
    }
};

// What an expression is evaluated against. Filter makes one for each candidate; the size is the
// number of candidates before the current predicate drops any, which is what last() reports.
struct Context {
    XNode node;
    size_t position; // 1-based
    size_t size;
};

// A node-set is true when it holds a node, even one with empty text, and any non-empty string is
// true, including "false" and "0". NaN has its own test because it compares unequal to 0.
bool ToBoolean(const Value& v) {
    switch (v.type) {
    case XPathType::NodeSet:
        return !v.set.nodes.empty();
    case XPathType::Boolean:
        return v.boolean;
    case XPathType::Number:
        return v.number != 0 && !std::isnan(v.number);
    case XPathType::String:
        return !v.text.empty();
    }
    return false;
}

std::string ToString(const Value& v) {
    switch (v.type) {
    case XPathType::NodeSet:
        // Only the first node counts, which is the first in document order because sets are kept
        // sorted.
        return v.set.nodes.empty() ? std::string() : StringValue(v.set.nodes.front());
    case XPathType::Boolean:
        return v.boolean ? "true" : "false";
    case XPathType::Number:
        return XPathNumberToString(v.number);
    case XPathType::String:
        return v.text;
    }
    return {};
}

double ToNumber(const Value& v) {
    switch (v.type) {
    case XPathType::NodeSet:
        // Goes through the string of the first node, so an empty set becomes an empty string and
        // then NaN, not 0.
        return StringToNumber(ToString(v));
    case XPathType::Boolean:
        return v.boolean ? 1 : 0;
    case XPathType::Number:
        return v.number;
    case XPathType::String:
        return StringToNumber(v.text);
    }
    return 0;
}

// Puts nodes in document order without duplicates. The order comes from one walk over the
// nodes' ancestors and their children only, so the cost is linear in the nodes, their
// ancestors and those ancestors' children, whatever the depth.
void SortUnique(std::vector<XNode>& nodes) {
    if (nodes.size() < 2)
        return;
    // The nodes and their ancestors, each with its place in document order (filled below);
    // climbing stops at a node already climbed through.
    std::unordered_map<const TXmlNode*, uint64_t> order;
    order.reserve(nodes.size() * 2);
    std::vector<TXmlNode*> roots;
    for (const XNode& x : nodes) {
        TXmlNode* n = x.node;
        for (;;) {
            // A node already in the map had all its ancestors entered with it, so the climb can
            // end. Each root is therefore entered, and listed in roots, once, even when many nodes
            // share it.
            if (!order.emplace(n, 0).second)
                break;
            TXmlNode* parent = n->ParentNode();
            if (!parent) {
                roots.push_back(n);
                break;
            }
            n = parent;
        }
    }
    // One counter runs through all the trees, so nodes of different trees never interleave: the
    // trees come in the order in which their first nodes appeared in the input.
    uint64_t next = 1;
    for (TXmlNode* root : roots) {
        struct Number {
            std::unordered_map<const TXmlNode*, uint64_t>& order;
            uint64_t& next;
            TWalkStep Enter(TXmlNode* n, size_t) {
                const auto it = order.find(n);
                if (it == order.end())
                    return TWalkStep::SkipChildren; // holds none of the nodes
                // Enter meets a node before its children, so a parent gets a smaller number than
                // its descendants, which is document order.
                it->second = next++;
                return TWalkStep::Continue;
            }
        };
        WalkTree(root, Number{order, next});
    }
    std::vector<std::pair<uint64_t, XNode>> keyed;
    keyed.reserve(nodes.size());
    for (const XNode& x : nodes)
        keyed.emplace_back(order[x.node], x);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first < b.first;
        // Entries of one element share its number and are told apart by index: the element itself
        // at -1 comes first, then its attributes in record order.
        return a.second.attr < b.second.attr;
    });
    nodes.clear();
    // After sorting, equal entries lie side by side, so comparing with the last one kept removes
    // every duplicate.
    for (const auto& [key, x] : keyed)
        if (nodes.empty() || !(nodes.back() == x))
            nodes.push_back(x);
}

// Carries out one evaluation of one query. Eval gives the full value of an expression, Truth only
// its Boolean meaning, and the two call each other. The name-ID cache, the sibling places and the
// spare vectors are shared by the whole recursion; the first two describe the tree as it stands,
// so an Evaluator must not be kept across changes to it.
class Evaluator {
public:
    Evaluator(const XPathQuery::Impl& query)
        : query_(query), program_(query.program),
          ids_(static_cast<size_t>(program_.slots), {nullptr, -1}) {}

    // Recurses over the expression tree by index. The reference e stays good throughout because
    // the program is not changed during evaluation.
    Value Eval(int32_t index, const Context& ctx) {
        const Expr& e = program_.exprs[static_cast<size_t>(index)];
        switch (e.op) {
        case Op::Or:
        case Op::And:
            return Value::Bool(Truth(index, ctx));
        case Op::Eq:
        case Op::Ne:
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge: {
            // A node-set compared with a Boolean is only asked whether it is empty.
            const bool aSet = IsPath(e.a) && IsBoolean(e.b);
            const bool bSet = IsPath(e.b) && IsBoolean(e.a);
            // With a Boolean on the other side, as in "//a = true()", the path goes through Truth
            // and stops at its first node instead of gathering all of them.
            Value a = aSet ? Value::Bool(Truth(e.a, ctx)) : Eval(e.a, ctx);
            Value b = bSet ? Value::Bool(Truth(e.b, ctx)) : Eval(e.b, ctx);
            const bool result = Compare(e.op, a, b);
            Give(a);
            Give(b);
            return Value::Bool(result);
        }
        case Op::Add:
            return Value::Num(ToNumber(Eval(e.a, ctx)) + ToNumber(Eval(e.b, ctx)));
        case Op::Sub:
            return Value::Num(ToNumber(Eval(e.a, ctx)) - ToNumber(Eval(e.b, ctx)));
        case Op::Mul:
            return Value::Num(ToNumber(Eval(e.a, ctx)) * ToNumber(Eval(e.b, ctx)));
        case Op::Div:
            return Value::Num(ToNumber(Eval(e.a, ctx)) / ToNumber(Eval(e.b, ctx)));
        case Op::Mod:
            // fmod keeps the sign of the dividend: 5 mod -2 is 1, -5 mod 2 is -1, and a zero
            // divisor gives NaN.
            return Value::Num(std::fmod(ToNumber(Eval(e.a, ctx)), ToNumber(Eval(e.b, ctx))));
        case Op::Neg:
            return Value::Num(-ToNumber(Eval(e.a, ctx)));
        case Op::Union: {
            Value result;
            // Sorted whenever the nodes gathered have doubled since, so that many operands
            // selecting the same nodes never pile up their copies.
            size_t sorted = 0;
            for (int32_t arg : e.args) {
                Value part = NodeSetOf(arg, ctx);
                result.set.nodes.insert(result.set.nodes.end(), part.set.nodes.begin(),
                                        part.set.nodes.end());
                Give(part);
                // The fixed part keeps small unions from sorting after every operand. With 3000
                // nodes left by the last sort, the next one waits until more than 7024 have
                // gathered, so the work stays in proportion to what the operands deliver.
                if (result.set.nodes.size() > 2 * sorted + 1024) {
                    SortUnique(result.set.nodes);
                    sorted = result.set.nodes.size();
                }
            }
            SortUnique(result.set.nodes);
            // The operands may select a node and its descendant, so the set is taken as nested
            // unless it is too small for that.
            result.set.flat = result.set.nodes.size() < 2;
            return result;
        }
        case Op::Literal:
            return Value::Str(e.text);
        case Op::Number:
            return Value::Num(e.number);
        case Op::Variable:
            return Variable(e);
        case Op::Function:
            return Call(e, ctx);
        case Op::Path:
            return Path(e, ctx);
        case Op::Filter: {
            Value v = NodeSetOf(e.a, ctx);
            // Each predicate counts positions among what the one before it left, over the whole
            // set in document order and not per context. "(//a)[1]" is thus a single node.
            for (int32_t p : e.args)
                Filter(v.set.nodes, p);
            // Dropping nodes cannot nest a flat set, so the flag stays true if it was, and becomes
            // true when fewer than two remain.
            v.set.flat = v.set.flat || v.set.nodes.size() < 2;
            return v;
        }
        }
        return {};
    }

    // ToBoolean(Eval(index, ctx)), where a path stops at the first node it finds.
    bool Truth(int32_t index, const Context& ctx) {
        // The cases here look only as far as needed: "or" and "and" stop at the first operand that
        // decides, and boolean() and not() pass the question on to their argument, so "not(//a)"
        // also ends at the first a. Everything else is evaluated and converted.
        const Expr& e = program_.exprs[static_cast<size_t>(index)];
        switch (e.op) {
        case Op::Or:
            return Truth(e.a, ctx) || Truth(e.b, ctx);
        case Op::And:
            return Truth(e.a, ctx) && Truth(e.b, ctx);
        case Op::Path:
            return PathExists(e, ctx);
        case Op::Function:
            if (e.function == Fn::Boolean)
                return Truth(e.args[0], ctx);
            if (e.function == Fn::Not)
                return !Truth(e.args[0], ctx);
            break;
        default:
            break;
        }
        Value v = Eval(index, ctx);
        const bool truth = ToBoolean(v);
        Give(v);
        return truth;
    }

    // Node vectors are passed on from evaluations that are done with them to those that
    // start, so that a predicate tried on many nodes does not allocate for each.
    std::vector<XNode> Take() {
        // The vector returned is empty but may keep the capacity of an earlier use.
        if (spare_.empty())
            return {};
        std::vector<XNode> v = std::move(spare_.back());
        spare_.pop_back();
        return v;
    }
    void Give(std::vector<XNode>& v) {
        // A vector that owns no memory is not worth keeping, and the pool is bounded at 64. When
        // nothing is taken the caller's vector stays as it was and frees itself as usual.
        if (v.capacity() == 0 || spare_.size() >= 64)
            return;
        v.clear();
        spare_.push_back(std::move(v));
    }
    void Give(Value& v) { Give(v.set.nodes); }

    // Used wherever the language demands nodes. The check is made at run time because a variable
    // can hold any type; the error carries the position of the offending operand.
    Value NodeSetOf(int32_t index, const Context& ctx) {
        Value v = Eval(index, ctx);
        if (v.type != XPathType::NodeSet)
            throw XPathError(ErrorCode::XPathEvaluation, "The expression is not a node-set",
                             program_.exprs[static_cast<size_t>(index)].position);
        return v;
    }

private:
    bool IsPath(int32_t index) const {
        return program_.exprs[static_cast<size_t>(index)].op == Op::Path;
    }
    // Of Boolean type whatever the variables hold.
    bool IsBoolean(int32_t index) const {
        // A variable is left out even when it was Boolean at compile time: were it rebound to a
        // node-set, replacing the other path by its truth would change the comparison.
        const Expr& e = program_.exprs[static_cast<size_t>(index)];
        return e.type == XPathType::Boolean && e.op != Op::Variable;
    }

    Value Variable(const Expr& e) {
        const XPathVariableSet::Impl::Value* bound =
            query_.variables ? query_.variables->Get().Find(e.text) : nullptr;
        if (!bound)
            throw XPathError(ErrorCode::XPathEvaluation, "Unbound variable '$" + e.text + "'",
                             e.position);
        switch (bound->type) {
        case XPathType::String:
            return Value::Str(bound->text);
        case XPathType::Number:
            return Value::Num(bound->number);
        case XPathType::Boolean:
            return Value::Bool(bound->boolean);
        case XPathType::NodeSet:
            break;
        }
        Value v;
        for (const XPathNode& n : bound->nodes)
            if (!n.IsNull())
                v.set.nodes.push_back(FromResult(n, e.position));
        SortUnique(v.set.nodes);
        v.set.flat = v.set.nodes.size() < 2;
        return v;
    }

    // ---- comparisons
    static bool CompareNumbers(Op op, double a, double b) {
        switch (op) {
        case Op::Eq:
            return a == b;
        case Op::Ne:
            return a != b;
        case Op::Lt:
            return a < b;
        case Op::Le:
            return a <= b;
        case Op::Gt:
            return a > b;
        default:
            return a >= b;
        }
    }
    // Equality compares the texts, the other operators the numbers in them: "1.0" = "1" is false,
    // while "10" > "9" is true although it sorts lower as text.
    static bool CompareStrings(Op op, const std::string& a, const std::string& b) {
        if (op == Op::Eq)
            return a == b;
        if (op == Op::Ne)
            return a != b;
        return CompareNumbers(op, StringToNumber(a), StringToNumber(b));
    }
    // The operator to use when the operands change places: 3 < x becomes x > 3. Equality and
    // inequality read the same both ways.
    static Op Mirror(Op op) {
        switch (op) {
        case Op::Lt:
            return Op::Gt;
        case Op::Le:
            return Op::Ge;
        case Op::Gt:
            return Op::Lt;
        case Op::Ge:
            return Op::Le;
        default:
            return op;
        }
    }
    // Whether some pair of a node of a and one of b compares true, without trying every pair.
    static bool CompareSets(Op op, const std::vector<XNode>& a, const std::vector<XNode>& b) {
        // With no pair to try, every operator is false, inequality included.
        if (a.empty() || b.empty())
            return false;
        if (op == Op::Eq || op == Op::Ne) {
            // One side's texts go into a hash set, so the cost is one string value per node rather
            // than one per pair.
            std::unordered_set<std::string> right;
            for (const XNode& y : b)
                right.insert(StringValue(y));
            // Two different values on the right differ from anything.
            if (op == Op::Ne && right.size() > 1)
                return true;
            for (const XNode& x : a) {
                const bool found = right.contains(StringValue(x));
                // For "=" a hit decides. For "!=" at most one distinct value remains on the right,
                // so a miss means that x differs from it.
                if (found == (op == Op::Eq))
                    return true;
            }
            return false;
        }
        // Some pair holds when the extremes do (NaN compares false with anything).
        auto extremes = [](const std::vector<XNode>& nodes, double& low, double& high) {
            // Starting from the opposite infinities lets the first number replace both. Texts that
            // are not numbers are left out; if nothing else remains the function answers false and
            // no pair can hold.
            low = std::numeric_limits<double>::infinity();
            high = -low;
            bool any = false;
            for (const XNode& x : nodes) {
                const double v = StringToNumber(StringValue(x));
                if (std::isnan(v))
                    continue;
                any = true;
                low = std::min(low, v);
                high = std::max(high, v);
            }
            return any;
        };
        double aLow = 0, aHigh = 0, bLow = 0, bHigh = 0;
        if (!extremes(a, aLow, aHigh) || !extremes(b, bLow, bHigh))
            return false;
        // For "<" the best chance is the smallest of a against the largest of b: {5, 9} < {1, 6}
        // holds because 5 < 6. For ">" it is the largest of a against the smallest of b.
        if (op == Op::Lt || op == Op::Le)
            return CompareNumbers(op, aLow, bHigh);
        return CompareNumbers(op, aHigh, bLow);
    }

    // Chooses the comparison by the types of both sides. A node-set against a number or a string
    // holds when any one of its nodes does, so "=" and "!=" can both be true of the same set.
    static bool Compare(Op op, const Value& a, const Value& b) {
        const bool aSet = a.type == XPathType::NodeSet;
        const bool bSet = b.type == XPathType::NodeSet;
        if (aSet && bSet)
            return CompareSets(op, a.set.nodes, b.set.nodes);
        // Brings the set to the left. The recursion ends there, since the right side is then no
        // set.
        if (bSet)
            return Compare(Mirror(op), b, a);
        if (aSet) {
            switch (b.type) {
            case XPathType::Boolean:
                if (op == Op::Eq || op == Op::Ne)
                    return CompareNumbers(op, ToBoolean(a), b.boolean);
                // A set stands for 1 or 0 here, by whether it holds a node and not by what the
                // node contains.
                return CompareNumbers(op, ToBoolean(a) ? 1 : 0, b.boolean ? 1 : 0);
            case XPathType::Number:
                for (const XNode& x : a.set.nodes)
                    if (CompareNumbers(op, StringToNumber(StringValue(x)), b.number))
                        return true;
                return false;
            default:
                for (const XNode& x : a.set.nodes)
                    if (CompareStrings(op, StringValue(x), b.text))
                        return true;
                return false;
            }
        }
        if (op == Op::Eq || op == Op::Ne) {
            // The order of these tests is the rule: a Boolean on either side turns both into
            // Booleans, failing that a number turns both into numbers, and texts are compared only
            // when both are strings. "true() = 'x'" is true because a non-empty string is true.
            if (a.type == XPathType::Boolean || b.type == XPathType::Boolean)
                return CompareNumbers(op, ToBoolean(a), ToBoolean(b));
            if (a.type == XPathType::Number || b.type == XPathType::Number)
                return CompareNumbers(op, ToNumber(a), ToNumber(b));
            return CompareStrings(op, a.text, b.text);
        }
        return CompareNumbers(op, ToNumber(a), ToNumber(b));
    }

    // ---- node tests
    // The test's name ID in table, looked up once per table and evaluation; never adds a name.
    int32_t NameId(const Step& step, TXmlNameTable* table) {
        // A reference into the cache, so the assignments below update the slot. Comparing integers
        // then replaces comparing names for every node visited. A set with nodes of several tables
        // makes the slot switch whenever the table changes.
        auto& [cachedTable, id] = ids_[static_cast<size_t>(step.slot)];
        if (cachedTable != table) {
            cachedTable = table;
            id = table->FindNameID(step.name);
            // Namespace declarations are not attributes in XPath, so "@xmlns" is made to match
            // nothing, as if the name were unknown.
            if (step.axis == Axis::Attribute && id >= 0 && IsNamespaceDeclaration(step.name))
                id = -1;
        }
        return id;
    }

    // Hidden is asked only where a kept-back node could pass: it concerns text and instructions,
    // so tests for elements and comments need not pay for it.
    [[gnu::always_inline]] bool MatchNode(const Step& step, TXmlNode* n) {
        switch (step.test) {
        case TestKind::Name:
            return n->NodeType() == kElementNode &&
                   static_cast<TXmlElement*>(n)->NameId() == NameId(step, n->NameTable());
        case TestKind::AnyName:
            return n->NodeType() == kElementNode;
        case TestKind::Prefix:
            // step.name ends with the colon, so "a:*" accepts a:b and not ab:c. The name is
            // compared as text, since no single ID stands for a prefix.
            return n->NodeType() == kElementNode &&
                   n->NameTable()
                       ->NameAt(static_cast<TXmlElement*>(n)->NameId())
                       .starts_with(step.name);
        case TestKind::Text:
            return (n->NodeType() == kTextNode || n->NodeType() == kCDATASectionNode) && !Hidden(n);
        case TestKind::Comment:
            return n->NodeType() == kCommentNode;
        case TestKind::Instruction:
            if (n->NodeType() != kProcessingInstructionNode || Hidden(n))
                return false;
            // Without a target any visible instruction matches. The order matters: the ID lookup
            // is made only when there is a name to look up.
            return step.name.empty() || static_cast<TXmlProcessingInstruction*>(n)->TargetId() ==
                                            NameId(step, n->NameTable());
        case TestKind::AnyNode:
            return !Hidden(n);
        }
        return false;
    }

    // Attribute index in element n matching the attribute-axis test.
    bool MatchAttribute(const Step& step, TXmlNode* n, int32_t index) {
        const TXmlAttrData& record = n->Attrs()[index];
        switch (step.test) {
        case TestKind::Name:
            // Declarations need no test here because NameId gives -1 for their names, unlike in
            // the wildcard cases below.
            return record.nameID == NameId(step, n->NameTable());
        case TestKind::AnyName:
        case TestKind::AnyNode:
            return !IsNamespaceDeclaration(n->NameTable()->NameAt(record.nameID));
        case TestKind::Prefix: {
            const std::string_view name = n->NameTable()->NameAt(record.nameID);
            return name.starts_with(step.name) && !IsNamespaceDeclaration(name);
        }
        default:
            return false;
        }
    }

    bool Match(const Step& step, const XNode& x) {
        // Name and wildcard tests ask for elements on these axes, so an attribute passes node()
        // and nothing else.
        if (x.attr >= 0)
            return step.test == TestKind::AnyNode; // self and -or-self axes of an attribute
        return MatchNode(step, x.node);
    }

    // ---- axes: the candidates of one context node, in the axis's order
    // Each visit(XNode) answers whether to go on; these answer false when a visit stopped them.

    // The matching descendants of n in document order.
    template <typename Visit> bool Subtree(const Step& step, TXmlNode* n, Visit& visit) {
        // n itself is not tested. The early return spares leaf nodes the start of a walk.
        const TXmlNodeSpan children = n->Children();
        if (children.Empty())
            return true;
        struct Collect {
            Evaluator& self;
            const Step& step;
            Visit& visit;
            TWalkStep Enter(TXmlNode* node, size_t) {
                if (self.MatchNode(step, node) && !visit(XNode{node, -1}))
                    return TWalkStep::Stop;
                return TWalkStep::Continue;
            }
        };
        return WalkChildren(children, Collect{*this, step, visit});
    }

    // The matching nodes of n's subtree (n last) in reverse document order.
    template <typename Visit> bool ReverseSubtree(const Step& step, TXmlNode* n, Visit& visit) {
        // Keeps its own stack of open nodes instead of recursing, so a deep tree does not use up
        // the call stack. For a with children b and c, where b holds d, the order is c, d, b, a:
        // the exact reverse of document order.
        if (!n->HasChildren())
            return !MatchNode(step, n) || visit(XNode{n, -1});
        // Each open node with the index of its child to enter next, counting down.
        struct Frame {
            TXmlNode* node;
            int32_t next;
        };
        InlineStack<Frame, 32> open;
        open.Push({n, n->ChildCount() - 1});
        while (!open.Empty()) {
            Frame& top = open.Back();
            if (top.next >= 0) {
                // The index goes down before the child is opened, so once that child is done the
                // frame goes on with the sibling to its left.
                TXmlNode* child = top.node->Children().Item(top.next--);
                if (child->HasChildren()) {
                    // A leaf is tested at once. A child with children has to wait until its frame
                    // is used up, since it comes after all of its descendants in reverse order.
                    open.Push({child, child->ChildCount() - 1});
                } else if (MatchNode(step, child) && !visit(XNode{child, -1})) {
                    return false;
                }
                continue;
            }
            TXmlNode* done = top.node;
            open.Pop();
            if (MatchNode(step, done) && !visit(XNode{done, -1}))
                return false;
        }
        return true;
    }

    // The node's place among its parent's children. Contexts mostly come in document order
    // (or in reverse), so the last place found under a parent is remembered (in a small cache
    // of parents) and the search goes out from there both ways: a step over every child of a
    // wide element scans its children once, not once per child, even when climbs through
    // other parents come in between.
    int32_t SiblingIndex(const TXmlNode* parent, TXmlNodeSpan list, const TXmlNode* node) {
        const int32_t count = list.Count();
        if (count == 0)
            return -1;
        const auto key = reinterpret_cast<uintptr_t>(parent);
        // The shift drops the low address bits, the multiplication mixes the rest, and the top six
        // bits choose one of 64 places. Parents that share a place only displace each other, which
        // costs a longer search and not a wrong answer.
        Place& place = places_[((key >> 4) * 0x9E3779B97F4A7C15U) >> (64 - kPlaceBits)];
        if (place.parent != parent)
            place = {parent, 0};
        // The remembered index is only a starting guess, capped to the list. If the last hit was
        // 10 and the node is at 11, the search looks at 10, then 11, and is done.
        const int32_t from = std::min(place.index, count - 1);
        for (int32_t d = 0; from - d >= 0 || from + d < count; ++d) {
            if (from + d < count && list.Item(from + d) == node)
                return place.index = from + d;
            // d > 0 avoids looking at the starting place twice.
            if (d > 0 && from - d >= 0 && list.Item(from - d) == node)
                return place.index = from - d;
        }
        return -1;
    }

    template <typename Visit>
    bool ForEachCandidate(const Step& step, const XNode& x, Visit&& visit) {
        TXmlNode* n = x.node;
        switch (step.axis) {
        case Axis::Child:
            if (x.attr < 0)
                for (TXmlNode* c : n->Children())
                    if (MatchNode(step, c) && !visit(XNode{c, -1}))
                        return false;
            return true;
        case Axis::Attribute:
            if (x.attr < 0 && n->NodeType() == kElementNode)
                for (int32_t i = 0, count = n->Attrs().Count(); i < count; ++i)
                    if (MatchAttribute(step, n, i) && !visit(XNode{n, i}))
                        return false;
            return true;
        case Axis::Self:
            return !Match(step, x) || visit(x);
        case Axis::DescendantOrSelf:
            // The node itself goes first and the rest is the plain descendant axis, hence the
            // fallthrough.
            if (Match(step, x) && !visit(x))
                return false;
            [[fallthrough]];
        case Axis::Descendant:
            return x.attr >= 0 || Subtree(step, n, visit);
        case Axis::Parent: {
            // The parent of an attribute is its element, which is the XNode's own tree node.
            TXmlNode* parent = x.attr >= 0 ? n : n->ParentNode();
            return !parent || !MatchNode(step, parent) || visit(XNode{parent, -1});
        }
        case Axis::AncestorOrSelf:
            if (Match(step, x) && !visit(x))
                return false;
            [[fallthrough]];
        case Axis::Ancestor:
            // An attribute's climb starts at its element, any other node's at its parent.
            for (TXmlNode* a = x.attr >= 0 ? n : n->ParentNode(); a; a = a->ParentNode())
                if (MatchNode(step, a) && !visit(XNode{a, -1}))
                    return false;
            return true;
        case Axis::FollowingSibling:
        case Axis::PrecedingSibling: {
            TXmlNode* parent = n->ParentNode();
            if (x.attr >= 0 || !parent)
                return true;
            const TXmlNodeSpan siblings = parent->Children();
            const int32_t at = SiblingIndex(parent, siblings, n);
            if (at < 0)
                return true;
            if (step.axis == Axis::FollowingSibling) {
                for (int32_t i = at + 1; i < siblings.Count(); ++i)
                    if (MatchNode(step, siblings.Item(i)) && !visit(XNode{siblings.Item(i), -1}))
                        return false;
            } else {
                for (int32_t i = at - 1; i >= 0; --i)
                    if (MatchNode(step, siblings.Item(i)) && !visit(XNode{siblings.Item(i), -1}))
                        return false;
            }
            return true;
        }
        case Axis::Following:
            // An attribute precedes its element's children.
            if (x.attr >= 0 && !Subtree(step, n, visit))
                return false;
            // Goes up from the node, taking at each level the siblings to the right with their
            // subtrees. Ancestors and the node's own descendants are thereby left out, and the
            // order is document order.
            for (TXmlNode* m = n; TXmlNode* parent = m->ParentNode(); m = parent) {
                const TXmlNodeSpan siblings = parent->Children();
                const int32_t at = SiblingIndex(parent, siblings, m);
                if (at < 0)
                    continue;
                for (int32_t i = at + 1; i < siblings.Count(); ++i) {
                    TXmlNode* s = siblings.Item(i);
                    if (MatchNode(step, s) && !visit(XNode{s, -1}))
                        return false;
                    if (!Subtree(step, s, visit))
                        return false;
                }
            }
            return true;
        case Axis::Preceding:
            // An attribute's preceding nodes are its element's.
            for (TXmlNode* m = n; TXmlNode* parent = m->ParentNode(); m = parent) {
                const TXmlNodeSpan siblings = parent->Children();
                // The siblings to the left, nearest first, each subtree backwards. Ancestors are
                // left out because only subtrees beside the path upward are entered. A node not
                // found gives -1, so the loop starts below 0 and does nothing.
                for (int32_t i = SiblingIndex(parent, siblings, m) - 1; i >= 0; --i)
                    if (!ReverseSubtree(step, siblings.Item(i), visit))
                        return false;
            }
            return true;
        case Axis::Namespace:
            return true;
        }
        return true;
    }

    // The candidates of one context, at most limit of them.
    void Candidates(const Step& step, const XNode& x, std::vector<XNode>& out, size_t limit) {
        if (limit == 0)
            return;
        ForEachCandidate(step, x, [&out, limit](const XNode& c) {
            out.push_back(c);
            // Counts what out holds in all, so out has to be empty at the start for the limit to
            // be right.
            return out.size() < limit;
        });
    }

    // How many candidates the first predicate can keep at most, so that a[1] or
    // a[position() < 3] on a wide or deep axis stops at once: the first predicate is a number
    // or compares position() with one (the positions kept are at most the number).
    size_t Limit(const Step& step) const {
        // Only the first predicate is looked at: later ones count among its survivors, so leaving
        // out candidates that it would reject anyway does not change what they see.
        if (step.predicates.empty())
            return SIZE_MAX;
        const Expr& first = program_.exprs[static_cast<size_t>(step.predicates.front())];
        double bound = 0;
        if (first.op == Op::Number) {
            bound = first.number;
        } else if (first.op == Op::Lt || first.op == Op::Le || first.op == Op::Eq) {
            if (!IsPosition(first.a) || !IsNumber(first.b))
                return SIZE_MAX;
            bound = program_.exprs[static_cast<size_t>(first.b)].number;
        } else if (first.op == Op::Gt || first.op == Op::Ge) {
            if (!IsPosition(first.b) || !IsNumber(first.a))
                return SIZE_MAX;
            bound = program_.exprs[static_cast<size_t>(first.a)].number;
        } else {
            return SIZE_MAX;
        }
        // The negated test sends NaN along with 0 and negative numbers to a limit of 0. Rounding
        // up is enough for "<" and "=": position() < 3 gathers three candidates and Filter drops
        // the third. Very large bounds are treated as no limit, so the cast to size_t cannot
        // overflow.
        return !(bound >= 1) ? 0 : bound < 1e15 ? static_cast<size_t>(std::ceil(bound)) : SIZE_MAX;
    }
    bool IsPosition(int32_t index) const {
        const Expr& e = program_.exprs[static_cast<size_t>(index)];
        return e.op == Op::Function && e.function == Fn::Position;
    }
    bool IsNumber(int32_t index) const {
        return program_.exprs[static_cast<size_t>(index)].op == Op::Number;
    }

    // For a step whose predicates look at the candidate alone, the contexts whose candidates
    // on a sibling, following or preceding axis hold those of all the contexts, in document
    // order; false for the other axes.
    static bool Representatives(Axis axis, const std::vector<XNode>& contexts,
                                std::vector<XNode>& reps) {
        switch (axis) {
        case Axis::FollowingSibling:
        case Axis::PrecedingSibling: {
            // Per parent the first context or the last; an attribute has no siblings.
            const bool following = axis == Axis::FollowingSibling;
            const size_t count = contexts.size();
            std::unordered_set<const TXmlNode*> parents;
            const TXmlNode* last = nullptr;
            for (size_t k = 0; k < count; ++k) {
                // For following siblings the first context of a parent has the longest reach to
                // the right, for preceding siblings the last one to the left, so the contexts are
                // read from the matching end. With b2 and b5 among the children of one parent, b2
                // alone covers all that follows either.
                const XNode& x = contexts[following ? k : count - 1 - k];
                const TXmlNode* parent = x.node->ParentNode();
                if (x.attr >= 0 || !parent || parent == last)
                    continue;
                // Remembering the last parent spares the set lookup for runs of siblings, the
                // usual case. The set is still needed, since another parent's nodes can come
                // between two children of the same parent.
                last = parent;
                if (parents.insert(parent).second)
                    reps.push_back(x);
            }
            if (!following)
                std::reverse(reps.begin(), reps.end());
            return true;
        }
        case Axis::Following: {
            // Nodes of several trees (through a variable) come tree by tree: one context of
            // each would be needed.
            if (Root(contexts.front().node) != Root(contexts.back().node))
                return false;
            // A context inside the best one's subtree follows fewer nodes after it but more
            // inside; any later context outside that subtree follows a subset.
            XNode best = contexts.front();
            // Narrows to ever deeper contexts while each lies inside the one before. From a, its
            // child b and a later c, b is chosen: what follows b includes the rest of a and
            // everything after it.
            for (size_t k = 1; k < contexts.size() && Inside(contexts[k], best); ++k)
                best = contexts[k];
            reps.push_back(best);
            return true;
        }
        case Axis::Preceding:
            if (Root(contexts.front().node) != Root(contexts.back().node))
                return false;
            // Every earlier context and all that precedes it precede the last one, or are
            // its ancestors, which no earlier context's preceding nodes can be.
            reps.push_back(contexts.back());
            return true;
        default:
            return false;
        }
    }

    // Whether x lies within top's stretch of document order: top's descendant, or an
    // attribute of top or of a descendant.
    static bool Inside(const XNode& x, const XNode& top) {
        // Nothing lies inside an attribute, not even its element's children, although they come
        // after it in document order.
        if (top.attr >= 0)
            return false;
        if (x.node == top.node)
            return x.attr >= 0;
        for (const TXmlNode* a = x.node->ParentNode(); a; a = a->ParentNode())
            if (a == top.node)
                return true;
        return false;
    }

    // The axes on which ForEachCandidate delivers nearest first, so that EvalStep has to turn
    // their candidates round before storing them.
    static bool Reverse(Axis axis) {
        return axis == Axis::Ancestor || axis == Axis::AncestorOrSelf || axis == Axis::Preceding ||
               axis == Axis::PrecedingSibling;
    }

    // Keeps the nodes for which the predicate holds; nodes are in the axis's order.
    void Filter(std::vector<XNode>& nodes, int32_t predicate) {
        if (nodes.empty())
            return;
        const Expr& p = program_.exprs[static_cast<size_t>(predicate)];
        if (p.op == Op::Number) {
            const double wanted = p.number;
            // A plain number picks its node without evaluating anything: [2] on three nodes keeps
            // nodes[1]. Fractions, numbers below 1 or beyond the count, and NaN, which fails every
            // comparison, keep nothing.
            if (wanted >= 1 && wanted <= static_cast<double>(nodes.size()) &&
                wanted == std::floor(wanted)) {
                // Copied first, because assign overwrites the storage that the element lives in.
                const XNode kept = nodes[static_cast<size_t>(wanted) - 1];
                nodes.assign(1, kept);
            } else {
                nodes.clear();
            }
            return;
        }
        size_t kept = 0;
        // Fixed before the loop, so that last() means the same for every node while some are
        // dropped.
        const size_t size = nodes.size();
        for (size_t i = 0; i < size; ++i)
            if (Keep(predicate, Context{nodes[i], i + 1, size}))
                nodes[kept++] = nodes[i];
        nodes.resize(kept);
    }

    // Whether the predicate holds for the context: a number is a position.
    bool Keep(int32_t predicate, const Context& ctx) {
        const Expr& p = program_.exprs[static_cast<size_t>(predicate)];
        // A variable's type may have changed since the query was compiled.
        if (p.type != XPathType::Number && p.op != Op::Variable)
            return Truth(predicate, ctx);
        Value v = Eval(predicate, ctx);
        // "[3]" written through a number variable or a sum is a test of position, whereas a
        // node-set, string or Boolean is judged by its truth.
        const bool keep = v.type == XPathType::Number
                              ? v.number == static_cast<double>(ctx.position)
                              : ToBoolean(v);
        Give(v);
        return keep;
    }

    // Whether a path selects any node: the steps but the last are evaluated in full, the last
    // stops at its first node.
    bool PathExists(const Expr& e, const Context& ctx) {
        // A path without steps has no last step to cut short, so it is evaluated as it stands.
        if (e.steps.empty()) {
            Value v = Path(e, ctx);
            const bool any = !v.set.nodes.empty();
            Give(v);
            return any;
        }
        NodeSet set;
        if (e.a >= 0) {
            set = std::move(NodeSetOf(e.a, ctx).set);
        } else {
            set.nodes = Take();
            set.nodes.push_back(e.absolute ? XNode{Root(ctx.node.node), -1} : ctx.node);
        }
        // Stops as soon as a step leaves nothing; StepExists then answers false for the empty set.
        for (size_t k = 0; k + 1 < e.steps.size() && !set.nodes.empty(); ++k) {
            NodeSet next = EvalStep(e.steps[k], set);
            Give(set.nodes);
            set = std::move(next);
        }
        const bool any = StepExists(e.steps.back(), set);
        Give(set.nodes);
        return any;
    }

    // Whether the step from the contexts selects any node.
    bool StepExists(const Step& step, NodeSet& in) {
        if (in.nodes.empty() || step.axis == Axis::Namespace)
            return false;
        bool found = false;
        if (!step.positionFree) {
            // The predicates count positions among each context's candidates.
            std::vector<XNode> candidates = Take();
            for (const XNode& x : in.nodes) {
                candidates.clear();
                // The limit applies even though only existence is asked: for a[2] two candidates
                // are gathered, since one alone could not show whether there is a second.
                Candidates(step, x, candidates, Limit(step));
                for (int32_t p : step.predicates)
                    Filter(candidates, p);
                if (!candidates.empty()) {
                    found = true;
                    break;
                }
            }
            Give(candidates);
            return found;
        }
        const bool many = in.nodes.size() > 1;
        std::vector<XNode> reps;
        const std::vector<XNode>* contexts = &in.nodes;
        if (many && Representatives(step.axis, in.nodes, reps)) {
            contexts = &reps;
        } else if (step.overDescendants ||
                   (many && (step.axis == Axis::Descendant || step.axis == Axis::DescendantOrSelf ||
                             step.axis == Axis::Ancestor || step.axis == Axis::AncestorOrSelf))) {
            // Nested contexts would walk the same nodes again: one pass over all instead.
            NodeSet out = EvalStep(step, in);
            found = !out.nodes.empty();
            Give(out.nodes);
            return found;
        }
        for (const XNode& x : *contexts) {
            ForEachCandidate(step, x, [this, &step, &found](const XNode& c) {
                for (int32_t p : step.predicates)
                    if (!Keep(p, Context{c, 1, 1}))
                        return true;
                // The visitor's false ends the axis at this node; found tells that stop from an
                // axis that simply ran out.
                found = true;
                return false;
            });
            if (found)
                break;
        }
        return found;
    }

    // descendant or descendant-or-self without predicates from many contexts: one walk per
    // context not inside an earlier context's subtree, so that nested contexts cost nothing
    // more and the result comes in document order.
    void DescendantWalk(const Step& step, const NodeSet& in, NodeSet& out) {
        // The fused form selects attributes, so it has its own walk under the same rules.
        if (step.overDescendants) {
            AttributeWalk(step, in, out);
            return;
        }
        const bool orSelf = step.axis == Axis::DescendantOrSelf;
        const std::vector<XNode>& contexts = in.nodes;
        bool flat = true;
        // Shared by the outer loop and the walks, both of which move it forward. This works
        // because the contexts are in document order, the order in which a walk meets nodes: every
        // context inside the walked subtree is the next one when its node comes up.
        size_t next = 0;
        // One walk per context not covered by an earlier one, with the test inlined.
        auto walk = [&](TXmlNode* root, auto match) {
            struct Walk {
                decltype(match) matches;
                const Step& step;
                const std::vector<XNode>& contexts;
                size_t& next;
                std::vector<XNode>& out;
                bool orSelf;
                bool& flat;
                size_t openDepth = SIZE_MAX; // depth of the matched node still open, if any
                [[gnu::always_inline]] TWalkStep Enter(TXmlNode* node, size_t depth) {
                    // A node at the same depth or higher means that the matched subtree has been
                    // left. With no match open the assignment changes nothing.
                    if (depth <= openDepth)
                        openDepth = SIZE_MAX;
                    // Depth 0 is the context, which belongs to the result on the -or-self axis
                    // only.
                    if ((depth > 0 || orSelf) && matches(node)) {
                        out.push_back({node, -1});
                        // A match below an open match is nested. With a match at depth 1, another
                        // at depth 3 clears flat, while one at depth 1 opens a new stretch.
                        if (openDepth != SIZE_MAX)
                            flat = false;
                        else
                            openDepth = depth;
                    }
                    // Contexts inside this subtree are covered by this walk.
                    while (next < contexts.size() && contexts[next].node == node) {
                        // An attribute has no descendants, but on the -or-self axis node() selects
                        // the attribute itself. It is put right after its element, which is its
                        // place in document order.
                        if (contexts[next].attr >= 0 && orSelf && step.test == TestKind::AnyNode)
                            out.push_back(contexts[next]);
                        ++next;
                    }
                    return TWalkStep::Continue;
                }
            };
            WalkTree(root, Walk{match, step, contexts, next, out.nodes, orSelf, flat});
        };
        while (next < contexts.size()) {
            const XNode c = contexts[next++];
            // Reached for an attribute whose element no earlier walk covered; a walk from it would
            // wrongly start at the element.
            if (c.attr >= 0) {
                if (orSelf && step.test == TestKind::AnyNode)
                    out.nodes.push_back(c);
                continue;
            }
            if (step.test == TestKind::Name) {
                // Looked up once here so that the walk compares integers without consulting the
                // cache at each node. The captured ID holds for the whole walk, as the table is
                // taken from the tree's context.
                const int32_t id = NameId(step, c.node->NameTable());
                if (id < 0) {
                    // No node of the table's trees has the name.
                    while (next < contexts.size() &&
                           contexts[next].node->NameTable() == c.node->NameTable())
                        ++next;
                    continue;
                }
                walk(c.node, [id](TXmlNode* node) {
                    return node->NodeType() == kElementNode &&
                           static_cast<TXmlElement*>(node)->NameId() == id;
                });
            } else {
                walk(c.node, [this, &step](TXmlNode* node) { return MatchNode(step, node); });
            }
        }
        out.flat = flat;
    }

    // The attributes of the descendant-or-self nodes of the contexts, skipping contexts inside
    // an earlier one's subtree as DescendantWalk does.
    void AttributeWalk(const Step& step, const NodeSet& in, NodeSet& out) {
        const std::vector<XNode>& contexts = in.nodes;
        size_t next = 0;
        while (next < contexts.size()) {
            const XNode c = contexts[next++];
            // Attributes have no attributes and no descendants, so such a context adds nothing.
            if (c.attr >= 0)
                continue;
            struct Walk {
                Evaluator& self;
                const Step& step;
                const std::vector<XNode>& contexts;
                size_t& next;
                std::vector<XNode>& out;
                [[gnu::always_inline]] TWalkStep Enter(TXmlNode* node, size_t) {
                    if (node->NodeType() == kElementNode)
                        for (int32_t i = 0, count = node->Attrs().Count(); i < count; ++i)
                            if (self.MatchAttribute(step, node, i))
                                out.push_back({node, i});
                    // Skips all contexts at this node, the element and its attributes alike, as
                    // this walk already covers them.
                    while (next < contexts.size() && contexts[next].node == node)
                        ++next;
                    return TWalkStep::Continue;
                }
            };
            WalkTree(c.node, Walk{*this, step, contexts, next, out.nodes});
        }
        // Attributes hold no other nodes, so none can be the ancestor of another.
        out.flat = true;
    }

    // The ancestors of many contexts, each climb ending at a node an earlier one passed: a
    // deep chain costs its length once, not once per context.
    void AncestorClimb(const Step& step, const NodeSet& in, NodeSet& out) {
        std::unordered_set<const TXmlNode*> passed;
        for (const XNode& x : in.nodes) {
            // A context is not entered in passed here, so it may come up again in the climb of a
            // deeper one; SortUnique removes the second copy.
            if (step.axis == Axis::AncestorOrSelf && Match(step, x))
                out.nodes.push_back(x);
            for (TXmlNode* a = x.attr >= 0 ? x.node : x.node->ParentNode(); a;
                 a = a->ParentNode()) {
                // All that lies above an already passed node was handled by the climb that passed
                // it.
                if (!passed.insert(a).second)
                    break;
                if (MatchNode(step, a))
                    out.nodes.push_back({a, -1});
            }
        }
        // Filtering the unsorted nodes is allowed because the predicates of such a step do not
        // look at positions. Doing it first leaves less to sort.
        for (int32_t p : step.predicates)
            Filter(out.nodes, p);
        SortUnique(out.nodes);
        out.flat = out.nodes.size() < 2;
    }

    // Takes one step from all contexts and returns the selected nodes in document order without
    // duplicates. Descendant and ancestor steps from many contexts go to walks that visit shared
    // nodes once; the rest is done context by context, from as few contexts as possible, and
    // sorted only when the order is in doubt.
    NodeSet EvalStep(const Step& step, NodeSet& in) {
        NodeSet out;
        out.nodes = Take();
        // The namespace axis selects nothing here, and empty input needs no work; either way the
        // empty result is flat.
        if (in.nodes.empty() || step.axis == Axis::Namespace)
            return out;
        if (step.axis == Axis::Descendant || step.axis == Axis::DescendantOrSelf ||
            step.overDescendants) {
            if (step.predicates.empty()) {
                DescendantWalk(step, in, out);
                return out;
            }
            if (step.positionFree) {
                // Filtered once over all candidates: no predicate tells the contexts apart.
                DescendantWalk(step, in, out);
                for (int32_t p : step.predicates)
                    Filter(out.nodes, p);
                if (out.nodes.size() < 2)
                    out.flat = true;
                return out;
            }
        }
        if ((step.axis == Axis::Ancestor || step.axis == Axis::AncestorOrSelf) &&
            step.positionFree && in.nodes.size() > 1) {
            AncestorClimb(step, in, out);
            return out;
        }
        // The same for all contexts, as it follows from the predicate alone.
        const size_t limit = Limit(step);
        std::vector<XNode> reps;
        const std::vector<XNode>* contexts = &in.nodes;
        if (step.positionFree && in.nodes.size() > 1 && Representatives(step.axis, in.nodes, reps))
            contexts = &reps;
        // Candidates of different contexts may be the same nodes: each is kept once as it
        // comes, so that the set gathered never outgrows the distinct nodes.
        const bool overlap = !step.positionFree && contexts->size() > 1 &&
                             step.axis != Axis::Child && step.axis != Axis::Attribute &&
                             step.axis != Axis::Self && step.axis != Axis::Parent;
        std::unordered_set<XNode, XNodeHash> kept;
        std::vector<XNode> candidates = Take();
        for (const XNode& x : *contexts) {
            // One vector serves all contexts: Candidates needs it empty, and clear keeps its
            // memory.
            candidates.clear();
            if (limit > 0)
                Candidates(step, x, candidates, limit);
            // Predicates run while the candidates are still in the axis's order, and only then may
            // the reverse axes be turned round, or positions would count from the wrong end.
            for (int32_t p : step.predicates)
                Filter(candidates, p);
            if (Reverse(step.axis))
                std::reverse(candidates.begin(), candidates.end());
            for (const XNode& c : candidates)
                if (!overlap || kept.insert(c).second)
                    out.nodes.push_back(c);
        }
        Give(candidates);
        const bool single = contexts->size() == 1;
        // A single context delivers its candidates in document order, once any reversal is undone.
        bool ordered = single;
        switch (step.axis) {
        case Axis::Attribute:
            ordered = true;
            out.flat = true;
            break;
        case Axis::Self:
            ordered = true;
            out.flat = in.flat;
            break;
        case Axis::Child:
            // With nested contexts the children interleave: if a holds b and c, and b holds d, the
            // contexts a and b give b, c, d, whereas document order is b, d, c. Flat contexts have
            // separate subtrees, so their children are in order and flat too.
            ordered = single || in.flat;
            out.flat = ordered;
            break;
        case Axis::FollowingSibling:
        case Axis::PrecedingSibling:
        case Axis::Parent:
            // The siblings of one node, or its one parent, cannot contain each other; those
            // gathered from several contexts can.
            out.flat = single;
            break;
        default:
            out.flat = false;
            break;
        }
        if (!ordered)
            SortUnique(out.nodes);
        if (out.nodes.size() < 2)
            out.flat = true;
        return out;
    }

    // The start is the value of the filter expression when there is one, otherwise a single node:
    // the root of the context's tree for an absolute path, or the context itself. With no steps
    // that start is the result.
    Value Path(const Expr& e, const Context& ctx) {
        Value v;
        if (e.a >= 0) {
            v = NodeSetOf(e.a, ctx);
        } else {
            v.set.nodes = Take();
            v.set.nodes.push_back(e.absolute ? XNode{Root(ctx.node.node), -1} : ctx.node);
        }
        for (const Step& step : e.steps) {
            NodeSet next = EvalStep(step, v.set);
            // The old set goes back to the pool before the next step, which can then take its
            // memory over.
            Give(v.set.nodes);
            v.set = std::move(next);
            if (v.set.nodes.empty())
                break;
        }
        return v;
    }

    // ---- functions
    std::string StringArg(const Expr& e, size_t k, const Context& ctx) {
        // A missing argument stands for the context node, which is how string() and
        // string-length() work without one.
        if (k >= e.args.size())
            return StringValue(ctx.node);
        return ToString(Eval(e.args[k], ctx));
    }
    // The first node of an optional node-set argument, or the context node; false when empty.
    bool NodeArg(const Expr& e, const Context& ctx, XNode& node) {
        if (e.args.empty()) {
            node = ctx.node;
            return true;
        }
        // The node outlives v because XNode only points into the tree.
        const Value v = NodeSetOf(e.args[0], ctx);
        if (v.set.nodes.empty())
            return false;
        node = v.set.nodes.front();
        return true;
    }

    Value Id(const Expr& e, const Context& ctx) {
        const Value arg = Eval(e.args[0], ctx);
        std::vector<std::string> tokens;
        auto split = [&tokens](std::string_view s) {
            size_t i = 0;
            while (i < s.size()) {
                while (i < s.size() && IsXmlSpace(s[i]))
                    ++i;
                const size_t start = i;
                while (i < s.size() && !IsXmlSpace(s[i]))
                    ++i;
                if (i > start)
                    tokens.emplace_back(s.substr(start, i - start));
            }
        };
        // Every node of a set contributes its own tokens, not just the first, as ToString would
        // give.
        if (arg.type == XPathType::NodeSet)
            for (const XNode& x : arg.set.nodes)
                split(StringValue(x));
        else
            split(ToString(arg));
        Value result;
        if (tokens.empty())
            return result;
        // Sorted for the binary search made at each element below; repeated tokens do no harm.
        std::sort(tokens.begin(), tokens.end());
        TXmlNode* root = Root(ctx.node.node);
        // The attribute is recognised by its name "id" alone. If the table lacks that name no
        // element of the tree can carry it, and the walk is spared.
        const int32_t idName = root->NameTable()->FindNameID("id");
        if (idName < 0)
            return result;
        struct Find {
            const std::vector<std::string>& tokens;
            int32_t idName;
            std::vector<XNode>& out;
            std::string value;
            TWalkStep Enter(TXmlNode* n, size_t) {
                if (n->NodeType() == kElementNode)
                    if (const TXmlAttrData* record = n->Attrs().Find(idName)) {
                        // One buffer is reused for every element. The value has to equal a token
                        // as a whole, so a value with a space in it is not found.
                        value.clear();
                        AppendVariantXmlText(value, record->value);
                        if (std::binary_search(tokens.begin(), tokens.end(), value))
                            out.push_back({n, -1});
                    }
                return TWalkStep::Continue;
            }
        };
        // The walk meets each element once and in document order, so the result needs no sorting.
        WalkTree(root, Find{tokens, idName, result.set.nodes, {}});
        result.set.flat = result.set.nodes.size() < 2;
        return result;
    }

    bool Lang(const std::string& wanted, const Context& ctx) {
        TXmlNode* n = ctx.node.node;
        const int32_t langName = n->NameTable()->FindNameID("xml:lang");
        if (langName < 0)
            return false;
        // The nearest element with the attribute decides, whether or not it matches; ancestors
        // further up are then not consulted. For an attribute context the search starts at its own
        // element.
        for (; n; n = n->ParentNode()) {
            const TXmlAttrData* record =
                n->NodeType() == kElementNode ? n->Attrs().Find(langName) : nullptr;
            if (!record)
                continue;
            const std::string value = VariantToXmlText(record->value);
            if (value.size() < wanted.size())
                return false;
            for (size_t i = 0; i < wanted.size(); ++i)
                if (std::tolower(static_cast<unsigned char>(value[i])) !=
                    std::tolower(static_cast<unsigned char>(wanted[i])))
                    return false;
            // The wanted language must be the whole value or end at a hyphen: "en" accepts "en"
            // and "en-US" and refuses "eng". The size check above makes value[wanted.size()] exist
            // whenever the sizes differ.
            return value.size() == wanted.size() || value[wanted.size()] == '-';
        }
        return false;
    }

    // Characters of a UTF-8 string: XPath counts characters, not bytes. Every byte but a
    // continuation byte starts one.
    static bool ContinuesChar(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
    // Returns the byte offset at which the character numbered chars, counted from 0, begins, or
    // the size of s when there are fewer. With chars 1 it is the length of the first character,
    // which is how Translate uses it.
    static size_t CharStart(std::string_view s, size_t chars) {
        size_t i = 0;
        while (i < s.size() && chars > 0) {
            ++i;
            while (i < s.size() && ContinuesChar(s[i]))
                ++i;
            --chars;
        }
        return i;
    }
    static size_t CharCount(std::string_view s) {
        size_t n = 0;
        for (char c : s)
            if (!ContinuesChar(c))
                ++n;
        return n;
    }
    // The pieces are views into s, so s has to outlive them.
    static std::vector<std::string_view> Chars(std::string_view s) {
        std::vector<std::string_view> chars;
        size_t i = 0;
        while (i < s.size()) {
            const size_t start = i++;
            while (i < s.size() && ContinuesChar(s[i]))
                ++i;
            chars.push_back(s.substr(start, i - start));
        }
        return chars;
    }

    // The first place of t in s, or npos, in time linear in both (std::string's find may take
    // their product): Knuth, Morris and Pratt's search for long patterns.
    static size_t Find(std::string_view s, std::string_view t) {
        constexpr size_t kShort = 32;
        // Short patterns go to the library, where the product of the lengths stays small. An empty
        // t is found at 0, and a t longer than s is not found at all.
        if (t.size() <= kShort || t.size() > s.size())
            return s.find(t);
        // border[i]: the length of the longest proper border of t's first i + 1 bytes.
        std::vector<size_t> border(t.size(), 0);
        // For "abab" the borders are 0, 0, 1, 2: after the last byte, the two bytes "ab" are both
        // a start and an end of what was read.
        for (size_t i = 1, k = 0; i < t.size(); ++i) {
            while (k > 0 && t[i] != t[k])
                k = border[k - 1];
            if (t[i] == t[k])
                ++k;
            border[i] = k;
        }
        for (size_t i = 0, k = 0; i < s.size(); ++i) {
            // On a mismatch k falls back to the longest start of t that still fits, while i never
            // goes back; this keeps the search linear.
            while (k > 0 && s[i] != t[k])
                k = border[k - 1];
            if (s[i] == t[k] && ++k == t.size())
                return i + 1 - t.size();
        }
        return std::string_view::npos;
    }

    // translate(): each character of s found in from becomes the one at the same place in to
    // (none when to is shorter); the first place of a character repeated in from counts.
    static std::string Translate(std::string_view s, std::string_view from, std::string_view to) {
        const std::vector<std::string_view> targets = Chars(to);
        constexpr int32_t kKeep = -1;
        constexpr int32_t kDrop = -2;
        auto replacement = [&targets](size_t k) {
            // A place in from beyond the end of to means that the character is dropped.
            return k < targets.size() ? static_cast<int32_t>(k) : kDrop;
        };
        // ASCII goes through a direct table and only other characters through the hash map. The
        // map's keys and the targets are views, so from and to must live until the function
        // returns.
        int32_t ascii[128];
        std::fill(std::begin(ascii), std::end(ascii), kKeep);
        std::unordered_map<std::string_view, int32_t> others;
        size_t k = 0;
        for (size_t i = 0; i < from.size(); ++k) {
            const size_t n = CharStart(from.substr(i), 1);
            const std::string_view c = from.substr(i, n);
            i += n;
            if (n == 1 && static_cast<unsigned char>(c[0]) < 128) {
                // Set only while still unmapped, which lets the first place of a repeated
                // character win; try_emplace does the same for the others.
                if (ascii[static_cast<unsigned char>(c[0])] == kKeep)
                    ascii[static_cast<unsigned char>(c[0])] = replacement(k);
            } else {
                others.try_emplace(c, replacement(k));
            }
        }
        std::string out;
        out.reserve(s.size());
        for (size_t i = 0; i < s.size();) {
            const size_t n = CharStart(s.substr(i), 1);
            const std::string_view c = s.substr(i, n);
            i += n;
            int32_t mapped = kKeep;
            if (n == 1 && static_cast<unsigned char>(c[0]) < 128) {
                mapped = ascii[static_cast<unsigned char>(c[0])];
            } else if (!others.empty()) {
                const auto it = others.find(c);
                if (it != others.end())
                    mapped = it->second;
            }
            // translate("bar", "abr", "AB") gives "BA": b and a have partners, while r is third in
            // from, where to has nothing left.
            if (mapped == kKeep)
                out += c;
            else if (mapped >= 0)
                out += targets[static_cast<size_t>(mapped)];
        }
        return out;
    }

    // Arguments are read by index without checking, except where a function may be called without
    // them: their number has to be right in the compiled program.
    Value Call(const Expr& e, const Context& ctx) {
        switch (e.function) {
        case Fn::Last:
            return Value::Num(static_cast<double>(ctx.size));
        case Fn::Position:
            return Value::Num(static_cast<double>(ctx.position));
        case Fn::Count:
            return Value::Num(static_cast<double>(NodeSetOf(e.args[0], ctx).set.nodes.size()));
        case Fn::Id:
            return Id(e, ctx);
        case Fn::LocalName:
        case Fn::Name: {
            XNode node;
            if (!NodeArg(e, ctx, node))
                return Value::Str({});
            std::string_view name = NodeName(node);
            if (e.function == Fn::LocalName)
                if (const size_t colon = name.find(':'); colon != std::string_view::npos)
                    name.remove_prefix(colon + 1);
            return Value::Str(std::string(name));
        }
        case Fn::NamespaceUri: {
            XNode node;
            // The result is an empty string whatever the node. The argument is still evaluated so
            // that one that is not a node-set raises as it does for name().
            NodeArg(e, ctx, node);
            return Value::Str({});
        }
        case Fn::String:
            return Value::Str(StringArg(e, 0, ctx));
        case Fn::Concat: {
            std::string s;
            for (size_t k = 0; k < e.args.size(); ++k)
                s += StringArg(e, k, ctx);
            return Value::Str(std::move(s));
        }
        case Fn::StartsWith:
            return Value::Bool(StringArg(e, 0, ctx).starts_with(StringArg(e, 1, ctx)));
        case Fn::Contains:
            return Value::Bool(Find(StringArg(e, 0, ctx), StringArg(e, 1, ctx)) !=
                               std::string::npos);
        case Fn::SubstringBefore:
        case Fn::SubstringAfter: {
            // For "key=a=b" and "=" the first match at 3 gives "key" before and "a=b" after. An
            // empty t is found at 0, so nothing comes before it and all of s after.
            const std::string s = StringArg(e, 0, ctx);
            const std::string t = StringArg(e, 1, ctx);
            const size_t at = Find(s, t);
            if (at == std::string::npos)
                return Value::Str({});
            return Value::Str(e.function == Fn::SubstringBefore ? s.substr(0, at)
                                                                : s.substr(at + t.size()));
        }
        case Fn::Substring: {
            const std::string s = StringArg(e, 0, ctx);
            const double start = Round(ToNumber(Eval(e.args[1], ctx)));
            // Start and length are rounded separately. substring("12345", 1.5, 2.6) has start 2
            // and end 2 + 3 = 5, so positions 2 to 4 give "234". Starting at negative infinity
            // with an infinite length makes end NaN, which selects nothing.
            const double end = e.args.size() > 2 ? start + Round(ToNumber(Eval(e.args[2], ctx)))
                                                 : std::numeric_limits<double>::infinity();
            // Characters at positions p with start <= p < end (1-based), NaN excluding all.
            if (!(end > start) || std::isnan(start) || std::isnan(end))
                return Value::Str({});
            const double count = static_cast<double>(CharCount(s));
            // Cutting the range to the string comes after end was computed, so a start before the
            // string uses up length: start 0 with length 3 gives only positions 1 and 2. It also
            // makes both values small enough for the casts below.
            const double from = std::max(start, 1.0);
            const double to = std::min(end, count + 1);
            if (!(to > from))
                return Value::Str({});
            const size_t b = CharStart(s, static_cast<size_t>(from) - 1);
            const size_t f = CharStart(s, static_cast<size_t>(to) - 1);
            return Value::Str(s.substr(b, f - b));
        }
        case Fn::StringLength:
            return Value::Num(static_cast<double>(CharCount(StringArg(e, 0, ctx))));
        case Fn::NormalizeSpace: {
            const std::string s = StringArg(e, 0, ctx);
            std::string out;
            bool space = false;
            for (char c : s) {
                if (IsXmlSpace(c)) {
                    // A run of white space is only noted here and written as one blank before the
                    // next character. At the start out is still empty, so nothing is noted, and at
                    // the end no character follows to write it.
                    space = !out.empty();
                    continue;
                }
                if (space)
                    out += ' ';
                space = false;
                out += c;
            }
            return Value::Str(std::move(out));
        }
        case Fn::Translate: {
            const std::string s = StringArg(e, 0, ctx);
            const std::string from = StringArg(e, 1, ctx);
            const std::string to = StringArg(e, 2, ctx);
            return Value::Str(Translate(s, from, to));
        }
        case Fn::Boolean:
            return Value::Bool(Truth(e.args[0], ctx));
        case Fn::Not:
            return Value::Bool(!Truth(e.args[0], ctx));
        case Fn::True:
            return Value::Bool(true);
        case Fn::False:
            return Value::Bool(false);
        case Fn::Lang:
            return Value::Bool(Lang(StringArg(e, 0, ctx), ctx));
        case Fn::Number:
            if (e.args.empty())
                return Value::Num(StringToNumber(StringValue(ctx.node)));
            return Value::Num(ToNumber(Eval(e.args[0], ctx)));
        case Fn::Sum: {
            double sum = 0;
            // The loop's reference to the member keeps the whole temporary Value alive. One node
            // that is not a number makes the sum NaN, and an empty set gives 0.
            for (const XNode& x : NodeSetOf(e.args[0], ctx).set.nodes)
                sum += StringToNumber(StringValue(x));
            return Value::Num(sum);
        }
        case Fn::Floor:
            return Value::Num(std::floor(ToNumber(Eval(e.args[0], ctx))));
        case Fn::Ceiling:
            return Value::Num(std::ceil(ToNumber(Eval(e.args[0], ctx))));
        case Fn::Round:
            return Value::Num(Round(ToNumber(Eval(e.args[0], ctx))));
        }
        return {};
    }

    const XPathQuery::Impl& query_;
    const Program& program_;
    // Per name-test slot, the last table seen and the name's ID in it, negative when the table
    // lacks the name or the test may not match it.
    std::vector<std::pair<TXmlNameTable*, int32_t>> ids_;
    // Emptied vectors waiting for reuse, filled by Give and drawn from by Take.
    std::vector<std::vector<XNode>> spare_;
    // The parent is compared by address only; the index is where its last child was found.
    struct Place {
        const TXmlNode* parent = nullptr;
        int32_t index = 0;
    };
    static constexpr int kPlaceBits = 6;
    std::array<Place, size_t{1} << kPlaceBits> places_{}; // for SiblingIndex
};

Value Run(const XPathQuery::Impl& impl, const XPathNode& context) {
    // At the top level the context is the one node of a list of one, so position() and last() are
    // both 1. Errors about the context itself are reported at position 0.
    const Context ctx{FromResult(context, 0), 1, 1};
    return Evaluator(impl).Eval(impl.program.root, ctx);
}

bool RunTruth(const XPathQuery::Impl& impl, const XPathNode& context) {
    const Context ctx{FromResult(context, 0), 1, 1};
    // Goes through Truth, so a query that is a path ends at the first node it finds.
    return Evaluator(impl).Truth(impl.program.root, ctx);
}

Value RunNodeSet(const XPathQuery::Impl& impl, const XPathNode& context) {
    const Context ctx{FromResult(context, 0), 1, 1};
    // Raises when the expression gives anything but nodes, before the caller can mistake an empty
    // set for the answer.
    return Evaluator(impl).NodeSetOf(impl.program.root, ctx);
}

} // namespace

// ---- queries ----------------------------------------------------------------------------------

XPathQuery::XPathQuery(std::string_view expression, const XPathVariableSet* variables)
    : impl_(std::make_unique<Impl>()) {
    impl_->expression.assign(expression);
    // The variables are needed already here, to learn their types; their values are read at each
    // evaluation.
    impl_->program = Compile(expression, variables);
    impl_->variables = variables;
}

// The destructor and the moves are defaulted below Impl because they may destroy one, which needs
// the complete type.
XPathQuery::~XPathQuery() = default;
XPathQuery::XPathQuery(XPathQuery&&) noexcept = default;
XPathQuery& XPathQuery::operator=(XPathQuery&&) noexcept = default;

const std::string& XPathQuery::Expression() const noexcept {
    return impl_->expression;
}

XPathType XPathQuery::ReturnType() const noexcept {
    // The type found when compiling. Binding a variable to another type later does not change it,
    // though the value of an evaluation then can be of that type.
    return impl_->program.exprs[static_cast<size_t>(impl_->program.root)].type;
}

std::vector<XPathNode> XPathQuery::Select(const XPathNode& context) const {
    // The temporary Value lives to the end of the full expression, so its nodes are still there
    // while ToResults copies them and takes their counts.
    return ToResults(RunNodeSet(*impl_, context).set.nodes);
}

XPathNode XPathQuery::SelectSingle(const XPathNode& context) const {
    const Value v = RunNodeSet(*impl_, context);
    // The set is evaluated in full and its first node in document order returned; a null XPathNode
    // stands for no match.
    return v.set.nodes.empty() ? XPathNode() : ToResult(v.set.nodes.front());
}

RefPtr<IXmlNodeList> XPathQuery::SelectList(const XPathNode& context) const {
    const Value v = RunNodeSet(*impl_, context);
    // All nodes are checked before the list is built. Without this an attribute would slip in as
    // its element, since only x.node is appended.
    for (const XNode& x : v.set.nodes)
        if (x.attr >= 0)
            throw XPathError(ErrorCode::XPathEvaluation,
                             "The result holds attributes, which a node list cannot hold", 0);
    RefPtr<TXmlNodeList> list(new TXmlNodeList(nullptr));
    // The size is known by now, so room for all nodes is asked for once.
    list->SetCapacity(static_cast<int32_t>(v.set.nodes.size()));
    for (const XNode& x : v.set.nodes)
        list->Append(x.node);
    return list;
}

std::string XPathQuery::EvaluateString(const XPathNode& context) const {
    // A node-set gives the string value of its first node, or an empty string when it holds none.
    return ToString(Run(*impl_, context));
}

double XPathQuery::EvaluateNumber(const XPathNode& context) const {
    // A query selecting nothing gives NaN rather than 0, so callers have to tell the two apart.
    return ToNumber(Run(*impl_, context));
}

bool XPathQuery::EvaluateBoolean(const XPathNode& context) const {
    return RunTruth(*impl_, context);
}

} // namespace lattica
