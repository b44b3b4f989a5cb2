/*
 * Loads documents from strings, streams, files and resources, and checks the tree, the error
 * message or what a failed load leaves behind. Flatten turns a tree into a list of short strings,
 * so that two trees compare as plain vectors. RoundTripDifference builds on it: it loads, writes,
 * loads again and names the first record that differs, and both the fixture and the corpus tests
 * rest on it. Tests whose inputs are optional skip themselves when the resource, the environment
 * variable or the folder is absent.
 */
#include "lattica/Lattica.h"
#include "lattica/nodes/CharacterData.h"
#include "lattica/nodes/Document.h"
#include "lattica/nodes/Element.h"
#include "lattica/platform/Conversions.h"
#include "lattica/platform/Resources.h"
#include "lattica/platform/Streams.h"
#include "lattica/values/Messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace lattica;
using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// Builds the expected text from the library's own message table, so a test compares the whole
// message without repeating its wording.
std::string Message(Msg id, std::initializer_list<std::string_view> args = {}) {
    return FormatMessage(MessageText(id), args);
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so a caller that depends on the content has to check for that.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string FixturePath(const std::string& relative) {
    return std::string(LATTICA_TEST_DATA_DIR) + "/" + relative;
}

/// The tree as a flat list of records in document order: elements open and close, every
/// other node is one record. Texts are raw (untrimmed) unless trimText is set; empty texts
/// are left out, and neighbouring texts are joined (a skipped document type declaration
/// makes the texts around it neighbours once the tree is written and read again).
std::vector<std::string> Flatten(TXmlNode& root, bool trimText) {
    std::vector<std::string> records;
    // An open node and the index of its next unvisited child. The explicit stack replaces
    // recursion, so deep nesting does not use up the call stack.
    struct Frame {
        TXmlNode* node;
        int32_t next;
    };
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        // This reference points into the vector, and the push at the end of the loop may move the
        // elements. It is therefore used only before that push.
        Frame& frame = stack.back();
        const TXmlNodeSpan list = frame.node->Children();
        // An element closes once its children are used up. The root gets no opening record, and a
        // document as root gets no closing one either, so the records pair up when a document is
        // passed in.
        if (frame.next >= list.Count()) {
            if (frame.node->NodeType() == kElementNode)
                records.emplace_back("/E");
            stack.pop_back();
            continue;
        }
        TXmlNode& node = *list.Item(frame.next++);
        std::string record;
        const std::string name(node.NameTable()->NameRef(node.GetNodeNameID()));
        switch (node.NodeType()) {
        case kElementNode:
        case kProcessingInstructionNode:
            record = (node.NodeType() == kElementNode ? "E " : "P ") + name;
            // Attributes are recorded in the order the node holds them, so the same attributes in
            // another order count as a difference.
            for (const TXmlAttrData& a : node.Attrs())
                record += " " + std::string(node.NameTable()->NameRef(a.nameID)) + "=" +
                          std::string(a.value.StringView());
            if (node.NodeType() == kProcessingInstructionNode)
                record += "|" + static_cast<TXmlProcessingInstruction&>(node).Data();
            break;
        case kTextNode: {
            std::string_view text = static_cast<TXmlText&>(node).Value().StringView();
            // Trimming comes before the test for empty, so with trimText a text of white space
            // alone leaves no record.
            if (trimText)
                text = TrimView(text);
            if (text.empty())
                continue;
            // The earlier record already carries the "T " prefix, so only the text is added: "T
            // ab" followed by a text "cd" becomes "T abcd".
            if (!records.empty() && records.back().rfind("T ", 0) == 0) {
                records.back() += text;
                continue;
            }
            record = "T " + std::string(text);
            break;
        }
        case kCDATASectionNode:
            record = "D " + static_cast<TXmlCDATASection&>(node).Data();
            break;
        case kCommentNode:
            record = "C " + static_cast<TXmlComment&>(node).Data();
            break;
        // Other node kinds still take a place in the list, so their number and position are
        // compared, but not their content.
        default:
            record = "?";
        }
        records.push_back(std::move(record));
        if (node.NodeType() == kElementNode)
            stack.push_back({&node, 0});
    }
    return records;
}

// The cast is unchecked, and the result is valid only while something holds the document. A
// temporary RefPtr in the argument lives to the end of the full expression, which is long enough
// for a nested Flatten call.
TXmlDocument& DocumentOf(const RefPtr<IXmlDocument>& document) {
    return *static_cast<TXmlDocument*>(NodeOf(document.get()));
}

// The white space setting goes in before the load, so that it is in force while the text is
// parsed. An exception from the load passes on to the caller.
RefPtr<IXmlDocument> Loaded(std::string_view text, bool preserveWhiteSpace) {
    RefPtr<IXmlDocument> document = NewXmlDocument();
    document->SetPreserveWhiteSpace(preserveWhiteSpace);
    document->LoadXML(text);
    return document;
}

