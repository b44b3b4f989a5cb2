/*
 * Runs one command of the tool. Run finds the command's row in a table by the first word, parses
 * the remaining words against the options of that row and calls its function. Each command checks
 * its operands before it loads anything, builds its result and hands it to Output, which writes to
 * standard output or to the file given with -o. Mistakes in the command line travel up to Run as
 * UsageError and end in the usage status, while load failures are caught in the commands, where
 * the name of the file is known.
 */
#include "Commands.h"

#include "Arguments.h"
#include "Stats.h"
#include "Terminal.h"

#include "lattica/Lattica.h"
#include "lattica/Version.h"
#include "lattica/platform/Streams.h"
#include "lattica/values/ValueText.h"
#include "lattica/xpath/XPath.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace lattica::cli {

namespace {

// ---- texts ----------------------------------------------------------------------

constexpr std::string_view kMainHelp = R"(Usage: lattica COMMAND [OPTIONS] FILE...

Checks, formats, converts and inspects XML text and binary XML images. Text and images are
told apart by the image signature. FILE "-" reads standard input.

Commands:
  check FILE...                   load each file; report those that fail
  format [--preserve] FILE        write the document as indented XML text
  convert --to binary|text FILE   convert XML text to a binary image and back
  get FILE PATH...                print values from the document element
  query FILE XPATH                print what an XPath 1.0 expression selects
  stats FILE...                   count what the documents hold; time their loads

Options:
  -h, --help      show this help, or a command's help after its name
  --version       show the version

Exit status: 0 success, 1 a file failed to load or write, a path is missing or a query
selects no node, 2 a mistake in the command line (or in an XPath expression).
)";

// Run prints the help texts as they stand. They are raw literals that bring their own line breaks,
// the last one included, because WriteText adds none.
constexpr std::string_view kCheckHelp = R"(Usage: lattica check [-o FILE] FILE...

Loads each file and prints nothing when all of them load. For every file that fails it prints
one line, FILE:LINE:COLUMN: MESSAGE (binary images: FILE: offset N: MESSAGE), and the exit
status is 1.
)";

constexpr std::string_view kFormatHelp = R"(Usage: lattica format [--preserve] [-o FILE] FILE

Writes the document as XML text: children on lines of their own, indented by tabs, lines
ending in CR LF.

Options:
  --preserve         keep white space as it stands and add none (the preserving layout)
  -o, --output FILE  write to FILE (replaced only once all is written) instead of
                     standard output
)";

constexpr std::string_view kConvertHelp =
    R"(Usage: lattica convert --to binary|text [--options 0|1] [-o FILE] FILE

Converts XML text to a binary image, or an image (or text) to XML text in the indented layout.
"convert --to text" of an image gives the same bytes as "format" of the text it came from.

Options:
  --to binary|text   the form to write
  --options 0|1      the image's options word: 1 stores names and the data of CDATA
                     sections, comments and instructions as 16-bit text (default 0)
  --preserve         keep white space as it stands (when loading text and writing text)
  -o, --output FILE  write to FILE (replaced only once all is written) instead of
                     standard output
)";

constexpr std::string_view kGetHelp = R"(Usage: lattica get [--all NAME] [-o FILE] FILE [PATH...]

Prints one line for each PATH, evaluated from the document element: "" the element's own
value, "@name" one of its attributes, "name" the value of its first child element of that
name. A missing attribute or child is reported on standard error and the exit status is 1.

Options:
  --all NAME         also print the XML text of every child element named NAME
  -o, --output FILE  write to FILE instead of standard output
)";

constexpr std::string_view kQueryHelp = R"(Usage: lattica query [--preserve] [-o FILE] FILE XPATH

Evaluates the XPath 1.0 expression XPATH with the document as its context and prints each
result: the XML text of a node (one per line, in document order), the value of an attribute,
or the value of a string, number or boolean expression ("true" or "false"). Names match as
they are stored, prefixes included; no namespace is resolved.

