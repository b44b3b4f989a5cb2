// Trees built through the node operations, with names, texts and data from the fuzz bytes.
// Their XML text either raises one of the output's own errors or loads back, white space
// preserved, to a tree that writes the same text byte for byte; the indented text loads too,
// and the binary image reloads to itself. Every name used is written exactly when the reader
// reads it back as that name.

#include "lattica/Lattica.h"
#include "lattica/nodes/NameTable.h"
#include "lattica/text/Parser.h"
#include "lattica/values/Messages.h"

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace lattica;

namespace {

// Pieces that end or begin markup, so that texts meet them often.
constexpr std::string_view kPieces[] = {"-->", "--", "-",  "?>",   "?",    "]]>", "]]",   ">",
                                        "<",   "&",  "\"", "'",    " ",    "\t",  "\r\n", "a",
                                        ":",   "_",  "1",  "\xC0", "\xB9", "=",   "/"};
constexpr std::string_view kNames[] = {"a", "b", "item", "x:y", "_1", "\xC0\xFF"};

std::string Text(FuzzedDataProvider& in) {
    std::string text;
    const int pieces = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < pieces; ++i) {
        if (in.ConsumeBool())
            text += kPieces[in.ConsumeIntegralInRange<size_t>(0, std::size(kPieces) - 1)];
        else
            text += in.ConsumeRandomLengthString(8);
    }
    return text;
}

std::string Name(FuzzedDataProvider& in) {
    if (in.ConsumeBool())
        return std::string(kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)]);
    return Text(in);
}

RefPtr<IXmlDocument> NewDocument(bool preserve) {
    // A table per document: the shared default one would grow with every run.
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
    RefPtr<IXmlDocument> doc = NewXmlDocument("", "1.0", "", table.get());
    doc->SetPreserveWhiteSpace(preserve);
    return doc;
}

// True when what() is the message's text with any argument in place of its "%s". A zero byte
// in the argument ends what(), so only the text before the argument is compared.
bool Is(std::string_view what, Msg id) {
    const std::string_view text = MessageText(id);
    const size_t arg = text.find("%s");
    if (arg == std::string_view::npos)
        return what == text;
    return what.substr(0, arg) == text.substr(0, arg);
}

bool IsOutputError(std::string_view what) {
    return Is(what, Msg::NameNotWritable) || Is(what, Msg::CommentNotWritable) ||
           Is(what, Msg::InstructionNotWritable) || Is(what, Msg::NestingTooDeep);
}

// The writer takes the name as an element name exactly when the reader reads "<name/>" as
// one element of that name.
void CheckName(const std::string& name) {
    RefPtr<IXmlDocument> doc = NewDocument(false);
    doc->AppendNewElement(name);
    bool written = true;
    try {
        (void)doc->GetXml();
    } catch (const Exception&) {
        written = false;
    }
    RefPtr<IXmlDocument> read = NewDocument(false);
    bool readBack = true;
    try {
        read->LoadXML("<" + name + "/>");
    } catch (const Exception&) {
        readBack = false;
    }
    readBack = readBack && read->GetChildNodes()->GetCount() == 1 &&
               read->GetChildNodes()->GetItem(0)->GetNodeType() == kElementNode &&
               read->GetChildNodes()->GetItem(0)->GetNodeName() == name &&
               read->GetChildNodes()->GetItem(0)->GetAttributeCount() == 0;
    if (written != readBack)
        __builtin_trap();
}