/// Empty when load, GetXml and load again give the same tree; otherwise what differs.
std::string RoundTripDifference(std::string_view text, bool preserveWhiteSpace) {
    // A failure here goes to the caller as an exception, while a failure of the second load is
    // returned as a difference: text the library wrote itself has to be readable.
    RefPtr<IXmlDocument> first = Loaded(text, preserveWhiteSpace);
    const std::string xml = first->GetXml();
    RefPtr<IXmlDocument> second;
    try {
        second = Loaded(xml, preserveWhiteSpace);
    } catch (const Exception& e) {
        return std::string("reload failed: ") + e.what();
    }
    // When white space is not preserved, the texts are compared trimmed, so white space around a
    // text does not count as a difference.
    const std::vector<std::string> a = Flatten(DocumentOf(first), !preserveWhiteSpace);
    const std::vector<std::string> b = Flatten(DocumentOf(second), !preserveWhiteSpace);
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (ia == a.end() && ib == b.end())
        return "";
    return "record " + std::to_string(ia - a.begin()) + ": " + (ia == a.end() ? "<none>" : *ia) +
           " / " + (ib == b.end() ? "<none>" : *ib);
}

// The first entry also supplies the tree for BinaryImagesFromStreamsAndStrings, so its place in
// the list matters.
const char* const kFixtures[] = {
    "text/fontconfig-metric-aliases.xml", "text/fontconfig-nonlatin.xml",
    "text/fontconfig-hinting-slight.xml", "text/polkit-catalog.xml", "text/mime-calendar.xml"};

} // namespace

TEST(DocumentLoad, LoadXMLReplacesChildrenAndAttributes) {
    RefPtr<IXmlDocument> document = NewXmlDocument("old");
    document->SetAttribute("attr", "v");
    document->LoadXML("<new/>");
    // The attribute was set on the document itself, not on its root element, and a load clears it
    // together with the children.
    EXPECT_EQ(document->GetAttributeCount(), 0);
    ASSERT_EQ(document->GetChildNodes()->GetCount(), 1);
    EXPECT_EQ(document->GetDocumentElement()->GetNodeName(), "new");

    document->SetAttribute("attr", "v");
    // Empty text is a valid load that leaves an empty document, not an error.
    document->LoadXML("");
    EXPECT_EQ(document->GetChildNodes()->GetCount(), 0);
    EXPECT_EQ(document->GetAttributeCount(), 0);
}

TEST(DocumentLoad, StreamsAreReadFromTheirPosition) {
    RefPtr<IXmlDocument> document = NewXmlDocument();
    StringStream whole("<a x='1'>t</a>");
    document->Load(whole);
    EXPECT_EQ(document->GetXml(), Loaded("<a x='1'>t</a>", false)->GetXml());
    EXPECT_EQ(whole.GetPosition(), whole.GetSize());

    StringStream middle("<skipped/><b/>");
    // "<skipped/>" is ten characters long, so reading starts at "<b/>"; the single child shows
    // that the part before the position was not parsed.
    middle.SetPosition(10);
    document->Load(middle);
    EXPECT_EQ(document->GetDocumentElement()->GetNodeName(), "b");
    EXPECT_EQ(document->GetChildNodes()->GetCount(), 1);

    StringStream atEnd("<c/>");
    // Position 4 is the end of "<c/>". Nothing is left to read, which empties the document just as
    // empty text does.
    atEnd.SetPosition(4);
    document->Load(atEnd);
    EXPECT_EQ(document->GetChildNodes()->GetCount(), 0);
}

TEST(DocumentLoad, FourteenSignatureBytesAreReadAsText) {
    RefPtr<IXmlDocument> document = NewXmlDocument("root");
    // The braces matter: with parentheses this line would declare a function taking a std::string,
    // not create a stream.
    StringStream exact{std::string(BinaryXmlSignature)};
    EXPECT_THAT([&] { document->Load(exact); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::NameMustStartWithLetter))));
    // The old root is gone although the load failed, so a parse error does not bring back the
    // former content.
    EXPECT_EQ(document->GetChildNodes()->GetCount(), 0);

    // Fourteen bytes left after the position count the same way.
    StringStream tail("<a/>" + std::string(BinaryXmlSignature));
    tail.SetPosition(4);
    EXPECT_THAT([&] { document->Load(tail); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::NameMustStartWithLetter))));
}