A node-set that is empty is reported on standard error and the exit status is 1. An XPath
expression that is not valid is shown with a caret under the place of the error, and the exit
status is 2.

Options:
  --preserve         keep white-space-only text nodes when loading XML text
  -o, --output FILE  write to FILE instead of standard output
)";

constexpr std::string_view kStatsHelp = R"(Usage: lattica stats [-o FILE] FILE...

Prints for each file the numbers of elements, attributes, text, CDATA, comment and
instruction nodes, the distinct names, the maximum depth of elements, the bytes of text, the
size of its binary image with options 0 and 1, and how long a text and a binary load of it
take.

Options:
  -o, --output FILE  write to FILE instead of standard output
)";

// The names carry their dashes because Arguments compares them with the word as typed, and lookups
// such as Has("--help") must spell them the same way.
const OptionSpec kHelpOption{"--help", 'h', false};
const OptionSpec kOutputOption{"--output", 'o', true};

// ---- output ---------------------------------------------------------------------

void WriteText(int fd, std::string_view text) {
    // A short write counts as a failure. The exception is a plain runtime_error, which Run reports
    // before it answers with the failure status.
    DescriptorStream stream(fd);
    if (stream.Write(text.data(), static_cast<int64_t>(text.size())) !=
        static_cast<int64_t>(text.size()))
        throw std::runtime_error("cannot write: " + stream.LastError());
}

void PrintError(std::string_view text) {
    std::string line = "lattica: ";
    line += text;
    line += '\n';
    // The result of Write is dropped: Run calls this from its catch handlers, where no other place
    // is left to report to.
    DescriptorStream(2).Write(line.data(), static_cast<int64_t>(line.size()));
}

