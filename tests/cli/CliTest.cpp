// Drives the real lattica executable: commands, standard input, -o, exit codes, usage errors.

#include "tests/platform/ScratchFiles.h"

#include "lattica/Lattica.h"
#include "lattica/Version.h"
#include "lattica/platform/Streams.h"
#include "lattica/xpath/XPath.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lattica {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Runs the built executable in a child process and compares its exit code, standard output and
// standard error with what is expected. The Cli fixture gives a test its own directory; Run feeds
// input from there, redirects the child's output into files, waits, and returns a Result holding
// copies of the text. Expected text is either spelled out or computed by calling the library in
// this process on the same fixture file, so tool and library must agree byte for byte. Many
// literals depend on the exact contents of catalog.xml, so editing that file means updating
// several tests. A status of -1 means that nothing was run.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Names an input file in the test data tree. Files that a test writes go through Cli::Path
// instead.
std::string Fixture(std::string_view name) {
    return std::string(LATTICA_TEST_DATA_DIR) + "/cli/" + std::string(name);
}

// Owns one scratch directory per test. The process ID and the test name are both part of its path,
// so tests running in parallel processes do not overwrite each other's files.
class Cli : public testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::TempDir() + "/lattica-cli-" + std::to_string(getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name();
        // A run that was killed may leave a directory behind under a process ID that is later
        // reused. Clearing it first keeps an old output file from satisfying a test.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }

    /// Runs the tool with the arguments; standard input holds input, from a file or, with
    /// piped, through a pipe (whose size is unknown to the tool).
    Result Run(const std::vector<std::string>& args, std::string_view input = {},
               bool piped = false) const {
        // Later calls in the same test reuse these three names, which is why Result carries the
        // text and not the paths.
        const std::string in = Path(".stdin"), out = Path(".stdout"), err = Path(".stderr");
        // Written for a piped run too, although the child does not open it then. Without input the
        // file is empty, so a tool that reads standard input meets its end at once.
        WriteContents(in, input);
        int pipeFds[2] = {-1, -1};
        // The default Result has status -1, which neither an exit code nor a signal can produce,
        // so expectations on the status fail.
        if (piped && pipe(pipeFds) != 0)
            return {};
        const pid_t pid = fork();
        if (pid == 0) {
            // The position in the array is the descriptor the file becomes: 0 for input, 1 for
            // output, 2 for errors.
            const int fds[3] = {piped ? pipeFds[0] : open(in.c_str(), O_RDONLY),
                                open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                                open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
            for (int i = 0; i < 3; ++i)
                dup2(fds[i], i);
            // The child inherited the write end as well. If it stayed open, the tool would hold
            // its own input open and wait forever for the end of it.
            if (piped)
                close(pipeFds[1]);
            // Built from the caller's strings without copying; they stay alive because execv
            // replaces the process while args still exists. The const_cast is needed only because
            // execv takes pointers to non-const char.
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(LATTICA_CLI_PATH));
            for (const auto& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            // execv finds the end of the list by this null pointer.
            argv.push_back(nullptr);
            execv(LATTICA_CLI_PATH, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stream buffers
            // copied from the test process, which would otherwise run or be written twice. The
            // tests expect 0, 1 or 2, so 127 fails them.
            _exit(127);
        }
        // The input must be written before waitpid, since the tool may not exit until it has read
        // it. The tool's own output goes to files, so it cannot block on a full output pipe in the
        // meantime.
        if (piped) {
            // The tool may stop reading early: a closed pipe must not end the test.
            signal(SIGPIPE, SIG_IGN);
            // With this copy open the pipe would still have a reader after the tool exits, and a
            // large write would block instead of failing.
            close(pipeFds[0]);
            std::string_view rest = input;
            while (!rest.empty()) {
                // A pipe may take only part of the data, so the loop drops what was accepted and
                // offers the rest.
                const ssize_t n = write(pipeFds[1], rest.data(), rest.size());
                // A tool that stopped reading ends the loop here. The remaining input is dropped
                // and the run is still judged by its status and output.
                if (n <= 0)
                    break;
                rest.remove_prefix(static_cast<size_t>(n));
            }
            // Closing the last write end is what signals the end of input. It has to come before
            // waitpid, or the tool and the test would wait for each other.
            close(pipeFds[1]);
        }
        Result result;
        int status = 0;
        waitpid(pid, &status, 0);
        // Follows the shell's convention, so a crash stays distinct from the codes the tests
        // expect: exit code 2 stays 2, while signal 11 becomes 139.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Read only after waitpid, when the tool has finished writing.
        result.out = Contents(out);
        result.err = Contents(err);
        return result;
    }

    std::string dir_;
};

// The white space setting comes before Load so that it is in force while the text is parsed. Load
// failures leave as exceptions, which CheckAcceptsTheCorpus uses to sort out files.
RefPtr<IXmlDocument> LoadFile(const std::string& path, bool preserve = false) {
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    doc->SetPreserveWhiteSpace(preserve);
    doc->Load(path);
    return doc;
}

// Builds in memory the image that "convert --to binary --options N" is expected to write.
std::string ImageWithOptions(IXmlDocument& doc, int32_t options) {
    StringStream stream;
    doc.SaveBinary(stream, options);
    return stream.TakeDataString();
}

// Each row is a wrong command line with the fragment its message must contain. The rows cover both
// ways to pass a value, "--to json" and "--to=binary", and the empty argument list, where the tool
// gets only its own path.
TEST_F(Cli, UsageErrorsExitWithTwoAndOneLine) {
    const std::string catalog = Fixture("catalog.xml");
    const struct {
        std::vector<std::string> args;
        std::string_view names;
    } cases[] = {
        {{}, "missing COMMAND"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"check"}, "check: missing FILE"},
        {{"check", "--bogus", catalog}, "check: unknown option '--bogus'"},
        {{"format"}, "format: missing FILE"},
        {{"format", catalog, catalog}, "format: one FILE at a time"},
        {{"format", catalog, "-o"}, "format: option '-o' needs a value"},
        {{"format", "--preserve=yes", catalog}, "format: option '--preserve' takes no value"},
        {{"convert", catalog}, "convert: missing --to binary|text"},
        {{"convert", "--to", "json", catalog}, "convert: --to takes 'binary' or 'text'"},
        {{"convert", "--to=binary", "--options", "2", catalog}, "convert: --options takes 0 or 1"},
        {{"get", catalog}, "get: missing PATH"},
        {{"stats"}, "stats: missing FILE"},
        {{"query"}, "query: missing FILE"},
        {{"query", catalog}, "query: missing XPATH"},
        {{"query", catalog, "//book", "//title"}, "query: one FILE and one XPATH at a time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("lattica: "));
        EXPECT_THAT(r.err, HasSubstr(c.names));
        EXPECT_THAT(r.err, HasSubstr("(see 'lattica --help')\n"));
        // The hint matched above already ends in a newline, so a count of one proves that message
        // and hint share a single line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    }
}

TEST_F(Cli, HelpAndVersion) {
    // The first element spells out its type because the loop deduces the list's element type from
    // it; the others can then be plain braces.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"check", "--help"},
                                                 {"format", "-h"},
                                                 {"convert", "--help"},
                                                 {"get", "--help"},
                                                 {"stats", "--help"},
                                                 {"query", "-h"}}) {
        SCOPED_TRACE(args.front());
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_THAT(r.out, StartsWith("Usage: lattica"));
        EXPECT_EQ(r.err, "");
    }
    const Result version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "lattica " LATTICA_VERSION_STRING "\n");
}

