#pragma once

#include "lattica/platform/Streams.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace lattica {

/// A stream that can neither tell its size nor seek, and hands out its bytes a few at a time,
/// as a pipe may.
class TrickleStream final : public Stream {
public:
    explicit TrickleStream(std::string data) : data_(std::move(data)) {}

    int64_t Read(void* buffer, int64_t count) override {
        const int64_t left = static_cast<int64_t>(data_.size()) - position_;
        const int64_t n = std::min({count, left, int64_t(1 + reads_++ % 7)});
        std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
        position_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t, SeekOrigin) override { return -1; }
    int64_t GetSize() override { return -1; }

    /// Reads and drops count bytes.
    void Skip(int64_t count) {
        char byte;
        for (int64_t i = 0; i < count; ++i)
            Read(&byte, 1);
    }

private:
    std::string data_;
    int64_t position_ = 0;
    int64_t reads_ = 0;
};

} // namespace lattica
