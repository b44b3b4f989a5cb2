// The format slots of the node classes: each hands the call to the installed formats.

#include "lattica/nodes/Formats.h"

#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"
#include "lattica/nodes/NodeList.h"
#include "lattica/platform/Resources.h"
#include "lattica/platform/Streams.h"
#include "lattica/values/Messages.h"

#include <string>

namespace lattica {

// Constant initialisation sets the null before any start-up code runs, so formats installed by a
// static object elsewhere are not overwritten later.
constinit std::atomic<const TXmlFormats*> InstalledFormats{nullptr};

void RaiseNoFormats() {
    Raise(Msg::NotSupported);
}

std::string TXmlNodeList::GetXml() {
    return Formats().listXml(*this);
}

// Elements, text, CDATA sections, comments, processing instructions and documents share the
// nodeXml entry, which has to tell them apart by the node it is given.
std::string TXmlElement::GetXml() {
    return Formats().nodeXml(*this);
}

std::string TXmlText::GetXml() {
    return Formats().nodeXml(*this);
}

std::string TXmlCDATASection::GetXml() {
    return Formats().nodeXml(*this);
}

std::string TXmlComment::GetXml() {
    return Formats().nodeXml(*this);
}

std::string TXmlProcessingInstruction::GetXml() {
    return Formats().nodeXml(*this);
}

std::string TXmlDocument::GetXml() {
    return Formats().nodeXml(*this);
}

std::string TXmlDocument::GetBinaryImage() {
    return Formats().binaryImage(*this);
}

void TXmlDocument::LoadXML(std::string_view text) {
    Formats().loadXml(*this, text);
}

void TXmlDocument::LoadBinaryXML(std::string_view image) {
    Formats().loadBinaryXml(*this, image);
}

void TXmlDocument::Load(Stream& stream) {
    Formats().load(*this, stream);
}

void TXmlDocument::Load(std::string_view fileName) {
    // Opened before the document is touched, so a failure to open leaves the tree as it was. The
    // local stream is destroyed on return and on an exception alike.
    FileStream file(fileName, FileStream::Mode::OpenRead);
    Load(file);
}

void TXmlDocument::LoadFromResource(const ResourceId& type, const ResourceId& name) {
    const ResourceHandle resource = FindResource(type, name);
    // A resource that is not found, cannot be loaded or is empty ends the call without an error
    // and with the document unchanged, so callers cannot tell from the call that nothing was
    // loaded.
    if (!resource)
        return;
    const void* loaded = LoadResource(resource);
    if (!loaded)
        return;
    const void* data = LockResource(loaded);
    const uint32_t size = SizeofResource(resource);
    if (!data || size == 0)
        return;
    // The length comes from the resource size, as resource data need not end in a zero byte.
    const std::string text(static_cast<const char*>(data), size);
    LoadXML(text);
}

void TXmlDocument::Save(Stream& stream) {
    // The whole text is built before the write, so a failure while formatting leaves the stream
    // untouched.
    const std::string xml = GetXml();
    stream.WriteBuffer(xml.data(), static_cast<int64_t>(xml.size()));
}

void TXmlDocument::Save(std::string_view fileName) {
    AtomicFileStream file(fileName);
    Save(file);
    // Reached only when Save has returned; an exception there skips Commit, and the stream is
    // destroyed uncommitted.
    file.Commit();
}

void TXmlDocument::SaveBinary(Stream& stream, int32_t options) {
    Formats().saveBinary(*this, stream, options);
}

void TXmlDocument::SaveBinary(std::string_view fileName, int32_t options) {
    AtomicFileStream stream(fileName);
    SaveBinary(stream, options);
    // Same order as in Save: commit only after the complete image has been written.
    stream.Commit();
}

} // namespace lattica
