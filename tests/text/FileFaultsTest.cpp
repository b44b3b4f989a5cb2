// Saves that fail and loads from streams that cannot tell their size.

#include "tests/platform/ScratchFiles.h"
#include "tests/text/TrickleStream.h"

#include "lattica/Lattica.h"
#include "lattica/platform/Streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lattica {
namespace {

/// A document of about 60 bytes of text per element.
RefPtr<IXmlDocument> LargeDocument(int elements) {
    // The "&" in each text has to be escaped by the text writer, so the large documents exercise
    // escaping as well as size. At about 60 bytes each, 4000 elements make some 240,000 bytes of
    // text.
    RefPtr<IXmlDocument> doc = NewXmlDocument("catalog");
    RefPtr<IXmlElement> root = doc->GetDocumentElement();
    for (int i = 0; i < elements; ++i) {
        RefPtr<IXmlElement> item = root->AppendNewElement("item");
        item->SetAttribute("id", std::to_string(i));
        item->SetIntAttribute("pages", i * 7);
        item->AppendNewText("text & more " + std::to_string(i));
    }
    return doc;
}

enum class Format { Text, Binary };

struct FormatCase {
    const char* name;
    Format format;
};
// GoogleTest finds this by argument-dependent lookup and shows the name in failure output, so it
// has to stay in the namespace of FormatCase.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}
constexpr FormatCase kFormats[] = {{"Text", Format::Text}, {"Binary", Format::Binary}};

// Counterpart of Image: for the same format, the file written here is expected to hold exactly the
// bytes Image returns.
void SaveAs(IXmlDocument& doc, Format format, const std::string& fileName) {
    if (format == Format::Text)
        doc.Save(fileName);
    else
        doc.SaveBinary(fileName, 0);
}

/// The bytes a save in the format writes.
std::string Image(IXmlDocument& doc, Format format) {
    return format == Format::Text ? doc.GetXml() : doc.GetBinaryImage();
}

/// What fn raises, or "" when it raises nothing.
std::string Raised(const std::function<void()>& fn) {
    // An exception with an empty message would look like success, so callers that expect a failure
    // compare against a text that is not empty.
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

/// Raised(fn) in a child process whose files cannot grow past limit bytes: a write beyond
/// fails with EFBIG, since SIGXFSZ is ignored there. The test runner's own limit is untouched.
std::string RaisedUnderFileSizeLimit(rlim_t limit, const std::function<void()>& fn) {
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    // The size limit and the signal setting belong to the whole process, so both are changed only
    // in a child. The child works on its own copy of the document, but its files are the real
    // ones, which the parent can examine afterwards.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit fileSize{limit, limit};
        const std::string message =
            setrlimit(RLIMIT_FSIZE, &fileSize) == 0 ? Raised(fn) : "no limit";
        const bool sent =
            write(fds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise print pending output twice.
        _exit(sent ? 0 : 1);
    }
    // While the parent holds a write end itself, the read below would not see the end of the pipe
    // and would wait for good.
    close(fds[1]);
    std::string message;
    char buffer[512];
    ssize_t n;
    // The pipe is emptied before waiting for the child, so a child with a long message cannot
    // block on a full pipe.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        message.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    // A failed fork is noticed only here; with no writer left, the read loop has ended at once.
    // The text returned is not empty, so a broken child does not pass for a save that raised
    // nothing.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "the child failed";
    return message;
}

std::string WriteError(const std::string& fileName, int error) {
    return "Cannot write file \"" + fileName + "\". " + std::strerror(error);
}

class SaveFaultTest : public testing::TestWithParam<FormatCase> {};

TEST_P(SaveFaultTest, AFullDiskLeavesTheOldFile) {
    const Format format = GetParam().format;
    ScratchDirectory dir;
    const std::string target = dir / "doc.xml";
    const std::string old = "<old>kept</old>";
    WriteContents(target, old);
    RefPtr<IXmlDocument> doc = LargeDocument(4000);
    // The image must be well over the limit of 20480 bytes, here more than 61440, so that the save
    // breaks off in the middle of its output.
    ASSERT_GT(Image(*doc, format).size(), 3 * 20480u);

    EXPECT_EQ(RaisedUnderFileSizeLimit(20480, [&] { SaveAs(*doc, format, target); }),
              WriteError(target, EFBIG));
    // A save that truncated the target before writing would have lost this content.
    EXPECT_EQ(Contents(target), old);
    // A new file that cannot be written whole is not left behind in part.
    EXPECT_EQ(RaisedUnderFileSizeLimit(20480, [&] { SaveAs(*doc, format, dir / "new.xml"); }),
              WriteError(dir / "new.xml", EFBIG));
    // The listing covers both failed saves: neither a partial file nor a helper file under another
    // name may remain.
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.xml"});

    // Without the limit the same save replaces the file whole.
    SaveAs(*doc, format, target);
    EXPECT_EQ(Contents(target), Image(*doc, format));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.xml"});
}

TEST_P(SaveFaultTest, AnOutputThatRaisesLeavesTheOldFile) {
    const Format format = GetParam().format;
    ScratchDirectory dir;
    const std::string target = dir / "doc.xml";
    const std::string old = "<old>kept</old>";
    WriteContents(target, old);
    // Past the writer's first block, so bytes have reached the file when the output fails.
    RefPtr<IXmlDocument> doc = LargeDocument(4000);
    // Writing an attribute with this name id raises an error that mentions the number. It sits on
    // the last element, so the items before it are written first.
    doc->GetDocumentElement()->AppendNewElement("last")->SetAttribute(999999, "x");
    const std::string expected = Raised([&] { Image(*doc, format); });
    // Without this check, an image that raised nothing would give "", and a save that also raised
    // nothing would then count as a match.
    ASSERT_THAT(expected, testing::HasSubstr("999999"));

    EXPECT_EQ(Raised([&] { SaveAs(*doc, format, target); }), expected);
    EXPECT_EQ(Contents(target), old);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.xml"});
}

TEST_P(SaveFaultTest, DevicesAreWrittenWhereTheyAre) {
    const Format format = GetParam().format;
    RefPtr<IXmlDocument> doc = LargeDocument(10);
    // On Linux, /dev/full answers every write with ENOSPC, which gives a full disk without needing
    // one.
    EXPECT_EQ(Raised([&] { SaveAs(*doc, format, "/dev/full"); }), WriteError("/dev/full", ENOSPC));
    EXPECT_EQ(Raised([&] { SaveAs(*doc, format, "/dev/null"); }), "");
    struct stat info {};
    // Saving to a helper file and renaming it over the target would turn the device into a regular
    // file; the type check shows that the device is still there.
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// The generator puts the format's name in place of an index, as in
// "Formats/SaveFaultTest.AFullDiskLeavesTheOldFile/Text". GoogleTest needs such names to be
// unique.
INSTANTIATE_TEST_SUITE_P(Formats, SaveFaultTest, testing::ValuesIn(kFormats),
                         [](const auto& param) { return std::string(param.param.name); });

/// The document a load gives as XML text, or the message it raised.
std::string Outcome(const std::function<void(IXmlDocument&)>& load) {
    // The document starts with a root, so a load that quietly does nothing shows up as "before" in
    // the result.
    RefPtr<IXmlDocument> doc = NewXmlDocument("before");
    const std::string raised = Raised([&] { load(*doc); });
    return raised.empty() ? "loaded: " + doc->GetXml() : "raised: " + raised;
}

/// Equal texts, or where they first differ: the texts are long.
testing::AssertionResult Same(const std::string& a, const std::string& b) {
    if (a == b)
        return testing::AssertionSuccess();
    // The position is at most the length of either text, so substr cannot raise even when one text
    // is the beginning of the other. For "abc" and "abd" it is 2.
    const size_t at = static_cast<size_t>(
        std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    return testing::AssertionFailure()
           << "they differ at " << at << " of " << a.size() << " and " << b.size() << ": \""
           << a.substr(at, 40) << "\" / \"" << b.substr(at, 40) << "\"";
}

std::string LargeText() {
    return LargeDocument(5000)->GetXml();
}

std::string LargeImage() {
    return LargeDocument(5000)->GetBinaryImage();
}

TEST(StreamLoad, StreamsOfUnknownSizeLoadAsThoseOfKnownSize) {
    const std::string signature(BinaryXmlSignature);
    const std::string image = LargeDocument(3)->GetBinaryImage();
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The cases lie around the choice between text and image: no bytes, the signature alone, one
    // byte more, whole and cut images, and input large enough to need many reads.
    const Case cases[] = {
        {"Empty", ""},
        {"ShortText", "<a/>"},
        {"FourteenBytesOfText", "<a>123456789</a>"},
        {"SignatureAlone", signature},
        {"SignatureAndOneByte", signature + '\1'},
        {"TextLookingLikeTheSignature", "< binary-xmL ><a/>"},
        {"Image", image},
        {"ImageAndTrailingBytes", image + "trailing"},
        {"TruncatedImage", image.substr(0, image.size() / 2)},
        {"LargeText", LargeText()},
        {"LargeImage", LargeImage()},
        {"BrokenText", "<a><b></a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream of known size serves as the reference, so no results are spelled out here.
        // Outcome includes the error message, so failing inputs must fail with the same words.
        const std::string known = Outcome([&](IXmlDocument& doc) {
            StringStream stream(c.bytes);
            doc.Load(stream);
        });
        const std::string unknown = Outcome([&](IXmlDocument& doc) {
            TrickleStream stream(c.bytes);
            doc.Load(stream);
        });
        EXPECT_TRUE(Same(unknown, known));
    }
}

TEST(StreamLoad, UnknownSizeStreamsAreReadFromTheirPosition) {
    TrickleStream stream("<skipped/><b/>");
    char skipped[10];
    // A read may return fewer bytes than asked for, so it is repeated until the ten characters of
    // "<skipped/>" are consumed.
    for (int64_t done = 0; done < 10;)
        done += stream.Read(skipped + done, 10 - done);
    RefPtr<IXmlDocument> doc = NewXmlDocument();
    doc->Load(stream);
    ASSERT_EQ(doc->GetChildNodes()->GetCount(), 1);
    EXPECT_EQ(doc->GetDocumentElement()->GetNodeName(), "b");
}

/// Ignores SIGPIPE while it lives: a load that fails early leaves its writer without a
/// reader, which must see an error, not end the test program.
class IgnoreBrokenPipes {
public:
    IgnoreBrokenPipes() : old_(std::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnoreBrokenPipes() { std::signal(SIGPIPE, old_); }
    // A copy would restore the old handler too early, while the original still relies on the
    // signal being ignored.
    IgnoreBrokenPipes(const IgnoreBrokenPipes&) = delete;
    IgnoreBrokenPipes& operator=(const IgnoreBrokenPipes&) = delete;

private:
    void (*old_)(int);
};

/// Writes the bytes to fd in pieces of an odd size, then closes it.
void WriteAndClose(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            write(fd, bytes.data() + done, std::min<size_t>(4099, bytes.size() - done));
        // Reached when the reader has gone: with SIGPIPE ignored, write returns -1. The descriptor
        // is closed on this path too.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Closing is what gives the reader its end of input; without it the load would go on waiting.
    close(fd);
}

std::string LoadedFromString(const std::string& bytes) {
    return Outcome([&](IXmlDocument& doc) {
        StringStream stream(bytes);
        doc.Load(stream);
    });
}

TEST(StreamLoad, PipesAreReadToTheirEnd) {
    IgnoreBrokenPipes guard;
    for (const std::string& bytes : {LargeText(), LargeImage()}) {
        for (const bool asStdin : {false, true}) {
            SCOPED_TRACE(asStdin ? "/dev/stdin" : "/dev/fd/N");
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            // The pipe stands in for standard input while it is read.
            const int savedStdin = asStdin ? dup(STDIN_FILENO) : -1;
            if (asStdin) {
                // This check comes before the writer thread starts. Leaving the test with a thread
                // not yet joined would end the whole program.
                ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
            }
            const std::string name =
                asStdin ? std::string("/dev/stdin") : "/dev/fd/" + std::to_string(fds[0]);
            // The pipe holds far less than these inputs, so writing has to go on alongside the
            // load; writing first on this thread would block for good.
            std::thread writer(WriteAndClose, fds[1], bytes);
            const std::string loaded = Outcome([&](IXmlDocument& doc) { doc.Load(name); });
            // The read ends are closed before the join. If the load stopped early, the writer may
            // be blocked on a full pipe, and it gets an error only once the last reader is gone.
            close(fds[0]);
            if (asStdin) {
                // Standard input is a second read end of the pipe, so putting the old one back
                // also releases the writer.
                dup2(savedStdin, STDIN_FILENO);
                close(savedStdin);
            }
            writer.join();
            EXPECT_TRUE(Same(loaded, LoadedFromString(bytes)));
        }
    }
}

TEST(StreamLoad, FifosCarryTextAndImages) {
    IgnoreBrokenPipes guard;
    ScratchDirectory dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& bytes : {std::string("<a x='1'>t</a>\r\n"), LargeImage()}) {
        // Opening a FIFO for writing waits until a reader opens it, so the open belongs in the
        // thread too; on this thread it would block before the load began.
        std::thread writer([&] { WriteAndClose(open(fifo.c_str(), O_WRONLY), bytes); });
        const std::string loaded = Outcome([&](IXmlDocument& doc) { doc.Load(fifo); });
        writer.join();
        EXPECT_TRUE(Same(loaded, LoadedFromString(bytes)));
        // The comparison above would also hold if both loads failed alike, so success is checked
        // on its own.
        EXPECT_THAT(loaded.substr(0, 8), testing::StrEq("loaded: "));
        // The prefix takes 8 characters and "<a x='1'>t</a>" 14, together 22, so a result over 20
        // cannot be an empty document.
        EXPECT_GT(loaded.size(), 20u);
    }
}

TEST(StreamLoad, KernelFilesAreReadNotTakenForEmpty) {
    // The system gives its size as 0; the parser takes its lines for one text at the top.
    EXPECT_THAT(Outcome([](IXmlDocument& doc) { doc.Load("/proc/self/status"); }),
                testing::HasSubstr("\nPid:\t" + std::to_string(getpid()) + "\n"));
    // The root "before" is gone, so the device was loaded as empty text and not skipped.
    EXPECT_EQ(Outcome([](IXmlDocument& doc) { doc.Load("/dev/null"); }), "loaded: ");
}

} // namespace
} // namespace lattica
