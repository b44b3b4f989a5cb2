// XPath 1.0 conformance: expressions and the values the W3C recommendation gives them, over
// tests/data/xpath/library.xml and a few documents made in place.

#include "lattica/Lattica.h"
#include "lattica/xpath/XPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace lattica {
namespace {

// Runs XPath expressions and compares each result with a literal expected value. Most cases are
// rows of a table: a short context string, an expression and the result. One loop per result type
// resolves the context, compiles the query, evaluates it and records a failure per row. Node-sets
// are turned into a line of text first, so that order and duplicates are checked together with
// content. The fixture's document is loaded once and shared by its tests, so no test may change
// it. Tests about white space, typed values, detached trees, errors and lexical rules build their
// own documents.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A node in a few characters: an element's name and its id ("book#b1"), "@name=value" for an
// attribute, "text:", "comment:" or "pi:" and the node's value or target, "/" for a document.
std::string Describe(const XPathNode& n) {
    // Attributes are handled before the switch, which looks at the type of Node() and has no case
    // for them. The value is part of the text, so two attributes of the same name on different
    // elements can be told apart: "@price=12.5" and "@price=8".
    if (n.IsAttribute())
        return "@" + n.Name() + "=" + n.Value();
    const RefPtr<IXmlNode>& node = n.Node();
    switch (node->GetNodeType()) {
    case kElementNode: {
        std::string text = node->GetNodeName();
        // An element without an id is written as its bare name, which is what the documents made
        // in place rely on: "r", "leaf", "div". Testing HasAttribute first keeps a trailing "#"
        // off those names.
        if (node->HasAttribute("id"))
            text += "#" + node->GetAttribute("id", "");
        return text;
    }
    // XPath has a single kind of text node, so CDATA sections and ordinary text share one prefix.
    // White space in the value is kept: in "text:mixed , text: here" the space before the comma
    // belongs to the first text node, not to the separator.
    case kTextNode:
    case kCDATASectionNode:
        return "text:" + n.Value();
    case kCommentNode:
        return "comment:" + n.Value();
    case kProcessingInstructionNode:
        return "pi:" + node->GetNodeName();
    case kDocumentNode:
        return "/";
    // A node of another type still leaves a visible mark, so it makes the comparison fail instead
    // of vanishing from the list.
    default:
        return "?";
    }
}

std::string DescribeAll(const std::vector<XPathNode>& nodes) {
    std::string text;
    // Nodes are written in the order given, with no sorting or removal of duplicates, so a query
    // that returns the wrong order or a node twice fails its row. No nodes give "", which is why
    // rows expecting an empty result hold an empty string. The separator test works because
    // Describe returns at least one character.
    for (const XPathNode& n : nodes) {
        if (!text.empty())
            text += ", ";
        text += Describe(n);
    }
    return text;
}

// The element whose attribute "id" is id, found by walking the tree.
RefPtr<IXmlNode> FindById(const RefPtr<IXmlNode>& node, std::string_view id) {
    // A missing id reads as "", so searching for an empty id would match the first element that
    // has none. ContextOf handles the empty string itself before it gets here. The type test comes
    // first because the walk also passes through the document, text, comments and processing
    // instructions.
    if (node->GetNodeType() == kElementNode && node->GetAttribute("id", "") == id)
        return node;
    RefPtr<IXmlNodeList> children = node->GetChildNodes();
    // The walk is depth first with a node tested before its children, so if an id occurred twice
    // the first element in document order would win. A null result from one child just moves the
    // loop on to the next.
    for (int32_t i = 0; i < children->GetCount(); ++i)
        if (RefPtr<IXmlNode> found = FindById(children->GetItem(i), id))
            return found;
    return nullptr;
}

// The context a row names: "" the document, "b1" the element of that id, "b1@price" its
// attribute, "t1/0" its first child.
XPathNode ContextOf(const RefPtr<IXmlDocument>& doc, std::string_view where) {
    if (where.empty())
        return XPathNode(doc);
    // find gives npos for a separator that is absent, and npos is the largest size_t, so the
    // smaller of the two is where the id ends. "b1@price" has at = 2 and yields "b1"; "t1/0" has
    // slash = 2 and yields "t1"; plain "b1" has npos twice, and substr then takes the whole
    // string.
    const size_t at = where.find('@');
    const size_t slash = where.find('/');
    RefPtr<IXmlNode> element = FindById(doc, where.substr(0, std::min(at, slash)));
    // An unknown id gives a null node rather than an exception. It tests false, and both callers
    // check for that, so a typing mistake in a row shows up as a bad context and not as a puzzling
    // query result.
    if (!element)
        return XPathNode();
    // An attribute is addressed by its element and a name ID. The ID comes from the element's own
    // name table, since another table may give the same name a different number.
    if (at != std::string_view::npos)
        return XPathNode(element->AsElement(),
                         element->GetNameTable()->GetNameID(where.substr(at + 1)));
    // The text after the slash is not parsed: the item taken is the first child. This is how rows
    // reach a node that has no id, such as the text "Alpha" inside t1.
    if (slash != std::string_view::npos)
        return XPathNode(element->GetChildNodes()->GetItem(0));
    return XPathNode(element);
}

class XPathLibrary : public testing::Test {
protected:
    // The test framework calls this once, before the first test of the suite, so the file is
    // parsed a single time for all the tables. Results of one test can't influence another as long
    // as the tests just read the document.
    static void SetUpTestSuite() {
        doc_ = NewXmlDocument();
        doc_->Load(std::string(LATTICA_TEST_DATA_DIR) + "/xpath/library.xml");
    }
    // Drops the suite's reference when its last test is done, rather than leaving the document to
    // be released with the other static objects at program exit.
    static void TearDownTestSuite() { doc_ = nullptr; }

    static XPathNode Context(std::string_view where) {
        XPathNode context = ContextOf(doc_, where);
        // EXPECT_TRUE is used because the ASSERT macros return without a value and so can't stand
        // in a function that returns one. A null context is therefore reported and still handed to
        // the caller.
        EXPECT_TRUE(context) << "no context " << where;
        return context;
    }

