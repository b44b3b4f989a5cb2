// The XPath engine's own behaviour: compile errors, bounds, result nodes, variables, trees too
// deep or wide for recursion, and evaluation from many threads. The conformance of the
// functions and axes is XPathConformanceTest's.

#include "lattica/xpath/XPath.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace lattica;

namespace {

RefPtr<IXmlDocument> Load(std::string_view xml) {
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    doc->LoadXML(xml);
    return doc;
}

// Keeps the order and any duplicates of the selection, so a caller can check document order
// through the names alone.
std::vector<std::string> Names(const std::vector<XPathNode>& nodes) {
    std::vector<std::string> names;
    for (const XPathNode& n : nodes)
        names.push_back(n.Name());
    return names;
}

// The position is a zero-based offset into the expression. It is either the start of the offending
// token or, when something is missing, the place where it was wanted: "a[1" reports 3, its own
// length.
struct SyntaxCase {
    const char* expression;
    int32_t position;
    const char* message;
};

// Each expression must fail to compile with the code, its position and its message.
template <size_t N> void ExpectCompileErrors(const SyntaxCase (&cases)[N], ErrorCode code) {
    // The table is taken by array reference, so N is deduced and a new row needs no count to be
    // updated.
    for (const SyntaxCase& c : cases) {
        SCOPED_TRACE(c.expression);
        try {
            XPathQuery query(c.expression);
            // Reached only when the constructor did not throw; without it an expression that
            // wrongly compiles would pass unnoticed.
            ADD_FAILURE() << "compiled";
        } catch (const XPathError& e) {
            EXPECT_EQ(e.Code(), code);
            EXPECT_EQ(e.Position(), c.position);
            // Both sides are C strings, so the text has to be compared; EXPECT_EQ would compare
            // the pointers.
            EXPECT_STREQ(e.what(), c.message);
            // Describe puts the position in front of the message, so "a/" gives "XPath, position
            // 2: Expected a step after '/'".
            EXPECT_EQ(e.Describe(),
                      "XPath, position " + std::to_string(c.position) + ": " + c.message);
        }
    }
}

// Positions are counted by hand from the expression. In concat('a' 'b') the name takes 0 to 5, the
// parenthesis 6, the first literal 7 to 9 and the blank 10, so the literal that should have been a
// comma is at 11. An unterminated literal is reported at its opening quote instead, not at the
// end.
TEST(XPathErrors, SyntaxErrorsCarryPositionAndMessage) {
    const SyntaxCase cases[] = {
        {"", 0, "Unexpected end of the expression"},
        {"a[1", 3, "Expected ']' to close the predicate"},
        {"a[]", 2, "Expected an expression in the predicate"},
        {"(1", 2, "Expected ')' to close the parenthesis"},
        {"1 +", 3, "Unexpected end of the expression"},
        {"a/", 2, "Expected a step after '/'"},
        {"//", 2, "Expected a step after '//'"},
        {"a b", 2, "Expected an operator instead of 'b'"},
        {"'abc", 0, "Unterminated string literal"},
        {"a ! b", 2, "Expected '=' after '!'"},
        {"foo::a", 0, "Unknown axis 'foo'"},
        {"a)", 1, "Unexpected ')'"},
        {"a]", 1, "Unexpected ']'"},
        {"$", 1, "Expected a variable name after '$'"},
        {"#", 0, "Unexpected character '#'"},
        {"concat('a' 'b')", 11, "Expected ',' or ')' in the arguments of 'concat'"},
        {"processing-instruction(1)", 23, "Expected ')' to close the node test"},
        {"child::count(a)", 7, "Expected a node test instead of the function call 'count'"},
    };
    ExpectCompileErrors(cases, ErrorCode::XPathSyntax);
}

// These expressions are well formed but can never be evaluated, so the constructor already rejects
// them, with the evaluation code and without a document. The position is that of the function name
// or of the operand at fault: count(1) reports 6, the argument. No variable set is passed, so $x
// cannot be bound.
TEST(XPathErrors, EvaluationErrorsAtCompileTime) {
    const SyntaxCase cases[] = {
        {"foo()", 0, "Unknown function 'foo'"},
        {"substring('a')", 0, "Function 'substring' takes 2 or 3 arguments"},
        {"true(1)", 0, "Function 'true' takes no arguments"},
        {"concat('a')", 0, "Function 'concat' takes at least 2 arguments"},
        {"count(1)", 6, "The expression is not a node-set"},
        {"1 | a", 0, "The expression is not a node-set"},
        {"'a'/b", 0, "The expression is not a node-set"},
        {" $x", 1, "Unbound variable '$x'"},
    };
    ExpectCompileErrors(cases, ErrorCode::XPathEvaluation);
}

TEST(XPathErrors, NestingIsBounded) {
    // The three openers nest through different constructs: parentheses, predicates and function
    // arguments. Each must run into the same bound.
    for (const std::string& open : {std::string("("), std::string("a["), std::string("not(")}) {
        std::string deep;
        for (int i = 0; i < 100000; ++i)
            deep += open;
        deep += "1";
        try {
            XPathQuery query(deep);
            ADD_FAILURE() << "compiled";
        } catch (const XPathError& e) {
            // The brackets are never closed, so the expression is wrong in another way too.
            // Checking the message proves that the depth bound stopped the parser before it
            // reached the end of the input.
            EXPECT_EQ(e.Code(), ErrorCode::XPathSyntax);
            EXPECT_STREQ(e.what(), "Expression nested deeper than 256 levels");
        }
    }
    // Long chains of operators nest as deeply, without parentheses.
    std::string chain = "1";
    for (int i = 0; i < 100000; ++i)
        chain += "+1";
    // The braces matter: with parentheses the macro's statement would declare a variable named
    // chain instead of building a query from the string.
    EXPECT_THROW(XPathQuery{chain}, XPathError);
    // Unary minus must not count towards the nesting bound. The number of signs is even, so they
    // cancel out and leave 1; an odd count would give -1.
    std::string minus(100000, '-');
    EXPECT_EQ(XPathQuery(minus + "1").EvaluateNumber(Load("<a/>")), 1);
    // Within the bound, all is well.
    std::string fine;
    // 200 levels stay below the limit of 256 named in the message above.
    for (int i = 0; i < 200; ++i)
        fine += "(";
    fine += "7";
    fine += std::string(200, ')');
    EXPECT_EQ(XPathQuery(fine).EvaluateNumber(Load("<a/>")), 7);
}

// A query that yields a number compiles, and its type is known without a document. Only asking it
// for nodes raises, while a string is converted on request, here to "2" without a decimal point.
TEST(XPathErrors, NodeSetWantedFromOtherTypes) {
    const RefPtr<IXmlDocument> doc = Load("<a/>");
    const XPathQuery number("1 + 1");
    EXPECT_EQ(number.ReturnType(), XPathType::Number);
    EXPECT_THROW(number.Select(doc), XPathError);
    EXPECT_THROW(number.SelectSingle(doc), XPathError);
    EXPECT_EQ(number.EvaluateString(doc), "2");
    // A null context must end in the same exception type, not in a crash.
    EXPECT_THROW(number.Select(XPathNode()), XPathError);
}

TEST(XPathNodes, AccessorsOfNodesAndAttributes) {
    const RefPtr<IXmlDocument> doc =
        Load("<r a='1' b='two'><x>hi<y>there</y><![CDATA[!]]></x><!--c--><?pi data?></r>");
    const XPathQuery attrs("//@*");
    const std::vector<XPathNode> found = attrs.Select(doc);
    // A fatal assertion, because the lines below index the vector and would read past its end if
    // fewer nodes were found.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].IsAttribute());
    EXPECT_EQ(found[0].Name(), "a");
    EXPECT_EQ(found[0].Value(), "1");
    EXPECT_EQ(found[1].Value(), "two");
    // Node() of an attribute gives the element that carries it. Both attributes therefore share
    // one node and are told apart by their name ID, which is why equality has to look at more than
    // the node.
    EXPECT_EQ(found[0].Node().get(), doc->GetDocumentElement().get());
    EXPECT_EQ(found[1].AttributeNameID(), doc->GetNameTable()->GetNameID("b"));
    EXPECT_FALSE(found[0] == found[1]);
    // An attribute is a context too.
    EXPECT_EQ(XPathQuery("name(..)").EvaluateString(found[1]), "r");
    EXPECT_EQ(XPathQuery("string(.)").EvaluateString(found[1]), "two");

    const XPathNode x = XPathQuery("//x").SelectSingle(doc);
    EXPECT_FALSE(x.IsAttribute());
    // -1 marks a node that is not an attribute.
    EXPECT_EQ(x.AttributeNameID(), -1);
    EXPECT_EQ(x.Name(), "x");
    EXPECT_EQ(x.Value(), "hithere!"); // descendant text, not joined with blanks
    EXPECT_EQ(XPathQuery("//comment()").SelectSingle(doc).Value(), "c");
    const XPathNode pi = XPathQuery("//processing-instruction()").SelectSingle(doc);
    EXPECT_EQ(pi.Name(), "pi");
    EXPECT_EQ(pi.Value(), "data");
    // Text nodes and the document have no name, which is reported as an empty string and not as an
    // error.
    EXPECT_EQ(XPathQuery("//text()").SelectSingle(doc).Name(), "");
    EXPECT_EQ(XPathNode(doc).Name(), "");
    // SelectSingle reports "no match" as a null node instead of raising, so callers must test the
    // result before using it.
    EXPECT_TRUE(XPathQuery("//nothing").SelectSingle(doc).IsNull());
    EXPECT_FALSE(XPathNode());
}

// Two of the four attributes written here are declarations and must stay invisible. xmlnsx only
// begins like one and is an ordinary attribute, so a plain prefix test on the name would wrongly
// drop it.
TEST(XPathNodes, NamespaceDeclarationsAreNotAttributes) {
    const RefPtr<IXmlDocument> doc = Load("<r xmlns='u' xmlns:p='v' p:a='1' xmlnsx='2'/>");
    EXPECT_THAT(Names(XPathQuery("//@*").Select(doc)), testing::ElementsAre("p:a", "xmlnsx"));
    EXPECT_EQ(XPathQuery("count(/r/@xmlns)").EvaluateNumber(doc), 0);
    // The namespace axis compiles but selects nothing.
    EXPECT_EQ(XPathQuery("count(/r/namespace::*)").EvaluateNumber(doc), 0);
    EXPECT_EQ(XPathQuery("count(//@p:*)").EvaluateNumber(doc), 1);
}

TEST(XPathNodes, SelectListHoldsNodesOnly) {
    const RefPtr<IXmlDocument> doc = Load("<r><a id='1'/><a id='2'/></r>");
    const RefPtr<IXmlNodeList> list = XPathQuery("/r/a").SelectList(doc);
    ASSERT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->GetItem(1)->GetAttribute("id", ""), "2");
    // The list is free-standing: the nodes keep their parent.
    EXPECT_EQ(list->GetItem(0)->GetParentNode().get(), doc->GetDocumentElement().get());
    // A try block instead of EXPECT_THROW, since the error code is checked as well. The list holds
    // nodes, and an attribute has none of its own: its Node() is the element.
    try {
        XPathQuery("//@id").SelectList(doc);
        ADD_FAILURE() << "listed attributes";
    } catch (const XPathError& e) {
        EXPECT_EQ(e.Code(), ErrorCode::XPathEvaluation);
    }
}

