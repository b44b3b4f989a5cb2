/*
 * Checks the document node from creation through restarting, cloning and saving. A document made
 * with a root name starts with two children, the XML declaration and the root element, and many
 * expected counts rest on that pair. Most tests pass the fixture's own name table so that their
 * names stay out of the shared default one. The save tests build one small document and compare
 * its output byte for byte with a constant, both in a stream and in a file.
 */
#include "lattica/nodes/Document.h"

#include "lattica/nodes/Element.h"
#include "lattica/platform/Streams.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using namespace lattica;

namespace {

struct DocumentTest : testing::Test {
    RefPtr<TXmlNameTable> table = MakeRef<TXmlNameTable>(TXmlNameTable::kDefaultBucketCount);
};

// The document of the test program's "Save" command.
RefPtr<IXmlDocument> SaveCommandDocument() {
    // Encoding and name table are left to their defaults. The root element is itself named "xml",
    // the same name as the declaration that precedes it.
    auto doc = NewXmlDocument("xml", "1.0");
    auto root = doc->GetDocumentElement();
    auto first = root->AppendNewElement("elem");
    first->SetAttribute("a1", "elem1 a1");
    first->SetAttribute("a2", "elem1 a2");
    auto second = root->AppendNewElement("elem");
    second->SetAttribute("a1", "elem2 a1");
    second->SetAttribute("a2", "elem2 a2");
    return doc;
}

// Indented output puts CRLF between the parts and one tab before each nested element, with no line
// break at the end. The encoding shown is the default, since the document is made without one.
constexpr std::string_view kSaveCommandXml =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<xml>\r\n\t<elem a1=\"elem1 a1\" "
    "a2=\"elem1 a2\"/>\r\n\t<elem a1=\"elem2 a1\" a2=\"elem2 a2\"/>\r\n</xml>";

std::string ReadFile(const std::string& path) {
    // Binary mode keeps CRLF as two bytes on every platform, which the exact comparison needs. A
    // file that can't be opened reads as an empty string, so the comparison fails instead of this
    // helper.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// An IXmlNameTable whose object is not a TXmlNameTable.
class ForeignNameTable final : public TXmlBase, public IXmlNameTable {
public:
    // The answers are placeholders: what the test needs is an object that implements the interface
    // but has another type.
    int32_t GetNameID(std::string_view) override { return -1; }
    std::string GetNameByID(int32_t) override { return {}; }
};

} // namespace

TEST_F(DocumentTest, EmptyRootNameGivesEmptyDocument) {
    auto doc = NewXmlDocument("", "1.0", "", table.get());
    // Without a root name the declaration is left out as well, although a version was passed.
    EXPECT_EQ(doc->GetChildNodes()->GetCount(), 0);
    EXPECT_EQ(doc->GetDocumentElement(), nullptr);
    EXPECT_EQ(doc->GetXml(), "");
    EXPECT_EQ(doc->GetNodeType(), kDocumentNode);
    EXPECT_EQ(doc->GetNodeName(), "#document");
    EXPECT_FALSE(doc->GetPreserveWhiteSpace());
}

TEST_F(DocumentTest, StartsWithDeclarationAndRoot) {
    struct Case {
        const char* version;
        const char* encoding;
        const char* data;
    };
    // An empty encoding falls back to windows-1251, whereas an empty version has no fallback and
    // is written as version="".
    const Case cases[] = {
        {"1.0", "", "version=\"1.0\" encoding=\"windows-1251\""},
        {"1.0", "utf-8", "version=\"1.0\" encoding=\"utf-8\""},
        {"", "", "version=\"\" encoding=\"windows-1251\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        auto doc = NewXmlDocument("root", c.version, c.encoding, table.get());
        auto children = doc->GetChildNodes();
        // This has to stop the test on failure, because the lines below index both children.
        ASSERT_EQ(children->GetCount(), 2);
        auto declaration = children->GetItem(0);
        EXPECT_EQ(declaration->GetNodeType(), kProcessingInstructionNode);
        EXPECT_EQ(declaration->GetNodeNameID(), kXmlNameID);
        EXPECT_EQ(declaration->GetText(), c.data);
        auto root = doc->GetDocumentElement();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->GetNodeName(), "root");
        EXPECT_EQ(NodeOf(children->GetItem(1).get()), NodeOf(root.get()));
        EXPECT_EQ(root->GetOwnerDocument(), doc);
    }
}

TEST_F(DocumentTest, StartNewDocumentReplacesChildrenKeepsAttributes) {
    auto doc = NewXmlDocument("old", "1.0", "", table.get());
    doc->AppendNewComment("c");
    doc->SetAttribute("kept", "yes");
    // Holding this reference keeps the old root alive after it is replaced, so that its missing
    // parent can be checked.
    auto oldRoot = doc->GetDocumentElement();
    auto root = doc->StartNewDocument("1.1", "", "new");
    // Declaration, old root and comment made three children; all of them are gone, and the new
    // declaration and root make two.
    EXPECT_EQ(doc->GetChildNodes()->GetCount(), 2);
    EXPECT_EQ(root->GetNodeName(), "new");
    EXPECT_EQ(oldRoot->GetParentNode(), nullptr);
    EXPECT_EQ(doc->GetAttribute("kept", ""), "yes");
    // This overload takes a name ID instead of a string. The ID has to come from the document's
    // own table.
    auto byId = doc->StartNewDocument("1.0", "", table->GetNameID("id"));
    EXPECT_EQ(byId->GetNodeName(), "id");
}

TEST_F(DocumentTest, SharesTheDefaultTableUnlessGivenOne) {
    auto a = NewXmlDocument("x");
    auto b = NewXmlDocument("y");
    EXPECT_EQ(a->GetNameTable(), DefaultNameTable);
    // Equal IDs for the same string from two documents show that both use one table.
    EXPECT_EQ(a->CreateElement("shared name")->GetNodeNameID(),
              b->CreateElement("shared name")->GetNodeNameID());
    auto own = NewXmlDocument("", "1.0", "", table.get());
    // The odd name makes it unlikely that another test in the same process has put it into the
    // shared table, which would spoil the -1 expected below.
    own->CreateElement("only in my own table 7f3a");
    auto* defaults = static_cast<TXmlNameTable*>(DefaultNameTable->GetObject());
    EXPECT_EQ(defaults->FindNameID("only in my own table 7f3a"), -1);
    EXPECT_EQ(defaults->BucketCount(), 4096);
}

TEST_F(DocumentTest, RefusesForeignNameTable) {
    auto foreign = MakeRef<ForeignNameTable>();
    EXPECT_THAT([&] { NewXmlDocument("root", "1.0", "", foreign.get()); },
                testing::ThrowsMessage<Exception>(testing::StrEq("Invalid class typecast")));
}

TEST_F(DocumentTest, FactoriesMakeUnattachedNodes) {
    auto doc = NewXmlDocument("root", "1.0", "", table.get());
    auto element = doc->CreateElement("e");
    auto text = doc->CreateTextNode("t");
    auto cdata = doc->CreateCDATASection("c");
    auto comment = doc->CreateComment("m");
    auto pi = doc->CreateProcessingInstruction("target", "d");
    auto piById = doc->CreateProcessingInstruction(kXmlNameID, "d");
    // Still only the declaration and the root: creating a node does not add it to the document.
    EXPECT_EQ(doc->GetChildNodes()->GetCount(), 2);
    // The owner is found only once the node hangs in the tree, as the last check shows. The name
    // table is known from creation.
    EXPECT_EQ(element->GetOwnerDocument(), nullptr);
    EXPECT_EQ(text->GetDataType(), kVarString);
    EXPECT_EQ(cdata->GetNodeType(), kCDATASectionNode);
    EXPECT_EQ(comment->GetNodeType(), kCommentNode);
    EXPECT_EQ(pi->GetNodeName(), "target");
    EXPECT_EQ(piById->GetNodeName(), "xml");
    EXPECT_EQ(element->GetNameTable(), table);
    doc->GetDocumentElement()->AppendChild(element.get());
    EXPECT_EQ(element->GetOwnerDocument(), doc);
}

TEST_F(DocumentTest, TextOfTheDocument) {
    auto doc = NewXmlDocument("root", "1.0", "", table.get());
    doc->InsertBefore(doc->CreateComment("c").get(), doc->GetDocumentElement().get());
    doc->GetDocumentElement()->SetText("x");
    // Neither the declaration nor the comment, now placed between declaration and root, adds to
    // the text.
    EXPECT_EQ(doc->GetText(), "x");
    // Setting text on a document drops every child, declaration and root included, and leaves a
    // single text node. That is why no document element is found afterwards.
    doc->SetText("t");
    ASSERT_EQ(doc->GetChildNodes()->GetCount(), 1);
    EXPECT_EQ(doc->GetChildNodes()->GetItem(0)->GetNodeType(), kTextNode);
    EXPECT_EQ(doc->GetText(), "t");
    EXPECT_EQ(doc->GetDocumentElement(), nullptr);
    doc->SetTypedValue(Variant(int32_t(3)));
    EXPECT_EQ(doc->GetText(), "3");
    // The document keeps only the text "3": unlike a text node or an element, it does not report
    // the integer type.
    EXPECT_EQ(doc->GetDataType(), kVarString);
}

TEST_F(DocumentTest, DocumentElementAfterComment) {
    auto doc = NewXmlDocument("", "1.0", "", table.get());
    doc->AppendNewComment("first");
    auto root = doc->AppendNewElement("root");
    // The comment is the first child here, so the lookup has to pass over nodes that are not
    // elements.
    EXPECT_EQ(NodeOf(doc->GetDocumentElement().get()), NodeOf(root.get()));
}

TEST_F(DocumentTest, PreserveWhiteSpaceFlag) {
    auto doc = NewXmlDocument("root", "1.0", "", table.get());
    doc->SetAttribute("a", "1");
    doc->SetPreserveWhiteSpace(true);
    EXPECT_TRUE(doc->GetPreserveWhiteSpace());
    // The flag is not stored as a child node, so the count stays at two.
    EXPECT_EQ(doc->GetChildNodes()->GetCount(), 2);
    EXPECT_TRUE(NodeOf(doc->GetDocumentElement().get())->EffectivePreserveWhiteSpace());
    // A deep clone takes over the children and the name table, but neither the flag nor the
    // attributes, which were both set above to prove it.
    auto copy = doc->CloneNode(true);
    auto* copyDoc = static_cast<TXmlDocument*>(NodeOf(copy.get()));
    EXPECT_FALSE(copyDoc->GetPreserveWhiteSpace());
    EXPECT_EQ(copy->GetAttributeCount(), 0);
    EXPECT_EQ(copy->GetNameTable(), table);
    ASSERT_EQ(copy->GetChildNodes()->GetCount(), 2);
    EXPECT_EQ(copyDoc->GetDocumentElement()->GetNodeName(), "root");
    // The cloned root must name the copy as its owner, not the source document.
    EXPECT_EQ(copyDoc->GetDocumentElement()->GetOwnerDocument().get(),
              static_cast<IXmlDocument*>(copyDoc));
    EXPECT_EQ(doc->CloneNode(false)->GetChildNodes()->GetCount(), 0);
}

TEST_F(DocumentTest, SavesTheSaveCommandDocument) {
    auto doc = SaveCommandDocument();
    StringStream stream;
    doc->Save(stream);
    EXPECT_EQ(stream.DataString(), kSaveCommandXml);
    EXPECT_EQ(stream.DataString().size(), 136u);

    const std::string path = testing::TempDir() + "lattica_document_save.xml";
    {
        // The old content, 500 bytes, is longer than the 136 to be saved, so a save that failed to
        // truncate would leave a tail of z. The inner block closes this stream before the path is
        // opened again.
        std::ofstream stale(path, std::ios::binary);
        stale << std::string(500, 'z');
    }
    doc->Save(path);
    EXPECT_EQ(ReadFile(path), kSaveCommandXml);

    // With whitespace preserved, the writer adds no line breaks or tabs, since they would become
    // part of the content.
    static_cast<TXmlDocument*>(NodeOf(doc.get()))->SetPreserveWhiteSpace(true);
    EXPECT_EQ(doc->GetXml(), "<?xml version=\"1.0\" encoding=\"windows-1251\"?><xml><elem "
                             "a1=\"elem1 a1\" a2=\"elem1 a2\"/><elem a1=\"elem2 a1\" "
                             "a2=\"elem2 a2\"/></xml>");
    std::remove(path.c_str());
}

TEST_F(DocumentTest, SaveOfEmptyDocumentWritesNothing) {
    auto doc = NewXmlDocument("", "1.0", "", table.get());
    StringStream stream;
    doc->Save(stream);
    EXPECT_EQ(stream.GetSize(), 0);
}

TEST_F(DocumentTest, SaveToUncreatableFileReportsFileError) {
    auto doc = SaveCommandDocument();
    // The parent directory does not exist, so creating the file fails. Only the start of the
    // message is compared.
    const std::string path = testing::TempDir() + "no such directory 9c1e/out.xml";
    EXPECT_THAT([&] { doc->Save(path); },
                testing::Throws<Exception>(testing::Property(
                    &Exception::what, testing::StartsWith("Cannot create file"))));
}