    // Static because the framework makes a new fixture object for each test; an ordinary member
    // would be empty again in every one of them. It is null until SetUpTestSuite has run.
    static RefPtr<IXmlDocument> doc_;
};

RefPtr<IXmlDocument> XPathLibrary::doc_;

// One case whose result is a set of nodes. The three strings are the context in the notation of
// ContextOf, the expression, and the expected nodes as DescribeAll writes them, in document order.
struct NodeSetRow {
    const char* where;
    const char* expression;
    const char* expected;
};

// clang-format off
const NodeSetRow kAxes[] = {
    {"s1", "child::*", "book#b1, book#b2, book#b3"},
    {"s1", "child::node()", "book#b1, book#b2, comment:note, book#b3"},
    {"b2", "descendant::node()", "title#t2, text:Beta, author#a2, text:Bob, author#a3, text:Cy"},
    {"b1", "descendant-or-self::*", "book#b1, title#t1, author#a1"},
    {"t1", "parent::*", "book#b1"},
    {"lib", "parent::*", ""},
    {"lib", "parent::node()", "/"},
    {"a1", "ancestor::*", "lib#lib, shelf#s1, book#b1"},
    {"a1", "ancestor-or-self::node()", "/, lib#lib, shelf#s1, book#b1, author#a1"},
    {"b1", "following-sibling::node()", "book#b2, comment:note, book#b3"},
    {"b3", "preceding-sibling::node()", "book#b1, book#b2, comment:note"},
    {"b3", "following::*", "shelf#s2, q:item#i1, p#p1, em#e1, code#c1, num#n1, empty#z1"},
    {"n1", "following::node()", "empty#z1, comment:tail"},
    {"b2", "preceding::*", "book#b1, title#t1, author#a1"},
    {"b1", "preceding::node()", "comment:lead, pi:style"},
    {"t2", "self::*", "title#t2"},
    {"t2", "self::book", ""},
    {"lib", "attribute::*", "@id=lib, @xml:lang=en-US"},
    {"z1", "attribute::node()", "@id=z1, @xmlnsx=k"},
    {"lib", "attribute::text()", ""},
    {"lib", "namespace::*", ""},
    {"lib", "namespace::node()", ""},
    // From an attribute: its element is its parent, it has no siblings, and its element's
    // children follow it.
    {"b1@price", "self::node()", "@price=12.5"},
    {"b1@price", "self::*", ""},
    {"b1@price", "parent::node()", "book#b1"},
    {"b1@price", "ancestor::*", "lib#lib, shelf#s1, book#b1"},
    {"b1@price", "following-sibling::node()", ""},
    {"b1@price", "preceding-sibling::node()", ""},
    {"b1@price", "child::node()", ""},
    {"b1@price", "attribute::*", ""},
    {"b1@price", "following::*[1]", "title#t1"},
    {"b1@price", "preceding::node()", "comment:lead, pi:style"},
    {"b1@price", "ancestor-or-self::node()", "/, lib#lib, shelf#s1, book#b1, @price=12.5"},
    {"b1@price", "descendant-or-self::node()", "@price=12.5"},
    {"t1/0", "parent::*", "title#t1"},
    {"t1/0", "self::text()", "text:Alpha"},
    {"t1/0", "ancestor::*[2]", "book#b1"},
    {"", "self::node()", "/"},
    {"", "parent::node()", ""},
    {"", "following::node()", ""},
    {"t1/0", "following::text()[1]", "text:Ann"},
};

// Rows for what a step's node test lets through. The XML declaration isn't selected as a
// processing instruction, and namespace declarations aren't selected as attributes, so "@xmlns"
// and "@xmlns:*" give nothing. text() takes direct children alone: from p1 it yields "mixed " and
// " here", while "text" inside em#e1 is left out.
const NodeSetRow kNodeTests[] = {
    {"", "/node()", "comment:lead, pi:style, lib#lib, comment:tail"},
    {"", "//comment()", "comment:lead, comment:note, comment:tail"},
    {"", "//processing-instruction()", "pi:style, pi:proc"},
    {"", "//processing-instruction('proc')", "pi:proc"},
    {"", "/processing-instruction('xml')", ""},
    {"", "//processing-instruction(\"style\")", "pi:style"},
    {"p1", "text()", "text:mixed , text: here"},
    {"p1", "node()", "text:mixed , em#e1, text: here"},
    {"c1", "text()", "text:a<b"},
    {"b1", "title", "title#t1"},
    {"b1", "*", "title#t1, author#a1"},
    {"b1", "@year", "@year=1999"},
    {"b1", "@nope", ""},
    {"b2", "@xml:lang", "@xml:lang=fr"},
    {"lib", "@xmlns", ""},
    {"lib", "@xmlns:q", ""},
    // Names as stored: "q:item" is the name, not a prefix and a local name.
    {"", "//q:item", "q:item#i1"},
    {"", "//item", ""},
    {"s2", "q:*", "q:item#i1"},
    {"lib", "@xml:*", "@xml:lang=en-US"},
    {"lib", "@xmlns:*", ""},
};

// A predicate on a step counts within each context node's own result, and brackets make it count
// over the whole set. "//author[1]" gives a1 and a2, the first author of each book that has one,
// but "(//author)[1]" gives a1 alone. Predicates apply from left to right, each renumbering what
// is left: "[@price > 5][2]" keeps b1 (12.5) and b2 (8), then takes b2, while "[2][@price > 10]"
// takes b2 first and then drops it. A number is compared with the position, so 1.5 matches
// nothing; the string '0' isn't empty and so is true for each book.
const NodeSetRow kPredicates[] = {
    {"", "//book[2]", "book#b2"},
    {"", "//book[last()]", "book#b3"},
    {"", "//book[last() - 1]", "book#b2"},
    {"", "//book[position() < 3]", "book#b1, book#b2"},
    {"", "//book[1.5]", ""},
    {"", "//book[0]", ""},
    {"", "//book['0']", "book#b1, book#b2, book#b3"},
    {"", "//book[@price]", "book#b1, book#b2, book#b3"},
    {"", "//book[@price > 10]", "book#b1"},
    {"", "//book[@price > 5][2]", "book#b2"},
    {"", "//book[2][@price > 10]", ""},
    {"", "//book[title = 'Beta']/@id", "@id=b2"},
    {"", "//book[count(author) = 1]", "book#b1"},
    {"", "//book[author[2]]", "book#b2"},
    {"", "//shelf[book[3]]", "shelf#s1"},
    {"", "//author[1]", "author#a1, author#a2"},
    {"", "(//author)[1]", "author#a1"},
    {"", "(//author)[last()]", "author#a3"},
    {"", "//author[2]", "author#a3"},
    {"", "//author[last()]", "author#a1, author#a3"},
    {"", "//*[2]", "author#a1, book#b2, author#a2, shelf#s2, p#p1"},
    {"", "//book[1 + 1]", "book#b2"},
    {"", "//book[count(author)]", "book#b1, book#b2"},
    {"", "//book[author[last()] = 'Cy']", "book#b2"},
    {"", "//book[not(@year)]", "book#b3"},
    {"", "//book[@year > 2000 or @price < 10]", "book#b2"},
    {"", "//text()[. = 'Bob']/..", "author#a2"},
    {"", "//comment()[. = 'note']/following-sibling::*", "book#b3"},
    {"", "//@*[local-name() = 'lang']", "@xml:lang=en-US, @xml:lang=fr, @xml:lang=DE-at"},
    {"", "/descendant::author[2]", "author#a2"},
    {"", "(//book)[2]/title", "title#t2"},
    {"", "//*[@id = 'b2']/*[position() = last()]", "author#a3"},
    // Reverse axes count from the context outwards; a parenthesised step counts in document
    // order.
    {"a3", "preceding-sibling::*[1]", "author#a2"},
    {"a3", "preceding-sibling::*[last()]", "title#t2"},
    {"a3", "ancestor::*[1]", "book#b2"},
    {"a3", "ancestor::*[last()]", "lib#lib"},
    {"a3", "ancestor::*[position() > 1]", "lib#lib, shelf#s1"},
    {"a3", "ancestor-or-self::*[2]", "book#b2"},
    {"a3", "(ancestor::*)[1]", "lib#lib"},
    {"b2", "preceding::*[1]", "author#a1"},
    {"b2", "preceding::node()[1]", "text:Ann"},
    {"b2", "(preceding::*)[1]", "book#b1"},
    {"b1", "following::*[2]", "title#t2"},
    {"b1", "following::*[last()]", "empty#z1"},
    {"z1", "preceding::*[last()]", "shelf#s1"},
    {"", "//comment()[. = 'tail']/preceding::comment()", "comment:lead, comment:note"},
    // Positions on many contexts at once, and a position before another predicate.
    {"", "//title/ancestor::*[1]", "book#b1, book#b2, book#b3"},
    {"", "//author/preceding-sibling::*[1]", "title#t1, title#t2, author#a2"},
    {"", "//title/following::*[1]", "author#a1, author#a2, shelf#s2"},
    {"", "//book/descendant::*[2]", "author#a1, author#a2"},
    {"", "//book[position() mod 2 = 1]", "book#b1, book#b3"},
    {"", "//author/ancestor::*[@id]", "lib#lib, shelf#s1, book#b1, book#b2"},
    {"", "//author/ancestor::*[@id][2]", "shelf#s1"},
    {"", "//text()/ancestor::*[self::book or self::p]", "book#b1, book#b2, book#b3, p#p1"},
    {"", "//em/ancestor-or-self::*[@id != 'lib']", "shelf#s2, p#p1, em#e1"},
    {"", "//@year/ancestor::*[@n]", "shelf#s1"},
    {"s2", "descendant::*[last()]", "empty#z1"},
    {"s1", "child::node()[3]", "comment:note"},
    {"s1", "*[1][@id = 'b2']", ""},
    {"b1", "following-sibling::*[2]", "book#b3"},
    {"b1", "ancestor::*[1][self::shelf]", "shelf#s1"},
    {"b1", "ancestor::*[2][self::shelf]", ""},
    {"b3", "preceding-sibling::node()[1]", "comment:note"},
    {"", "//title[lang('fr')]", "title#t2"},
    {"", "//*[lang('de')]", "title#t3"},
};

// Short forms of the axes: "." is self::node(), ".." is parent::node() and "//" passes through
// descendant-or-self::node(). A path that starts with "/" ignores where the context is, so "/lib"
// works from t1. "//book/../@n" reaches the same shelf from three books and must yield its
// attribute once. The last row puts white space between tokens, where it has no meaning.
const NodeSetRow kAbbreviations[] = {
    {"b1", ".", "book#b1"},
    {"b1", "..", "shelf#s1"},
    {"b1", "../@id", "@id=s1"},
    {"s1", ".//title", "title#t1, title#t2, title#t3"},
    {"b1", "..//title", "title#t1, title#t2, title#t3"},
    {"", "//book/title", "title#t1, title#t2, title#t3"},
    {"", "lib/shelf[2]/*[1]", "q:item#i1"},
    {"", "/lib/*/book[1]/title", "title#t1"},
    {"", "//@id[. = 'b2']/..", "book#b2"},
    {"", "//book/../@n", "@n=10"},
    {"", "/", "/"},
    {"t1", "/", "/"},
    {"t1", "/lib", "lib#lib"},
    {"b1", "./title", "title#t1"},
    {"b1", "self::node()/@year", "@year=1999"},
    {"", " / lib / shelf [ 1 ] / book [ @ id = 'b2' ] / child :: title ", "title#t2"},
};

// The result is merged into document order whatever the order of the operands, and a node found by
// both sides appears once. An attribute comes after its element and before that element's
// children: "//book/@price | //title" starts with @price=12.5 and then title#t1. A position
// applied to a bracketed union counts in the merged order, so "(//book | //shelf)[1]" is the shelf
// that encloses the books, not a book.
const NodeSetRow kUnions[] = {
    {"", "//author | //title", "title#t1, author#a1, title#t2, author#a2, author#a3, title#t3"},
    {"", "//book[1] | //book[1]", "book#b1"},
    {"b1", "@id | .", "book#b1, @id=b1"},
    {"b1", "@year | @price", "@price=12.5, @year=1999"},
    {"", "//book/@price | //title", "@price=12.5, title#t1, @price=8, title#t2, @price=abc, title#t3"},
    {"", "//shelf[1] | //comment()", "comment:lead, shelf#s1, comment:note, comment:tail"},
    {"", "//num | //p/text() | /", "/, text:mixed , text: here, num#n1"},
    {"", "//em | //title | //@n | //comment()", "comment:lead, @n=10, title#t1, title#t2, comment:note, title#t3, @n=5, em#e1, comment:tail"},
    {"", "//author/following-sibling::* | //author/preceding-sibling::node()", "title#t1, title#t2, author#a2, author#a3"},
    {"", "(//book | //shelf)[1]", "shelf#s1"},
    {"", "(//title | //author)[3]", "title#t2"},
};

// id() splits its argument at white space and looks up each piece; unknown pieces are skipped and
// repeated ones count once. For a node-set argument the string value of every node is used, so
// "id(//shelf/@ref)" finds the targets of both attributes. As with other node-sets, 't3 b1' comes
// back in document order, b1 first.
const NodeSetRow kIds[] = {
    {"", "id('b1')", "book#b1"},
    {"", "id('t3 b1')", "book#b1, title#t3"},
    {"", "id(' b2 \t nope ')", "book#b2"},
    {"", "id('b1 b1')/title", "title#t1"},
    {"", "id('nope')", ""},
    {"", "id(//shelf/@ref)", "book#b2, title#t3"},
    {"", "id('lib') | id('z1')", "lib#lib, empty#z1"},
    {"", "id(//shelf/@ref | //p/@id)", "book#b2, title#t3, p#p1"},
};
// clang-format on

void CheckNodeSets(const RefPtr<IXmlDocument>& doc, const NodeSetRow* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const NodeSetRow& row = rows[i];
        // The trace names the row in failure messages, which would otherwise all point at the same
        // lines of this shared helper.
        SCOPED_TRACE(std::string(row.expression) + " from '" + row.where + "'");
        XPathNode context = ContextOf(doc, row.where);
        // ASSERT leaves this function, so a context that can't be found ends the table at that
        // row. The lines below need a real node to start from.
        ASSERT_TRUE(context);
        try {
            // Compilation happens in the constructor and may throw, so it stands inside the try
            // along with the evaluation. An exception is then a failure of this row, and the loop
            // goes on with the next.
            XPathQuery query(row.expression);
            // The type is asked for before anything is evaluated, so it has to follow from the
            // expression alone. A row that selects nothing is still a node-set.
            EXPECT_EQ(query.ReturnType(), XPathType::NodeSet);
            EXPECT_EQ(DescribeAll(query.Select(context)), row.expected);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Describe();
        }
    }
}