// The names in the query do not occur in the document. If compiling or evaluating it added them to
// the document's table, the table would grow with each new query.
TEST(XPathNodes, QueriesNeverGrowTheNameTable) {
    const RefPtr<IXmlDocument> doc = Load("<r><a/></r>");
    auto* table = static_cast<TXmlNameTable*>(doc->GetNameTable()->GetObject());
    // Taken after loading, so the document's own names are already counted, and before the query
    // is compiled, so both compilation and evaluation fall between the two counts.
    const int32_t before = table->NameCount();
    EXPECT_EQ(XPathQuery("count(//zzz | //@qqq | //p:*[lang('en')] | id('x'))").EvaluateNumber(doc),
              0);
    EXPECT_EQ(table->NameCount(), before);
}

TEST(XPathVariables, ValuesOfEachTypeAndLaterChanges) {
    const RefPtr<IXmlDocument> doc = Load("<r><a n='1'/><a n='2'/><b/></r>");
    XPathVariableSet vars;
    vars.Set("s", "2");
    vars.Set("n", 1.0);
    vars.Set("t", true);
    // The query names b first, but the selection is in document order: the second a, then b.
    // $set[1] below is therefore an a.
    vars.Set("set", XPathQuery("//b | //a[2]").Select(doc));
    EXPECT_TRUE(vars.Has("s"));
    EXPECT_FALSE(vars.Has("nope"));
    EXPECT_EQ(XPathQuery("//a[@n = $s]/@n", &vars).EvaluateNumber(doc), 2);
    EXPECT_EQ(XPathQuery("//a[$n]/@n", &vars).EvaluateNumber(doc), 1); // a number is a position
    EXPECT_TRUE(XPathQuery("$t and count($set) = 2", &vars).EvaluateBoolean(doc));
    // Both nodes of the set have r as parent, which appears once. The union is again in document
    // order, so r precedes a although it is written last.
    EXPECT_THAT(Names(XPathQuery("$set[1] | $set/..", &vars).Select(doc)),
                testing::ElementsAre("r", "a"));

    // The query keeps using the set it was given: a value changed after compilation is seen by the
    // next evaluation. The set must therefore outlive every query compiled with it.
    const XPathQuery later("$s", &vars);
    EXPECT_EQ(later.ReturnType(), XPathType::String);
    vars.Set("s", "changed");
    EXPECT_EQ(later.EvaluateString(doc), "changed");
    // A node-set query over a variable that became a string raises when evaluated.
    const XPathQuery path("$set/a", &vars);
    vars.Set("set", 3.0);
    EXPECT_THROW(path.Select(doc), XPathError);
    // Passing a set does not defer the check: a name missing from it is still refused at compile
    // time.
    EXPECT_THROW(XPathQuery("$nope", &vars), XPathError);
}

