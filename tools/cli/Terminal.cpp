/*
 * Moves bytes over descriptors and draws a progress line on standard error as they pass.
 * DescriptorStream hands its system calls to TransferAll, which continues after partial transfers.
 * ProgressStream forwards to an inner stream and reports the bytes moved to Progress::Advance,
 * which decides by elapsed time whether to draw. Finish wipes the line and silences later calls.
 */
#include "Terminal.h"

#include "lattica/platform/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace lattica::cli {

namespace {

constexpr auto kQuietTime = std::chrono::milliseconds(500);
constexpr auto kRedrawTime = std::chrono::milliseconds(200);
constexpr int64_t kWritePiece = int64_t(1) << 20;
constexpr int kBarWidth = 30;

// -1: ask isatty; 0 or 1: forced.
std::atomic<int> forcedProgress{-1};

std::string SystemError(int error) {
    char buffer[256];
    // This needs the GNU strerror_r, which returns the text and may leave the buffer unused; the
    // POSIX variant returns an int.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

// A failed write drops the rest of the text without a report.
void WriteAll(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

std::string Megabytes(int64_t bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return buffer;
}

} // namespace

// ---- DescriptorStream ----------------------------------------------------------

// Moves count bytes with read or write, in pieces the system call can take, until done or
// the descriptor has no more; answers the bytes moved and keeps the reason of a failure.
template <typename Byte, typename Transfer>
int64_t TransferAll(Transfer transfer, Byte* p, int64_t count, std::string& lastError) {
    int64_t done = 0;
    while (done < count) {
        const size_t piece = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
        const ssize_t n = transfer(p + done, piece);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 ends the loop without setting lastError, which lets Read tell the end of
        // the data from a failure.
        if (n < 0)
            lastError = SystemError(errno);
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t DescriptorStream::Read(void* buffer, int64_t count) {
    const int fd = fd_;
    // An error left from an earlier call would make this read raise even if it succeeded.
    lastError_.clear();
    const int64_t done = TransferAll([fd](char* p, size_t n) { return ::read(fd, p, n); },
                                     static_cast<char*>(buffer), count, lastError_);
    // A failing descriptor is not the end of the data.
    if (!lastError_.empty())
        RaisePlatform(PlatformMsg::StreamReadError);
    return done;
}

int64_t DescriptorStream::Write(const void* buffer, int64_t count) {
    const int fd = fd_;
    return TransferAll([fd](const char* p, size_t n) { return ::write(fd, p, n); },
                       static_cast<const char*>(buffer), count, lastError_);
}

int64_t DescriptorStream::Seek(int64_t offset, SeekOrigin origin) {
    const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                       : origin == SeekOrigin::Current ? SEEK_CUR
                                                       : SEEK_END;
    return ::lseek(fd_, static_cast<off_t>(offset), whence);
}

int64_t DescriptorStream::GetSize() {
    struct stat info {};
    // Pipes and terminals have no meaningful st_size, so they answer -1.
    if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode))
        return info.st_size;
    return -1;
}

// ---- Progress -----------------------------------------------------------------

Progress::Progress(std::string label, int64_t total)
    : label_(std::move(label)), total_(total),
      enabled_(forcedProgress.load() >= 0 ? forcedProgress.load() == 1 : isatty(2) == 1),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

Progress::~Progress() {
    Finish();
}

void Progress::ForceEnabled(bool enabled) noexcept {
    forcedProgress = enabled ? 1 : 0;
}

void Progress::Advance(int64_t bytes) {
    done_ += bytes;
    if (!enabled_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // With calls at 400, 520, 650 and 730 ms after the start, only those at 520 and 730 draw: the
    // first is within the quiet time and the third comes 130 ms after a redraw.
    if (now - start_ < kQuietTime || (shown_ && now - lastDraw_ < kRedrawTime))
        return;
    lastDraw_ = now;
    Draw();
}

void Progress::Draw() {
    std::string line = "\r" + label_ + " ";
    // An unknown or zero total shows only the byte count, which also avoids dividing by zero.
    if (total_ > 0) {
        // Without the clamp, more bytes than total would make the count of dots negative, and its
        // cast to size_t huge. For 45 of 60 MB, 45 * 30 / 60 gives 22 marks, 8 dots and 75%.
        const int64_t done = std::min(done_, total_);
        const int filled = static_cast<int>(done * kBarWidth / total_);
        line += '[';
        line.append(static_cast<size_t>(filled), '#');
        line.append(static_cast<size_t>(kBarWidth - filled), '.');
        line += "] ";
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(done * 100 / total_));
        line += percent;
        line += Megabytes(done) + " of " + Megabytes(total_);
    } else {
        line += Megabytes(done_);
    }
    // Erases what a longer previous line left to the right.
    line += "\x1b[K";
    WriteAll(2, line);
    shown_ = true;
}

void Progress::Finish() {
    // Clearing shown_ makes a second call, such as the destructor's after an explicit Finish,
    // write nothing.
    if (shown_)
        WriteAll(2, "\r\x1b[K");
    shown_ = false;
    enabled_ = false;
}

// ---- ProgressStream -----------------------------------------------------------

int64_t ProgressStream::Read(void* buffer, int64_t count) {
    const int64_t n = inner_.Read(buffer, count);
    if (n > 0)
        progress_.Advance(n);
    return n;
}

int64_t ProgressStream::Write(const void* buffer, int64_t count) {
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t piece = std::min(count - done, kWritePiece);
        const int64_t n = inner_.Write(p + done, piece);
        if (n > 0) {
            done += n;
            progress_.Advance(n);
        }
        // A short or failed piece ends the write, and the caller sees the failure as a result
        // below count.
        if (n != piece)
            break;
    }
    return done;
}

} // namespace lattica::cli
