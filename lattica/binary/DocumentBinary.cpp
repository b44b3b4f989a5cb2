#include "lattica/binary/BinStreams.h"
#include "lattica/binary/BinaryFormat.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/platform/Streams.h"

// The binary loads and saves of the document.

namespace lattica {

std::string TXmlDocument::GetBinaryImage() {
    TStrXmlWriter writer(0, kBinBufferSize);
    NameTable()->SaveBinary(writer);
    TXmlNode::SaveBinary(writer);
    writer.Flush();
    return writer.TakeOutput();
}

void TXmlDocument::LoadBinaryXML(std::string_view image) {
    RemoveAllChildren();
    RemoveAllAttributes();
    TStrXmlReader reader(image);
    // A table of the document's own: the image's IDs are those of the table it carries.
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    ResetNameTable(table);
    table->LoadBinary(reader);
    TXmlNode::LoadBinary(reader);
}

void TXmlDocument::LoadBinaryFromStream(Stream& stream) {
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    ResetNameTable(table);
    TStmXmlReader reader(stream, kBinBufferSize);
    table->LoadBinary(reader);
    TXmlNode::LoadBinary(reader);
}

void TXmlDocument::SaveBinary(Stream& stream, int32_t options) {
    TStmXmlWriter writer(stream, options, kBinBufferSize);
    NameTable()->SaveBinary(writer);
    TXmlNode::SaveBinary(writer);
    // On the way out of a failure the writer's destructor writes what is pending; here a
    // failure of that last write must be reported.
    writer.Flush();
}

void TXmlDocument::SaveBinary(std::string_view fileName, int32_t options) {
    FileStream stream(fileName, FileStream::Mode::Create);
    SaveBinary(stream, options);
}

bool IsBinaryXml(std::string_view text) noexcept {
    return text.substr(0, BinaryXmlSignature.size()) == BinaryXmlSignature;
}

} // namespace lattica