// Numbers are written without an exponent, however large or small, and negative zero loses its
// sign. 0.1 must come out as "0.1", not with the digits of its inexact binary value.
TEST(XPathValues, NumberStrings) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {123456789.125, "123456789.125"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XPathNumberToString(c.value), c.text) << c.text;
}

// Trees deeper and wider than any recursion could take.
TEST(XPathTrees, DeepChainAndWideElement) {
    constexpr int kCount = 100000;
    RefPtr<IXmlDocument> deep = NewXmlDocument("a");
    RefPtr<IXmlNode> at = deep->GetDocumentElement();
    // The root is the first a, so the loop adds kCount - 1 elements. Odd steps add b and even ones
    // a, which gives 50000 of each, and the deepest element, added at step 99999, is a b.
    for (int i = 1; i < kCount; ++i)
        at = at->AppendNewElement(i % 2 ? "b" : "a");
    EXPECT_EQ(XPathQuery("count(//*)").EvaluateNumber(deep), kCount);
    EXPECT_EQ(XPathQuery("count(//a//b)").EvaluateNumber(deep), kCount / 2);
    EXPECT_EQ(XPathQuery("count(//a//*[self::b or self::zzz])").EvaluateNumber(deep), kCount / 2);
    EXPECT_EQ(XPathQuery("count(//b/..)").EvaluateNumber(deep), kCount / 2);
    // The position counts among the children of one parent. Each b here is an only child, so [1]
    // keeps them all.
    EXPECT_EQ(XPathQuery("count(//b[1])").EvaluateNumber(deep), kCount / 2);
    EXPECT_EQ(XPathQuery("string-length(/)").EvaluateNumber(deep), 0);
    // The parentheses make last() count over the whole set, which picks the deepest b. All other
    // elements are its ancestors, hence kCount - 1.
    EXPECT_EQ(XPathQuery("count((//b)[last()]/ancestor::*)").EvaluateNumber(deep), kCount - 1);
    EXPECT_EQ(XPathQuery("count(//b/ancestor::a[@x or true()])").EvaluateNumber(deep), kCount / 2);
    EXPECT_EQ(XPathQuery("count(//b/ancestor-or-self::*)").EvaluateNumber(deep), kCount);

    RefPtr<IXmlDocument> wide = NewXmlDocument("a");
    RefPtr<IXmlElement> root = wide->GetDocumentElement();
    // The root is extra here, so there are kCount + 1 elements. The children alternate from a to
    // b, and the last one is a b.
    for (int i = 0; i < kCount; ++i)
        root->AppendNewElement(i % 2 ? "b" : "a");
    EXPECT_EQ(XPathQuery("count(//*)").EvaluateNumber(wide), kCount + 1);
    EXPECT_EQ(XPathQuery("count(//a//b)").EvaluateNumber(wide), kCount / 2);
    EXPECT_EQ(XPathQuery("count(//b/..)").EvaluateNumber(wide), 1);
    EXPECT_EQ(XPathQuery("count(/a/*[1] | /a/*[last()])").EvaluateNumber(wide), 2);
    // Every b but the last has a next sibling, and those siblings are all different: 50000 - 1.
    EXPECT_EQ(XPathQuery("count(/a/b/following-sibling::*[1])").EvaluateNumber(wide),
              kCount / 2 - 1);
    // On a reverse axis [1] is the nearest node, so each b finds the a just before it and no two
    // share one.
    EXPECT_EQ(XPathQuery("count(/a/b/preceding-sibling::a[1])").EvaluateNumber(wide), kCount / 2);
}