// Shortens a path for the progress label: "data/a.xml" gives "a.xml", and a name without a slash
// comes back whole.
std::string BaseName(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

/// Where a command writes: standard output, or a file given with -o.
class Output {
public:
    // Only keeps the name. The file is opened in WriteWith, so a command that fails before writing
    // leaves an existing file as it was.
    explicit Output(std::optional<std::string> file) : file_(std::move(file)) {}

    bool ToFile() const noexcept { return file_.has_value(); }
    const std::string& FileName() const { return *file_; }

    /// Writes through a stream: into the file when one was given, else to standard output.
    /// Progress is shown on long writes.
    void WriteWith(const std::function<void(Stream&)>& write) {
        if (file_) {
            AtomicFileStream file(*file_);
            {
                // The inner block ends the progress display and its stream before Commit runs. If
                // the write throws, Commit is never reached, and the target is not replaced by a
                // half-written document.
                Progress progress("writing " + BaseName(*file_), -1);
                ProgressStream stream(file, progress);
                write(stream);
            }
            file.Commit();
            return;
        }
        DescriptorStream out(1);
        Progress progress("writing", -1);
        ProgressStream stream(out, progress);
        try {
            write(stream);
        } catch (const Exception&) {
            // An error recorded by the descriptor means that the output itself failed, so the
            // message says so. Without one the exception came from elsewhere, such as the saving
            // of the document, and goes on unchanged.
            if (!out.LastError().empty())
                throw std::runtime_error("cannot write to standard output: " + out.LastError());
            throw;
        }
    }

    void Write(std::string_view text) {
        // The lambda holds a view, not a copy. That is enough because WriteWith calls it before
        // returning, while the caller's text still exists.
        WriteWith([text](Stream& stream) {
            stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        });
    }

private:
    std::optional<std::string> file_;
};

// ---- loading --------------------------------------------------------------------

/// The one line that reports a file that failed to load.
std::string LoadFailure(const std::string& file, const std::exception& error) {
    // Only a ParseError has a position. A line above 0 means a place in text, as in "a.xml:3:7:
    // message"; otherwise the byte offset is shown. Other errors, such as a file that cannot be
    // opened, get the file name alone.
    if (const auto* parse = dynamic_cast<const ParseError*>(&error)) {
        if (parse->Line() > 0)
            return file + ":" + std::to_string(parse->Line()) + ":" +
                   std::to_string(parse->Column()) + ": " + error.what();
        return file + ": offset " + std::to_string(parse->Offset()) + ": " + error.what();
    }
    return file + ": " + error.what();
}

/// The input a command names: a file, or standard input for "-".
std::unique_ptr<Stream> OpenInput(const std::string& file) {
    if (file == "-")
        return std::make_unique<DescriptorStream>(0);
    return std::make_unique<FileStream>(file, FileStream::Mode::OpenRead);
}

/// Loads a file (or standard input for "-") as XML text or a binary image, showing progress
/// on a terminal when it takes long.
RefPtr<IXmlDocument> LoadDocument(const std::string& file, bool preserveWhiteSpace) {
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    // Must come before Load, since white space is kept or dropped while the text is read.
    doc->SetPreserveWhiteSpace(preserveWhiteSpace);
    const std::unique_ptr<Stream> in = OpenInput(file);
    Progress progress("loading " + (file == "-" ? std::string("standard input") : BaseName(file)),
                      in->GetSize());
    // The document reads through this wrapper, which passes reads on to the input and feeds the
    // progress display. Both are declared after the input they use and so are destroyed before it.
    ProgressStream stream(*in, progress);
    doc->Load(stream);
    return doc;
}

/// Reads a whole file (or standard input) into memory.
std::string ReadAll(const std::string& file) {
    const std::unique_ptr<Stream> in = OpenInput(file);
    std::string data;
    char buffer[1 << 16];
    // The size need not be known beforehand, so piped input works too. With full reads, 150000
    // bytes arrive as 65536, 65536 and 18928.
    for (int64_t n; (n = in->Read(buffer, sizeof buffer)) > 0;)
        data.append(buffer, static_cast<size_t>(n));
    return data;
}

/// LoadDocument, reporting a failure on standard error: answers null then.
RefPtr<IXmlDocument> LoadOrReport(const std::string& file, bool preserveWhiteSpace) {
    try {
        // Callers must test the result for null and return the failure status without printing
        // again. Exceptions of other kinds are not caught here and reach Run.
        return LoadDocument(file, preserveWhiteSpace);
    } catch (const Exception& error) {
        PrintError(LoadFailure(file, error));
        return nullptr;
    }
}

// Answers a copy of the first operand and does not object to further ones: Format and Convert
// refuse those themselves, while Get reads them as paths.
std::string NeedOne(const Arguments& args, std::string_view command) {
    if (args.Operands().empty())
        throw UsageError(std::string(command) + ": missing FILE");
    return args.Operands().front();
}

// ---- commands -------------------------------------------------------------------

int Check(const Arguments& args) {
    if (args.Operands().empty())
        throw UsageError("check: missing FILE");
    int status = kExitSuccess;
    std::string report;
    // A failure does not stop the loop, so one run reports every file that does not load. The
    // status stays at failure once it is set, even if later files load.
    for (const auto& file : args.Operands()) {
        try {
            LoadDocument(file, false);
        } catch (const Exception& error) {
            report += LoadFailure(file, error) + "\n";
            status = kExitFailure;
        }
    }
    // With nothing to report no Output is made, so a file named with -o is neither created nor
    // emptied.
    if (!report.empty())
        Output(args.Value("--output")).Write(report);
    return status;
}

int Format(const Arguments& args) {
    const std::string file = NeedOne(args, "format");
    if (args.Operands().size() > 1)
        throw UsageError("format: one FILE at a time");
    RefPtr<IXmlDocument> doc = LoadOrReport(file, args.Has("--preserve"));
    if (!doc)
        return kExitFailure;
    // Save is given no layout here. The choice made with --preserve reaches it through the
    // document, where LoadDocument has set it.
    Output(args.Value("--output")).WriteWith([&doc](Stream& stream) { doc->Save(stream); });
    return kExitSuccess;
}

int Convert(const Arguments& args) {
    const std::string file = NeedOne(args, "convert");
    if (args.Operands().size() > 1)
        throw UsageError("convert: one FILE at a time");
    // All option values are checked before the load, so a mistake in them is reported as a usage
    // error even when the file is also bad.
    const std::optional<std::string> to = args.Value("--to");
    if (!to)
        throw UsageError("convert: missing --to binary|text");
    if (*to != "binary" && *to != "text")
        throw UsageError("convert: --to takes 'binary' or 'text', not '" + *to + "'");
    // The default hides whether the option was given, which is why the check against "--to text"
    // asks Has instead. Even "--options 0" is refused there.
    const std::string optionsText = args.Value("--options").value_or("0");
    if (optionsText != "0" && optionsText != "1")
        throw UsageError("convert: --options takes 0 or 1, not '" + optionsText + "'");
    if (*to == "text" && args.Has("--options"))
        throw UsageError("convert: --options applies to --to binary only");
    const int32_t options = optionsText == "1" ? 1 : 0;
    RefPtr<IXmlDocument> doc = LoadOrReport(file, args.Has("--preserve"));
    if (!doc)
        return kExitFailure;
    // Reached only after a successful load, so a document that fails to load never touches the
    // output file.
    Output output(args.Value("--output"));
    if (*to == "binary") {
        output.WriteWith([&doc, options](Stream& stream) { doc->SaveBinary(stream, options); });
    } else {
        output.WriteWith([&doc](Stream& stream) { doc->Save(stream); });
    }
    return kExitSuccess;
}

int Get(const Arguments& args) {
    const std::string file = NeedOne(args, "get");
    // Skipping the first operand relies on NeedOne, which has thrown if the list is empty. With a
    // FILE alone the range is empty and paths has no entries.
    const std::vector<std::string> paths(args.Operands().begin() + 1, args.Operands().end());
    const std::optional<std::string> all = args.Value("--all");
    if (paths.empty() && !all)
        throw UsageError("get: missing PATH (or --all NAME)");
    RefPtr<IXmlDocument> doc = LoadOrReport(file, false);
    if (!doc)
        return kExitFailure;
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
    // A document can load and still have no element; the paths would then have nothing to start
    // from.
    if (!root) {
        PrintError(file + ": the document has no element");
        return kExitFailure;
    }
    int status = kExitSuccess;
    std::string text;
    for (const auto& path : paths) {
        // Presence is tested apart from the value, so that a missing item can be told from one
        // whose value is empty. The empty path means the element itself and is present without a
        // test.
        bool present = true;
        if (!path.empty() && path.front() == '@')
            present = root->HasAttribute(std::string_view(path).substr(1));
        else if (!path.empty())
            present = root->SelectSingleNode(path) != nullptr;
        if (!present) {
            // Only a non-empty path can be missing, so front() has a character to read. The
            // remaining paths are still printed, and the exit status tells that one was absent.
            PrintError(file + ": no " +
                       (path.front() == '@' ? "attribute \"" + path.substr(1) + "\""
                                            : "child element \"" + path + "\""));
            status = kExitFailure;
            continue;
        }
        text += VariantToXmlText(root->GetPathValue(path));
        text += '\n';
    }
    // Finding no child of that name is not an error: the loop adds nothing and the status stays as
    // the paths left it.
    if (all) {
        RefPtr<IXmlNodeList> found = root->SelectNodes(*all);
        for (int32_t i = 0; i < found->GetCount(); ++i) {
            // An element of the indented layout starts on a line of its own; here each one is
            // a line of its own.
            std::string xml = found->GetItem(i)->GetXml();
            if (xml.substr(0, 2) == "\r\n")
                xml.erase(0, 2);
            text += xml;
            text += "\r\n";
        }
    }
    Output(args.Value("--output")).Write(text);
    return status;
}

/// Two lines that point at a place in an expression: the expression, and a caret under the
/// character at that byte offset (columns count characters, tabs kept as tabs).
std::string Caret(std::string_view expression, int32_t position) {
    // The position is brought into the range from 0 to the length of the expression, so an error
    // at its end puts the caret just after the last character.
    const size_t at = std::min(static_cast<size_t>(std::max(position, 0)), expression.size());
    std::string line = "  ";
    for (char c : expression)
        line += c == '\n' || c == '\r' ? ' ' : c;
    line += "\n  ";
    for (size_t i = 0; i < at; ++i) {
        const auto byte = static_cast<unsigned char>(expression[i]);
        // In "a/é[" the bracket is at byte 4, but "é" takes two bytes. Its second byte is skipped,
        // so three blanks are added and the caret stands under the bracket.
        if ((byte & 0xC0) == 0x80)
            continue; // a UTF-8 continuation byte: the same character
        line += byte == '\t' ? '\t' : ' ';
    }
    line += "^\n";
    return line;
}

/// An error of the expression itself: its description and where it is.
int ReportXPathError(const std::string& expression, const XPathError& error) {
    PrintError("query: " + error.Describe());
    // Written without PrintError, whose "lattica: " prefix would push the expression out of line
    // with the caret.
    WriteText(2, Caret(expression, error.Position()));
    return kExitUsage;
}

/// The text a node of a result prints: an attribute's value, a node's XML text (without the
/// line break an element of the indented layout starts with).
std::string ResultText(const XPathNode& node) {
    if (node.IsAttribute())
        return node.Value() + "\n";
    std::string xml = node.Node()->GetXml();
    if (xml.substr(0, 2) == "\r\n")
        xml.erase(0, 2);
    // The size is tested first because size() - 2 would wrap around on a shorter string. A line
    // break is added only where the XML does not end in one, so no blank line follows.
    if (xml.size() < 2 || xml.compare(xml.size() - 2, 2, "\r\n") != 0)
        xml += "\r\n";
    return xml;
}

int Query(const Arguments& args) {
    const std::vector<std::string>& operands = args.Operands();
    if (operands.empty())
        throw UsageError("query: missing FILE");
    if (operands.size() < 2)
        throw UsageError("query: missing XPATH");
    if (operands.size() > 2)
        throw UsageError("query: one FILE and one XPATH at a time");
    const std::string& file = operands[0];
    const std::string& expression = operands[1];
    // Optional because the query is built inside the try block but used after it.
    std::optional<XPathQuery> query;
    try {
        // The expression is compiled before the file is opened, so a mistake in it is reported
        // without waiting for a long load, and takes precedence over a file that fails.
        query.emplace(expression);
    } catch (const XPathError& error) {
        return ReportXPathError(expression, error);
    }
    RefPtr<IXmlDocument> doc = LoadOrReport(file, args.Has("--preserve"));
    if (!doc)
        return kExitFailure;
    // The whole result is gathered before any of it is written. An error during evaluation
    // therefore leaves no partial output behind.
    std::string text;
    try {
        switch (query->ReturnType()) {
        case XPathType::NodeSet: {
            const std::vector<XPathNode> nodes = query->Select(doc);
            // Only an empty node-set counts as a failure. A false boolean, a zero or an empty
            // string is a result like any other and exits with success.
            if (nodes.empty()) {
                PrintError(file + ": no node matches \"" + expression + "\"");
                return kExitFailure;
            }
            for (const XPathNode& node : nodes)
                text += ResultText(node);
            break;
        }
        case XPathType::Boolean:
            text = query->EvaluateBoolean(doc) ? "true\n" : "false\n";
            break;
        case XPathType::Number:
            text = XPathNumberToString(query->EvaluateNumber(doc)) + "\n";
            break;
        case XPathType::String:
            text = query->EvaluateString(doc) + "\n";
            break;
        }
    } catch (const XPathError& error) {
        // An expression can compile and still fail when evaluated; both cases end in the same
        // message, caret and usage status.
        return ReportXPathError(expression, error);
    }
    Output(args.Value("--output")).Write(text);
    return kExitSuccess;
}

/// The shortest time of repeated runs: at least three, and more while they add up to less
/// than 0.2 s (at most 50).
double BestSeconds(const std::function<void()>& run) {
    using Clock = std::chrono::steady_clock;
    // Larger than any real run, so the first measurement replaces it. The minimum is kept because
    // other activity on the machine can only make a run slower.
    double best = 1e300;
    double total = 0;
    // A run of 30 ms is repeated 7 times: the total is 0.18 s after six and 0.21 s after seven. A
    // run of 1 s is done 3 times, and one of 1 ms reaches the limit of 50.
    for (int i = 0; i < 50 && (i < 3 || total < 0.2); ++i) {
        const auto start = Clock::now();
        run();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, seconds);
        total += seconds;
    }
    return best;
}

