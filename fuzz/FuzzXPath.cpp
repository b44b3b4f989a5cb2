// libFuzzer entry point: XPath expressions compiled and evaluated.
//
// The input is EXPRESSIONS [NUL DOCUMENT]. Each line before the first NUL byte is an expression;
// the bytes after it, when they load (as XML text or a binary image) and hold few nodes, are one
// more document beside the fixed ones below. Every expression that compiles is evaluated in
// every way from several contexts of each document. XPathError is the expected failure; any
// other exception, or results that disagree with each other, abort.

#include "lattica/Lattica.h"
#include "lattica/xpath/XPath.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using lattica::RefPtr;
using lattica::XPathError;
using lattica::XPathNode;
using lattica::XPathQuery;

// Documents of a few dozen nodes: the cost of nested predicates grows as a power of it.
constexpr int32_t kMaxNodes = 64;
// Predicates nested deeper than this are compiled only, not evaluated (each level multiplies
// the work by the number of nodes).
constexpr int kMaxEvaluatedNesting = 3;
constexpr size_t kMaxExpressions = 16;

constexpr std::string_view kCatalogue =
    R"(<?xml version="1.0"?>
<?style sheet="a.css"?>
<catalogue xmlns="urn:c" xmlns:m="urn:m" version="3">
  <!-- first -->
  <item id="i1" m:kind="book" price="12.5"><name>Fish &amp; chips</name><tag>a</tag></item>
  <item id="i2" price="-0"><name>Tea</name><![CDATA[raw <text>]]><tag>b</tag><tag>a</tag></item>
  <m:item id="i3" price="NaN">x<name/>y<?pi data?>z</m:item>
  <group><item id="i4" price="1e3"><name>  spaced   out  </name></item><empty/></group>
  <café n="&#x2192;">&#x6587;&#x66F8;</café>
</catalogue>)";

int32_t CountNodes(lattica::IXmlNode& node, int32_t limit) {
    int32_t count = 1;
    RefPtr<lattica::IXmlNodeList> children = node.GetChildNodes();
    for (int32_t i = 0, n = children ? children->GetCount() : 0; i < n && count <= limit; ++i)
        count += CountNodes(*children->GetItem(i), limit - count);
    return count;
}

// The catalogue as text, and with typed attribute values (which only an image or the API
// gives), and an empty document.
std::vector<RefPtr<lattica::IXmlDocument>> FixedDocuments() {
    std::vector<RefPtr<lattica::IXmlDocument>> documents;
    documents.push_back(lattica::NewXmlDocument());
    documents.back()->SetPreserveWhiteSpace(true);
    documents.back()->LoadXML(kCatalogue);

    RefPtr<lattica::IXmlDocument> typed = lattica::NewXmlDocument();
    typed->LoadXML(kCatalogue);
    RefPtr<lattica::IXmlElement> root = typed->GetDocumentElement();
    root->SetVariantAttribute("count", lattica::Variant(int32_t{-7}));
    root->SetVariantAttribute("ratio", lattica::Variant(0.1));
    root->SetVariantAttribute("on", lattica::Variant(true));
    documents.push_back(lattica::NewXmlDocument());
    documents.back()->LoadBinaryXML(typed->GetBinaryImage());

    documents.push_back(lattica::NewXmlDocument());
    return documents;
}

const std::vector<RefPtr<lattica::IXmlDocument>>& Fixed() {
    static const std::vector<RefPtr<lattica::IXmlDocument>> documents = FixedDocuments();
    return documents;
}

// The deepest nesting of brackets, literals skipped.
int PredicateNesting(std::string_view expression) {
    int depth = 0, deepest = 0;
    char quote = 0;
    for (char c : expression) {
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Contexts: the document, its element, the element's first attribute, the element's first
// child, and the last node of the tree.
std::vector<XPathNode> Contexts(const RefPtr<lattica::IXmlDocument>& document) {
    std::vector<XPathNode> contexts{XPathNode(document)};
    RefPtr<lattica::IXmlElement> root = document->GetDocumentElement();
    if (!root)
        return contexts;
    contexts.emplace_back(root);
    if (root->GetAttributeCount() > 0)
        contexts.emplace_back(root, root->GetAttributeNameID(0));
    RefPtr<lattica::IXmlNodeList> children = root->GetChildNodes();
    if (children->GetCount() > 0)
        contexts.emplace_back(children->GetItem(0));
    RefPtr<lattica::IXmlNode> last = root;
    for (; children->GetCount() > 0; children = last->GetChildNodes())
        last = children->GetItem(children->GetCount() - 1);
    contexts.emplace_back(last);
    return contexts;
}

template <typename F> void Expect(F evaluate) {
    try {
        evaluate();
    } catch (const XPathError&) {
    }
}

void Evaluate(const XPathQuery& query, const XPathNode& context,
              lattica::XPathVariableSet& variables) {
    variables.Set("context", std::vector<XPathNode>{context});
    std::string text;
    bool truth = false;
    Expect([&] { text = query.EvaluateString(context); });
    Expect([&] { truth = query.EvaluateBoolean(context); });
    Expect([&] { query.EvaluateNumber(context); });
    if (query.ReturnType() != lattica::XPathType::NodeSet) {
        Expect([&] { query.Select(context); });
        return;
    }
    std::vector<XPathNode> nodes;
    try {
        nodes = query.Select(context);
    } catch (const XPathError&) {
        return;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].IsNull())
            __builtin_trap();
        for (size_t j = 0; j < i; ++j)
            if (nodes[j] == nodes[i])
                __builtin_trap(); // a duplicate
        nodes[i].Name();
        nodes[i].Value();
    }
    // The conversions of a node-set: the first node's string-value, and whether it is empty.
    if (truth != !nodes.empty() || text != (nodes.empty() ? "" : nodes.front().Value()))
        __builtin_trap();
    if (!(query.SelectSingle(context) == (nodes.empty() ? XPathNode() : nodes.front())))
        __builtin_trap();
    Expect([&] {
        RefPtr<lattica::IXmlNodeList> list = query.SelectList(context);
        if (list->GetCount() != static_cast<int32_t>(nodes.size()))
            __builtin_trap();
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view expressions = input.substr(0, nul);

    std::vector<RefPtr<lattica::IXmlDocument>> documents = Fixed();
    if (nul != std::string_view::npos) {
        RefPtr<lattica::IXmlDocument> document = lattica::NewXmlDocument();
        try {
            document->LoadXML(input.substr(nul + 1));
            if (CountNodes(*document, kMaxNodes) <= kMaxNodes)
                documents.push_back(document);
        } catch (const lattica::Exception&) {
        }
    }

    lattica::XPathVariableSet variables;
    variables.Set("s", "i2");
    variables.Set("n", 2.0);
    variables.Set("b", true);
    size_t begin = 0;
    for (size_t count = 0; begin <= expressions.size() && count < kMaxExpressions; ++count) {
        size_t end = expressions.find('\n', begin);
        if (end == std::string_view::npos)
            end = expressions.size();
        const std::string_view expression = expressions.substr(begin, end - begin);
        begin = end + 1;
        try {
            const XPathQuery query(expression, &variables);
            if (query.Expression() != expression)
                __builtin_trap();
            Expect([&] { query.EvaluateString(XPathNode()); });
            if (PredicateNesting(expression) > kMaxEvaluatedNesting)
                continue;
            for (const auto& document : documents)
                for (const XPathNode& context : Contexts(document))
                    Evaluate(query, context, variables);
        } catch (const XPathError&) {
        }
    }
    return 0;
}
