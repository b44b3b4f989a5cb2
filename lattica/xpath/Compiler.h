#pragma once

// The compiled form of an XPath expression: a tree of expressions in one array, each naming
// its operands by index. The parser builds it, the evaluator walks it.

#include "lattica/xpath/XPath.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lattica::xpath {

enum class Op : uint8_t {
    Or,
    And,
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Neg,
    Union,    // args: the operands
    Literal,  // text
    Number,   // number
    Variable, // text: the name
    Function, // function, args
    Path,     // filter (or -1), absolute, steps
    Filter,   // a: the primary, predicates
};

enum class Axis : uint8_t {
    Ancestor,
    AncestorOrSelf,
    Attribute,
    Child,
    Descendant,
    DescendantOrSelf,
    Following,
    FollowingSibling,
    Namespace,
    Parent,
    Preceding,
    PrecedingSibling,
    Self,
};

enum class TestKind : uint8_t {
    Name,    // text: the name as stored
    AnyName, // *
    Prefix,  // text: "prefix:"
    Text,
    Comment,
    Instruction, // text: the target, or empty for any
    AnyNode,
};

enum class Fn : uint8_t {
    Last,
    Position,
    Count,
    Id,
    LocalName,
    NamespaceUri,
    Name,
    String,
    Concat,
    StartsWith,
    Contains,
    SubstringBefore,
    SubstringAfter,
    Substring,
    StringLength,
    NormalizeSpace,
    Translate,
    Boolean,
    Not,
    True,
    False,
    Lang,
    Number,
    Sum,
    Floor,
    Ceiling,
    Round,
};

struct Step {
    Axis axis = Axis::Child;
    TestKind test = TestKind::AnyNode;
    std::string name;
    /// The step's place among the query's name tests, for the per-evaluation ID cache.
    int32_t slot = 0;
    /// No predicate depends on the context position or size, so a step over many contexts may
    /// gather all candidates first and filter them once.
    bool positionFree = true;
    /// The attribute axis of the descendant-or-self nodes of each context (a fused "//@name").
    bool overDescendants = false;
    std::vector<int32_t> predicates;
};

struct Expr {
    Op op = Op::Literal;
    XPathType type = XPathType::String;
    Fn function = Fn::True;
    bool absolute = false;
    int32_t a = -1, b = -1;
    int32_t position = 0; // in the expression, for evaluation errors
    int32_t height = 1;   // of the subtree, bounded by kMaxDepth
    double number = 0;
    std::string text;
    std::vector<int32_t> args; // operands, arguments, predicates
    std::vector<Step> steps;
};

struct Program {
    std::vector<Expr> exprs;
    int32_t root = -1;
    int32_t slots = 0; // name tests
};

/// The value of digits with an optional point (at least one digit, no sign), rounded to the
/// nearest double: infinity when too large, 0 when too small.
double ParseDecimal(std::string_view digits);

/// Compiles expression; raises XPathError.
Program Compile(std::string_view expression, const XPathVariableSet* variables);

/// The variable's current type, or false when the set does not bind it.
bool VariableType(const XPathVariableSet* variables, std::string_view name, XPathType& type);

} // namespace lattica::xpath