// The XML text of a node into xml, or false when the output refused it with its own error.
bool Written(IXmlNode& doc, std::string& xml) {
    try {
        xml = doc.GetXml();
        return true;
    } catch (const Exception& e) {
        if (!IsOutputError(e.what())) {
            std::fprintf(stderr, "GetXml raised: %s\n", e.what());
            __builtin_trap();
        }
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    RefPtr<IXmlDocument> doc = NewDocument(true);
    std::vector<RefPtr<IXmlNode>> open = {doc};
    std::set<std::string> names;
    bool chained = false;
    for (int op = 0; op < 256 && in.remaining_bytes() > 0; ++op) {
        IXmlNode& node = *open.back();
        switch (in.ConsumeIntegralInRange(0, 15)) {
        case 0:
        case 1: {
            const std::string name = Name(in);
            names.insert(name);
            open.emplace_back(node.AppendNewElement(name));
            break;
        }
        case 2: {
            const std::string name = Name(in);
            names.insert(name);
            node.AppendNewElement(name);
            break;
        }
        case 3:
        case 4:
            if (open.size() > 1)
                open.pop_back();
            break;
        case 5:
        case 6: {
            const std::string name = Name(in);
            names.insert(name);
            node.SetAttribute(name, Text(in));
            break;
        }
        case 7:
            node.AppendNewText(Text(in));
            break;
        case 8:
            node.AppendNewCDATASection(Text(in));
            break;
        case 9:
            node.AppendNewComment(Text(in));
            break;
        case 10: {
            std::string target = Name(in);
            // An "xml" target's data is read back as its attribute list: not this round trip.
            if (target == "xml")
                target = "xml1";
            names.insert(target);
            node.AppendNewProcessingInstruction(target, Text(in));
            break;
        }
        case 11:
            if (node.GetNodeType() == kElementNode)
                node.SetText(Text(in));
            break;
        case 12:
            if (node.GetNodeType() == kElementNode)
                node.SetTypedValue(Variant(in.ConsumeIntegral<int32_t>()));
            break;
        case 13:
            node.AppendNewText(" ");
            break;
        case 14:
            break;
        default: {
            // Once, and seldom (it costs a thousand small trees), a chain that ends right at
            // the nesting bound, or one level beyond it.
            if (chained || in.ConsumeIntegral<uint8_t>() != 0xD7)
                break;
            chained = true;
            const int32_t depth = kMaxNestingDepth - static_cast<int32_t>(open.size()) +
                                  in.ConsumeIntegralInRange(0, 2);
            // Built from the bottom up: an insertion looks at the ancestors of its parent.
            RefPtr<IXmlNode> chain;
            for (int32_t i = 0; i < depth; ++i) {
                RefPtr<IXmlNode> link = doc->CreateElement("d");
                if (chain)
                    link->AppendChild(chain.get());
                chain = link;
            }
            if (chain)
                node.AppendChild(chain.get());
            break;
        }
        }
    }
    open.clear();

    for (const std::string& name : names)
        CheckName(name);

    std::string xml;
    if (Written(*doc, xml)) {
        RefPtr<IXmlDocument> again = NewDocument(true);
        try {
            again->LoadXML(xml);
        } catch (const Exception&) {
            __builtin_trap();
        }
        std::string rewritten;
        if (!Written(*again, rewritten) || rewritten != xml)
            __builtin_trap();

        // The indented layout adds only line breaks and tabs between tags: it loads too. (Not
        // checked for the deep chain, whose indentation grows with the square of its depth.)
        if (!chained) {
            doc->SetPreserveWhiteSpace(false);
            std::string indented;
            if (!Written(*doc, indented))
                __builtin_trap();
            RefPtr<IXmlDocument> fromIndented = NewDocument(false);
            try {
                fromIndented->LoadXML(indented);
            } catch (const Exception&) {
                __builtin_trap();
            }
        }
    }

    // A node below the document writes as if it stood at the top: its text loads back too.
    if (doc->GetChildNodes()->GetCount() > 0) {
        doc->SetPreserveWhiteSpace(true);
        RefPtr<IXmlNode> first = doc->GetChildNodes()->GetItem(0);
        RefPtr<IXmlNode> inner =
            first->GetChildNodes()->GetCount() > 0 ? first->GetChildNodes()->GetItem(0) : first;
        std::string part;
        if (Written(*inner, part)) {
            RefPtr<IXmlDocument> fromPart = NewDocument(true);
            try {
                fromPart->LoadXML(part);
            } catch (const Exception&) {
                __builtin_trap();
            }
            std::string rewritten;
            if (!Written(*fromPart, rewritten) || rewritten != part)
                __builtin_trap();
        }
    }

    // A binary image carries any name; it refuses only the nesting a load would refuse.
    std::string image;
    try {
        image = doc->GetBinaryImage();
    } catch (const Exception& e) {
        if (!Is(e.what(), Msg::NestingTooDeep))
            __builtin_trap();
        return 0;
    }
    RefPtr<IXmlDocument> fromImage = NewXmlDocument();
    fromImage->LoadBinaryXML(image);
    if (fromImage->GetBinaryImage() != image)
        __builtin_trap();
    return 0;
}