TEST(DocumentLoad, BinaryImagesFromStreamsAndStrings) {
    RefPtr<IXmlDocument> source = Loaded(ReadFile(FixturePath(kFixtures[0])), false);
    const std::string image = source->GetBinaryImage();
    const std::vector<std::string> expected = Flatten(DocumentOf(source), false);

    RefPtr<IXmlDocument> fromText = NewXmlDocument();
    fromText->LoadXML(image);
    EXPECT_EQ(Flatten(DocumentOf(fromText), false), expected);

    // The four bytes of "junk" put the image at offset 4, so it has to be recognised at the
    // stream's position, not at its start.
    StringStream stream("junk" + image);
    stream.SetPosition(4);
    RefPtr<IXmlDocument> fromStream = NewXmlDocument();
    fromStream->Load(stream);
    EXPECT_EQ(Flatten(DocumentOf(fromStream), false), expected);
}

TEST(DocumentLoad, FilesLoadLikeTheirText) {
    for (const char* fixture : kFixtures) {
        SCOPED_TRACE(fixture);
        RefPtr<IXmlDocument> document = NewXmlDocument();
        document->Load(std::string_view(FixturePath(fixture)));
        EXPECT_EQ(Flatten(DocumentOf(document), false),
                  Flatten(DocumentOf(Loaded(ReadFile(FixturePath(fixture)), false)), false));
    }
}

