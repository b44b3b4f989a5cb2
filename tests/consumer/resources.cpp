// Loads an XML file compiled into this program with lattica_add_resources().
#include <iostream>
#include <lattica/Lattica.h>

int main() {
    using namespace lattica;
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    doc->LoadFromResource("XML", "SAMPLE");
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
    if (!root || root->GetAttribute("name", "") != "sample") {
        std::cerr << "resource not loaded\n";
        return 1;
    }
    std::cout << root->GetXml() << "\n";
    return 0;
}