std::string Line(std::string_view label, const std::string& value) {
    std::string line = "  ";
    line += label;
    line += ':';
    // Lines the values up: "elements" has 8 characters and gets 17 blanks, "processing
    // instructions" has 23 and gets 2. A label of 25 or more keeps one blank and moves its value
    // to the right.
    line.append(label.size() < 24 ? 25 - label.size() : 1, ' ');
    line += value;
    line += '\n';
    return line;
}

std::string LoadTime(double seconds, size_t bytes) {
    char buffer[64];
    // A megabyte is 10^6 bytes here: 1000000 bytes in 0.002 s print as "2.000 ms (500.0 MB/s)". A
    // time of zero shows a rate of 0.0 instead of dividing by it.
    std::snprintf(buffer, sizeof buffer, "%.3f ms (%.1f MB/s)", seconds * 1e3,
                  seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0);
    return buffer;
}

int Stats(const Arguments& args) {
    if (args.Operands().empty())
        throw UsageError("stats: missing FILE");
    int status = kExitSuccess;
    std::string report;
    for (const auto& file : args.Operands()) {
        std::string data;
        RefPtr<IXmlDocument> doc = NewXmlDocument();
        try {
            // The bytes are held in memory so that the timed loads further down do not include
            // reading the file.
            data = ReadAll(file);
            doc->LoadXML(data);
        } catch (const Exception& error) {
            WriteText(1, LoadFailure(file, error) + "\n");
            status = kExitFailure;
            continue;
        }
        const TreeStats stats = CountTree(*doc);
        // Must be asked before the next line, which may move the contents out of data.
        const bool binary = IsBinaryXml(data);
        // A text input is measured as it was given, while for an image the text is produced from
        // the document.
        std::string text = binary ? doc->GetXml() : std::move(data);
        std::string image = doc->GetBinaryImage();
        // The image with options 1 is wanted for its size alone, so it goes to a stream that is
        // asked only for GetSize. The one with options 0 is kept, as the binary load is timed on
        // it.
        CountingStream wide;
        doc->SaveBinary(wide, 1);
        // Each run loads into a new document, so no run starts with the content of the one before.
        // Creating that document is part of the time.
        const double textSeconds = BestSeconds([&text] { NewXmlDocument()->LoadXML(text); });
        const double imageSeconds =
            BestSeconds([&image] { NewXmlDocument()->LoadBinaryXML(image); });

        report += file + (binary ? " (binary image)" : " (XML text)") + "\n";
        report += Line("elements", std::to_string(stats.elements));
        report += Line("attributes", std::to_string(stats.attributes));
        report += Line("text nodes", std::to_string(stats.texts));
        report += Line("CDATA sections", std::to_string(stats.cdataSections));
        report += Line("comments", std::to_string(stats.comments));
        report += Line("processing instructions", std::to_string(stats.instructions));
        report += Line("distinct names", std::to_string(stats.distinctNames));
        report += Line("maximum depth", std::to_string(stats.maxDepth));
        report += Line("text bytes", std::to_string(stats.textBytes));
        report += Line("XML text size", std::to_string(text.size()) + " bytes");
        report += Line("image size, options 0", std::to_string(image.size()) + " bytes");
        report += Line("image size, options 1", std::to_string(wide.GetSize()) + " bytes");
        report += Line("text load", LoadTime(textSeconds, text.size()));
        // The rate is counted in bytes of XML text, not of the image, so the two rates compare the
        // same document.
        report += Line("binary load", LoadTime(imageSeconds, text.size()));
    }
    Output(args.Value("--output")).Write(report);
    return status;
}

