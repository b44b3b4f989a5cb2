#include "Streams.h"

#include "lattica/platform/Exceptions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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

// Reads until count bytes are in, the end, or an error; answers the bytes read and leaves the
// error (0 for none) in error.
int64_t ReadFile(int fd, void* buffer, int64_t count, int& error) {
    auto* p = static_cast<char*>(buffer);
    int64_t done = 0;
    error = 0;
    while (done < count) {
        ssize_t n = ::read(fd, p + done, static_cast<size_t>(std::min(count - done, kMaxChunk)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// As ReadFile, for writes; a write that answers 0 counts as an I/O error.
int64_t WriteFile(int fd, const void* buffer, int64_t count, int& error) {
    const auto* p = static_cast<const char*>(buffer);
    int64_t done = 0;
    error = 0;
    while (done < count) {
        ssize_t n = ::write(fd, p + done, static_cast<size_t>(std::min(count - done, kMaxChunk)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    return done;
}

int64_t SeekFile(int fd, int64_t offset, SeekOrigin origin) {
    int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                 : origin == SeekOrigin::Current ? SEEK_CUR
                                                 : SEEK_END;
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int OpenFile(const std::string& name, int flags, mode_t mode, int& fd) {
    do {
        fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? errno : 0;
}

// The links a chain of symbolic links may hold, as the system's own limit for ELOOP.
constexpr int kMaxLinks = 40;

// The directory part of a name with its trailing "/", or empty for a name without one.
std::string_view DirectoryPart(std::string_view name) {
    const size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

// Follows the symbolic links that end the name to the file they lead to, which need not exist
// (a dangling link then makes its target, as a plain create does). Answers 0 or the system's
// error; exists and info tell what the name leads to.
int ResolveLinks(std::string& name, bool& exists, struct stat& info) {
    for (int links = 0;; ++links) {
        if (::lstat(name.c_str(), &info) != 0) {
            exists = false;
            return errno == ENOENT ? 0 : errno;
        }
        exists = true;
        if (!S_ISLNK(info.st_mode))
            return 0;
        if (links == kMaxLinks)
            return ELOOP;
        std::vector<char> buffer(PATH_MAX);
        ssize_t n;
        while ((n = ::readlink(name.c_str(), buffer.data(), buffer.size())) >= 0 &&
               static_cast<size_t>(n) == buffer.size())
            buffer.resize(buffer.size() * 2);
        if (n < 0)
            return errno;
        std::string_view link(buffer.data(), static_cast<size_t>(n));
        name = !link.empty() && link.front() == '/'
                   ? std::string(link)
                   : std::string(DirectoryPart(name)) + std::string(link);
    }
}

// A name beside the target that no other save picks: the hidden target name (shortened so
// the whole stays within the system's limit) and a suffix drawn afresh on each attempt.
std::string TempName(std::string_view target, int attempt) {
    static std::atomic<uint64_t> counter{0};
    uint64_t x =
        static_cast<uint64_t>(::getpid()) << 32 ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (counter.fetch_add(1, std::memory_order_relaxed) + static_cast<uint64_t>(attempt)) *
            0x9E3779B97F4A7C15ull;
    // splitmix64's finaliser spreads the bits over the suffix.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (int i = 0; i < 10; ++i, x /= 36)
        suffix += kDigits[x % 36];
    const std::string_view dir = DirectoryPart(target);
    const std::string_view base = target.substr(dir.size()).substr(0, 200);
    return std::string(dir) + "." + std::string(base) + "." + suffix + ".tmp";
}

} // namespace

int64_t Stream::GetSize() {
    int64_t position = Seek(0, SeekOrigin::Current);
    if (position < 0)
        return -1;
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
    const int flags = mode == Mode::OpenRead ? O_RDONLY : O_RDWR | O_CREAT | O_TRUNC;
    int error = 0;
    if (name.empty() || name.find('\0') != std::string::npos) {
        error = ENOENT;
    } else {
        error = OpenFile(name, flags, 0666, fd_);
        if (error == 0) {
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
    int error = 0;
    const int64_t done = ReadFile(fd_, buffer, count, error);
    // A stream read to its end must not take a failure for the end.
    if (error != 0)
        RaisePlatform(PlatformMsg::StreamReadError);
    return done;
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
    int error = 0;
    return WriteFile(fd_, buffer, count, error);
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
    return SeekFile(fd_, offset, origin);
}

int64_t FileStream::GetSize() {
    struct stat info {};
    if (fstat(fd_, &info) != 0 || S_ISBLK(info.st_mode))
        return Stream::GetSize();
    // Pipes, sockets and character devices have no size; procfs and other kernel file systems
    // give their files a size of 0 however much they hold.
    return S_ISREG(info.st_mode) && info.st_size > 0 ? info.st_size : -1;
}

// ---- AtomicFileStream ---------------------------------------------------------

AtomicFileStream::AtomicFileStream(std::string_view fileName) : fileName_(fileName) {
    const int error = Open();
    if (fd_ < 0)
        RaisePlatform(PlatformMsg::CannotCreateFile, {FullFileName(fileName_), ErrorText(error)});
}

int AtomicFileStream::Open() {
    if (fileName_.empty() || fileName_.find('\0') != std::string::npos)
        return ENOENT;
    targetName_ = fileName_;
    bool exists = false;
    struct stat info {};
    if (const int error = ResolveLinks(targetName_, exists, info); error != 0)
        return error;
    if ((exists && !S_ISREG(info.st_mode)) || targetName_.back() == '/') {
        // Nothing can take the place of a device or a FIFO; a directory, or a name ending in
        // "/", fails here as it always has.
        return OpenFile(fileName_, O_RDWR | O_CREAT | O_TRUNC, 0666, fd_);
    }
    mode_t createMode = 0666; // a new file gets what the umask leaves of it
    if (exists) {
        // A file that could not be overwritten is not replaced either.
        if (::faccessat(AT_FDCWD, targetName_.c_str(), W_OK, AT_EACCESS) != 0)
            return errno;
        keepOwner_ = true;
        ownerId_ = info.st_uid;
        groupId_ = info.st_gid;
        mode_ = info.st_mode & 07777;
        // While it is written, the new file is open to no one the target is closed to.
        createMode = mode_ & 0666;
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        tempName_ = TempName(targetName_, attempt);
        error = OpenFile(tempName_, O_RDWR | O_CREAT | O_EXCL, createMode, fd_);
    }
    if (error != 0)
        tempName_.clear();
    return error;
}

AtomicFileStream::~AtomicFileStream() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!tempName_.empty())
        ::unlink(tempName_.c_str());
}

void AtomicFileStream::Commit() {
    if (tempName_.empty()) {
        // Written directly: what a device or FIFO took is where it goes.
        const int fd = std::exchange(fd_, -1);
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
            RaiseWriteError(errno);
        return;
    }
    if (::fsync(fd_) != 0)
        RaiseWriteError(errno);
    if (keepOwner_) {
        // Only a privileged process may give a file away. Set-ID bits stay only on a file of
        // the old owner, and go on after the owner, whose change clears them.
        struct stat info {};
        if (fstat(fd_, &info) != 0)
            RaiseWriteError(errno);
        if ((info.st_uid != ownerId_ || info.st_gid != groupId_) &&
            ::fchown(fd_, ownerId_, groupId_) != 0)
            mode_ &= ~static_cast<unsigned>(S_ISUID | S_ISGID);
        if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0)
            RaiseWriteError(errno);
    }
    // Network file systems may report a failed write only here.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR)
        RaiseWriteError(errno);
    if (::rename(tempName_.c_str(), targetName_.c_str()) != 0)
        RaiseWriteError(errno);
    tempName_.clear();
    // The new name lasts a crash once the directory is on the disk too. The save has happened
    // by now, so a directory that cannot be synced (some file systems refuse) is no failure.
    const std::string_view dir = DirectoryPart(targetName_);
    int dirFd = -1;
    if (OpenFile(dir.empty() ? std::string(".") : std::string(dir), O_RDONLY | O_DIRECTORY, 0,
                 dirFd) == 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void AtomicFileStream::RaiseWriteError(int error) const {
    RaisePlatform(PlatformMsg::CannotWriteFile, {FullFileName(fileName_), ErrorText(error)});
}

int64_t AtomicFileStream::Write(const void* buffer, int64_t count) {
    int error = 0;
    const int64_t done = WriteFile(fd_, buffer, count, error);
    if (error != 0)
        RaiseWriteError(error);
    return done;
}

int64_t AtomicFileStream::Read(void* buffer, int64_t count) {
    int error = 0;
    const int64_t done = ReadFile(fd_, buffer, count, error);
    if (error != 0)
        RaisePlatform(PlatformMsg::StreamReadError);
    return done;
}

int64_t AtomicFileStream::Seek(int64_t offset, SeekOrigin origin) {
    return SeekFile(fd_, offset, origin);
}

int64_t AtomicFileStream::GetSize() {
    struct stat info {};
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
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