TEST(DocumentLoad, MissingFileRaisesAndLeavesTheDocument) {
    const std::string missing = testing::TempDir() + "/lattica-no-such-file.xml";
    // Clears away a leftover from an earlier run; remove does not raise when there is no such
    // file.
    std::filesystem::remove(missing);
    RefPtr<IXmlDocument> document = NewXmlDocument("root");
    EXPECT_THAT([&] { document->Load(std::string_view(missing)); },
                ThrowsMessage<Exception>(StartsWith("Cannot open file")));
    // The file is opened before the document is cleared, so the old root survives, unlike after a
    // parse error.
    EXPECT_NE(document->GetDocumentElement(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(DocumentLoad, ErrorInAFileKeepsWhatWasRead) {
    const std::string path = testing::TempDir() + "/lattica-broken.xml";
    {
        // The inner block closes the stream, which flushes the text to disk before Load opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        out << "<a><b x='1'/><c>";
    }
    RefPtr<IXmlDocument> document = NewXmlDocument();
    EXPECT_THAT([&] { document->Load(std::string_view(path)); },
                ThrowsMessage<Exception>(StrEq(Message(Msg::CharExpected, {"/"}))));
    // The closing records for c and a come from Flatten leaving those nodes, not from end tags,
    // which the text lacks. They show that c stayed attached inside a when the parser gave up.
    EXPECT_EQ(Flatten(DocumentOf(document), false),
              (std::vector<std::string>{"E a", "E b x=1", "/E", "E c", "/E", "/E"}));
    std::filesystem::remove(path);
}

TEST(DocumentLoad, ResourcesLoadLikeTheirText) {
    RefPtr<IXmlDocument> document = NewXmlDocument();
    document->LoadFromResource("xml", "metricaliases");
    EXPECT_EQ(Flatten(DocumentOf(document), false),
              Flatten(DocumentOf(Loaded(ReadFile(FixturePath("text/fontconfig-metric-aliases.xml")),
                                        false)),
                      false));
    // Loading into the same document again shows that numeric ids work as well as strings, and
    // that the new root takes the place of the old one.
    document->LoadFromResource(10, 101);
    EXPECT_EQ(document->GetDocumentElement()->GetNodeName(), "mime-type");
}

TEST(DocumentLoad, BinaryImageResource) {
    if (!FindResource("XML", "BinaryImage"))
        GTEST_SKIP() << "no binary image fixture";
    RefPtr<IXmlDocument> expected = NewXmlDocument();
    expected->LoadBinaryXML(ReadFile(FixturePath("binary/two-names.bin")));
    RefPtr<IXmlDocument> document = NewXmlDocument();
    document->LoadFromResource("XML", "BinaryImage");
    EXPECT_EQ(document->GetXml(), expected->GetXml());
    // Two empty documents would also pass the comparison above, so this makes sure that something
    // was loaded.
    EXPECT_GT(document->GetChildNodes()->GetCount(), 0);
}

TEST(DocumentLoad, UnusableResourcesLeaveTheDocument) {
    RefPtr<IXmlDocument> document = NewXmlDocument("root");
    document->SetAttribute("attr", "kept");
    const std::string before = document->GetXml();
    // Only the first pair spells out its type, from which the element type of the whole list is
    // deduced.
    for (auto [type, name] : {std::pair<ResourceId, ResourceId>{"XML", "no-such-name"},
                              {"NOTYPE", "small"},
                              {"XML", "empty"},
                              {10, 102}}) {
        // Unlike a file that cannot be opened, a resource that cannot be used raises nothing and
        // changes nothing, so the unchanged XML and attribute are the only signs to check.
        EXPECT_NO_THROW(document->LoadFromResource(type, name));
        EXPECT_EQ(document->GetXml(), before);
        EXPECT_EQ(document->GetAttribute("attr", ""), "kept");
    }
}

TEST(DocumentLoad, RealFilesSurviveARoundTrip) {
    for (const char* fixture : kFixtures) {
        SCOPED_TRACE(fixture);
        const std::string text = ReadFile(FixturePath(fixture));
        // ReadFile gives an empty string for an absent file, and that would round-trip without a
        // difference, so this is what catches a lost fixture.
        ASSERT_FALSE(text.empty());
        for (bool preserve : {true, false}) {
            SCOPED_TRACE(preserve);
            EXPECT_EQ(RoundTripDifference(text, preserve), "");
        }
    }
}

namespace {

// Inside the grammar: no internal subset in a document type declaration, and no entity
// references besides the five named ones (an "&" inside CDATA or a comment is no reference).
bool InsideGrammar(std::string_view text) {
    for (size_t at = text.find("<!DOCTYPE"); at != std::string_view::npos;
         at = text.find("<!DOCTYPE", at + 1)) {
        // A "[" before the next ">" marks an internal subset. "<!DOCTYPE a [<!ENTITY b 'c'>]>" is
        // refused, while in "<!DOCTYPE a><b>[x]</b>" the bracket comes after the ">" and is
        // ordinary text.
        const size_t close = text.find('>', at);
        const size_t bracket = text.find('[', at);
        if (bracket != std::string_view::npos && bracket < close)
            return false;
    }
    size_t at = 0;
    while ((at = text.find_first_of("<&", at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.rfind("<![CDATA[", 0) == 0 || rest.rfind("<!--", 0) == 0) {
            // The third character tells the two openings apart. The search starts four characters
            // in, past "<!--", so the dashes of the opening are not taken for part of the end.
            const size_t end = text.find(rest[2] == '[' ? "]]>" : "-->", at + 4);
            if (end == std::string_view::npos)
                return true;
            at = end;
            continue;
        }
        // Moves on before the checks, so each way through the loop makes progress; rest still
        // begins at the character found.
        ++at;
        if (rest[0] != '&' || rest.size() < 2 || rest[1] == '#')
            continue;
        // For "&lt;" the semicolon is at 3, so two characters are taken, "lt". Without a semicolon
        // the name runs to the end of the text.
        const std::string_view name = rest.substr(1, rest.find(';') - 1);
        if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos")
            return false;
    }
    return true;
}

} // namespace

// Set LATTICA_CORPUS_DIR to a corpus folder (scripts/make-corpus.sh makes one) to load
// every file in it and check the round trip.
TEST(DocumentLoad, CorpusRoundTrip) {
    const char* dir = std::getenv("LATTICA_CORPUS_DIR");
    // A variable that is set but empty counts as not set.
    if (!dir || !*dir)
        GTEST_SKIP() << "LATTICA_CORPUS_DIR is not set";
    int32_t loaded = 0, outside = 0;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".xml")
            paths.push_back(entry.path());
    // Directory iteration has no fixed order; sorting makes the output the same from run to run.
    std::sort(paths.begin(), paths.end());
    for (const std::filesystem::path& path : paths) {
        SCOPED_TRACE(path.string());
        const std::string text = ReadFile(path.string());
        if (!InsideGrammar(text)) {
            std::printf("outside the grammar: %s\n", path.string().c_str());
            ++outside;
            continue;
        }
        try {
            for (bool preserve : {true, false})
                EXPECT_EQ(RoundTripDifference(text, preserve), "") << "preserve " << preserve;
            ++loaded;
        } catch (const Exception& e) {
            ADD_FAILURE() << "load failed: " << e.what();
        }
    }
    std::printf("corpus: %d files round-tripped, %d outside the grammar\n", loaded, outside);
    // A folder without a usable file fails the test, so a wrong path does not pass for a good run.
    EXPECT_GT(loaded, 0);
}

// Inputs the fuzzers once failed on (scripts/fuzz-smoke.sh keeps them): each loads, or fails
// with the library's exception, and what was loaded writes itself.
TEST(DocumentLoad, FuzzRegressionInputs) {
    const std::filesystem::path dir = FixturePath("fuzz");
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "no fuzz regression inputs";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        const std::string input = ReadFile(entry.path().string());
        for (bool preserve : {false, true}) {
            RefPtr<IXmlDocument> document = NewXmlDocument();
            document->SetPreserveWhiteSpace(preserve);
            try {
                document->LoadXML(input);
            } catch (const Exception&) {
            }
            // This runs after a failed load too: the partial tree has to be writable. An exception
            // of another type leaves the try block and fails the test.
            EXPECT_NO_THROW(document->GetXml());
        }
    }
}
