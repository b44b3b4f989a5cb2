// The usage example of README.md, built against the installed package.
#include <iostream>
#include <lattica/Lattica.h>

int main() {
    using namespace lattica;

    // A new document holds an xml declaration and the root element.
    RefPtr<IXmlDocument> doc = NewXmlDocument("catalog");
    RefPtr<IXmlElement> book = doc->GetDocumentElement()->AppendNewElement("book");
    book->SetAttribute("id", "b1");
    book->SetIntAttribute("pages", 320);
    book->AppendNewText("Fish & chips");
    std::string text = doc->GetXml();
    std::cout << text << "\n";

    // Read the text back and look a child up by name.
    RefPtr<IXmlDocument> copy = NewXmlDocument();
    copy->LoadXML(text);
    RefPtr<IXmlNode> found = copy->GetDocumentElement()->SelectSingleNode("book");
    int32_t pages = found->GetIntAttribute("pages", 0);

    // A binary image reloads without parsing; LoadXML recognises it by its signature.
    std::string image = copy->GetBinaryImage();
    RefPtr<IXmlDocument> fromImage = NewXmlDocument();
    fromImage->LoadXML(image);

    // Errors are exceptions with a message from the library's table.
    try {
        found->RequireAttribute("isbn");
    } catch (const Exception& e) {
        std::cout << e.what() << "\n";
    }
    return pages == 320 && found->GetText() == "Fish & chips" && fromImage->GetXml() == text ? 0
                                                                                             : 1;
}