// The nodes an axis selects from each context, worked out from document order and parent
// links alone: the reference for steps evaluated from many contexts at once.
class AxisReference {
public:
    // Relies on Select returning the union in document order; the index in this list is then the
    // node's place in the document.
    explicit AxisReference(const RefPtr<IXmlDocument>& doc)
        : all_(XPathQuery("/ | //node() | //@*").Select(doc)) {}

    const std::vector<XPathNode>& All() const { return all_; }

    // Tells whether the axis leads from context c to candidate n. A name other than the first
    // three is taken as preceding-sibling, so only the four axes of the test below may be passed.
    bool Selects(std::string_view axis, const XPathNode& c, const XPathNode& n) const {
        if (n.IsAttribute())
            return false;
        const size_t pc = Pos(c), pn = Pos(n);
        // Descendants come later in the document but are not on the following axis. An attribute
        // is no one's ancestor, so the children of its element do follow it.
        if (axis == "following")
            return pn > pc && !IsAncestor(c, n);
        // Ancestors come earlier but are left out, including the element that carries an attribute
        // context.
        if (axis == "preceding")
            return pn < pc && !IsAncestor(n, c);
        // Attributes and the root have no siblings. The null check on the parent also keeps two
        // parentless nodes from passing as siblings.
        if (c.IsAttribute() || !c.Node()->GetParentNode() ||
            c.Node()->GetParentNode().get() != n.Node()->GetParentNode().get())
            return false;
        return axis == "following-sibling" ? pn > pc : pn < pc;
    }

