#pragma once

// A recording read through a window of a few MiB instead of whole, so that
// memory does not grow with the file: the record walk asks for the bytes of
// one record at a time, and the window reads ahead in large reads. Bytes
// handed out stay valid until the next request; whoever keeps them longer
// copies them.
//
// Reading itself is the caller's (a file, a browser's File object): the
// window calls `read` for `count` bytes at `offset` and takes what it
// returns, the number of bytes read or -1.

#include "common/input_image.h"

#include <cstdint>
#include <memory>

constexpr std::int64_t kReadWindowBytes = std::int64_t{4} << 20;

struct ReadWindow {
    std::int64_t (*read)(void* context, std::uint8_t* into, std::int64_t count,
                         std::int64_t offset) = nullptr;
    void* context = nullptr;
    std::int64_t size = 0;  // the file's size when it was opened: the walk's end

    std::unique_ptr<std::uint8_t[]> buffer;
    std::int64_t capacity = 0;
    std::int64_t start = 0;   // the file offset of buffer[0]
    std::int64_t filled = 0;  // bytes of the buffer that hold the file's
    std::int64_t bytesRead = 0;
    // Set when the file delivered fewer bytes than its size promised (it
    // shrank, or a read failed): the walk then ends, and `readError` says
    // whether it was an error (-1 from `read`).
    bool failed = false;
    bool readError = false;
};

// `count` bytes at `offset`, or nullptr where the file cannot deliver them
// (then `failed` is set). `offset + count` must lie within `size`.
const std::uint8_t* windowBytes(ReadWindow& w, std::int64_t offset, std::int64_t count);

// The walk's view of its input: the whole input in memory (hxdemux, and
// tests), or a window over a file.
struct ImageSource {
    const InputImage& image;
    std::int64_t size() const { return image.bytesRead; }
    const std::uint8_t* bytes(std::int64_t offset, std::int64_t) const
    {
        return image.data + offset;
    }
};

struct WindowSource {
    ReadWindow& window;
    std::int64_t size() const { return window.size; }
    const std::uint8_t* bytes(std::int64_t offset, std::int64_t count) const
    {
        return windowBytes(window, offset, count);
    }
};