// Good files produce no output at all, and one bad file is enough to turn the exit code into 1.
TEST_F(Cli, CheckReportsOnlyFailingFiles) {
    const std::string good = Fixture("catalog.xml");
    const Result ok = Run({"check", good, good});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(ok.err, "");

    const std::string missing = Path("absent.xml");
    // The failing files follow a good one, and the second failure must still be reported after the
    // first, so check may not stop at an error.
    const Result bad = Run({"check", good, Fixture("mismatched-crlf.xml"), missing});
    EXPECT_EQ(bad.status, 1);
    std::istringstream lines(bad.out);
    std::string first, second, rest;
    std::getline(lines, first);
    std::getline(lines, second);
    // A third line would mean that the good file was reported too.
    EXPECT_FALSE(std::getline(lines, rest));
    // A parse error puts the line number after the path. A file that cannot be opened has no
    // position, so its message follows the path directly.
    EXPECT_THAT(first, StartsWith(Fixture("mismatched-crlf.xml") + ":4:"));
    EXPECT_THAT(second, StartsWith(missing + ": Cannot open file"));
}

TEST_F(Cli, CheckReadsStandardInputAndImages) {
    const std::string text = Contents(Fixture("catalog.xml"));
    const std::string image = LoadFile(Fixture("catalog.xml"))->GetBinaryImage();
    // The same input arrives once as a regular file and once as a pipe, whose size cannot be asked
    // for in advance.
    for (bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "pipe" : "file");
        EXPECT_EQ(Run({"check", "-"}, text, piped).status, 0);
        EXPECT_EQ(Run({"check", "-"}, image, piped).status, 0);
        // Half an image must fail to load. An image has no text lines, so the report gives an
        // offset, with "-" in place of the file name.
        const Result cut = Run({"check", "-"}, image.substr(0, image.size() / 2), piped);
        EXPECT_EQ(cut.status, 1);
        EXPECT_THAT(cut.out, StartsWith("-: offset "));
        EXPECT_EQ(Run({"format", "-"}, text, piped).out,
                  LoadFile(Fixture("catalog.xml"))->GetXml());
    }
}

