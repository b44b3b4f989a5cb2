#include "lattica/xpath/XPath.h"

#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/Node.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/nodes/TreeWalk.h"
#include "lattica/values/ValueText.h"
#include "lattica/xpath/Compiler.h"

#include <algorithm>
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
    TXmlNode* node;
    int32_t attr; // -1 for the node itself
    friend bool operator==(const XNode& a, const XNode& b) noexcept {
        return a.node == b.node && a.attr == b.attr;
    }
};

bool IsNamespaceDeclaration(std::string_view name) {
    return name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':');
}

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
        return (parent && parent->NodeType() == kDocumentNode) || EmptyText(node);
    }
    default:
        return false;
    }
}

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
        TWalkStep Enter(TXmlNode* n, size_t depth) {
            const int32_t t = n->NodeType();
            if (((t == kTextNode || t == kCDATASectionNode) && !(document && depth == 0)) ||
                (t == kElementNode && !n->HasChildren()))
                AppendText(out, n);
            return TWalkStep::Continue;
        }
    };
    WalkChildren(x.node->ChildList(), Gather{out, type == kDocumentNode});
}

std::string StringValue(const XNode& x) {
    std::string out;
    AppendStringValue(out, x);
    return out;
}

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
        if (i + kAhead < nodes.size())
            __builtin_prefetch(nodes[i + kAhead].node, 1);
        result.push_back(ToResult(nodes[i]));
    }
    return result;
}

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
        TXmlNameTable* table = node->NameTable();
        return attribute_ < table->NameCount() ? table->NameAt(attribute_) : std::string();
    }
    return std::string(NodeName({node, -1}));
}

std::string XPathNode::Value() const {
    TXmlNode* node = NodeOf(node_.get());
    if (!node)
        return {};
    if (attribute_ >= 0) {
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
    if (value == 0)
        return "0";
    // The shortest digits that read back as the value, written out in positional notation
    // (zeros beyond them, as in 1e21 = "1000000000000000000000").
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t e = text.find('e');
    std::string digits;
    size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative)
        ++i;
    for (; i < e; ++i)
        if (text[i] != '.')
            digits += text[i];
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    // The value is 0.d1d2d3... times 10 to the power point.
    const int point = exponent + 1;
    std::string out = negative ? "-" : "";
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
    if (digits == 0 || i != end)
        return std::numeric_limits<double>::quiet_NaN();
    const bool negative = s[start] == '-';
    const double value =
        ParseDecimal(s.substr(negative ? start + 1 : start, end - start - (negative ? 1 : 0)));
    return negative ? -value : value;
}

double Round(double value) {
    if (std::isnan(value) || std::isinf(value) || value == 0)
        return value;
    if (value < 0 && value >= -0.5)
        return -0.0;
    // value - floor(value) is exact, where value + 0.5 may round.
    const double down = std::floor(value);
    return value - down >= 0.5 ? down + 1 : down;
}

} // namespace

// ---- variables ----------------------------------------------------------------------------------

struct XPathVariableSet::Impl {
    struct Value {
        XPathType type = XPathType::String;
        std::string text;
        double number = 0;
        bool boolean = false;
        std::vector<XPathNode> nodes;
    };
    std::map<std::string, Value, std::less<>> values;

    Value& Slot(std::string_view name) {
        auto it = values.find(name);
        if (it == values.end())
            it = values.emplace(std::string(name), Value{}).first;
        it->second = Value{};
        return it->second;
    }
    const Value* Find(std::string_view name) const {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
};

XPathVariableSet::XPathVariableSet() : impl_(std::make_unique<Impl>()) {}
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
    slot.nodes = std::move(value);
}
bool XPathVariableSet::Has(std::string_view name) const {
    return impl_->Find(name) != nullptr;
}

bool xpath::VariableType(const XPathVariableSet* variables, std::string_view name,
                         XPathType& type) {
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
    const XPathVariableSet* variables = nullptr;
};

namespace {

struct NodeSet {
    std::vector<XNode> nodes;
    /// No node of the set is an ancestor of another.
    bool flat = true;
};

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

struct Context {
    XNode node;
    size_t position; // 1-based
    size_t size;
};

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
    uint64_t next = 1;
    for (TXmlNode* root : roots) {
        struct Number {
            std::unordered_map<const TXmlNode*, uint64_t>& order;
            uint64_t& next;
            TWalkStep Enter(TXmlNode* n, size_t) {
                const auto it = order.find(n);
                if (it == order.end())
                    return TWalkStep::SkipChildren; // holds none of the nodes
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
        return a.second.attr < b.second.attr;
    });
    nodes.clear();
    for (const auto& [key, x] : keyed)
        if (nodes.empty() || !(nodes.back() == x))
            nodes.push_back(x);
}

class Evaluator {
public:
    Evaluator(const XPathQuery::Impl& query)
        : query_(query), program_(query.program),
          ids_(static_cast<size_t>(program_.slots), {nullptr, -1}) {}

