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

#include <algorithm>
#include <cstdint>
#include <memory>

constexpr std::int64_t kReadWindowBytes = std::int64_t{4} << 20;

// A recording read from a stream (a pipe) cannot be read again, nor its size
// known before its end: its window reads on in order, keeps the bytes from
// the record the walk is at (`keepFrom`) on, and learns the size when the
// stream ends. It looks this far past that record at most: a record longer
// than that, or a check of bytes further on, is out of its reach.
constexpr std::int64_t kStreamReachBytes = std::int64_t{64} << 20;
// The most a stream's window gives of bytes that run from zeros it let go
// of into bytes it holds.
constexpr std::int64_t kScratchBytes = 64;
// A stream's size until its end is met.
constexpr std::int64_t kUnknownSize = std::int64_t{1} << 62;
// What a fed stream's `read` returns where none of the bytes asked for has
// come yet (a GStreamer element's input, handed in by its upstream): the
// window says it is `waiting`, the walk stops before the record it needed
// them for, and its caller takes it up again once more has come.
constexpr std::int64_t kReadLater = -2;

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
    // A file's next read ahead, where it starts below kReadWindowBytes and
    // doubles with each read up to it (0: kReadWindowBytes from the first):
    // a player's opening reads little more than the first seconds it needs.
    std::int64_t readAhead = 0;

    // A stream's (see kStreamReachBytes): `read` is then called for the
    // bytes that follow those read before, whatever its offset says, and
    // `size` is kUnknownSize until the stream ends.
    bool stream = false;
    std::int64_t keepFrom = 0;
    std::int64_t pinned = -1;  // while not negative, keepFrom stays at or before it
    // Zero bytes let go of before `start`, which the window still gives.
    std::int64_t zeroFrom = 0, zeroUntil = 0;
    bool outOfReach = false;  // something out of reach was asked for
    // A read returned kReadLater since the walk last cleared this: what it
    // looked at since may be short of what the stream will hold.
    bool waiting = false;
    std::int64_t waitingFor = 0;  // then: the stream's offset the bytes asked for run to
    std::uint8_t scratch[64] = {};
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

// A stream's window: the walk is at `offset`, and wants nothing before it.
void keepFrom(ReadWindow& w, std::int64_t offset);
// A stream's window: [from, until) are zero bytes, which it need not keep.
void zeroRun(ReadWindow& w, std::int64_t from, std::int64_t until);

struct WindowSource {
    ReadWindow& window;
    std::int64_t size() const { return window.size; }
    const std::uint8_t* bytes(std::int64_t offset, std::int64_t count) const
    {
        return windowBytes(window, offset, count);
    }
    // A walk over a stream learns the stream's end by reading up to it:
    // these read up to `offset + count` (or to the stream's end, or as far
    // as its reach goes) before `size` is looked at.
    void reach(std::int64_t offset, std::int64_t count) const
    {
        if (!window.stream) return;
        const std::int64_t last = window.keepFrom + kStreamReachBytes;
        if (offset >= last || window.size <= offset) return;
        const std::int64_t want = std::min(count, std::min(last, window.size) - offset);
        if (want > 0) windowBytes(window, offset, want);
    }
    // A file's window keeps the record the walk is at as it moves on too,
    // so that a look at the next record's header does not make the record
    // itself be read again.
    void keep(std::int64_t offset) const { keepFrom(window, offset); }
    void zeros(std::int64_t from, std::int64_t until) const
    {
        if (window.stream) zeroRun(window, from, until);
    }
    // A fed stream's: whether a read came too early (see kReadLater).
    bool waiting() const { return window.waiting; }
    void clearWaiting() const { window.waiting = false; }
};
