#include "Streams.h"

#include "lattica/platform/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lattica {

namespace {

std::string ErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? std::string(text) : std::string();
}

std::string CurrentDirectory() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()))
            return std::string(buffer.data());
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

// The absolute form of a file name, built from the current directory without touching the
// file system beyond it: "." parts go, ".." takes back the part before it.
std::string FullFileName(std::string_view fileName) {
    std::string base;
    if (fileName.empty() || fileName.front() != '/')
        base = CurrentDirectory();
    std::vector<std::string_view> parts;
    auto addParts = [&parts](std::string_view path) {
        size_t start = 0;
        while (start <= path.size()) {
            size_t slash = path.find('/', start);
            if (slash == std::string_view::npos)
                slash = path.size();
            std::string_view part = path.substr(start, slash - start);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = slash + 1;
        }
    };
    addParts(base);
    addParts(fileName);
    std::string result;
    for (auto part : parts) {
        result += '/';
        result += part;
    }
    if (result.empty())
        result.push_back('/');
    else if (!fileName.empty() && fileName.back() == '/')
        result += '/';
    return result;
}

// ssize_t-sized pieces, so huge counts never overflow the system call's result.
constexpr int64_t kMaxChunk = int64_t(1) << 30;

} // namespace

int64_t Stream::GetSize() {
    int64_t position = Seek(0, SeekOrigin::Current);
    int64_t size = Seek(0, SeekOrigin::End);
    Seek(position, SeekOrigin::Begin);
    return size;
}

void Stream::ReadBuffer(void* buffer, int64_t count) {
    if (count == 0)
        return;
    if (count < 0 || Read(buffer, count) != count)
        RaisePlatform(PlatformMsg::StreamReadError);
}

void Stream::WriteBuffer(const void* buffer, int64_t count) {
    if (count == 0)
        return;
    if (count < 0 || Write(buffer, count) != count)
        RaisePlatform(PlatformMsg::StreamWriteError);
}

// ---- FileStream ---------------------------------------------------------------

FileStream::FileStream(std::string_view fileName, Mode mode) {
    // The name goes to the system as the bytes it is; a zero byte cannot be part of it.
    std::string name(fileName);
    int flags = mode == Mode::OpenRead ? O_RDONLY : O_RDWR | O_CREAT | O_TRUNC;
    flags |= O_CLOEXEC;
    int error = 0;
    if (name.empty() || name.find('\0') != std::string::npos) {
        error = ENOENT;
    } else {
        do {
            fd_ = ::open(name.c_str(), flags, 0666);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) {
            error = errno;
        } else {
            // A directory opens for reading but yields no bytes: refuse it here.
            struct stat info {};
            if (fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
                ::close(fd_);
                fd_ = -1;
                error = EISDIR;
            }
        }
    }
    if (fd_ < 0)
        RaisePlatform(mode == Mode::OpenRead ? PlatformMsg::CannotOpenFile
                                             : PlatformMsg::CannotCreateFile,
                      {FullFileName(fileName), ErrorText(error)});
}

FileStream::~FileStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t FileStream::Read(void* buffer, int64_t count) {
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, p + done, static_cast<size_t>(std::min(count - done, kMaxChunk)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, p + done, static_cast<size_t>(std::min(count - done, kMaxChunk)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
    int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                 : origin == SeekOrigin::Current ? SEEK_CUR
                                                 : SEEK_END;
    return ::lseek(fd_, static_cast<off_t>(offset), whence);
}

int64_t FileStream::GetSize() {
    struct stat info {};
    if (fstat(fd_, &info) != 0)
        return Stream::GetSize();
    return info.st_size;
}

// ---- StringStream -------------------------------------------------------------

int64_t StringStream::Read(void* buffer, int64_t count) {
    int64_t size = static_cast<int64_t>(data_.size());
    if (count <= 0 || position_ >= size)
        return 0;
    int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t StringStream::Write(const void* buffer, int64_t count) {
    if (count <= 0)
        return 0;
    auto maxSize = static_cast<int64_t>(std::min<size_t>(data_.max_size(), INT64_MAX));
    if (position_ > maxSize - count)
        return 0;
    int64_t end = position_ + count;
    if (end > static_cast<int64_t>(data_.size()))
        data_.resize(static_cast<size_t>(end)); // zero-fills a gap left by a seek past the end
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

int64_t StringStream::Seek(int64_t offset, SeekOrigin origin) {
    int64_t base = origin == SeekOrigin::Begin     ? 0
                   : origin == SeekOrigin::Current ? position_
                                                   : static_cast<int64_t>(data_.size());
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
        return -1;
    position_ = base + offset;
    return position_;
}

// ---- Program path -------------------------------------------------------------

std::string ProgramPath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramDirectory() {
    std::string path = ProgramPath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

} // namespace lattica