    Value Eval(int32_t index, const Context& ctx) {
        const Expr& e = program_.exprs[static_cast<size_t>(index)];
        switch (e.op) {
        case Op::Or:
            return Value::Bool(ToBoolean(Eval(e.a, ctx)) || ToBoolean(Eval(e.b, ctx)));
        case Op::And:
            return Value::Bool(ToBoolean(Eval(e.a, ctx)) && ToBoolean(Eval(e.b, ctx)));
        case Op::Eq:
        case Op::Ne:
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge: {
            Value a = Eval(e.a, ctx);
            Value b = Eval(e.b, ctx);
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
            return Value::Num(std::fmod(ToNumber(Eval(e.a, ctx)), ToNumber(Eval(e.b, ctx))));
        case Op::Neg:
            return Value::Num(-ToNumber(Eval(e.a, ctx)));
        case Op::Union: {
            Value result;
            for (int32_t arg : e.args) {
                Value part = NodeSetOf(arg, ctx);
                result.set.nodes.insert(result.set.nodes.end(), part.set.nodes.begin(),
                                        part.set.nodes.end());
            }
            SortUnique(result.set.nodes);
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
            for (int32_t p : e.args)
                Filter(v.set.nodes, p);
            v.set.flat = v.set.flat || v.set.nodes.size() < 2;
            return v;
        }
        }
        return {};
    }

    // Node vectors are passed on from evaluations that are done with them to those that
    // start, so that a predicate tried on many nodes does not allocate for each.
    std::vector<XNode> Take() {
        if (spare_.empty())
            return {};
        std::vector<XNode> v = std::move(spare_.back());
        spare_.pop_back();
        return v;
    }
    void Give(std::vector<XNode>& v) {
        if (v.capacity() == 0 || spare_.size() >= 64)
            return;
        v.clear();
        spare_.push_back(std::move(v));
    }
    void Give(Value& v) { Give(v.set.nodes); }

    Value NodeSetOf(int32_t index, const Context& ctx) {
        Value v = Eval(index, ctx);
        if (v.type != XPathType::NodeSet)
            throw XPathError(ErrorCode::XPathEvaluation, "The expression is not a node-set",
                             program_.exprs[static_cast<size_t>(index)].position);
        return v;
    }

private:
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
    static bool CompareStrings(Op op, const std::string& a, const std::string& b) {
        if (op == Op::Eq)
            return a == b;
        if (op == Op::Ne)
            return a != b;
        return CompareNumbers(op, StringToNumber(a), StringToNumber(b));
    }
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
    static bool Compare(Op op, const Value& a, const Value& b) {
        const bool aSet = a.type == XPathType::NodeSet;
        const bool bSet = b.type == XPathType::NodeSet;
        if (aSet && bSet) {
            if (a.set.nodes.empty() || b.set.nodes.empty())
                return false;
            std::vector<std::string> right;
            right.reserve(b.set.nodes.size());
            for (const XNode& y : b.set.nodes)
                right.push_back(StringValue(y));
            if (op == Op::Eq || op == Op::Ne) {
                for (const XNode& x : a.set.nodes) {
                    const std::string left = StringValue(x);
                    for (const std::string& r : right)
                        if ((left == r) == (op == Op::Eq))
                            return true;
                }
                return false;
            }
            std::vector<double> numbers;
            for (const std::string& r : right)
                numbers.push_back(StringToNumber(r));
            for (const XNode& x : a.set.nodes) {
                const double left = StringToNumber(StringValue(x));
                for (double r : numbers)
                    if (CompareNumbers(op, left, r))
                        return true;
            }
            return false;
        }
        if (bSet)
            return Compare(Mirror(op), b, a);
        if (aSet) {
            switch (b.type) {
            case XPathType::Boolean:
                if (op == Op::Eq || op == Op::Ne)
                    return CompareNumbers(op, ToBoolean(a), b.boolean);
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
        auto& [cachedTable, id] = ids_[static_cast<size_t>(step.slot)];
        if (cachedTable != table) {
            cachedTable = table;
            id = table->FindNameID(step.name);
            if (step.axis == Axis::Attribute && id >= 0 && IsNamespaceDeclaration(step.name))
                id = -1;
        }
        return id;
    }

    [[gnu::always_inline]] bool MatchNode(const Step& step, TXmlNode* n) {
        switch (step.test) {
        case TestKind::Name:
            return n->NodeType() == kElementNode &&
                   static_cast<TXmlElement*>(n)->NameId() == NameId(step, n->NameTable());
        case TestKind::AnyName:
            return n->NodeType() == kElementNode;
        case TestKind::Prefix:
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
            return record.nameID == NameId(step, n->NameTable());
        case TestKind::AnyName:
        case TestKind::AnyNode:
            return !IsNamespaceDeclaration(n->NameTable()->NameAt(record.nameID));
        case TestKind::Prefix: {
            const std::string& name = n->NameTable()->NameAt(record.nameID);
            return name.starts_with(step.name) && !IsNamespaceDeclaration(name);
        }
        default:
            return false;
        }
    }

    bool Match(const Step& step, const XNode& x) {
        if (x.attr >= 0)
            return step.test == TestKind::AnyNode; // self and -or-self axes of an attribute
        return MatchNode(step, x.node);
    }

    // ---- axes: the candidates of one context node, in the axis's order
    void AddSubtree(const Step& step, TXmlNode* n, std::vector<XNode>& out) {
        TXmlNodeList* children = n->ChildList();
        if (!children || children->Count() == 0)
            return;
        struct Collect {
            Evaluator& self;
            const Step& step;
            std::vector<XNode>& out;
            TWalkStep Enter(TXmlNode* node, size_t) {
                if (self.MatchNode(step, node))
                    out.push_back({node, -1});
                return TWalkStep::Continue;
            }
        };
        WalkChildren(children, Collect{*this, step, out});
    }

    // The node's place in its parent's list. Contexts come in document order, so siblings are
    // looked for from the last place found on: a step over every child of a wide element
    // scans its list once, not once per child.
    int32_t SiblingIndex(TXmlNodeList* list, const TXmlNode* node) {
        if (!list)
            return -1;
        const int32_t count = list->Count();
        if (list == lastList_ && lastIndex_ < count)
            for (int32_t i = lastIndex_; i < count; ++i)
                if (list->Item(i) == node)
                    return lastIndex_ = i;
        lastList_ = list;
        lastIndex_ = list->IndexOf(node);
        if (lastIndex_ < 0) {
            lastList_ = nullptr;
            lastIndex_ = 0;
            return -1;
        }
        return lastIndex_;
    }

    // limit: how many candidates the first predicate can keep at most (a position), so that
    // a[1] on a wide or deep axis stops at once.
    void Candidates(const Step& step, const XNode& x, std::vector<XNode>& out, size_t limit) {
        TXmlNode* n = x.node;
        switch (step.axis) {
        case Axis::Child:
            if (x.attr < 0)
                if (TXmlNodeList* children = n->ChildList())
                    for (TXmlNode* c : *children)
                        if (MatchNode(step, c)) {
                            out.push_back({c, -1});
                            if (out.size() >= limit)
                                return;
                        }
            return;
        case Axis::Attribute:
            if (x.attr < 0 && n->NodeType() == kElementNode)
                for (int32_t i = 0, count = n->Attrs().Count(); i < count; ++i)
                    if (MatchAttribute(step, n, i))
                        out.push_back({n, i});
            return;
        case Axis::Self:
            if (Match(step, x))
                out.push_back(x);
            return;
        case Axis::DescendantOrSelf:
            if (Match(step, x))
                out.push_back(x);
            [[fallthrough]];
        case Axis::Descendant:
            if (x.attr < 0)
                AddSubtree(step, n, out);
            return;
        case Axis::Parent: {
            TXmlNode* parent = x.attr >= 0 ? n : n->ParentNode();
            if (parent && MatchNode(step, parent))
                out.push_back({parent, -1});
            return;
        }
        case Axis::AncestorOrSelf:
            if (Match(step, x))
                out.push_back(x);
            [[fallthrough]];
        case Axis::Ancestor:
            for (TXmlNode* a = x.attr >= 0 ? n : n->ParentNode(); a && out.size() < limit;
                 a = a->ParentNode())
                if (MatchNode(step, a))
                    out.push_back({a, -1});
            return;
        case Axis::FollowingSibling:
        case Axis::PrecedingSibling: {
            TXmlNode* parent = n->ParentNode();
            if (x.attr >= 0 || !parent)
                return;
            TXmlNodeList* siblings = parent->ChildList();
            const int32_t at = SiblingIndex(siblings, n);
            if (at < 0)
                return;
            if (step.axis == Axis::FollowingSibling) {
                for (int32_t i = at + 1; i < siblings->Count() && out.size() < limit; ++i)
                    if (MatchNode(step, siblings->Item(i)))
                        out.push_back({siblings->Item(i), -1});
            } else {
                for (int32_t i = at - 1; i >= 0 && out.size() < limit; --i)
                    if (MatchNode(step, siblings->Item(i)))
                        out.push_back({siblings->Item(i), -1});
            }
            return;
        }
        case Axis::Following: {
            if (x.attr >= 0)
                AddSubtree(step, n, out); // an attribute precedes its element's children
            for (TXmlNode* m = n; TXmlNode* parent = m->ParentNode(); m = parent) {
                TXmlNodeList* siblings = parent->ChildList();
                const int32_t at = SiblingIndex(siblings, m);
                if (at < 0)
                    continue;
                for (int32_t i = at + 1; i < siblings->Count(); ++i) {
                    TXmlNode* s = siblings->Item(i);
                    if (MatchNode(step, s))
                        out.push_back({s, -1});
                    AddSubtree(step, s, out);
                }
            }
            return;
        }
        case Axis::Preceding: {
            // Gathered in document order from the top down, then reversed.
            std::vector<TXmlNode*> chain;
            for (TXmlNode* m = n; m; m = m->ParentNode())
                chain.push_back(m);
            const size_t first = out.size();
            for (size_t k = chain.size() - 1; k > 0; --k) {
                TXmlNode* parent = chain[k];
                TXmlNode* m = chain[k - 1];
                TXmlNodeList* siblings = parent->ChildList();
                const int32_t at = SiblingIndex(siblings, m);
                for (int32_t i = 0; i < at; ++i) {
                    TXmlNode* s = siblings->Item(i);
                    if (MatchNode(step, s))
                        out.push_back({s, -1});
                    AddSubtree(step, s, out);
                }
            }
            std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
            return;
        }
        case Axis::Namespace:
            return;
        }
    }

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
            if (wanted >= 1 && wanted <= static_cast<double>(nodes.size()) &&
                wanted == std::floor(wanted)) {
                const XNode kept = nodes[static_cast<size_t>(wanted) - 1];
                nodes.assign(1, kept);
            } else {
                nodes.clear();
            }
            return;
        }
        size_t kept = 0;
        const size_t size = nodes.size();
        for (size_t i = 0; i < size; ++i) {
            Value v = Eval(predicate, Context{nodes[i], i + 1, size});
            const bool keep =
                v.type == XPathType::Number ? v.number == static_cast<double>(i + 1) : ToBoolean(v);
            Give(v);
            if (keep)
                nodes[kept++] = nodes[i];
        }
        nodes.resize(kept);
    }

    // descendant or descendant-or-self without predicates from many contexts: one walk per
    // context not inside an earlier context's subtree, so that nested contexts cost nothing
    // more and the result comes in document order.
    void DescendantWalk(const Step& step, const NodeSet& in, NodeSet& out) {
        if (step.overDescendants) {
            AttributeWalk(step, in, out);
            return;
        }
        const bool orSelf = step.axis == Axis::DescendantOrSelf;
        const std::vector<XNode>& contexts = in.nodes;
        bool flat = true;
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
                    if (depth <= openDepth)
                        openDepth = SIZE_MAX;
                    if ((depth > 0 || orSelf) && matches(node)) {
                        out.push_back({node, -1});
                        if (openDepth != SIZE_MAX)
                            flat = false;
                        else
                            openDepth = depth;
                    }
                    // Contexts inside this subtree are covered by this walk.
                    while (next < contexts.size() && contexts[next].node == node) {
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
            if (c.attr >= 0) {
                if (orSelf && step.test == TestKind::AnyNode)
                    out.nodes.push_back(c);
                continue;
            }
            if (step.test == TestKind::Name) {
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
                    while (next < contexts.size() && contexts[next].node == node)
                        ++next;
                    return TWalkStep::Continue;
                }
            };
            WalkTree(c.node, Walk{*this, step, contexts, next, out.nodes});
        }
        out.flat = true;
    }