// One row of the command table. The views refer to literals, which last as long as the program;
// options is the complete list of what Arguments accepts for this command.
struct Command {
    std::string_view name;
    std::string_view help;
    std::vector<OptionSpec> options;
    int (*run)(const Arguments&);
};

const std::vector<Command>& Commands() {
    // Built on the first call and kept until the program ends, so the row found by Run stays
    // valid. Each row lists kHelpOption, without which "--help" would be rejected as unknown. The
    // help texts are separate literals and must be changed along with a row.
    static const std::vector<Command> commands = {
        {"check", kCheckHelp, {kHelpOption, kOutputOption}, Check},
        {"format", kFormatHelp, {kHelpOption, kOutputOption, {"--preserve", 0, false}}, Format},
        {"convert",
         kConvertHelp,
         {kHelpOption,
          kOutputOption,
          {"--to", 0, true},
          {"--options", 0, true},
          {"--preserve", 0, false}},
         Convert},
        {"get", kGetHelp, {kHelpOption, kOutputOption, {"--all", 0, true}}, Get},
        {"query", kQueryHelp, {kHelpOption, kOutputOption, {"--preserve", 0, false}}, Query},
        {"stats", kStatsHelp, {kHelpOption, kOutputOption}, Stats},
    };
    return commands;
}

} // namespace

