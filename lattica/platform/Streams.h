#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace lattica {

/// Where Stream::Seek counts its offset from.
enum class SeekOrigin {
    Begin,   ///< From the first byte.
    Current, ///< From the position.
    End      ///< From the end.
};

/// A byte stream with a 64-bit size and position.
class Stream {
public:
    /// Closes what the stream holds.
    virtual ~Stream() = default;

    /// Reads up to count bytes at the position; answers how many were read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    /// Writes up to count bytes at the position; answers how many were written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    /// Moves the position; answers the new position, or -1 (the position unchanged) when it
    /// cannot move there, such as before the start.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

    /// The size in bytes, or -1 when the stream cannot tell it ahead: such a stream (a pipe,
    /// a device, a procfs file) is read until Read answers 0.
    virtual int64_t GetSize();
    /// The position, counted from the first byte.
    int64_t GetPosition() { return Seek(0, SeekOrigin::Current); }
    /// Moves to the position, counted from the first byte; a position that cannot be reached
    /// leaves it unchanged.
    void SetPosition(int64_t position) { Seek(position, SeekOrigin::Begin); }

    /// Reads exactly count bytes or raises "Stream read error".
    void ReadBuffer(void* buffer, int64_t count);
    /// Writes exactly count bytes or raises "Stream write error".
    void WriteBuffer(const void* buffer, int64_t count);
};

/// A file opened by its byte name; closed by the destructor.
class FileStream final : public Stream {
public:
    /// How the file is opened.
    enum class Mode {
        OpenRead, ///< An existing file, for reading.
        Create    ///< A new file, or an existing one emptied, for writing.
    };

    /// Raises "Cannot open file \"%s\". %s" or "Cannot create file \"%s\". %s" with the full
    /// file name and the system's reason.
    FileStream(std::string_view fileName, Mode mode);
    /// Closes the file.
    ~FileStream() override;
    /// Streams are not copied.
    FileStream(const FileStream&) = delete;
    /// Streams are not copied.
    FileStream& operator=(const FileStream&) = delete;

    /// Raises "Stream read error" when the system reports a failure.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    /// -1 for pipes, devices and files the system gives a size of 0 (procfs reports 0 for
    /// files that hold data; an empty file reads as empty all the same).
    int64_t GetSize() override;

private:
    int fd_ = -1;
};

/// A file written whole or not at all. The bytes go to a new file beside the target, and
/// Commit puts that file in the target's place with one rename; a stream destroyed without
/// Commit removes it, and the target keeps its old bytes. A symbolic link is kept: the file
/// it points to is the one replaced. A target that exists and is not a regular file (a
/// device, a FIFO) cannot be replaced and is written directly.
class AtomicFileStream final : public Stream {
public:
    /// Raises "Cannot create file \"%s\". %s" with the full file name and the system's
    /// reason, as FileStream does.
    explicit AtomicFileStream(std::string_view fileName);
    /// Closes the file written and, without a Commit, removes it.
    ~AtomicFileStream() override;
    /// Streams are not copied.
    AtomicFileStream(const AtomicFileStream&) = delete;
    /// Streams are not copied.
    AtomicFileStream& operator=(const AtomicFileStream&) = delete;

    /// Puts the bytes on the disk with the target's permission bits (a new file gets those of
    /// a plain create), then in the target's place. Raises "Cannot write file \"%s\". %s"
    /// when a step fails; the target then keeps its old bytes.
    void Commit();

    /// Raises "Cannot write file \"%s\". %s" when the system refuses the bytes.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    /// The size of the file written, or -1 when it is no regular file (a device, a FIFO).
    int64_t GetSize() override;

private:
    /// Opens the file written; answers 0 or the system's error.
    int Open();
    [[noreturn]] void RaiseWriteError(int error) const;

    std::string fileName_;   // as given, for messages
    std::string targetName_; // the file replaced: links followed
    std::string tempName_;   // the file written; empty when writing the target directly
    int fd_ = -1;
    bool keepOwner_ = false; // the target existed: its owner and mode are carried over
    unsigned ownerId_ = 0;
    unsigned groupId_ = 0;
    unsigned mode_ = 0;
};

/// A stream over bytes kept in a std::string; writes grow it, reads read it back.
class StringStream final : public Stream {
public:
    /// An empty stream.
    StringStream() = default;
    /// A stream over data, at position 0.
    explicit StringStream(std::string data) : data_(std::move(data)) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    /// The number of bytes held.
    int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }

    /// The bytes held.
    const std::string& DataString() const noexcept { return data_; }
    /// Moves the bytes out, leaving the stream empty (the position stays).
    std::string TakeDataString() noexcept { return std::exchange(data_, {}); }

private:
    std::string data_;
    int64_t position_ = 0;
};

/// Answers the full path of the running program (from /proc/self/exe).
std::string ProgramPath();
/// Answers the directory of the running program, with a trailing "/".
std::string ProgramDirectory();

} // namespace lattica
