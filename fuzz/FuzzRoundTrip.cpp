// XML text that loads round-trips through the binary image unchanged: with options 0 through
// GetBinaryImage and LoadBinaryXML, with options 1 through SaveBinary to a stream and Load.

#include "lattica/Lattica.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/platform/Streams.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace lattica;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A table per input: the shared default one would grow with every run.
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    RefPtr<IXmlDocument> source = NewXmlDocument("", "1.0", "", table.get());
    std::string xml;
    try {
        source->LoadXML(text);
        xml = source->GetXml();
    } catch (const Exception&) {
        return 0;
    }

    RefPtr<IXmlDocument> fromImage = NewXmlDocument();
    fromImage->LoadBinaryXML(source->GetBinaryImage());
    if (fromImage->GetXml() != xml)
        __builtin_trap();

    StringStream stream;
    source->SaveBinary(stream, 1);
    stream.SetPosition(0);
    RefPtr<IXmlDocument> fromStream = NewXmlDocument();
    fromStream->Load(stream);
    if (fromStream->GetXml() != xml)
        __builtin_trap();
    return 0;
}
