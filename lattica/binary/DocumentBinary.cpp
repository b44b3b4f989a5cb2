#include "lattica/binary/DocumentBinary.h"

#include "lattica/binary/BinStreams.h"
#include "lattica/binary/BinaryFormat.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/platform/Streams.h"

#include <optional>

// The binary loads and saves of the document.

namespace lattica {

std::string BinaryImage(TXmlDocument& document) {
    TStrXmlWriter writer(0, kBinBufferSize);
    SaveNameTable(writer, *document.NameTable());
    SaveNode(writer, document);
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

void LoadBinaryImage(TXmlDocument& document, std::string_view image) {
    document.RemoveAllChildren();
    document.RemoveAllAttributes();
    TStrXmlReader reader(image);
    // A table of the document's own: the image's IDs are those of the table it carries.
    RefPtr<TXmlNameTable> table = NewImageNameTable();
    document.ResetNameTable(table);
    try {
        LoadNameTable(reader, *table);
    } catch (...) {
        KeepFreshNameTable(document);
        throw;
    }
    LoadNode(reader, document);
}

void LoadBinaryStream(TXmlDocument& document, Stream& stream) {
    RefPtr<TXmlNameTable> table = NewImageNameTable();
    document.ResetNameTable(table);
    std::optional<TStmXmlReader> reader;
    try {
        reader.emplace(stream, kBinBufferSize);
        LoadNameTable(*reader, *table);
    } catch (...) {
        KeepFreshNameTable(document);
        throw;
    }
    LoadNode(*reader, document);
}

void SaveBinaryImage(TXmlDocument& document, Stream& stream, int32_t options) {
    TStmXmlWriter writer(stream, options, kBinBufferSize);
    SaveNameTable(writer, *document.NameTable());
    SaveNode(writer, document);
    // On the way out of a failure the writer's destructor writes what is pending; here a
    // failure of that last write must be reported.
    writer.Flush();
}

bool IsBinaryXml(std::string_view text) noexcept {
    return text.substr(0, BinaryXmlSignature.size()) == BinaryXmlSignature;
}

} // namespace lattica
