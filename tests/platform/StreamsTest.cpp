/*
 * Exercises the file, atomic file and in-memory streams, the first two against the real file
 * system, and the look-up of the running program's path. File tests write through one stream,
 * close it by ending its scope, then check the bytes, mode or error text by another route. An
 * AtomicFileStream leaves a regular target alone until Commit, so Save bundles open, write and
 * commit. Files made through TempPath are removed by the test itself, while a ScratchDirectory
 * clears itself away.
 */
#include "lattica/platform/Streams.h"

#include "tests/platform/ScratchFiles.h"

#include "lattica/platform/CodePage.h"
#include "lattica/platform/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lattica {
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

std::string TempPath(std::string_view name) {
    std::string dir = testing::TempDir();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + std::string(name);
}

std::string CurrentDirectory() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// Uses lstat, so a symbolic link reports its own type and not that of its target; the link tests
// depend on this. A path that cannot be examined gives 0, which matches no file type.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// If WriteBuffer raises, Commit is never reached and the destructor drops the unfinished version.
void Save(const std::string& path, std::string_view data) {
    AtomicFileStream out(path);
    out.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    out.Commit();
}

TEST(FileStream, WritesAndReadsBack) {
    std::string path = TempPath("lattica_stream_rw.bin");
    // The length is given because the literal holds a NUL: 5 + 1 + 6 + 2 + 1 = 15 bytes. Without
    // it the string would end after "first".
    const std::string data("first\0second\r\n\xFF", 15);
    {
        FileStream out(path, FileStream::Mode::Create);
        out.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        EXPECT_EQ(out.GetPosition(), static_cast<int64_t>(data.size()));
        EXPECT_EQ(out.GetSize(), static_cast<int64_t>(data.size()));
    }
    FileStream in(path, FileStream::Mode::OpenRead);
    EXPECT_EQ(in.GetSize(), static_cast<int64_t>(data.size()));
    std::string back(data.size(), '\0');
    in.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, data);
    char extra;
    // At the end of the file Read answers 0, where ReadBuffer would raise.
    EXPECT_EQ(in.Read(&extra, 1), 0);
    // Three bytes back from the end of 15 is position 12, where "\r\n\xFF" starts.
    EXPECT_EQ(in.Seek(-3, SeekOrigin::End), static_cast<int64_t>(data.size()) - 3);
    char tail[8] = {};
    EXPECT_EQ(in.Read(tail, 8), 3); // a short read at the end answers what it got
    EXPECT_EQ(std::string(tail, 3), "\r\n\xFF");
    in.SetPosition(0);
    EXPECT_EQ(in.GetPosition(), 0);
    unlink(path.c_str());
}

TEST(FileStream, CreateTruncatesAnExistingFile) {
    std::string path = TempPath("lattica_stream_trunc.bin");
    {
        FileStream out(path, FileStream::Mode::Create);
        out.WriteBuffer("0123456789", 10);
    }
    {
        FileStream out(path, FileStream::Mode::Create);
        out.WriteBuffer("ab", 2);
    }
    FileStream in(path, FileStream::Mode::OpenRead);
    EXPECT_EQ(in.GetSize(), 2);
    unlink(path.c_str());
}

TEST(FileStream, ReadingPastTheEndRaises) {
    std::string path = TempPath("lattica_stream_short.bin");
    {
        FileStream out(path, FileStream::Mode::Create);
        out.WriteBuffer("abc", 3);
    }
    FileStream in(path, FileStream::Mode::OpenRead);
    char buffer[4];
    // One byte more than the file holds: ReadBuffer takes all or raises, while Read would answer
    // 3.
    EXPECT_THAT([&] { in.ReadBuffer(buffer, 4); },
                ThrowsMessage<Exception>(StrEq("Stream read error")));
    unlink(path.c_str());
}

TEST(FileStream, WritingToAReadOnlyStreamRaises) {
    std::string path = TempPath("lattica_stream_ro.bin");
    { FileStream out(path, FileStream::Mode::Create); }
    FileStream in(path, FileStream::Mode::OpenRead);
    EXPECT_THAT([&] { in.WriteBuffer("x", 1); },
                ThrowsMessage<Exception>(StrEq("Stream write error")));
    unlink(path.c_str());
}

TEST(FileStream, OpenErrorNamesTheFullFileAndTheReason) {
    // The expected name is absolute and has "." and "x/.." folded away. Neither no_such_dir nor x
    // needs to exist for that, so the folding works on the text of the path.
    std::string expected = "Cannot open file \"" + CurrentDirectory() +
                           "/no_such_dir/missing.xml\". " + std::strerror(ENOENT);
    EXPECT_THAT([] { FileStream("no_such_dir/./x/../missing.xml", FileStream::Mode::OpenRead); },
                ThrowsMessage<Exception>(StrEq(expected)));
    std::string absolute = TempPath("lattica_missing.xml");
    EXPECT_THAT([&] { FileStream(absolute, FileStream::Mode::OpenRead); },
                ThrowsMessage<Exception>(
                    StrEq("Cannot open file \"" + absolute + "\". " + std::strerror(ENOENT))));
}

