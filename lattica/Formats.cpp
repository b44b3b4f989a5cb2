// The library's top: the node classes' formats made of the text and binary layers, and the
// factories of the public interface. The factories install the formats too, so they are in
// place before the first node whatever order static objects are made in.

#include "lattica/nodes/Formats.h"

#include "lattica/Lattica.h"
#include "lattica/binary/DocumentBinary.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/platform/Exceptions.h"
#include "lattica/platform/Streams.h"
#include "lattica/text/DocumentLoad.h"
#include "lattica/text/Output.h"

#include <string>
#include <utility>

namespace lattica {

namespace {

/// Reads until count bytes are in or the stream ends; answers how many were read.
int64_t ReadUpTo(Stream& stream, char* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const int64_t n = stream.Read(buffer + done, count - done);
        if (n < 0 || n > count - done)
            RaisePlatform(PlatformMsg::StreamReadError);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

/// Appends everything up to the stream's end.
void ReadToEnd(Stream& stream, std::string& data) {
    for (;;) {
        const size_t size = data.size();
        data.resize(size + kStreamBufferSize);
        const int64_t n = ReadUpTo(stream, data.data() + size, kStreamBufferSize);
        data.resize(size + static_cast<size_t>(n));
        if (n < kStreamBufferSize)
            return;
    }
}

void LoadText(TXmlDocument& document, std::string_view text) {
    if (IsBinaryXml(text))
        LoadBinaryImage(document, text);
    else
        LoadXmlText(document, text);
}

void LoadStream(TXmlDocument& document, Stream& stream) {
    document.RemoveAllChildren();
    document.RemoveAllAttributes();
    const int64_t size = stream.GetSize();
    const int64_t signatureSize = static_cast<int64_t>(BinaryXmlSignature.size());
    if (size < 0) {
        // A pipe or a device: read to its end, and since nothing read can be given back, the
        // bytes of the signature test go first into whatever reads on. An image is told from
        // a text of 14 bytes by one byte more.
        char head[BinaryXmlSignature.size() + 1];
        const int64_t got = ReadUpTo(stream, head, sizeof head);
        if (got == static_cast<int64_t>(sizeof head) &&
            std::string_view(head, BinaryXmlSignature.size()) == BinaryXmlSignature) {
            std::string rest(1, head[signatureSize]);
            ReadToEnd(stream, rest);
            StringStream image(std::move(rest));
            LoadBinaryStream(document, image);
            return;
        }
        LoadXmlStream(document, stream, std::string_view(head, static_cast<size_t>(got)));
        return;
    }
    // Both the signature test and the text source count the bytes from the stream's position
    // to its end, so a stream handed over in the middle is read from there.
    const int64_t available = size - stream.GetPosition();
    if (available > signatureSize) {
        char signature[BinaryXmlSignature.size()];
        stream.ReadBuffer(signature, signatureSize);
        if (std::string_view(signature, sizeof signature) == BinaryXmlSignature) {
            LoadBinaryStream(document, stream);
            return;
        }
        stream.Seek(-signatureSize, SeekOrigin::Current);
    }
    LoadXmlStream(document, stream);
}

constexpr TXmlFormats kFormats = {
    .nodeXml = NodeXml,
    .listXml = ListXml,
    .loadXml = LoadText,
    .loadBinaryXml = LoadBinaryImage,
    .load = LoadStream,
    .binaryImage = BinaryImage,
    .saveBinary = SaveBinaryImage,
};

// For the nodes of static objects made before any factory is called.
[[maybe_unused]] const bool kInstalledAtStart = (InstallFormats(kFormats), true);

} // namespace

RefPtr<IXmlNameTable> NewXmlNameTable(int32_t bucketCount) {
    InstallFormats(kFormats);
    return RefPtr<IXmlNameTable>(MakeRef<TXmlNameTable>(bucketCount).get());
}

RefPtr<IXmlDocument> NewXmlDocument(std::string_view rootName, std::string_view version,
                                    std::string_view encoding, IXmlNameTable* nameTable) {
    InstallFormats(kFormats);
    TXmlNameTable* table = nullptr;
    if (nameTable) {
        table = dynamic_cast<TXmlNameTable*>(nameTable->GetObject());
        if (!table)
            RaisePlatform(PlatformMsg::InvalidCast);
    } else {
        table = static_cast<TXmlNameTable*>(DefaultNameTable->GetObject());
    }
    RefPtr<TXmlDocument> document = MakeRef<TXmlDocument>(table);
    if (!rootName.empty())
        document->StartNewDocument(version, encoding, rootName);
    return RefPtr<IXmlDocument>(document.get());
}

} // namespace lattica