TEST_F(XPathLibrary, Axes) {
    // Even the axes that run backwards deliver document order here: "ancestor::*" from a1 reads
    // lib, s1, b1, outermost first. following and preceding leave out ancestors and descendants,
    // so "preceding::*" from b2 lists b1 and its children but neither s1 nor lib.
    CheckNodeSets(doc_, kAxes, std::size(kAxes));
}
TEST_F(XPathLibrary, NodeTests) {
    CheckNodeSets(doc_, kNodeTests, std::size(kNodeTests));
}
TEST_F(XPathLibrary, Predicates) {
    CheckNodeSets(doc_, kPredicates, std::size(kPredicates));
}
TEST_F(XPathLibrary, Abbreviations) {
    CheckNodeSets(doc_, kAbbreviations, std::size(kAbbreviations));
}
TEST_F(XPathLibrary, UnionsInDocumentOrder) {
    CheckNodeSets(doc_, kUnions, std::size(kUnions));
}
TEST_F(XPathLibrary, IdFindsElementsByTheirIdAttribute) {
    CheckNodeSets(doc_, kIds, std::size(kIds));
}

// One case read through EvaluateString, whatever type the expression has by itself. "1 = 1" is
// expected as "true" and "//title" as the value of its first node, "Alpha".
struct StringRow {
    const char* where;
    const char* expression;
    // The plain string value, not a description of nodes. For substring it follows from rounding
    // both numbers and keeping positions p with start <= p < start + length: ('12345', 1.5, 2.6)
    // gives start 2 and length 3, so positions 2 to 4, "234". With 0 and 3 the range ends before
    // 3, which leaves "12". From -Infinity for Infinity the end is NaN, no comparison holds and
    // the result is empty.
    const char* expected;
};