    // The ancestors of many contexts, each climb ending at a node an earlier one passed: a
    // deep chain costs its length once, not once per context.
    void AncestorClimb(const Step& step, const NodeSet& in, NodeSet& out) {
        std::unordered_set<const TXmlNode*> passed;
        for (const XNode& x : in.nodes) {
            if (step.axis == Axis::AncestorOrSelf && Match(step, x))
                out.nodes.push_back(x);
            for (TXmlNode* a = x.attr >= 0 ? x.node : x.node->ParentNode(); a;
                 a = a->ParentNode()) {
                if (!passed.insert(a).second)
                    break;
                if (MatchNode(step, a))
                    out.nodes.push_back({a, -1});
            }
        }
        for (int32_t p : step.predicates)
            Filter(out.nodes, p);
        SortUnique(out.nodes);
        out.flat = out.nodes.size() < 2;
    }

    NodeSet EvalStep(const Step& step, NodeSet& in) {
        NodeSet out;
        out.nodes = Take();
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
        size_t limit = SIZE_MAX;
        if (!step.predicates.empty()) {
            const Expr& first = program_.exprs[static_cast<size_t>(step.predicates.front())];
            if (first.op == Op::Number)
                limit = !(first.number >= 1)  ? 0
                        : first.number < 1e15 ? static_cast<size_t>(std::ceil(first.number))
                                              : SIZE_MAX;
        }
        std::vector<XNode> candidates = Take();
        for (const XNode& x : in.nodes) {
            candidates.clear();
            if (limit > 0)
                Candidates(step, x, candidates, limit);
            for (int32_t p : step.predicates)
                Filter(candidates, p);
            if (Reverse(step.axis))
                out.nodes.insert(out.nodes.end(), candidates.rbegin(), candidates.rend());
            else
                out.nodes.insert(out.nodes.end(), candidates.begin(), candidates.end());
        }
        Give(candidates);
        const bool single = in.nodes.size() == 1;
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
            ordered = single || in.flat;
            out.flat = ordered;
            break;
        case Axis::FollowingSibling:
        case Axis::PrecedingSibling:
        case Axis::Parent:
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
            Give(v.set.nodes);
            v.set = std::move(next);
            if (v.set.nodes.empty())
                break;
        }
        return v;
    }