    // The comparison is strict, so a duplicate fails as well as a wrong order. Empty and
    // single-node lists pass.
    bool InOrder(const std::vector<XPathNode>& nodes) const {
        for (size_t i = 1; i < nodes.size(); ++i)
            if (Pos(nodes[i - 1]) >= Pos(nodes[i]))
                return false;
        return true;
    }

private:
    // A linear search, good enough for a small fixture. A node that is not in the list gets the
    // list's size.
    size_t Pos(const XPathNode& n) const {
        return static_cast<size_t>(std::find(all_.begin(), all_.end(), n) - all_.begin());
    }
    // a is a proper ancestor of n (an attribute's element is one of its ancestors).
    static bool IsAncestor(const XPathNode& a, const XPathNode& n) {
        if (a.IsAttribute())
            return false;
        // An attribute starts at its own element, any other node at its parent, so a node never
        // counts as its own ancestor.
        for (RefPtr<IXmlNode> p = n.IsAttribute() ? n.Node() : n.Node()->GetParentNode(); p;
             p = p->GetParentNode())
            if (p.get() == a.Node().get())
                return true;
        return false;
    }

    std::vector<XPathNode> all_;
};

// Elements a are nested three deep and also stand side by side, so the ranges selected from
// several contexts overlap. Text, a comment and a processing instruction are there for node() to
// match.
const char* const kAxisFixture =
    "<r x='1'><a id='1' y='2'><b/><a id='2'><c/>t<a id='3' z='3'/></a><!--k--></a>"
    "<b><a id='4'/><?pi d?></b><a id='5' y='6'><b><c/></b>u</a></r>";

// Context sets: nested contexts, contexts under different parents, attributes, the root.
const char* const kContextSets[] = {
    "//a",        "//b | //c",
    "//a/@*",     "//@*",
    "//a | //@y", "/r/@x | /r",
    "//node()",   "//a[@id='2'] | //a[@id='3'] | //c",
    "/",          "//c | //comment() | //processing-instruction()",
};