// clang-format off
const StringRow kStrings[] = {
    // Numbers.
    {"", "1 div 0", "Infinity"},
    {"", "-1 div 0", "-Infinity"},
    {"", "0 div 0", "NaN"},
    {"", "3.0", "3"},
    {"", "-0", "0"},
    {"", "0.5", "0.5"},
    {"", "-0.5", "-0.5"},
    {"", "100 div 8", "12.5"},
    {"", "123456789012", "123456789012"},
    {"", "1000000000000000000000", "1000000000000000000000"},
    {"", "0.0000001", "0.0000001"},
    {"", "0.1 + 0.2", "0.30000000000000004"},
    {"", "1 div 3", "0.3333333333333333"},
    {"", "number('x')", "NaN"},
    // Booleans and node-sets.
    {"", "1 = 1", "true"},
    {"", "false()", "false"},
    {"", "//title", "Alpha"},
    {"", "/nothing", ""},
    {"", "string(//p)", "mixed text here"},
    {"", "string(/)", "AlphaAnnBetaBobCyGammaonemixed text herea<b 42 "},
    {"", "string(//shelf[1])", "AlphaAnnBetaBobCyGamma"},
    {"", "string(//code)", "a<b"},
    {"", "string(//num)", " 42 "},
    {"", "string(//book/@price)", "12.5"},
    {"", "string(//comment())", "lead"},
    {"", "string(//processing-instruction('proc'))", "some data"},
    {"b1@price", "string()", "12.5"},
    {"t1/0", "string()", "Alpha"},
    // A node-set converts by its first node in document order, whatever the axis.
    {"", "string(//author | //title)", "Alpha"},
    {"a1", "name(ancestor::*)", "lib"},
    {"a3", "string(preceding-sibling::*)", "Beta"},
    // String functions.
    {"", "concat('a', 1, true(), //title)", "a1trueAlpha"},
    {"", "concat(\"it's\", ' \"q\"', -0)", "it's \"q\"0"},
    {"", "substring-before('1999/04/01', '/')", "1999"},
    {"", "substring-after('1999/04/01', '/')", "04/01"},
    {"", "substring-before('abc', 'x')", ""},
    {"", "substring-after('abc', 'x')", ""},
    {"", "substring-before('abc', '')", ""},
    {"", "substring-after('abc', '')", "abc"},
    {"", "substring-after(//book/@price, '.')", "5"},
    {"", "substring('12345', 2, 3)", "234"},
    {"", "substring('12345', 2)", "2345"},
    {"", "substring('12345', 1.5, 2.6)", "234"},
    {"", "substring('12345', 0, 3)", "12"},
    {"", "substring('12345', 0 div 0, 3)", ""},
    {"", "substring('12345', 1, 0 div 0)", ""},
    {"", "substring('12345', -42, 1 div 0)", "12345"},
    {"", "substring('12345', -1 div 0, 1 div 0)", ""},
    {"", "substring('12345', -1)", "12345"},
    {"", "substring('12345', 1 div 0)", ""},
    {"", "substring('12345', 4, 10)", "45"},
    {"", "substring('12345', 2, -1)", ""},
    {"", "substring('12345', 1.5)", "2345"},
    {"", "normalize-space('  a \t b\n\n c  ')", "a b c"},
    {"", "normalize-space('')", ""},
    {"n1", "normalize-space()", "42"},
    {"", "translate('bar', 'abc', 'ABC')", "BAr"},
    {"", "translate('--aaa--', 'abc-', 'ABC')", "AAA"},
    {"", "translate('abcab', 'aab', 'xyz')", "xzcxz"},
    {"", "translate('abc', 'ab', 'xyz')", "xyc"},
    // Characters, not bytes, of UTF-8 text.
    {"", "substring('h\xC3\xA9llo', 2, 2)", "\xC3\xA9l"},
    {"", "translate('h\xC3\xA9llo', '\xC3\xA9l', 'EL')", "hELLo"},
    {"", "normalize-space(' \t ')", ""},
    // Names.
    {"", "name(//q:item)", "q:item"},
    {"", "local-name(//q:item)", "item"},
    {"", "namespace-uri(//q:item)", ""},
    {"lib", "namespace-uri()", ""},
    {"", "name(//@xml:lang)", "xml:lang"},
    {"", "local-name(//@xml:lang)", "lang"},
    {"", "name(//book/@*)", "id"},
    {"b1", "name()", "book"},
    {"b1@price", "name()", "price"},
    {"b1@price", "local-name()", "price"},
    {"", "name(/)", ""},
    {"", "name(//comment())", ""},
    {"", "name(//text())", ""},
    {"", "name(//processing-instruction())", "style"},
    {"", "local-name(//processing-instruction())", "style"},
    {"", "name(/nothing)", ""},
    {"", "local-name(/nothing)", ""},
    {"", "namespace-uri(/nothing)", ""},
};
// clang-format on

TEST_F(XPathLibrary, Strings) {
    for (const StringRow& row : kStrings) {
        SCOPED_TRACE(std::string(row.expression) + " from '" + row.where + "'");
        try {
            // Context is called inside the try as well, and the query is a temporary used for this
            // row alone. The comparison is by content, since one side is a std::string.
            EXPECT_EQ(XPathQuery(row.expression).EvaluateString(Context(row.where)), row.expected);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Describe();
        }
    }
}

// One case read through EvaluateNumber. Strings, booleans and node-sets are converted first:
// "//shelf/@n * 2" takes the first attribute, 10, and gives 20, while "/nothing + 1" has no node
// to read and gives NaN.
struct NumberRow {
    const char* where;
    const char* expression;
    // May be kNaN or an infinity. mod takes the sign of its left operand, so "-5 mod 2" is -1 and
    // "5 mod -2" is 1. The odd looking round() arguments catch an implementation that computes
    // floor(x + 0.5): for 0.49999999999999994 the sum rounds up to 1, though the answer is 0, and
    // for 4503599627370497 the sum can't be represented and moves to the next even number.
    double expected;
};

// clang-format off
const NumberRow kNumbers[] = {
    // Arithmetic.
    {"", "1 + 2", 3},
    {"", "5 - 7", -2},
    {"", "2 * 3.5", 7},
    {"", "7 div 2", 3.5},
    {"", "1 div 0", kInf},
    {"", "-1 div 0", -kInf},
    {"", "0 div 0", kNaN},
    {"", "5 mod 2", 1},
    {"", "5 mod -2", 1},
    {"", "-5 mod 2", -1},
    {"", "-5 mod -2", -1},
    {"", "5.5 mod 2", 1.5},
    {"", "1 mod 0", kNaN},
    {"", "- - 3", 3},
    {"", "-(2 - 5)", 3},
    {"", "2 - -1", 3},
    {"", "1-1", 0},
    {"", ".5 + 1.", 1.5},
    {"", "1 + 2 * 3", 7},
    {"", "(1 + 2) * 3", 9},
    {"", "10 - 2 - 3", 5},
    {"", "12 div 2 div 3", 2},
    {"", "7 mod 4 * 2", 6},
    {"", "-//shelf/@n", -10},
    {"", "//shelf/@n * 2", 20},
    {"", "//book[2]/@year - //book[1]/@year", 6},
    {"", "/nothing + 1", kNaN},
    // number().
    {"", "number(' 12 ')", 12},
    {"", "number('-1.5')", -1.5},
    {"", "number('.5')", 0.5},
    {"", "number('5.')", 5},
    {"", "number('')", kNaN},
    {"", "number(' \t ')", kNaN},
    {"", "number('1e3')", kNaN},
    {"", "number('- 1')", kNaN},
    {"", "number('+1')", kNaN},
    {"", "number('0x10')", kNaN},
    {"", "number('1.5.2')", kNaN},
    {"", "number('Infinity')", kNaN},
    {"", "number(true())", 1},
    {"", "number(false())", 0},
    {"", "number(//num)", 42},
    {"", "number(//title)", kNaN},
    {"", "number(/nothing)", kNaN},
    {"n1", "number()", 42},
    // Node-set functions.
    {"", "last()", 1},
    {"", "position()", 1},
    {"", "count(//book)", 3},
    {"", "count(//*)", 18},
    {"", "count(//@*)", 31},
    {"", "count(//@xmlns)", 0},
    {"", "count(//namespace::*)", 0},
    {"", "count(//text())", 12},
    {"", "count(//node())", 35},
    {"", "count(/)", 1},
    {"", " count ( //book [ 2 ] / @ id ) ", 1},
    {"", "count(//book | //title | //book)", 6},
    {"", "count(//book/@*[. > 10])", 3},
    {"", "count(//book[position() = last()])", 1},
    {"", "sum(//shelf/@n)", 15},
    {"", "sum(//book[@year]/@price)", 20.5},
    {"", "sum(//book/@price)", kNaN},
    {"", "sum(/nothing)", 0},
    // String lengths.
    {"", "string-length('abc')", 3},
    {"", "string-length('')", 0},
    {"t1", "string-length()", 5},
    {"p1", "string-length()", 15},
    {"", "string-length(//num)", 4},
    {"", "string-length('h\xC3\xA9llo')", 5},
    // Rounding: ties go up, and -0 stays -0 (1 div -0 is -Infinity).
    {"", "floor(-1.5)", -2},
    {"", "floor(' 3.7 ')", 3},
    {"", "floor(-1 div 0)", -kInf},
    {"", "ceiling(-1.5)", -1},
    {"", "1 div ceiling(-0.5)", -kInf},
    {"", "ceiling(0 div 0)", kNaN},
    {"", "round(2.5)", 3},
    {"", "round(-2.5)", -2},
    {"", "round(1.4999)", 1},
    {"", "round(0.49999999999999994)", 0},
    {"", "round(4503599627370497)", 4503599627370497.0},
    {"", "1 div round(-0.4)", -kInf},
    {"", "1 div round(-0.5)", -kInf},
    {"", "1 div round(0.4)", kInf},
    {"", "round(0 div 0)", kNaN},
    {"", "round(1 div 0)", kInf},
};
// clang-format on