    // ---- functions
    std::string StringArg(const Expr& e, size_t k, const Context& ctx) {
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
        if (arg.type == XPathType::NodeSet)
            for (const XNode& x : arg.set.nodes)
                split(StringValue(x));
        else
            split(ToString(arg));
        Value result;
        if (tokens.empty())
            return result;
        std::sort(tokens.begin(), tokens.end());
        TXmlNode* root = Root(ctx.node.node);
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
                        value.clear();
                        AppendVariantXmlText(value, record->value);
                        if (std::binary_search(tokens.begin(), tokens.end(), value))
                            out.push_back({n, -1});
                    }
                return TWalkStep::Continue;
            }
        };
        WalkTree(root, Find{tokens, idName, result.set.nodes, {}});
        result.set.flat = result.set.nodes.size() < 2;
        return result;
    }

    bool Lang(const std::string& wanted, const Context& ctx) {
        TXmlNode* n = ctx.node.node;
        const int32_t langName = n->NameTable()->FindNameID("xml:lang");
        if (langName < 0)
            return false;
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
            return value.size() == wanted.size() || value[wanted.size()] == '-';
        }
        return false;
    }

    // Characters of a UTF-8 string: XPath counts characters, not bytes.
    static size_t CharStart(std::string_view s, size_t chars) {
        size_t i = 0;
        while (i < s.size() && chars > 0) {
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
                ++i;
            --chars;
        }
        return i;
    }
    static size_t CharCount(std::string_view s) {
        size_t n = 0;
        for (char c : s)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                ++n;
        return n;
    }
    static std::vector<std::string_view> Chars(std::string_view s) {
        std::vector<std::string_view> chars;
        size_t i = 0;
        while (i < s.size()) {
            const size_t start = i++;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
                ++i;
            chars.push_back(s.substr(start, i - start));
        }
        return chars;
    }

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
            return Value::Bool(StringArg(e, 0, ctx).find(StringArg(e, 1, ctx)) !=
                               std::string::npos);
        case Fn::SubstringBefore:
        case Fn::SubstringAfter: {
            const std::string s = StringArg(e, 0, ctx);
            const std::string t = StringArg(e, 1, ctx);
            const size_t at = s.find(t);
            if (at == std::string::npos)
                return Value::Str({});
            return Value::Str(e.function == Fn::SubstringBefore ? s.substr(0, at)
                                                                : s.substr(at + t.size()));
        }
        case Fn::Substring: {
            const std::string s = StringArg(e, 0, ctx);
            const double start = Round(ToNumber(Eval(e.args[1], ctx)));
            const double end = e.args.size() > 2 ? start + Round(ToNumber(Eval(e.args[2], ctx)))
                                                 : std::numeric_limits<double>::infinity();
            // Characters at positions p with start <= p < end (1-based), NaN excluding all.
            if (!(end > start) || std::isnan(start) || std::isnan(end))
                return Value::Str({});
            const double count = static_cast<double>(CharCount(s));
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
            const std::string fromText = StringArg(e, 1, ctx);
            const std::string toText = StringArg(e, 2, ctx);
            const auto from = Chars(fromText);
            const auto to = Chars(toText);
            std::string out;
            for (std::string_view c : Chars(s)) {
                const auto it = std::find(from.begin(), from.end(), c);
                if (it == from.end()) {
                    out += c;
                    continue;
                }
                const auto k = static_cast<size_t>(it - from.begin());
                if (k < to.size())
                    out += to[k];
            }
            return Value::Str(std::move(out));
        }
        case Fn::Boolean:
            return Value::Bool(ToBoolean(Eval(e.args[0], ctx)));
        case Fn::Not:
            return Value::Bool(!ToBoolean(Eval(e.args[0], ctx)));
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
    std::vector<std::pair<TXmlNameTable*, int32_t>> ids_;
    std::vector<std::vector<XNode>> spare_;
    TXmlNodeList* lastList_ = nullptr;
    int32_t lastIndex_ = 0;
};

