// The XPath engine's own behaviour: compile errors, bounds, result nodes, variables, trees too
// deep or wide for recursion, and evaluation from many threads. The conformance of the
// functions and axes is XPathConformanceTest's.

#include "lattica/xpath/XPath.h"

#include "lattica/Lattica.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NameTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

std::vector<std::string> Names(const std::vector<XPathNode>& nodes) {
    std::vector<std::string> names;
    for (const XPathNode& n : nodes)
        names.push_back(n.Name());
    return names;
}

struct SyntaxCase {
    const char* expression;
    int32_t position;
    const char* message;
};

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
    for (const SyntaxCase& c : cases) {
        SCOPED_TRACE(c.expression);
        try {
            XPathQuery query(c.expression);
            ADD_FAILURE() << "compiled";
        } catch (const XPathError& e) {
            EXPECT_EQ(e.Code(), ErrorCode::XPathSyntax);
            EXPECT_EQ(e.Position(), c.position);
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.Describe(),
                      "XPath, position " + std::to_string(c.position) + ": " + c.message);
        }
    }
}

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
    for (const SyntaxCase& c : cases) {
        SCOPED_TRACE(c.expression);
        try {
            XPathQuery query(c.expression);
            ADD_FAILURE() << "compiled";
        } catch (const XPathError& e) {
            EXPECT_EQ(e.Code(), ErrorCode::XPathEvaluation);
            EXPECT_EQ(e.Position(), c.position);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(XPathErrors, NestingIsBounded) {
    for (const std::string& open : {std::string("("), std::string("a["), std::string("not(")}) {
        std::string deep;
        for (int i = 0; i < 100000; ++i)
            deep += open;
        deep += "1";
        try {
            XPathQuery query(deep);
            ADD_FAILURE() << "compiled";
        } catch (const XPathError& e) {
            EXPECT_EQ(e.Code(), ErrorCode::XPathSyntax);
            EXPECT_STREQ(e.what(), "Expression nested deeper than 256 levels");
        }
    }
    // Long chains of operators nest as deeply, without parentheses.
    std::string chain = "1";
    for (int i = 0; i < 100000; ++i)
        chain += "+1";
    EXPECT_THROW(XPathQuery{chain}, XPathError);
    std::string minus(100000, '-');
    EXPECT_EQ(XPathQuery(minus + "1").EvaluateNumber(Load("<a/>")), 1);
    // Within the bound, all is well.
    std::string fine;
    for (int i = 0; i < 200; ++i)
        fine += "(";
    fine += "7";
    fine += std::string(200, ')');
    EXPECT_EQ(XPathQuery(fine).EvaluateNumber(Load("<a/>")), 7);
}

TEST(XPathErrors, NodeSetWantedFromOtherTypes) {
    const RefPtr<IXmlDocument> doc = Load("<a/>");
    const XPathQuery number("1 + 1");
    EXPECT_EQ(number.ReturnType(), XPathType::Number);
    EXPECT_THROW(number.Select(doc), XPathError);
    EXPECT_THROW(number.SelectSingle(doc), XPathError);
    EXPECT_EQ(number.EvaluateString(doc), "2");
    EXPECT_THROW(number.Select(XPathNode()), XPathError);
}

TEST(XPathNodes, AccessorsOfNodesAndAttributes) {
    const RefPtr<IXmlDocument> doc =
        Load("<r a='1' b='two'><x>hi<y>there</y><![CDATA[!]]></x><!--c--><?pi data?></r>");
    const XPathQuery attrs("//@*");
    const std::vector<XPathNode> found = attrs.Select(doc);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].IsAttribute());
    EXPECT_EQ(found[0].Name(), "a");
    EXPECT_EQ(found[0].Value(), "1");
    EXPECT_EQ(found[1].Value(), "two");
    EXPECT_EQ(found[0].Node().get(), doc->GetDocumentElement().get());
    EXPECT_EQ(found[1].AttributeNameID(), doc->GetNameTable()->GetNameID("b"));
    EXPECT_FALSE(found[0] == found[1]);
    // An attribute is a context too.
    EXPECT_EQ(XPathQuery("name(..)").EvaluateString(found[1]), "r");
    EXPECT_EQ(XPathQuery("string(.)").EvaluateString(found[1]), "two");

    const XPathNode x = XPathQuery("//x").SelectSingle(doc);
    EXPECT_FALSE(x.IsAttribute());
    EXPECT_EQ(x.AttributeNameID(), -1);
    EXPECT_EQ(x.Name(), "x");
    EXPECT_EQ(x.Value(), "hithere!"); // descendant text, not joined with blanks
    EXPECT_EQ(XPathQuery("//comment()").SelectSingle(doc).Value(), "c");
    const XPathNode pi = XPathQuery("//processing-instruction()").SelectSingle(doc);
    EXPECT_EQ(pi.Name(), "pi");
    EXPECT_EQ(pi.Value(), "data");
    EXPECT_EQ(XPathQuery("//text()").SelectSingle(doc).Name(), "");
    EXPECT_EQ(XPathNode(doc).Name(), "");
    EXPECT_TRUE(XPathQuery("//nothing").SelectSingle(doc).IsNull());
    EXPECT_FALSE(XPathNode());
}