TEST_F(XPathLibrary, Numbers) {
    for (const NumberRow& row : kNumbers) {
        SCOPED_TRACE(std::string(row.expression) + " from '" + row.where + "'");
        try {
            const double value = XPathQuery(row.expression).EvaluateNumber(Context(row.where));
            // NaN is unequal to itself, so it needs its own check. The other values are compared
            // exactly, infinities included. Since -0 equals 0 in such a comparison, the rows about
            // negative zero divide 1 by the result to make the sign visible as an infinity.
            if (std::isnan(row.expected))
                EXPECT_TRUE(std::isnan(value)) << value;
            else
                EXPECT_EQ(value, row.expected);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Describe();
        }
    }
}

// One case read through EvaluateBoolean. The expression need not be a comparison: "//empty/text()"
// is false simply because it selects nothing, and "'' or 0" converts both operands.
struct BooleanRow {
    const char* where;
    const char* expression;
    // With a node-set, a comparison asks whether some node satisfies it, so opposite questions can
    // both be true. The shelves have n = 10 and n = 5: "> 7" holds through the 10 and "< 7"
    // through the 5. Chained comparisons group from the left and turn the boolean into a number:
    // "3 > 2 > 1" becomes 1 > 1, which is false, while "1 < 2 < 3" becomes 1 < 3.
    bool expected;
};

// clang-format off
const BooleanRow kBooleans[] = {
    // boolean() of every type.
    {"", "boolean(0)", false},
    {"", "boolean(-0)", false},
    {"", "boolean(0 div 0)", false},
    {"", "boolean(1 div 0)", true},
    {"", "boolean(0.001)", true},
    {"", "boolean('')", false},
    {"", "boolean(' ')", true},
    {"", "boolean('false')", true},
    {"", "boolean('0')", true},
    {"", "boolean(//book)", true},
    {"", "boolean(//empty)", true},
    {"", "boolean(/nothing)", false},
    {"", "//empty/text()", false},
    {"", "not('')", true},
    {"", "not(/nothing)", true},
    {"", "true()", true},
    {"", "not(true())", false},
    {"", "true() and false() or true()", true},
    {"", "false() and (false() or true())", false},
    {"", "1 or 0 div 0", true},
    {"", "'' or 0", false},
    // Node-sets against strings and numbers: true when some node's value compares so.
    {"", "//book/@price = 8", true},
    {"", "//book/@price = '8'", true},
    {"", "//book/@price = '8.0'", false},
    {"", "//book/@price != 8", true},
    {"", "//title = 'Beta'", true},
    {"", "//title != 'Beta'", true},
    {"", "//title = 'Zeta'", false},
    {"", "//num = 42", true},
    {"", "//num = ' 42 '", true},
    {"", "//num = '42'", false},
    {"", "//shelf/@n > 7", true},
    {"", "//shelf/@n < 7", true},
    {"", "//shelf/@n > 10", false},
    {"", "//shelf/@n >= 10", true},
    {"", "//shelf/@n = 15", false},
    {"", "20 < //shelf/@n", false},
    {"", "7 < //shelf/@n", true},
    {"", "//shelf/@n > '7'", true},
    // Node-sets against node-sets: string values for = and !=, numbers for the others.
    {"", "//title = //title", true},
    {"", "//title = //author", false},
    {"", "//title != //author", true},
    {"", "//book[1]/title != //book[1]/title", false},
    {"", "//shelf/@n < //book/@price", true},
    {"", "//shelf/@n > //book/@year", false},
    // Node-sets against booleans: the node-set's boolean.
    {"", "//book = true()", true},
    {"", "//book = false()", false},
    {"", "false() != //book", true},
    {"", "//book > false()", true},
    {"", "/nothing < true()", true},
    // The empty node-set compares true with nothing, but equals false().
    {"", "/nothing = /nothing", false},
    {"", "/nothing != /nothing", false},
    {"", "/nothing = ''", false},
    {"", "/nothing != ''", false},
    {"", "/nothing = 0", false},
    {"", "/nothing != 0", false},
    {"", "/nothing < 1", false},
    {"", "/nothing >= 1", false},
    {"", "/nothing = //book", false},
    {"", "/nothing < //book/@year", false},
    {"", "/nothing = false()", true},
    {"", "/nothing != true()", true},
    // Other types: boolean, then number, then string.
    {"", "'abc' = 'abc'", true},
    {"", "'a' != 'b'", true},
    {"", "'1' = 1.0", true},
    {"", "'1.0' = '1'", false},
    {"", "true() = 'x'", true},
    {"", "false() = ''", true},
    {"", "2 = true()", true},
    {"", "0 = false()", true},
    {"", "true() > false()", true},
    {"", "'10' < '9'", false},
    {"", "'abc' < 'abd'", false},
    {"", "'abc' <= 'abc'", false},
    {"", "' 2 ' < 3", true},
    {"", "0 div 0 = 0 div 0", false},
    {"", "0 div 0 != 0 div 0", true},
    {"", "1 div 0 > 1000", true},
    {"", "-0 = 0", true},
    {"", "1 < 2 < 3", true},
    {"", "3 > 2 > 1", false},
    {"", "1 > 2 = 2 > 3", true},
    {"", "2 + 3 = 5 and 2 * 3 > 5", true},
    // String functions.
    {"", "starts-with('abc', 'ab')", true},
    {"", "starts-with('abc', '')", true},
    {"", "starts-with('ab', 'abc')", false},
    {"", "contains('abc', 'bc')", true},
    {"", "contains('abc', '')", true},
    {"", "contains('', 'a')", false},
    {"", "starts-with(/nothing, '')", true},
    {"", "contains(//p, 'text here')", true},
    // lang(): the nearest xml:lang, letter case ignored, a subtag matching its language.
    {"t1", "lang('en')", true},
    {"t1", "lang('EN')", true},
    {"t1", "lang('en-us')", true},
    {"t1", "lang('en-GB')", false},
    {"t1", "lang('e')", false},
    {"t1", "lang('en-US-x')", false},
    {"b2", "lang('fr')", true},
    {"t2", "lang('fr')", true},
    {"t2", "lang('en')", false},
    {"t3", "lang('de')", true},
    {"t3", "lang('de-AT')", true},
    {"s2", "lang('en')", true},
    {"b1@price", "lang('en')", true},
    {"t1/0", "lang('en')", true},
    {"", "lang('en')", false},
};
// clang-format on

