// The document's loads from XML text: strings, streams, files and program resources.

#include "lattica/Lattica.h"
#include "lattica/nodes/Document.h"
#include "lattica/platform/Exceptions.h"
#include "lattica/platform/Resources.h"
#include "lattica/platform/Streams.h"
#include "lattica/text/Sources.h"

#include <cstring>
#include <string>
#include <utility>

namespace lattica {

namespace {

/// Stream loads read blocks of this size.
constexpr int32_t kStreamBufferSize = 0x10000;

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

} // namespace

void TXmlDocument::LoadXML(std::string_view text) {
    if (IsBinaryXml(text)) {
        LoadBinaryXML(text);
        return;
    }
    RemoveAllChildren();
    RemoveAllAttributes();
    TXmlStrSource source(text);
    GetChildNodeList()->ParseXml(source, NameTable(), preserveWhiteSpace_);
}

void TXmlDocument::Load(Stream& stream) {
    RemoveAllChildren();
    RemoveAllAttributes();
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
            LoadBinaryFromStream(image);
            return;
        }
        TXmlStmSource source(stream, kStreamBufferSize,
                             std::string_view(head, static_cast<size_t>(got)));
        GetChildNodeList()->ParseXml(source, NameTable(), preserveWhiteSpace_);
        return;
    }
    // Both the signature test and the text source count the bytes from the stream's position
    // to its end, so a stream handed over in the middle is read from there.
    const int64_t available = size - stream.GetPosition();
    if (available > signatureSize) {
        char signature[BinaryXmlSignature.size()];
        stream.ReadBuffer(signature, signatureSize);
        if (std::string_view(signature, sizeof signature) == BinaryXmlSignature) {
            LoadBinaryFromStream(stream);
            return;
        }
        stream.Seek(-signatureSize, SeekOrigin::Current);
    }
    TXmlStmSource source(stream, kStreamBufferSize);
    GetChildNodeList()->ParseXml(source, NameTable(), preserveWhiteSpace_);
}

void TXmlDocument::Load(std::string_view fileName) {
    FileStream file(fileName, FileStream::Mode::OpenRead);
    Load(file);
}

void TXmlDocument::LoadFromResource(const ResourceId& type, const ResourceId& name) {
    const ResourceHandle resource = FindResource(type, name);
    if (!resource)
        return;
    const void* loaded = LoadResource(resource);
    if (!loaded)
        return;
    const void* data = LockResource(loaded);
    const uint32_t size = SizeofResource(resource);
    if (!data || size == 0)
        return;
    const std::string text(static_cast<const char*>(data), size);
    LoadXML(text);
}

} // namespace lattica
