#include "lattica/binary/BinStreams.h"
#include "lattica/binary/BinaryFormat.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/platform/Streams.h"

#include <optional>

// The binary loads and saves of the document.

namespace lattica {

std::string TXmlDocument::GetBinaryImage() {
    TStrXmlWriter writer(0, kBinBufferSize);
    NameTable()->SaveBinary(writer);
    TXmlNode::SaveBinary(writer);
    writer.Flush();
    return writer.TakeOutput();
}

namespace {

// The table a binary load gives the document. Its names and buckets are replaced by the
// image's, so it is made empty, with one bucket: nothing is interned or sized only to be freed
// again, and small images load in a fraction of the time. A failure before the image's table
// is in place replaces it (KeepFreshNameTable).
RefPtr<TXmlNameTable> NewImageNameTable() {
    return MakeRef<TXmlNameTable>(1, TXmlNameTable::TUnfilled{});
}

// After a failure before the table's section was in place the document keeps a fresh table
// of the usual size; it holds no nodes yet.
void KeepFreshNameTable(TXmlDocument& doc) {
    doc.ResetNameTable(MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount));
}

} // namespace

void TXmlDocument::LoadBinaryXML(std::string_view image) {
    RemoveAllChildren();
    RemoveAllAttributes();
    TStrXmlReader reader(image);
    // A table of the document's own: the image's IDs are those of the table it carries.
    RefPtr<TXmlNameTable> table = NewImageNameTable();
    ResetNameTable(table);
    try {
        table->LoadBinary(reader);
    } catch (...) {
        KeepFreshNameTable(*this);
        throw;
    }
    TXmlNode::LoadBinary(reader);
}

void TXmlDocument::LoadBinaryFromStream(Stream& stream) {
    RefPtr<TXmlNameTable> table = NewImageNameTable();
    ResetNameTable(table);
    std::optional<TStmXmlReader> reader;
    try {
        reader.emplace(stream, kBinBufferSize);
        table->LoadBinary(*reader);
    } catch (...) {
        KeepFreshNameTable(*this);
        throw;
    }
    TXmlNode::LoadBinary(*reader);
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
    AtomicFileStream stream(fileName);
    SaveBinary(stream, options);
    stream.Commit();
}

bool IsBinaryXml(std::string_view text) noexcept {
    return text.substr(0, BinaryXmlSignature.size()) == BinaryXmlSignature;
}

} // namespace lattica
