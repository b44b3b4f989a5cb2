// Load, walk, change, save and handle an error: the task of the README's section for
// pugixml and tinyxml2 users. Usage: lattica_consumer_migration <in.xml> <out.xml>
#include <iostream>
#include <lattica/Lattica.h>
#include <lattica/Views.h>

int main(int argc, char** argv) {
    using namespace lattica;
    if (argc != 3)
        return 2;
    try {
        // Load a file (XML text or a binary image). Failures raise lattica::Exception.
        RefPtr<IXmlDocument> doc = NewXmlDocument();
        doc->Load(argv[1]);
        RefPtr<IXmlElement> catalog = doc->GetDocumentElement();

        // Walk the child elements of one name, and an element's attributes.
        int32_t pages = 0;
        for (RefPtr<IXmlElement> book : ChildElements(catalog, "book")) {
            pages += book->GetIntAttribute("pages", 0);
            for (const auto& [name, value] : Attributes(book))
                std::cout << name << '=' << value.ToString() << ' ';
            std::cout << book->GetChildElementText("title", "") << '\n';
        }

        // Change: removing the current node during a walk is safe; values are typed.
        for (RefPtr<IXmlElement> book : ChildElements(catalog, "book"))
            if (book->GetBoolAttribute("withdrawn", false))
                catalog->RemoveChild(book);
        RefPtr<IXmlElement> added = catalog->AppendNewElement("book");
        added->SetAttribute("id", "b4");
        added->SetIntAttribute("pages", 96);
        added->SetChildElementText("title", "Bread");
        catalog->SetIntAttribute("pages", pages);

        // Save as XML text, indented with tabs.
        doc->Save(argv[2]);

        // Errors are exceptions with the library's message: a missing attribute, bad text.
        try {
            added->RequireAttribute("isbn");
        } catch (const Exception& e) {
            std::cout << e.what() << '\n';
        }
        try {
            NewXmlDocument()->LoadXML("<a><b></a>");
        } catch (const ParseError& e) { // Describe() adds the line and column
            std::cout << e.Describe() << '\n';
        }
    } catch (const Exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
