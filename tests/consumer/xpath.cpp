// XPath queries through the installed package.
#include <iostream>
#include <lattica/Lattica.h>
#include <lattica/xpath/XPath.h>

// Runs compiled XPath queries against a small document and exits with 0 only if they select what
// is expected.
int main() {
    using namespace lattica;
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    doc->LoadXML("<catalog><book id='b1' lang='en'><title>Fish</title><price>8</price></book>"
                 "<book id='b2'><title>Chips</title><price>12</price></book></catalog>");

    XPathVariableSet vars;
    vars.Set("limit", 10.0);
    // With the limit at 10, the price 8 passes and 12 does not, so only "Fish" is selected.
    XPathQuery cheap("//book[price < $limit]/title", &vars);
    for (const XPathNode& title : cheap.Select(doc))
        std::cout << title.Value() << "\n";
    const XPathNode lang = XPathQuery("//book/@lang").SelectSingle(doc);
    std::cout << lang.Name() << "=" << lang.Value() << "\n";
    std::cout << XPathQuery("sum(//price)").EvaluateNumber(doc) << "\n";

    try {
        // The unclosed bracket must already throw here; reaching the next line fails the program.
        XPathQuery broken("//book[1");
        return 1;
    } catch (const XPathError& e) {
        std::cout << e.Describe() << "\n";
    }
    return cheap.Select(doc).size() == 1 && lang.IsAttribute() ? 0 : 1;
}