int Run(const std::vector<std::string_view>& args) {
    try {
        // The list starts with the command, not with the name of the program.
        if (args.empty())
            throw UsageError("missing COMMAND");
        const std::string_view first = args.front();
        if (first == "--help" || first == "-h" || first == "help") {
            WriteText(1, kMainHelp);
            return kExitSuccess;
        }
        if (first == "--version") {
            WriteText(1, "lattica " + std::string(VersionString()) + "\n");
            return kExitSuccess;
        }
        const auto& commands = Commands();
        auto command = std::find_if(commands.begin(), commands.end(),
                                    [first](const Command& c) { return c.name == first; });
        if (command == commands.end()) {
            // A lone "-" is too short to be an option and is reported as an unknown command.
            if (first.size() > 1 && first.front() == '-')
                throw UsageError("unknown option '" + std::string(first) + "'");
            throw UsageError("unknown command '" + std::string(first) + "'");
        }
        const std::vector<std::string_view> rest(args.begin() + 1, args.end());
        // Parsing comes before the test for --help, so an unknown option beside it is still an
        // error. A missing FILE is not, because the command's function has not run yet.
        const Arguments parsed(rest, command->options, command->name);
        if (parsed.Has("--help")) {
            WriteText(1, command->help);
            return kExitSuccess;
        }
        return command->run(parsed);
    } catch (const UsageError& error) {
        // UsageError derives from std::runtime_error, so its handler must stand before the one for
        // std::exception; otherwise a mistake in the command line would exit with the failure
        // status.
        PrintError(std::string(error.what()) + " (see 'lattica --help')");
        return kExitUsage;
    } catch (const Exception& error) {
        PrintError(error.what());
        return kExitFailure;
    } catch (const std::exception& error) {
        PrintError(error.what());
        return kExitFailure;
    }
}

} // namespace lattica::cli
