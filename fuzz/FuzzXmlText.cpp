// libFuzzer entry point: LoadXML of arbitrary bytes, with white space dropped and preserved,
// then the document's XML text loaded again.

#include "lattica/Lattica.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool preserve : {false, true}) {
        lattica::RefPtr<lattica::IXmlDocument> document = lattica::NewXmlDocument();
        document->SetPreserveWhiteSpace(preserve);
        bool loaded = true;
        try {
            document->LoadXML(text);
        } catch (const lattica::Exception&) {
            // Bad input is reported by an exception; what was read so far stays.
            loaded = false;
        }
        // Whatever was loaded, also after an error, writes itself; a document read from XML
        // text without an error reads back from its own text. (A binary image may hold names
        // and data that XML text cannot carry, and the output refuses them.)
        std::string xml;
        try {
            xml = document->GetXml();
        } catch (const lattica::Exception&) {
            if (!lattica::IsBinaryXml(text))
                __builtin_trap();
            continue;
        }
        lattica::RefPtr<lattica::IXmlDocument> again = lattica::NewXmlDocument();
        again->SetPreserveWhiteSpace(preserve);
        try {
            again->LoadXML(xml);
        } catch (const lattica::Exception&) {
            if (loaded && !lattica::IsBinaryXml(text))
                __builtin_trap();
        }
    }
    return 0;
}