TEST(FileStream, CreateErrorNamesTheFullFileAndTheReason) {
    // The parent directory is what is missing; a missing file alone would simply be created.
    std::string path = TempPath("lattica_no_such_dir/out.xml");
    EXPECT_THAT([&] { FileStream(path, FileStream::Mode::Create); },
                ThrowsMessage<Exception>(
                    StrEq("Cannot create file \"" + path + "\". " + std::strerror(ENOENT))));
}

TEST(FileStream, RefusesADirectory) {
    std::string dir = TempPath("lattica_stream_dir");
    mkdir(dir.c_str(), 0700);
    // On Linux a plain open for reading accepts a directory, so the constructor has to refuse it
    // with EISDIR instead of leaving the failure to the first read.
    EXPECT_THAT([&] { FileStream(dir, FileStream::Mode::OpenRead); },
                ThrowsMessage<Exception>(
                    StrEq("Cannot open file \"" + dir + "\". " + std::strerror(EISDIR))));
    rmdir(dir.c_str());
}

TEST(FileStream, OpensByteNamesAsGiven) {
    std::string path = TempPath("lattica_\xCF\xF0\xE8.xml"); // windows-1251 bytes
    {
        FileStream out(path, FileStream::Mode::Create);
        out.WriteBuffer("z", 1);
    }
    // Looking the file up by the same raw bytes shows that the name reached the file system
    // unconverted.
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    // Removed before the second open, which must fail to give a message to look at.
    unlink(path.c_str());
    // The message is UTF-8 all the same.
    try {
        FileStream in(path, FileStream::Mode::OpenRead);
        FAIL() << "opened a removed file";
    } catch (const Exception& e) {
        EXPECT_TRUE(IsValidUtf8(e.what()));
        EXPECT_THAT(e.what(), testing::HasSubstr("lattica_При.xml"));
    }
}

TEST(FileStream, SizeIsUnknownForPipesDevicesAndKernelFiles) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Opening this name opens the read end of the pipe once more. The write end stays open until
    // after the loop, since opening a pipe for reading can block while it has no writer.
    const std::string pipeName = "/dev/fd/" + std::to_string(fds[0]);
    ScratchDirectory dir;
    WriteContents(dir / "empty", "");
    WriteContents(dir / "full", "abc");
    struct Case {
        std::string name;
        int64_t size;
    };
    // Files under /proc report a size of 0 although they have content, so a size of 0 proves
    // nothing and GetSize answers -1 for it, even for a file that really is empty.
    const Case cases[] = {{pipeName, -1},
                          {"/dev/null", -1},
                          {"/proc/self/status", -1},
                          {dir / "empty", -1},
                          {dir / "full", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileStream in(c.name, FileStream::Mode::OpenRead);
        EXPECT_EQ(in.GetSize(), c.size);
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(AtomicFileStream, TheTargetChangesOnlyOnCommit) {
    ScratchDirectory dir;
    const std::string target = dir / "doc.xml";
    WriteContents(target, "old bytes");
    {
        // This stream goes out of scope without Commit: the old bytes must survive and the file
        // being written must be gone.
        AtomicFileStream out(target);
        out.WriteBuffer("new", 3);
        EXPECT_EQ(out.GetSize(), 3);
        EXPECT_EQ(Contents(target), "old bytes");
        EXPECT_EQ(dir.Names().size(), 2u); // the target and the file being written
    }
    EXPECT_EQ(Contents(target), "old bytes");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.xml"});

    Save(target, "new bytes");
    EXPECT_EQ(Contents(target), "new bytes");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"doc.xml"});

    const std::string fresh = dir / "fresh.xml";
    Save(fresh, std::string("\0\r\n", 3));
    EXPECT_EQ(Contents(fresh), std::string("\0\r\n", 3));
}

TEST(AtomicFileStream, KeepsTheTargetsModeAndGivesNewFilesThoseOfAPlainCreate) {
    ScratchDirectory dir;
    for (mode_t mode : {0600, 0640, 0755, 04750}) {
        SCOPED_TRACE(mode);
        const std::string target = dir / "kept";
        WriteContents(target, "old");
        // chmod sets the exact bits whatever the umask is, including the set-user-ID bit in 04750.
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        Save(target, "new");
        // The mask drops the file type and keeps the permission, set-ID and sticky bits.
        EXPECT_EQ(ModeOf(target) & 07777, mode);
    }
    { FileStream plain(dir / "plain", FileStream::Mode::Create); }
    Save(dir / "atomic", "x");
    // Compared with a plainly created file and not with a fixed number, because the umask decides
    // the mode of both.
    EXPECT_EQ(ModeOf(dir / "atomic"), ModeOf(dir / "plain"));
}