TEST(XPathNodes, NamespaceDeclarationsAreNotAttributes) {
    const RefPtr<IXmlDocument> doc = Load("<r xmlns='u' xmlns:p='v' p:a='1' xmlnsx='2'/>");
    EXPECT_THAT(Names(XPathQuery("//@*").Select(doc)), testing::ElementsAre("p:a", "xmlnsx"));
    EXPECT_EQ(XPathQuery("count(/r/@xmlns)").EvaluateNumber(doc), 0);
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
    try {
        XPathQuery("//@id").SelectList(doc);
        ADD_FAILURE() << "listed attributes";
    } catch (const XPathError& e) {
        EXPECT_EQ(e.Code(), ErrorCode::XPathEvaluation);
    }
}

TEST(XPathNodes, QueriesNeverGrowTheNameTable) {
    const RefPtr<IXmlDocument> doc = Load("<r><a/></r>");
    auto* table = static_cast<TXmlNameTable*>(doc->GetNameTable()->GetObject());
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
    vars.Set("set", XPathQuery("//b | //a[2]").Select(doc));
    EXPECT_TRUE(vars.Has("s"));
    EXPECT_FALSE(vars.Has("nope"));
    EXPECT_EQ(XPathQuery("//a[@n = $s]/@n", &vars).EvaluateNumber(doc), 2);
    EXPECT_EQ(XPathQuery("//a[$n]/@n", &vars).EvaluateNumber(doc), 1); // a number is a position
    EXPECT_TRUE(XPathQuery("$t and count($set) = 2", &vars).EvaluateBoolean(doc));
    EXPECT_THAT(Names(XPathQuery("$set[1] | $set/..", &vars).Select(doc)),
                testing::ElementsAre("r", "a"));

    const XPathQuery later("$s", &vars);
    EXPECT_EQ(later.ReturnType(), XPathType::String);
    vars.Set("s", "changed");
    EXPECT_EQ(later.EvaluateString(doc), "changed");
    // A node-set query over a variable that became a string raises when evaluated.
    const XPathQuery path("$set/a", &vars);
    vars.Set("set", 3.0);
    EXPECT_THROW(path.Select(doc), XPathError);
    EXPECT_THROW(XPathQuery("$nope", &vars), XPathError);
}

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
    for (int i = 1; i < kCount; ++i)
        at = at->AppendNewElement(i % 2 ? "b" : "a");
    EXPECT_EQ(XPathQuery("count(//*)").EvaluateNumber(deep), kCount);
    EXPECT_EQ(XPathQuery("count(//a//b)").EvaluateNumber(deep), kCount / 2);
    EXPECT_EQ(XPathQuery("count(//a//*[self::b or self::zzz])").EvaluateNumber(deep), kCount / 2);
    EXPECT_EQ(XPathQuery("count(//b/..)").EvaluateNumber(deep), kCount / 2);
    EXPECT_EQ(XPathQuery("count(//b[1])").EvaluateNumber(deep), kCount / 2);
    EXPECT_EQ(XPathQuery("string-length(/)").EvaluateNumber(deep), 0);
    EXPECT_EQ(XPathQuery("count((//b)[last()]/ancestor::*)").EvaluateNumber(deep), kCount - 1);
    EXPECT_EQ(XPathQuery("count(//b/ancestor::a[@x or true()])").EvaluateNumber(deep), kCount / 2);
    EXPECT_EQ(XPathQuery("count(//b/ancestor-or-self::*)").EvaluateNumber(deep), kCount);

    RefPtr<IXmlDocument> wide = NewXmlDocument("a");
    RefPtr<IXmlElement> root = wide->GetDocumentElement();
    for (int i = 0; i < kCount; ++i)
        root->AppendNewElement(i % 2 ? "b" : "a");
    EXPECT_EQ(XPathQuery("count(//*)").EvaluateNumber(wide), kCount + 1);
    EXPECT_EQ(XPathQuery("count(//a//b)").EvaluateNumber(wide), kCount / 2);
    EXPECT_EQ(XPathQuery("count(//b/..)").EvaluateNumber(wide), 1);
    EXPECT_EQ(XPathQuery("count(/a/*[1] | /a/*[last()])").EvaluateNumber(wide), 2);
    EXPECT_EQ(XPathQuery("count(/a/b/following-sibling::*[1])").EvaluateNumber(wide),
              kCount / 2 - 1);
    EXPECT_EQ(XPathQuery("count(/a/b/preceding-sibling::a[1])").EvaluateNumber(wide), kCount / 2);
}

TEST(ThreadsXPath, OneQueryFromEightThreads) {
    std::string xml = "<r>";
    for (int i = 0; i < 200; ++i)
        xml += "<item id='i" + std::to_string(i) + "'><v>" + std::to_string(i) + "</v></item>";
    xml += "</r>";
    const RefPtr<IXmlDocument> doc = Load(xml);
    const XPathQuery query("sum(//item[@id != 'i3']/v) + count(//v[. > 100])");
    const double expected = 19900 - 3 + 99; // the sum of 0..199, less 3, and 101..199
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k)
                if (query.EvaluateNumber(doc) != expected)
                    wrong.fetch_add(1);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