Value Run(const XPathQuery::Impl& impl, const XPathNode& context) {
    const Context ctx{FromResult(context, 0), 1, 1};
    return Evaluator(impl).Eval(impl.program.root, ctx);
}

Value RunNodeSet(const XPathQuery::Impl& impl, const XPathNode& context) {
    const Context ctx{FromResult(context, 0), 1, 1};
    return Evaluator(impl).NodeSetOf(impl.program.root, ctx);
}

} // namespace

// ---- queries ----------------------------------------------------------------------------------

XPathQuery::XPathQuery(std::string_view expression, const XPathVariableSet* variables)
    : impl_(std::make_unique<Impl>()) {
    impl_->expression.assign(expression);
    impl_->program = Compile(expression, variables);
    impl_->variables = variables;
}

XPathQuery::~XPathQuery() = default;
XPathQuery::XPathQuery(XPathQuery&&) noexcept = default;
XPathQuery& XPathQuery::operator=(XPathQuery&&) noexcept = default;

const std::string& XPathQuery::Expression() const noexcept {
    return impl_->expression;
}

XPathType XPathQuery::ReturnType() const noexcept {
    return impl_->program.exprs[static_cast<size_t>(impl_->program.root)].type;
}

std::vector<XPathNode> XPathQuery::Select(const XPathNode& context) const {
    return ToResults(RunNodeSet(*impl_, context).set.nodes);
}

XPathNode XPathQuery::SelectSingle(const XPathNode& context) const {
    const Value v = RunNodeSet(*impl_, context);
    return v.set.nodes.empty() ? XPathNode() : ToResult(v.set.nodes.front());
}

RefPtr<IXmlNodeList> XPathQuery::SelectList(const XPathNode& context) const {
    const Value v = RunNodeSet(*impl_, context);
    for (const XNode& x : v.set.nodes)
        if (x.attr >= 0)
            throw XPathError(ErrorCode::XPathEvaluation,
                             "The result holds attributes, which a node list cannot hold", 0);
    RefPtr<TXmlNodeList> list(new TXmlNodeList(nullptr));
    list->SetCapacity(static_cast<int32_t>(v.set.nodes.size()));
    for (const XNode& x : v.set.nodes)
        list->Append(x.node);
    return list;
}

std::string XPathQuery::EvaluateString(const XPathNode& context) const {
    return ToString(Run(*impl_, context));
}

double XPathQuery::EvaluateNumber(const XPathNode& context) const {
    return ToNumber(Run(*impl_, context));
}

bool XPathQuery::EvaluateBoolean(const XPathNode& context) const {
    return ToBoolean(Run(*impl_, context));
}

} // namespace lattica