// Compares format with GetXml for the indented and the preserved layout, then checks that standard
// input and -o give the same bytes as the plain call.
TEST_F(Cli, FormatWritesTheLibrarysLayouts) {
    const std::string file = Fixture("catalog.xml");
    const Result indented = Run({"format", file});
    EXPECT_EQ(indented.status, 0);
    EXPECT_EQ(indented.out, LoadFile(file)->GetXml());
    EXPECT_EQ(indented.err, "");

    const Result preserved = Run({"format", "--preserve", file});
    EXPECT_EQ(preserved.out, LoadFile(file, true)->GetXml());
    // Holds only while catalog.xml is stored exactly as the library writes it, line endings
    // included. An editor that normalises them breaks this line.
    EXPECT_EQ(preserved.out, Contents(file));

    EXPECT_EQ(Run({"format", "-"}, Contents(file)).out, indented.out);

    const Result toFile = Run({"format", "-o", Path("out.xml"), file});
    EXPECT_EQ(toFile.status, 0);
    // With -o the document goes to the file alone.
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(Contents(Path("out.xml")), indented.out);
}

TEST_F(Cli, ConvertRoundTripsThroughImages) {
    const std::string file = Fixture("catalog.xml");
    RefPtr<IXmlDocument> doc = LoadFile(file);
    for (int32_t options : {0, 1}) {
        SCOPED_TRACE(options);
        // One file per option value, so the second pass cannot pick up the image of the first.
        const std::string image = Path("image" + std::to_string(options) + ".bin");
        // Here -o comes after FILE, while the format test puts it before: both orders must be
        // accepted.
        const Result r = Run(
            {"convert", "--to", "binary", "--options", std::to_string(options), file, "-o", image});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Contents(image), ImageWithOptions(*doc, options));
        // Back to text: the same bytes as format of the original.
        EXPECT_EQ(Run({"convert", "--to=text", image}).out, Run({"format", file}).out);
        // Standard input has no file name, so the tool has to recognise the image by its contents.
        EXPECT_EQ(Run({"convert", "--to", "text", "-"}, Contents(image)).out, doc->GetXml());
    }
    // Without --options the result must match GetBinaryImage with its defaults. The image also
    // travels through standard output here, so no byte of it may be translated.
    EXPECT_EQ(Run({"convert", "--to", "binary", file}).out, doc->GetBinaryImage());
}