TEST(AtomicFileStream, ReplacesTheFileALinkPointsTo) {
    ScratchDirectory dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    WriteContents(dir / "sub/real.xml", "old");
    // A relative link counts from the directory that holds it. The path runs from sub/chain to
    // link to sub/real.xml; resolved from sub instead, the last step would wrongly give
    // sub/sub/real.xml.
    ASSERT_EQ(symlink("sub/real.xml", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "link").c_str(), (dir / "sub/chain").c_str()), 0);
    Save(dir / "sub/chain", "through two links");
    EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link")));
    EXPECT_TRUE(S_ISLNK(ModeOf(dir / "sub/chain")));
    EXPECT_EQ(Contents(dir / "sub/real.xml"), "through two links");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"link", "sub"}));

    // A dangling link makes the file it names, as a plain create does.
    ASSERT_EQ(symlink("made.xml", (dir / "dangling").c_str()), 0);
    Save(dir / "dangling", "made");
    EXPECT_TRUE(S_ISLNK(ModeOf(dir / "dangling")));
    EXPECT_EQ(Contents(dir / "made.xml"), "made");
}

TEST(AtomicFileStream, WritesDevicesAndFifosDirectly) {
    // A device must be written in place: renaming a finished file over it would turn it into a
    // regular file, which the type check would show.
    Save("/dev/null", "gone");
    EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));

    ScratchDirectory dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading first, so the bytes wait in the FIFO until they are read.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // With a reader already open, opening the FIFO for writing does not block. The bytes remain
    // readable after the writer has closed, as fd still holds the FIFO open.
    Save(fifo, "through the fifo");
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    // read answers -1 on failure; cast to size_t unclamped, that would become a huge length.
    const std::string received(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    EXPECT_EQ(received, "through the fifo");
    EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
}

TEST(AtomicFileStream, WriteErrorsNameTheFileAndTheReason) {
    // Opening /dev/full works and every write to it fails with ENOSPC, so the error must come from
    // WriteBuffer itself, without waiting for Commit.
    AtomicFileStream out("/dev/full");
    EXPECT_THAT([&] { out.WriteBuffer("x", 1); },
                ThrowsMessage<Exception>(StrEq("Cannot write file \"/dev/full\". " +
                                               std::string(std::strerror(ENOSPC)))));
}

TEST(AtomicFileStream, CreateErrorsNameTheFileAndTheReason) {
    ScratchDirectory dir;
    const std::string missing = dir / "no_such_dir/out.xml";
    EXPECT_THAT([&] { AtomicFileStream out(missing); },
                ThrowsMessage<Exception>(
                    StrEq("Cannot create file \"" + missing + "\". " + std::strerror(ENOENT))));
    // The parent exists here, but the name itself is a directory, hence EISDIR and not ENOENT.
    EXPECT_THAT([&] { AtomicFileStream out(dir.Path()); },
                ThrowsMessage<Exception>(
                    StrEq("Cannot create file \"" + dir.Path() + "\". " + std::strerror(EISDIR))));
}

// What opening the name raises, or "" when it opens.
std::string CreateError(const std::string& name) {
    try {
        // Never committed, so a successful open leaves an existing target as it was.
        AtomicFileStream out(name);
        return "";
    } catch (const Exception& e) {
        return e.what();
    }
}

