#pragma once

// Streams over the process's descriptors and the progress bar of long loads and writes.

#include "lattica/platform/Streams.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace lattica::cli {

/// A stream over a descriptor the tool does not own (standard input or output). Its size is
/// unknown (-1) unless the descriptor is a regular file. A failing read raises "Stream read
/// error", as a file's does; a failing write answers the bytes written.
class DescriptorStream final : public Stream {
public:
    explicit DescriptorStream(int fd) noexcept : fd_(fd) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t GetSize() override;

    /// The system's reason for the last failed write, or "".
    const std::string& LastError() const noexcept { return lastError_; }

private:
    int fd_;
    std::string lastError_;
};

/// A bar on standard error that shows how far a long operation has come. It stays hidden for
/// the first half second and whenever standard error is not a terminal; it is redrawn a few
/// times a second and erased by Finish or the destructor.
class Progress {
public:
    /// label: what is under way ("loading", "writing"); total: the bytes to go, or -1.
    Progress(std::string label, int64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Advance(int64_t bytes);
    void Finish();

    /// Tests may force the bar on (for a pseudo-terminal) or off.
    static void ForceEnabled(bool enabled) noexcept;

private:
    void Draw();

    std::string label_;
    int64_t total_;
    int64_t done_ = 0;
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

/// Passes reads and writes through to another stream and reports the bytes to a Progress.
/// Writes go through in pieces of at most 1 MiB, so one large write still moves the bar.
class ProgressStream final : public Stream {
public:
    ProgressStream(Stream& inner, Progress& progress) noexcept
        : inner_(inner), progress_(progress) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override { return inner_.Seek(offset, origin); }
    int64_t GetSize() override { return inner_.GetSize(); }

private:
    Stream& inner_;
    Progress& progress_;
};

/// Counts the bytes written to it and keeps none.
class CountingStream final : public Stream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
        if (count > 0)
            size_ += count;
        return count;
    }
    /// Only the position can be asked for: it is always the end.
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        return offset == 0 && origin != SeekOrigin::Begin ? size_ : -1;
    }
    int64_t GetSize() override { return size_; }

private:
    int64_t size_ = 0;
};

} // namespace lattica::cli