TEST_F(XPathLibrary, Booleans) {
    // The lang() rows match from the start of the language tag up to a hyphen or its end. Where
    // "en-US" applies, 'en' and 'en-us' match, 'e' stops in the middle of a subtag and 'en-US-x'
    // is longer than the tag. From the document itself there is no element to carry xml:lang, so
    // the answer is false.
    for (const BooleanRow& row : kBooleans) {
        SCOPED_TRACE(std::string(row.expression) + " from '" + row.where + "'");
        try {
            EXPECT_EQ(XPathQuery(row.expression).EvaluateBoolean(Context(row.where)), row.expected);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Describe();
        }
    }
}

TEST_F(XPathLibrary, ReturnTypes) {
    // The outermost operator or function decides the type, not the operands: "//a or 0" is a
    // boolean although it begins with a path, and "-'1'" is a number made from a string. Nothing
    // is evaluated, so it doesn't matter that no element a or b is there.
    const std::pair<const char*, XPathType> rows[] = {
        {"//a | //b", XPathType::NodeSet}, {"id('x')", XPathType::NodeSet},
        {"(//a)[1]", XPathType::NodeSet},  {"1 + 1", XPathType::Number},
        {"-'1'", XPathType::Number},       {"count(//a)", XPathType::Number},
        {"'a'", XPathType::String},        {"concat('a', 1)", XPathType::String},
        {"name()", XPathType::String},     {"1 = 1", XPathType::Boolean},
        {"//a or 0", XPathType::Boolean},  {"lang('en')", XPathType::Boolean},
    };
    for (const auto& [expression, type] : rows) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(XPathQuery(expression).ReturnType(), type);
    }
}

TEST_F(XPathLibrary, Variables) {
    XPathVariableSet vars;
    vars.Set("s", "Beta");
    vars.Set("n", 2.0);
    vars.Set("yes", true);
    RefPtr<IXmlNode> b1 = FindById(doc_, "b1");
    RefPtr<IXmlNode> b3 = FindById(doc_, "b3");
    // Given in reverse document order on purpose. "$books" must still read b1, b3, and "$books[2]"
    // must be b3; taking the vector's own order would make it b1.
    vars.Set("books", std::vector<XPathNode>{XPathNode(b3), XPathNode(b1)});
    EXPECT_TRUE(vars.Has("s"));
    EXPECT_FALSE(vars.Has("t"));

    const XPathNode root(doc_);
    EXPECT_EQ(DescribeAll(XPathQuery("//title[. = $s]", &vars).Select(root)), "title#t2");
    // A variable in a predicate is treated by the type of its value: the number 2 is a position
    // and selects b2, while the boolean in the next check is a plain condition and keeps all three
    // books.
    EXPECT_EQ(DescribeAll(XPathQuery("//book[$n]", &vars).Select(root)), "book#b2");
    EXPECT_EQ(DescribeAll(XPathQuery("//book[$yes]", &vars).Select(root)),
              "book#b1, book#b2, book#b3");
    EXPECT_EQ(DescribeAll(XPathQuery("$books", &vars).Select(root)), "book#b1, book#b3");
    EXPECT_EQ(DescribeAll(XPathQuery("$books/title", &vars).Select(root)), "title#t1, title#t3");
    EXPECT_EQ(DescribeAll(XPathQuery("$books[2]", &vars).Select(root)), "book#b3");
    EXPECT_EQ(XPathQuery("$books", &vars).ReturnType(), XPathType::NodeSet);
    // Attributes can be held in a variable too, built from the element and a name ID of its table.
    // The check below then steps from the attribute to its parent and puts the element before the
    // attribute.
    vars.Set("price", std::vector<XPathNode>{
                          XPathNode(b1->AsElement(), b1->GetNameTable()->GetNameID("price"))});
    EXPECT_EQ(DescribeAll(XPathQuery("$price/.. | $price", &vars).Select(root)),
              "book#b1, @price=12.5");
    // Both nodes of $books are among the three that "//book" finds, so the union counts 3 and not
    // 5.
    EXPECT_EQ(XPathQuery("count($books | //book)", &vars).EvaluateNumber(root), 3);
    EXPECT_EQ(XPathQuery("$n + 1", &vars).EvaluateNumber(root), 3);
    // A string literal converts to bool more readily than to a string class in C++ overload
    // resolution. Spelling out each value shows that $s was kept as text; as a boolean it would
    // have made the result "true2true".
    EXPECT_EQ(XPathQuery("concat($s, $n, $yes)", &vars).EvaluateString(root), "Beta2true");
    EXPECT_TRUE(
        XPathQuery("$yes and $s = 'Beta' and $books = 'Gamma'", &vars).EvaluateBoolean(root));

    // A later value is what later evaluations see.
    XPathQuery nth("//book[$n]", &vars);
    // The query was compiled while n was 2 and isn't compiled again. It refers to the variable set
    // and reads it when evaluated, so the set has to live as long as the query is in use.
    vars.Set("n", 3.0);
    EXPECT_EQ(DescribeAll(nth.Select(root)), "book#b3");
    // Now the type changes, not just the value. The string "1" isn't converted to a position; as a
    // string that isn't empty it is true for each book, so all three are selected.
    vars.Set("n", "1");
    EXPECT_EQ(DescribeAll(nth.Select(root)), "book#b1, book#b2, book#b3");
}

TEST_F(XPathLibrary, SelectSingleAndSelectList) {
    const XPathNode root(doc_);
    // The single node is the first in document order, not the first that the left operand finds:
    // title t1 stands before author a1 in the first book.
    EXPECT_EQ(Describe(XPathQuery("//author | //title").SelectSingle(root)), "title#t1");
    EXPECT_TRUE(XPathQuery("/nothing").SelectSingle(root).IsNull());
    RefPtr<IXmlNodeList> list = XPathQuery("//book[@year]/title | //comment()").SelectList(root);
    // The five are the comment "lead", titles t1 and t2, then the comments "note" and "tail".
    // ASSERT is used because the lines below index into the list, up to item 4.
    ASSERT_EQ(list->GetCount(), 5);
    EXPECT_EQ(list->GetItem(0)->GetText(), "lead");
    EXPECT_EQ(list->GetItem(1)->GetAttribute("id", ""), "t1");
    EXPECT_EQ(list->GetItem(4)->GetText(), "tail");
    // The list hands out IXmlNode items, and an attribute is known here by an element and a name
    // ID rather than by a node of its own, so a result that contains one is refused with an
    // exception.
    EXPECT_THROW(XPathQuery("//book/@id").SelectList(root), XPathError);
}

// Whitespace-only text exists when the document preserves white space; outside the document
// element, and empty, text is no node of XPath's tree.
TEST(XPathModel, PreservedWhiteSpace) {
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    // Set before LoadXML so that it is in force while the text is parsed.
    doc->SetPreserveWhiteSpace(true);
    doc->LoadXML("<?xml version=\"1.0\"?>\n<r>\n  <a> x </a>\n  <b><!--k--><?p?></b>\n"
                 "  <c><![CDATA[ y ]]></c>\n</r>\n<!--end-->\n");
    const XPathNode root(doc);
    // r holds three elements with white space before, between and after them: 4 text nodes and 7
    // nodes in all. The text " x " and the CDATA " y " bring "//text()" to 6. Siblings after the
    // first element are 5, two elements and three runs of white space. The line breaks around r
    // and the final comment are not counted, so "/node()" is 2.
    const std::pair<const char*, double> numbers[] = {
        {"count(/r/text())", 4},  {"count(/r/node())", 7},
        {"count(//b/node())", 2}, {"count(//b/text())", 0},
        {"count(/node())", 2},    {"count(/text())", 0},
        {"count(//c/text())", 1}, {"string-length(/r/a)", 3},
        {"count(//text())", 6},   {"count(/r/*[1]/following-sibling::node())", 5},
    };
    for (const auto& [expression, value] : numbers) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(XPathQuery(expression).EvaluateNumber(root), value);
    }
    EXPECT_EQ(XPathQuery("string(//a)").EvaluateString(root), " x ");
    EXPECT_EQ(XPathQuery("string(//c)").EvaluateString(root), " y ");
    EXPECT_EQ(XPathQuery("normalize-space(/r)").EvaluateString(root), "x y");
    EXPECT_EQ(DescribeAll(XPathQuery("/node()").Select(root)), "r, comment:end");
}