// Many contexts at once give the union of the single contexts' results, in document order
// without duplicates; predicates that look at the candidate alone are filtered once.
TEST(XPathAxes, ManyContextsGiveTheUnionOfSingleContexts) {
    const RefPtr<IXmlDocument> doc = Load(kAxisFixture);
    const AxisReference reference(doc);
    const char* const axes[] = {"following", "preceding", "following-sibling", "preceding-sibling"};
    // None of these depends on a position, so whether a candidate passes is the same from
    // whichever context it was reached.
    const char* const candidateOnly[] = {
        "", "[self::a]", "[@y]", "[not(self::b)]", "[following-sibling::*]", "[.//c]"};
    for (const char* contexts : kContextSets)
        for (const char* axis : axes)
            for (const char* predicate : candidateOnly) {
                // The parentheses are needed because a context set may be a union: without them
                // the step would apply to its last branch only.
                const std::string query =
                    std::string("(") + contexts + ")/" + axis + "::node()" + predicate;
                SCOPED_TRACE(query);
                const std::vector<XPathNode> from = XPathQuery(contexts).Select(doc);
                // Applies the predicate to a single node: self::node()[@y] is true as a Boolean
                // exactly when that node has a y attribute.
                const XPathQuery keeps(std::string("self::node()") + predicate);
                std::vector<XPathNode> expected;
                // Walking the candidates in document order and adding each at most once gives a
                // list that can be compared directly, so order and duplicates are checked too.
                for (const XPathNode& n : reference.All())
                    if (std::any_of(
                            from.begin(), from.end(),
                            [&](const XPathNode& c) { return reference.Selects(axis, c, n); }) &&
                        keeps.EvaluateBoolean(n))
                        expected.push_back(n);
                EXPECT_EQ(XPathQuery(query).Select(doc), expected);
                EXPECT_EQ(XPathQuery("boolean(" + query + ")").EvaluateBoolean(doc),
                          !expected.empty());
                // Comparing a node-set with a Boolean first turns the set into one, so this is
                // true for any non-empty result, whatever the nodes contain.
                EXPECT_EQ(XPathQuery(query + " = true()").EvaluateBoolean(doc), !expected.empty());
            }
}

// Contexts from two trees (through a variable): each tree has its own following and
// preceding nodes and siblings.
TEST(XPathAxes, ContextsInTwoTrees) {
    const RefPtr<IXmlDocument> one = Load("<r><a/><b/><c/></r>");
    const RefPtr<IXmlDocument> two = Load("<s><d/><e/><f/></s>");
    auto nodes = [](const RefPtr<IXmlDocument>& doc, const char* query) {
        return XPathQuery(query).Select(doc);
    };
    XPathVariableSet variables;
    std::vector<XPathNode> middle = nodes(one, "/r/b");
    middle.push_back(nodes(two, "/s/e").front());
    variables.Set("v", middle);
    // [1] counts within each context, so it yields c and f, not one node for both. The roots r and
    // s are ancestors and so do not precede.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"$v/following::*", {"c", "f"}},         {"$v/preceding::*", {"a", "d"}},
        {"$v/following-sibling::*", {"c", "f"}}, {"$v/preceding-sibling::*", {"a", "d"}},
        {"$v/following::*[1]", {"c", "f"}},
    };
    for (const auto& [query, expected] : cases) {
        std::vector<std::string> names = Names(XPathQuery(query, &variables).Select(one));
        // The expected names are listed alphabetically; sorting keeps the test from depending on
        // how nodes of different documents are ordered.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected) << query;
        EXPECT_TRUE(
            XPathQuery(std::string("boolean(") + query + ")", &variables).EvaluateBoolean(one))
            << query;
    }
}

// Positional predicates count among each context's candidates: the result is still the
// union of the single contexts' results, and a path used as a Boolean is true exactly when it
// selects a node.
TEST(XPathAxes, PositionalPredicatesPerContext) {
    const RefPtr<IXmlDocument> doc = Load(kAxisFixture);
    const AxisReference reference(doc);
    const char* const axes[] = {"following",         "preceding",         "following-sibling",
                                "preceding-sibling", "ancestor",          "ancestor-or-self",
                                "descendant",        "descendant-or-self"};
    // Each predicate renumbers what the one before it left. [2][self::a] keeps the second
    // candidate if it is an a, while [self::a][2] takes the second a; [position() > 1][1] is the
    // second candidate.
    const char* const predicates[] = {
        "[1]", "[last()]", "[position() > 1][1]", "[2][self::a]", "[self::a][2]", "[@id]", ""};
    for (const char* contexts : kContextSets)
        for (const char* axis : axes)
            for (const char* predicate : predicates) {
                const std::string step = std::string(axis) + "::node()" + predicate;
                const std::string query = std::string("(") + contexts + ")/" + step;
                SCOPED_TRACE(query);
                const auto count = static_cast<int>(
                    XPathQuery(std::string("count(") + contexts + ")").EvaluateNumber(doc));
                std::vector<XPathNode> expected;
                int nonEmpty = 0;
                for (int i = 1; i <= count; ++i) {
                    // The parentheses let the number pick from the whole context set. In //a[2] it
                    // would count among the children of each parent.
                    const std::string single =
                        std::string("(") + contexts + ")[" + std::to_string(i) + "]/" + step;
                    const std::vector<XPathNode> part = XPathQuery(single).Select(doc);
                    EXPECT_EQ(XPathQuery("boolean(" + single + ")").EvaluateBoolean(doc),
                              !part.empty())
                        << single;
                    nonEmpty += part.empty() ? 0 : 1;
                    // The parts are joined in the order of their contexts, which need not be
                    // document order on a reverse axis. That is why order is checked apart from
                    // content below.
                    for (const XPathNode& n : part)
                        if (std::find(expected.begin(), expected.end(), n) == expected.end())
                            expected.push_back(n);
                }
                const std::vector<XPathNode> result = XPathQuery(query).Select(doc);
                EXPECT_TRUE(reference.InOrder(result));
                EXPECT_THAT(result, testing::UnorderedElementsAreArray(expected));
                EXPECT_EQ(XPathQuery("boolean(" + query + ")").EvaluateBoolean(doc),
                          !expected.empty());
                // Used as a predicate, the step keeps the contexts from which it selects
                // something, so the count must equal the non-empty parts found one by one.
                EXPECT_EQ(XPathQuery(std::string("count((") + contexts + ")[" + step + "])")
                              .EvaluateNumber(doc),
                          nonEmpty);
            }
}

