// The document's loads from XML text: strings, streams, files and program resources.

#include "lattica/Lattica.h"
#include "lattica/nodes/Document.h"
#include "lattica/platform/Resources.h"
#include "lattica/platform/Streams.h"
#include "lattica/text/Sources.h"

#include <cstring>
#include <string>

namespace lattica {

namespace {

/// Stream loads read blocks of this size.
constexpr int32_t kStreamBufferSize = 0x10000;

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
    // Both the signature test and the text source count the bytes from the stream's position
    // to its end, so a stream handed over in the middle is read from there.
    const int64_t available = stream.GetSize() - stream.GetPosition();
    const int64_t signatureSize = static_cast<int64_t>(BinaryXmlSignature.size());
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