// Values set through the node interfaces read as the XML text they are written as, the same
// as in the document read back from that text; an element holding a value of its own reads
// as that value.
TEST(XPathModel, TypedValues) {
    RefPtr<IXmlDocument> doc = NewXmlDocument("root");
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
    root->SetIntAttribute("n", 5);
    root->SetBoolAttribute("flag", true);
    root->SetFloatAttribute("f", 2.5);
    root->AppendNewElement("v")->SetText("7");
    // The copy is parsed from the written text, so its values began as strings, whereas those of
    // the first document were set as an integer, a boolean and a float. Comparing the two checks
    // that a query can't tell them apart, without fixing here how each type is spelled.
    RefPtr<IXmlDocument> copy = NewXmlDocument();
    copy->LoadXML(doc->GetXml());
    for (const char* expression :
         {"string(/root/@n)", "string(/root/@flag)", "string(/root/@f)", "string(/)"}) {
        SCOPED_TRACE(expression);
        EXPECT_EQ(XPathQuery(expression).EvaluateString(XPathNode(doc)),
                  XPathQuery(expression).EvaluateString(XPathNode(copy)));
    }
    const XPathNode context(doc);
    // The typed values also have to work as operands: 5 * 2 is 10, 2.5 * 2 is 5, and further down
    // the element's text "7" plus 1 is 8.
    EXPECT_EQ(XPathQuery("/root/@n * 2").EvaluateNumber(context), 10);
    EXPECT_EQ(XPathQuery("/root/@f * 2").EvaluateNumber(context), 5);
    EXPECT_EQ(XPathQuery("string(/root/v)").EvaluateString(context), "7");
    EXPECT_EQ(XPathQuery("/root/v + 1").EvaluateNumber(context), 8);
    // The xml declaration is no processing instruction.
    EXPECT_EQ(DescribeAll(XPathQuery("/node()").Select(context)), "root");
}

// Names are looked up in the table of the nodes at hand: one query serves documents whose
// tables number the names differently.
TEST_F(XPathLibrary, DocumentsOfOtherNameTables) {
    RefPtr<IXmlNameTable> table = NewXmlNameTable();
    RefPtr<IXmlDocument> other = NewXmlDocument({}, "1.0", {}, table.get());
    // The extra elements x and pad come before title, which helps to give title another number in
    // this table than it has in the library's.
    other->LoadXML("<x><pad/><title id='o1'/></x>");
    // The precondition of the test. If both tables gave title the same number, a query that kept
    // the number from its first document would pass unnoticed.
    ASSERT_NE(table->GetNameID("title"), doc_->GetNameTable()->GetNameID("title"));
    // Compiled once and then run on one document and the other, so a name ID remembered from the
    // first run would find nothing, or the wrong elements, in the second.
    XPathQuery titles("//title");
    EXPECT_EQ(DescribeAll(titles.Select(XPathNode(other))), "title#o1");
    EXPECT_EQ(DescribeAll(titles.Select(XPathNode(doc_))), "title#t1, title#t2, title#t3");
    XPathVariableSet vars;
    // One node-set with nodes from two documents, so the name has to be resolved per node and not
    // per query. o1 is itself a title and matches self::title; b1 has a title child and matches
    // the other path. Each side gives one node, which makes 2.
    vars.Set("both", std::vector<XPathNode>{XPathNode(FindById(other, "o1")),
                                            XPathNode(FindById(doc_, "b1"))});
    EXPECT_EQ(
        XPathQuery("count($both/self::title | $both/title)", &vars).EvaluateNumber(XPathNode(doc_)),
        2);
}

// A subtree outside any document: its top node is the root "/" selects.
TEST(XPathModel, DetachedSubtree) {
    RefPtr<IXmlDocument> doc = NewXmlDocument("r");
    // The element is created by the document but never attached to it, so the upward walk from
    // leaf ends at top and doesn't reach r.
    RefPtr<IXmlElement> top = doc->CreateElement("top");
    RefPtr<IXmlElement> leaf = top->AppendNewElement("leaf");
    EXPECT_EQ(DescribeAll(XPathQuery("/").Select(XPathNode(leaf))), "top");
    // "/leaf" looks for children of the root, and since top plays that part the leaf is found.
    // ancestor::node() ends at the same place, so the union holds these two nodes and no document.
    EXPECT_EQ(DescribeAll(XPathQuery("/leaf | ancestor::node()").Select(XPathNode(leaf))),
              "top, leaf");
}