// Node-sets compare true when some pair of their nodes does (NaN never compares true).
TEST(XPathValues, NodeSetComparisons) {
    const RefPtr<IXmlDocument> doc =
        Load("<r><a>1</a><a>2</a><a>x</a><b>2</b><b>y</b><c>x</c><c>x</c><e/><e/></r>");
    // Equality compares texts, while the ordering operators compare numbers, where x and y become
    // NaN. So //a <= //c is false although both contain x. = and != can both hold, as for //a and
    // //c, and an empty set such as //none fails both.
    const std::pair<const char*, bool> cases[] = {
        {"//a = //b", true},       {"//a = //c", true},       {"//b = //c", false},
        {"//c != //c", false},     {"//a != //c", true},      {"//b != //b", true},
        {"//c != //a", true},      {"//a < //b", true},       {"//a > //b", false},
        {"//a >= //b", true},      {"//b <= //a", true},      {"//b < //a", false},
        {"//c < //a", false},      {"//a <= //c", false},     {"//a = //none", false},
        {"//none != //a", false},  {"//e = //e", true},       {"//e != //e", false},
        {"//a[1] < //a[2]", true}, {"//a[2] > //a[1]", true}, {"//a[2] < //a[1]", false},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(XPathQuery(query).EvaluateBoolean(doc), expected) << query;
}

// Searches and translations over long strings, where a pattern that almost matches
// everywhere must not cost the product of the lengths.
TEST(XPathStrings, LongPatternsAndTranslations) {
    // The text s is 4000 a, b, 4000 a. The pattern t is 1000 a, b, 50 a, so it fits only where the
    // two b meet: it starts at 3000 and leaves 4000 - 50 characters after it. u ends in a c that s
    // lacks, so it almost matches and then fails.
    const std::string many(4000, 'a');
    const std::string xml = "<r><s>" + many + "b" + many + "</s><t>" + many.substr(0, 1000) + "b" +
                            many.substr(0, 50) + "</t><u>" + many + "c</u></r>";
    const RefPtr<IXmlDocument> doc = Load(xml);
    const std::pair<const char*, double> numbers[] = {
        {"string-length(substring-before(/r/s, /r/t))", 3000},
        {"string-length(substring-after(/r/s, /r/t))", 4000 - 50},
        {"string-length(substring-before(/r/s, /r/u))", 0},
        {"number(contains(/r/s, /r/t))", 1},
        {"number(contains(/r/s, /r/u))", 0},
        {"number(contains(/r/s, concat(/r/t, 'a')))", 1},
        {"string-length(substring-before(/r/s, concat(/r/s, 'a')))", 0},
        {"string-length(translate(/r/s, 'a', ''))", 1},
        {"string-length(translate(/r/s, /r/s, 'xy'))", 8000},
    };
    // In translate(/r/s, /r/s, 'xy') only the first a counts, so a becomes x. The b stands far
    // beyond the two replacement characters and is deleted, which leaves 8000.
    for (const auto& [query, expected] : numbers)
        EXPECT_EQ(XPathQuery(query).EvaluateNumber(doc), expected) << query;
    // The first occurrence of a character in the second argument decides, and one without a
    // partner is deleted. Positions count characters, not bytes, so a multi-byte letter can be
    // swapped for a single-byte one and back.
    const std::pair<const char*, const char*> strings[] = {
        {"translate('abcabc', 'abca', 'xyzw')", "xyzxyz"},
        {"translate('abc', 'bac', 'B')", "B"},
        {"translate('h\xC3\xA9llo w\xC3\xB6rld', '\xC3\xA9\xC3\xB6l', 'e\xE2\x82\xAC')",
         "heo w\xE2\x82\xAC"
         "rd"},
        {"translate('\xE2\x82\xAC\xE2\x82\xAC-', '\xE2\x82\xAC-', '$')", "$$"},
        {"substring-after('abcabd', 'abd')", ""},
        {"substring-before('xxabd', 'abd')", "xx"},
    };
    for (const auto& [query, expected] : strings)
        EXPECT_EQ(XPathQuery(query).EvaluateString(doc), expected) << query;
}

// Quadratic visits or merges would take minutes here.
TEST(XPathTrees, ManyContextsOnWideAndDeepTrees) {
    constexpr int kCount = 20000;
    RefPtr<IXmlDocument> wide = NewXmlDocument("r");
    RefPtr<IXmlElement> root = wide->GetDocumentElement();
    for (int i = 0; i < kCount; ++i)
        root->AppendNewElement("a");
    // Each count leaves out one end of the row: the first a follows nothing and the last precedes
    // nothing. With [position() < 3] the contexts reach overlapping pairs, whose union is still
    // every a but the first.
    const char* const everyButOne[] = {
        "count(//a/following-sibling::a)",
        "count(//a/preceding-sibling::a)",
        "count(//a/following::a)",
        "count(//a/preceding::a)",
        "count(//a[following-sibling::a])",
        "count(//a[preceding::a])",
        "count(//a/following::a[1])",
        "count(//a/preceding::a[1])",
        "count(//a/following-sibling::a[position() < 3])",
    };
    for (const char* query : everyButOne)
        EXPECT_EQ(XPathQuery(query).EvaluateNumber(wide), kCount - 1) << query;
    EXPECT_TRUE(XPathQuery("//a[following::a] = true()").EvaluateBoolean(wide));
    EXPECT_TRUE(XPathQuery("not(//a/preceding-sibling::b)").EvaluateBoolean(wide));

    RefPtr<IXmlDocument> deep = NewXmlDocument("a");
    RefPtr<IXmlNode> at = deep->GetDocumentElement();
    for (int i = 1; i < kCount; ++i)
        at = at->AppendNewElement("a");
    EXPECT_EQ(XPathQuery("count(//a[ancestor::a])").EvaluateNumber(deep), kCount - 1);
    EXPECT_EQ(XPathQuery("count(//a[descendant::a])").EvaluateNumber(deep), kCount - 1);
    // In a single chain any two elements are ancestor and descendant, so neither of these axes
    // selects anything.
    EXPECT_EQ(XPathQuery("count(//a/following::a | //a/preceding::a)").EvaluateNumber(deep), 0);
    // Each a contributes its two nearest ancestors. Together they cover the chain except the
    // deepest element, which is nobody's ancestor.
    EXPECT_EQ(XPathQuery("count(//a/ancestor::a[position() < 3])").EvaluateNumber(deep),
              kCount - 1);
}

TEST(ThreadsXPath, OneQueryFromEightThreads) {
    std::string xml = "<r>";
    for (int i = 0; i < 200; ++i)
        xml += "<item id='i" + std::to_string(i) + "'><v>" + std::to_string(i) + "</v></item>";
    xml += "</r>";
    const RefPtr<IXmlDocument> doc = Load(xml);
    // One compiled query and one document are shared by all threads, with no lock around the
    // evaluation.
    const XPathQuery query("sum(//item[@id != 'i3']/v) + count(//v[. > 100])");
    const double expected = 19900 - 3 + 99; // the sum of 0..199, less 3, and 101..199
    // The threads only count mismatches; the single assertion runs on the main thread after they
    // have ended.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k)
                if (query.EvaluateNumber(doc) != expected)
                    wrong.fetch_add(1);
        });
    // All threads must be joined before the counter is read and before the locals they capture by
    // reference go away. Destroying a thread that is still joinable would end the program.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