TEST_F(Cli, GetPrintsPathValuesAndElements) {
    const std::string file = Fixture("catalog.xml");
    // Values come out in the order of the arguments, one per line, and as plain text: the
    // ampersand is not escaped as it would be in XML.
    const Result r = Run({"get", file, "@version", "price", "book"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2\n12.5\nFish & chips\n");

    // The valid path stands between two missing ones. It must still be printed, both errors must
    // be reported, and the exit code becomes 1.
    const Result missing = Run({"get", file, "@absent", "price", "nothing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "12.5\n");
    EXPECT_THAT(missing.err, HasSubstr("no attribute \"absent\""));
    EXPECT_THAT(missing.err, HasSubstr("no child element \"nothing\""));

    RefPtr<IXmlDocument> doc = LoadFile(file);
    RefPtr<IXmlNodeList> books = doc->GetDocumentElement()->SelectNodes("book");
    // The name follows --all ahead of FILE, whereas the plain form takes its paths after FILE.
    const Result all = Run({"get", "--all", "book", file});
    EXPECT_EQ(all.status, 0);
    // Expected output is built from the library's own selection, so the order of the elements is
    // checked as well as their text.
    std::string expected;
    for (int32_t i = 0; i < books->GetCount(); ++i)
        expected += books->GetItem(i)->GetXml().substr(2) + "\r\n"; // without the leading CR LF
    EXPECT_EQ(all.out, expected);
}

TEST_F(Cli, QueryPrintsNodesAttributesAndValues) {
    const std::string file = Fixture("catalog.xml");
    // The line ending shows what kind of result was printed: nodes come out as XML followed by CR
    // LF, attributes and computed values as plain text followed by LF. That is why the same title
    // reads "Fish &amp; chips" as a node and "Fish & chips" from string(). In "0 - 1 div 0" the
    // division binds first, which gives minus infinity.
    const struct {
        std::string expression;
        std::string_view out;
    } cases[] = {
        {"/catalog/book[2]/title", "<title>Tea</title>\r\n"},
        {"//book[@id='b1']",
         "<book id=\"b1\" pages=\"320\">\r\n\t<title>Fish &amp; chips</title>\r\n</book>\r\n"},
        {"//text()", "Fish &amp; chips\r\nTea\r\n<![CDATA[raw <text>]]>\r\n12.5\r\n"},
        {"//comment() | //processing-instruction()", "<!-- books -->\r\n<?render fast?>\r\n"},
        {"//book/@id", "b1\nb2\n"},
        {"//@*[. = '2' or . = '320']", "2\n320\n"},
        {"string(//title)", "Fish & chips\n"},
        {"concat(//book[2]/@id, '-', name(/*))", "b2-catalog\n"},
        {"count(//book)", "2\n"},
        {"//price div 2", "6.25\n"},
        {"0 - 1 div 0", "-Infinity\n"},
        {"number('x')", "NaN\n"},
        {"//book/@id = 'b2'", "true\n"},
        {"not(//price)", "false\n"},
        {"count(//nothing)", "0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        const Result r = Run({"query", file, c.expression});
        // Prints the tool's error text on failure, since the status alone would not tell which
        // part of the expression was refused.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }

    // "--" before an expression that starts with a minus sign.
    EXPECT_EQ(Run({"query", file, "--", "-count(//book)"}).out, "-2\n");
    // Standard input, as text or as a binary image; -o.
    const std::string image = LoadFile(file)->GetBinaryImage();
    EXPECT_EQ(Run({"query", "-", "//price"}, image).out, "<price>12.5</price>\r\n");
    // The same query as text through a pipe, after the image from a file.
    EXPECT_EQ(Run({"query", "-", "//price"}, Contents(file), true).out, "<price>12.5</price>\r\n");
    EXPECT_EQ(Run({"query", "-o", Path("out.txt"), file, "//@version"}).status, 0);
    EXPECT_EQ(Contents(Path("out.txt")), "2\n");
    // --preserve keeps the text nodes of white space.
    EXPECT_EQ(Run({"query", file, "count(/catalog/text())"}).out, "0\n");
    EXPECT_EQ(Run({"query", "--preserve", file, "count(/catalog/text())"}).out, "6\n");
}

// An empty node result counts as a failure, unlike count(//nothing), which has the value 0 and
// exits with 0.
TEST_F(Cli, QueryOfNoNodeExitsWithOne) {
    const Result r = Run({"query", Fixture("catalog.xml"), "//book[@id='b3']"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("no node matches \"//book[@id='b3']\""));
}

TEST_F(Cli, QueryErrorsPointIntoTheExpression) {
    // The expression is compiled before the file is read: a missing file does not matter.
    const std::string catalog = Fixture("catalog.xml");
    // The expressions fail in different ways: an unclosed predicate, a missing operand, a bad
    // token after two-byte characters, and an unknown function.
    for (const std::string& expression :
         {std::string("//book[@id='b1'"), std::string("1 +"), std::string("//b\xC3\xA9\xC3\xA9k[)"),
          std::string("unknown-function(1)")}) {
        SCOPED_TRACE(expression);
        int32_t position = -1;
        try {
            // Evaluates as well as compiles, so an error raised at either stage supplies the
            // position. If neither throws, position stays -1 and the assertion below stops the
            // test.
            XPathQuery(expression).EvaluateString(NewXmlDocument());
        } catch (const XPathError& error) {
            position = error.Position();
        }
        ASSERT_GE(position, 0);
        // The syntax errors get a file that does not exist, which proves that compiling comes
        // first. The unknown function gets the real catalog, so its case does not depend on when
        // that error is raised.
        const std::string file = expression.rfind("unknown", 0) == 0 ? catalog : Path("absent.xml");
        const Result r = Run({"query", file, expression});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("lattica: query: XPath, position " +
                                      std::to_string(position) + ": "));
        // Then the expression, and the caret under the character at the position.
        std::vector<std::string> lines;
        std::istringstream stream(r.err);
        for (std::string line; std::getline(stream, line);)
            lines.push_back(line);
        // The lines are the message, the expression indented by two spaces, and the caret. The
        // assertion guards the indexing below.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], "  " + expression);
        // The position counts bytes but the caret is placed by characters, so UTF-8 continuation
        // bytes (10xxxxxx) are not counted. Position 9 in the third expression, its ")", has 7
        // characters before it, and the caret then follows 2 + 7 = 9 spaces. Only bytes before the
        // position are read, so an error at the very end of the expression works too.
        size_t characters = 0;
        for (int32_t i = 0; i < position; ++i)
            characters += (static_cast<unsigned char>(expression[size_t(i)]) & 0xC0) != 0x80;
        EXPECT_EQ(lines[2], std::string(2 + characters, ' ') + "^");
    }
}

TEST_F(Cli, StatsCountsTheTree) {
    const Result r = Run({"stats", Fixture("catalog.xml")});
    EXPECT_EQ(r.status, 0);
    // Each entry includes its padding and newline, so the column layout is checked along with the
    // number. The 29 text bytes are the unescaped contents of the three text nodes and the CDATA
    // section: 12 + 3 + 4 + 10.
    for (std::string_view line :
         {"  elements:                 6\n", "  attributes:               4\n",
          "  text nodes:               3\n", "  CDATA sections:           1\n",
          "  comments:                 1\n", "  processing instructions:  2\n",
          "  distinct names:           9\n", "  maximum depth:            3\n",
          "  text bytes:               29\n"}) {
        EXPECT_THAT(r.out, HasSubstr(std::string(line)));
    }
    // Only the labels are checked for the image size and the load time; their values are left
    // open.
    EXPECT_THAT(r.out, HasSubstr("  image size, options 1:"));
    EXPECT_THAT(r.out, HasSubstr("  binary load:"));
}

// Runs the commands that need a loaded document, apart from check, on the same broken file. Exit
// code 1 separates a bad document from a bad command line, which gives 2.
TEST_F(Cli, LoadFailuresExitWithOne) {
    const std::string broken = Fixture("mismatched-crlf.xml");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"format", broken},
                                                 {"convert", "--to", "binary", broken},
                                                 {"get", broken, "@id"},
                                                 {"stats", broken},
                                                 {"query", broken, "//book"}}) {
        SCOPED_TRACE(args.front());
        const Result r = Run(args);
        EXPECT_EQ(r.status, 1);
        // Joining both streams fixes the path and line in the message, but not which stream
        // carries it.
        EXPECT_THAT(r.out + r.err, HasSubstr(broken + ":4:"));
    }
}

// A failed load must leave an existing -o target untouched, so the tool may not truncate it before
// the input has been read.
TEST_F(Cli, FailedOutputKeepsTheTarget) {
    const std::string target = Path("kept.xml");
    WriteContents(target, "old bytes");
    EXPECT_EQ(Run({"format", "-o", target, Fixture("mismatched-crlf.xml")}).status, 1);
    EXPECT_EQ(Contents(target), "old bytes");
}

// Set LATTICA_CORPUS_DIR to check every corpus file the library loads.
TEST_F(Cli, CheckAcceptsTheCorpus) {
    const char* dir = std::getenv("LATTICA_CORPUS_DIR");
    if (!dir)
        GTEST_SKIP() << "LATTICA_CORPUS_DIR is not set";
    std::vector<std::string> loadable;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".xml")
            continue;
        // Files the library itself rejects are left out, so the test compares the tool with the
        // library and does not judge the corpus.
        try {
            LoadFile(entry.path().string());
            loadable.push_back(entry.path().string());
        } catch (const Exception&) {
        }
    }
    // Catches a wrong directory here. With an empty list check would complain about a missing
    // FILE, which would hide the cause.
    ASSERT_FALSE(loadable.empty());
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), loadable.begin(), loadable.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
}

} // namespace
} // namespace lattica