TEST(XPathNumberText, PlainDecimalNotation) {
    // XPath's number format has no exponent, so large values are padded with zeros and small ones
    // get zeros after the point: 1.5e-7 becomes "0.00000015". Negative zero loses its sign.
    const std::pair<double, const char*> rows[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-2.5, "-2.5"},
        {1e21, "1000000000000000000000"},
        {1e22, "10000000000000000000000"},
        {9007199254740992.0, "9007199254740992"},
        {1.5e-7, "0.00000015"},
        {-1e-5, "-0.00001"},
        {123.456, "123.456"},
        {kNaN, "NaN"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
    };
    for (const auto& [value, text] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(XPathNumberToString(value), text);
    }
    // The extremes of double show that no fixed small buffer is enough. The largest value has 17
    // significant digits followed by 292 zeros, 309 digits in all.
    const std::string largest = XPathNumberToString(std::numeric_limits<double>::max());
    EXPECT_EQ(largest, "17976931348623157" + std::string(292, '0'));
    // The smallest positive value is written with the fewest digits that identify it, a single 5
    // in the 324th decimal place, so 323 zeros stand between it and the point.
    const std::string smallest = XPathNumberToString(std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(smallest, "0." + std::string(323, '0') + "5");
}

// Expressions that are not XPath 1.0.
// clang-format off
const char* const kSyntaxErrors[] = {
    "",
    " ",
    "//",
    "a/",
    "/a/",
    "a//",
    "a[",
    "a[]",
    "a]",
    "a[1",
    "(1",
    "1)",
    "()",
    "1 +",
    "+ 1",
    "1 = = 2",
    "1 and",
    "a | | b",
    "'abc",
    "\"abc",
    "'it''s'",
    "'a' 'b'",
    "a b",
    "1.2.3",
    "@",
    "@@a",
    "a/@",
    "child::",
    "foo::bar",
    "a::",
    "::a",
    "..[1]",
    ".[1]",
    "node(",
    "text(1)",
    "comment('x')",
    "processing-instruction(1)",
    "f(",
    "concat('a',)",
    "concat(,'a')",
    "$",
    "$1",
    "-",
    "!",
    "a ! b",
    "#",
    "a = ",
    "position() =",
    "1 div",
    "a:",
    "//*[@id = 'b1'",
    "$nope +",
    "foo(1,",
};
// clang-format on

TEST(XPathConformanceErrors, SyntaxErrorsRaiseWithAPosition) {
    for (const char* expression : kSyntaxErrors) {
        // PrintToString puts quotes around the text, without which the rows "" and " " would be
        // invisible in a failure message.
        SCOPED_TRACE(testing::PrintToString(std::string(expression)));
        try {
            // The constructor alone has to throw; nothing is evaluated. Rows such as "$nope +" and
            // "foo(1," name an unknown variable or function as well, and the syntax error must be
            // the one reported.
            XPathQuery query(expression);
            ADD_FAILURE() << "compiled";
        } catch (const XPathError& e) {
            EXPECT_EQ(e.Code(), ErrorCode::XPathSyntax) << e.Describe();
            EXPECT_GE(e.Position(), 0);
            // The end of the text is an allowed position, because an expression like "1 +" goes
            // wrong where the next token is missing. For "" the only value that fits is 0. The
            // cast keeps both sides of the comparison signed.
            EXPECT_LE(e.Position(), static_cast<int32_t>(std::string_view(expression).size()));
        }
    }
}

TEST(XPathConformanceErrors, PositionsPointAtTheFault) {
    // Positions count from 0 and point at the offending token, not at the white space before it:
    // in "a b" it is the b at 2, and in "//book[1]]" the second closing bracket at 9.
    const std::pair<const char*, int32_t> rows[] = {
        {"a]", 1},
        {"//book[1]]", 9},
        {"a b", 2},
        {"1 + )", 4},
    };
    for (const auto& [expression, position] : rows) {
        SCOPED_TRACE(expression);
        try {
            XPathQuery query(expression);
            ADD_FAILURE() << "compiled";
        } catch (const XPathError& e) {
            EXPECT_EQ(e.Position(), position) << e.Describe();
        }
    }
}

TEST(XPathConformanceErrors, NestingBeyondTheBoundIsASyntaxError) {
    // Taken from the query's own constant, so the test stays beyond the bound if that is changed.
    const int32_t deep = XPathQuery::kMaxDepth + 10;
    const std::string parentheses = std::string(deep, '(') + "1" + std::string(deep, ')');
    // The nesting is tried in two forms, since brackets and predicates are different constructs
    // and each has to be counted against the bound. Both texts are well formed, so depth is the
    // one reason to refuse them.
    const std::string predicates = [&] {
        std::string text;
        for (int32_t i = 0; i < deep; ++i)
            text += "a[";
        return text + "1" + std::string(deep, ']');
    }();
    for (const std::string& expression : {parentheses, predicates}) {
        SCOPED_TRACE(expression.substr(0, 8));
        try {
            XPathQuery query(expression);
            ADD_FAILURE() << "compiled";
        } catch (const XPathError& e) {
            EXPECT_EQ(e.Code(), ErrorCode::XPathSyntax) << e.Describe();
        }
    }
    // The other side of the bound: a hundred levels must still compile and evaluate, so the limit
    // can't be lowered to that depth or below without failing here.
    const std::string shallow = std::string(100, '(') + "1" + std::string(100, ')');
    EXPECT_EQ(XPathQuery(shallow).EvaluateNumber(XPathNode(NewXmlDocument("r"))), 1);
}

// Long chains of operators and steps: a bound may refuse them, but nothing may overflow.
TEST(XPathConformanceErrors, LongChainsEvaluateOrRaise) {
    // Long enough that code recursing once per operator or step could exhaust the stack, which
    // would end the whole test program instead of failing one row.
    const int32_t length = 100000;
    std::string sum = "1", path = "r", either = "r";
    // Starts at 1 because each string already holds its first operand, so the sum has exactly
    // length ones and evaluates to length.
    for (int32_t i = 1; i < length; ++i) {
        sum += "+1";
        path += "/r";
        either += "|r";
    }
    const XPathNode root(NewXmlDocument("r"));
    // The document has a single r with no children, so the long path finds nothing and counts 0,
    // while the long union finds the same element each time and counts 1. The number of minus
    // signs is even, so they cancel out and leave 1.
    const std::pair<std::string, double> rows[] = {
        {sum, length},
        {"count(" + path + ")", 0},
        {"count(" + either + ")", 1},
        {std::string(length, '-') + "1", 1},
    };
    for (const auto& [expression, value] : rows) {
        // Just the beginning of the text is put in the trace, as the expressions are over a
        // hundred thousand characters long.
        SCOPED_TRACE(expression.substr(0, 12));
        try {
            EXPECT_EQ(XPathQuery(expression).EvaluateNumber(root), value);
        } catch (const XPathError& e) {
            // Refusing the expression is accepted too, but then it has to be reported as a syntax
            // error, the same code that nesting beyond the bound gives.
            EXPECT_EQ(e.Code(), ErrorCode::XPathSyntax) << e.Describe();
        }
    }
}

// Expressions that compile or not, but cannot be evaluated: every one raises XPathError with
// ErrorCode::XPathEvaluation, at compilation or at evaluation.
TEST(XPathConformanceErrors, EvaluationErrors) {
    // clang-format off
    const char* const rows[] = {
        "foo()", "count()", "count(1)", "concat('a')", "true(1)", "substring('a')",
        "translate('a', 'b')", "not()", "lang()", "string(1, 2)", "sum('a')", "name(1)",
        "$nope", "1 | //a", "(1)/a", "'a'[1]", "-//a/b | 2",
    };
    // clang-format on
    RefPtr<IXmlDocument> doc = NewXmlDocument("r");
    for (const char* expression : rows) {
        SCOPED_TRACE(expression);
        try {
            XPathQuery query(expression);
            // Compilation and evaluation share one try block because the error may come from
            // either. In the last row the union binds more tightly than the minus sign, so its
            // right operand is the number 2, which is no node-set.
            query.Select(XPathNode(doc));
            ADD_FAILURE() << "evaluated";
        } catch (const XPathError& e) {
            EXPECT_EQ(e.Code(), ErrorCode::XPathEvaluation) << e.Describe();
        }
    }
    // A node-set wanted from a number, and a null context.
    EXPECT_THROW(XPathQuery("1 + 1").Select(XPathNode(doc)), XPathError);
    // The expression doesn't look at the context at all, and a null one is still refused.
    EXPECT_THROW(XPathQuery("1").EvaluateNumber(XPathNode()), XPathError);
}

// Operator names and node types read as element names where neither can stand.
TEST(XPathLexical, OperatorNamesAsNameTests) {
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    // The element names are chosen to collide with operators, a node type and an axis. There are
    // two div elements, 6 and then 2, so that taking the first one can be told from selecting by
    // position.
    doc->LoadXML("<and><or>1</or><div>6</div><mod>4</mod><div>2</div><text>t</text>"
                 "<child>c</child></and>");
    const XPathNode root(doc);
    EXPECT_EQ(XPathQuery("count(and)").EvaluateNumber(root), 1);
    // A name is an operator when a complete operand stands before it. After "/" the word div is an
    // element, and after "and/div" it divides: 6 by 4 is 1.5.
    EXPECT_EQ(XPathQuery("and/div div and/mod").EvaluateNumber(root), 1.5);
    EXPECT_EQ(XPathQuery("and/div[2] * and/or").EvaluateNumber(root), 2);
    EXPECT_EQ(XPathQuery("and/mod mod 3").EvaluateNumber(root), 1);
    EXPECT_EQ(XPathQuery("count(and/*[self::or or self::mod])").EvaluateNumber(root), 2);
    // "//node()" also visits the text nodes, whose name is empty, so the two div elements are what
    // remains.
    EXPECT_EQ(XPathQuery("count(//node()[name() = 'div'])").EvaluateNumber(root), 2);
    EXPECT_EQ(DescribeAll(XPathQuery("and/*[2]").Select(root)), "div");
    // Brackets after the word make the difference: "and/text" is the element containing "t", while
    // "and/text()" asks for text directly inside the outer element, which has none, hence the 0.
    EXPECT_EQ(XPathQuery("concat(and/text, and/child, count(and/text()))").EvaluateString(root),
              "tc0");
    // The double colon marks the first child as the axis, so the second is free to be the
    // element's name.
    EXPECT_EQ(DescribeAll(XPathQuery("and/child::child").Select(root)), "child");
}

} // namespace
} // namespace lattica