TEST(AtomicFileStream, PermissionsStopItAsTheyStopAPlainCreate) {
    ScratchDirectory dir;
    WriteContents(dir / "old.xml", "old");
    WriteContents(dir / "readonly.xml", "old");
    ASSERT_EQ(chmod((dir / "readonly.xml").c_str(), 0444), 0);
    // A read-only file is not replaced; neither a new file nor a new version of an old one
    // fits in a directory that cannot be written.
    auto check = [&dir] {
        // Problems are gathered as text and not raised as test failures, because the check may run
        // in a child process whose failures the parent would not see.
        std::string report;
        auto expectDenied = [&report](const std::string& name) {
            const std::string expected =
                "Cannot create file \"" + name + "\". " + std::strerror(EACCES);
            const std::string got = CreateError(name);
            if (got != expected)
                report += "got \"" + got + "\", expected \"" + expected + "\"\n";
        };
        // Checked while the directory can still be written, so the refusal can come only from the
        // file's own mode.
        expectDenied(dir / "readonly.xml");
        if (chmod(dir.Path().c_str(), 0500) != 0)
            report += "chmod failed\n";
        expectDenied(dir / "new.xml");
        // old.xml itself is writable, but its new version needs a second file in the directory,
        // which mode 0500 forbids.
        expectDenied(dir / "old.xml");
        if (Contents(dir / "old.xml") != "old")
            report += "old.xml changed\n";
        return report;
    };
    if (geteuid() != 0) {
        EXPECT_EQ(check(), "");
        return;
    }
    // Root passes every permission check: a child process gives it up first.
    constexpr uid_t kNobody = 65534;
    // The empty suffix is the directory itself. The child must own it, since only the owner or
    // root may change its mode.
    for (const char* name : {"", "/old.xml", "/readonly.xml"})
        ASSERT_EQ(chown((dir.Path() + name).c_str(), kNobody, kNobody), 0);
    // Groups are dropped before the user, because after setuid the process may no longer change
    // them. Only the child loses its rights. It leaves by _exit, which runs no destructors, so the
    // scratch directory stays for the parent to remove. Exit code 2 means the identity change
    // failed, 1 that the check reported something.
    EXPECT_EXIT(
        {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(2);
            const std::string report = check();
            std::fputs(report.c_str(), stderr);
            _exit(report.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(StringStream, ReadsBackWhatWasWritten) {
    StringStream s;
    s.WriteBuffer("hello", 5);
    s.WriteBuffer(" world", 6);
    EXPECT_EQ(s.GetSize(), 11);
    EXPECT_EQ(s.DataString(), "hello world");
    s.SetPosition(6);
    char buffer[16] = {};
    // From position 6 only 5 of the 11 bytes are left, so asking for 16 gives 5.
    EXPECT_EQ(s.Read(buffer, 16), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(s.Read(buffer, 1), 0);
    // Five back from 11 is position 6, the "w" of "world".
    s.Seek(-5, SeekOrigin::End);
    s.WriteBuffer("W", 1); // overwrites in place
    EXPECT_EQ(s.DataString(), "hello World");
    // Taking the string empties the stream, unlike DataString.
    EXPECT_EQ(s.TakeDataString(), "hello World");
    EXPECT_EQ(s.GetSize(), 0);
}

TEST(StringStream, ZeroFillsAGapLeftBySeekingPastTheEnd) {
    StringStream s(std::string("ab"));
    EXPECT_EQ(s.Seek(3, SeekOrigin::End), 5);
    EXPECT_EQ(s.GetSize(), 2); // a seek alone does not grow the data
    // The write lands at position 5, so bytes 2 to 4 become zeros and the size goes from 2 to 6.
    s.WriteBuffer("c", 1);
    EXPECT_EQ(s.DataString(), std::string("ab\0\0\0c", 6));
}

TEST(StringStream, RefusesToSeekBeforeTheStart) {
    StringStream s(std::string("abc"));
    s.SetPosition(2);
    // 2 - 3 would be -1. A refused seek answers -1 and leaves the position where it was.
    EXPECT_EQ(s.Seek(-3, SeekOrigin::Current), -1);
    EXPECT_EQ(s.GetPosition(), 2);
    // 2 + INT64_MAX does not fit in int64_t and must be refused, not wrapped to a negative
    // position.
    EXPECT_EQ(s.Seek(INT64_MAX, SeekOrigin::Current), -1);
    EXPECT_EQ(s.GetPosition(), 2);
}

TEST(StringStream, ExactReadsRaiseWhenShort) {
    StringStream s(std::string("abc"));
    char buffer[4];
    s.ReadBuffer(buffer, 0);
    s.ReadBuffer(buffer, 2);
    // Two of the three bytes are already read, so one is left where two are asked for.
    EXPECT_THAT([&] { s.ReadBuffer(buffer, 2); },
                ThrowsMessage<Exception>(StrEq("Stream read error")));
    EXPECT_THAT([&] { s.ReadBuffer(buffer, -1); },
                ThrowsMessage<Exception>(StrEq("Stream read error")));
    // The position itself is accepted, but a byte written there would end past INT64_MAX.
    s.SetPosition(INT64_MAX);
    EXPECT_THAT([&] { s.WriteBuffer("x", 1); },
                ThrowsMessage<Exception>(StrEq("Stream write error")));
}

TEST(ProgramPath, AnswersTheRunningProgram) {
    std::string path = ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    std::string dir = ProgramDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // The directory keeps its final slash and is an exact prefix of the path. For /a/b/prog it is
    // /a/b/, and the search below finds no further slash in "prog".
    EXPECT_EQ(path.substr(0, dir.size()), dir);
    EXPECT_EQ(path.find('/', dir.size()), std::string::npos);
}

} // namespace
} // namespace lattica
