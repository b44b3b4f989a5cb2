#include "lattica/platform/Streams.h"

#include "lattica/platform/CodePage.h"
#include "lattica/platform/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(FileStream, WritesAndReadsBack) {
    std::string path = TempPath("lattica_stream_rw.bin");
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
    EXPECT_EQ(in.Read(&extra, 1), 0);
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
    std::string path = TempPath("lattica_no_such_dir/out.xml");
    EXPECT_THAT([&] { FileStream(path, FileStream::Mode::Create); },
                ThrowsMessage<Exception>(
                    StrEq("Cannot create file \"" + path + "\". " + std::strerror(ENOENT))));
}

TEST(FileStream, RefusesADirectory) {
    std::string dir = TempPath("lattica_stream_dir");
    mkdir(dir.c_str(), 0700);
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
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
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

TEST(StringStream, ReadsBackWhatWasWritten) {
    StringStream s;
    s.WriteBuffer("hello", 5);
    s.WriteBuffer(" world", 6);
    EXPECT_EQ(s.GetSize(), 11);
    EXPECT_EQ(s.DataString(), "hello world");
    s.SetPosition(6);
    char buffer[16] = {};
    EXPECT_EQ(s.Read(buffer, 16), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(s.Read(buffer, 1), 0);
    s.Seek(-5, SeekOrigin::End);
    s.WriteBuffer("W", 1); // overwrites in place
    EXPECT_EQ(s.DataString(), "hello World");
    EXPECT_EQ(s.TakeDataString(), "hello World");
    EXPECT_EQ(s.GetSize(), 0);
}

TEST(StringStream, ZeroFillsAGapLeftBySeekingPastTheEnd) {
    StringStream s(std::string("ab"));
    EXPECT_EQ(s.Seek(3, SeekOrigin::End), 5);
    EXPECT_EQ(s.GetSize(), 2); // a seek alone does not grow the data
    s.WriteBuffer("c", 1);
    EXPECT_EQ(s.DataString(), std::string("ab\0\0\0c", 6));
}

TEST(StringStream, RefusesToSeekBeforeTheStart) {
    StringStream s(std::string("abc"));
    s.SetPosition(2);
    EXPECT_EQ(s.Seek(-3, SeekOrigin::Current), -1);
    EXPECT_EQ(s.GetPosition(), 2);
    EXPECT_EQ(s.Seek(INT64_MAX, SeekOrigin::Current), -1);
    EXPECT_EQ(s.GetPosition(), 2);
}

TEST(StringStream, ExactReadsRaiseWhenShort) {
    StringStream s(std::string("abc"));
    char buffer[4];
    s.ReadBuffer(buffer, 0);
    s.ReadBuffer(buffer, 2);
    EXPECT_THAT([&] { s.ReadBuffer(buffer, 2); },
                ThrowsMessage<Exception>(StrEq("Stream read error")));
    EXPECT_THAT([&] { s.ReadBuffer(buffer, -1); },
                ThrowsMessage<Exception>(StrEq("Stream read error")));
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
    EXPECT_EQ(path.substr(0, dir.size()), dir);
    EXPECT_EQ(path.find('/', dir.size()), std::string::npos);
}

} // namespace
} // namespace lattica
