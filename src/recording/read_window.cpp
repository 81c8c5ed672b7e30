#include "recording/read_window.h"

#include <algorithm>
#include <cstring>

namespace {

// Zero bytes for what a stream's window let go of in a run of zeros.
constexpr std::int64_t kZeroPageBytes = 64 * 1024;
const std::uint8_t kZeroPage[kZeroPageBytes] = {};

bool growTo(ReadWindow& w, std::int64_t capacity)
{
    if (capacity <= w.capacity) return true;
    std::unique_ptr<std::uint8_t[]> larger(new (std::nothrow)
                                               std::uint8_t[static_cast<std::size_t>(capacity)]);
    if (!larger) return false;
    if (w.filled > 0) std::memcpy(larger.get(), w.buffer.get(), static_cast<std::size_t>(w.filled));
    w.buffer = std::move(larger);
    w.capacity = capacity;
    return true;
}

// Lets go of the bytes before `offset` (those it holds).
void dropBefore(ReadWindow& w, std::int64_t offset)
{
    const std::int64_t drop = std::min(offset - w.start, w.filled);
    if (drop <= 0) return;
    std::memmove(w.buffer.get(), w.buffer.get() + drop, static_cast<std::size_t>(w.filled - drop));
    w.filled -= drop;
    w.start += drop;
}

const std::uint8_t* streamBytes(ReadWindow& w, std::int64_t offset, std::int64_t count)
{
    static const std::uint8_t kNothing = 0;
    if (offset < w.start) {
        // Let go of: given only where it was zeros.
        const std::int64_t zerosEnd = std::min(w.zeroUntil, w.start);
        if (offset >= w.zeroFrom && offset + count <= zerosEnd && count <= kZeroPageBytes) {
            return kZeroPage;
        }
        // Zeros, then bytes it holds (a header found right after a run of
        // zeros, looked at from within it).
        const std::int64_t held = offset + count - w.start;
        if (offset >= w.zeroFrom && zerosEnd == w.start && count <= kScratchBytes && held > 0) {
            const std::uint8_t* after = streamBytes(w, w.start, held);
            if (after == nullptr) return nullptr;
            const auto zeros = static_cast<std::size_t>(count - held);
            std::memset(w.scratch, 0, zeros);
            std::memcpy(w.scratch + zeros, after, static_cast<std::size_t>(held));
            return w.scratch;
        }
        w.failed = true;
        return nullptr;
    }
    if (count > w.size - offset) return nullptr;  // past the end: not a failure
    if (count == 0) return &kNothing;
    const std::int64_t end = offset + count;
    if (end <= w.start + w.filled) return w.buffer.get() + (offset - w.start);
    if (end > w.keepFrom + kStreamReachBytes) {
        w.outOfReach = true;
        return nullptr;
    }
    dropBefore(w, w.keepFrom);
    // Read on, in order, until the bytes are there or the stream ends.
    while (w.start + w.filled < end) {
        // Grown by doubling, so that a long look ahead is not copied over
        // and over.
        const std::int64_t wanted = std::max(end - w.start, w.filled + kReadWindowBytes / 4);
        if (wanted > w.capacity &&
            !growTo(w, std::max({wanted, 2 * w.capacity, kReadWindowBytes}))) {
            w.failed = true;
            return nullptr;
        }
        const std::int64_t got =
            w.read(w.context, w.buffer.get() + w.filled, w.capacity - w.filled, w.start + w.filled);
        if (got == kReadLater) {
            w.waiting = true;
            w.waitingFor = end;
            return nullptr;
        }
        if (got < 0) {
            w.failed = true;
            w.readError = true;
            return nullptr;
        }
        if (got == 0) {
            w.size = w.start + w.filled;
            return nullptr;
        }
        w.filled += got;
        w.bytesRead += got;
    }
    return w.buffer.get() + (offset - w.start);
}

}  // namespace

void keepFrom(ReadWindow& w, std::int64_t offset)
{
    w.keepFrom = w.pinned >= 0 ? std::min(offset, w.pinned) : offset;
}

void zeroRun(ReadWindow& w, std::int64_t from, std::int64_t until)
{
    // Only a run from the walk's record on: one further on may be looked at
    // while the record before it is still wanted.
    if (w.pinned >= 0 || from > w.keepFrom) return;
    if (from < w.zeroFrom || from > w.zeroUntil) w.zeroFrom = from;
    w.zeroUntil = until;
    // The last few are kept, for a record header that starts among them.
    const std::int64_t keep = std::max(from, until - 16);
    if (keep > w.keepFrom) {
        w.keepFrom = keep;
        dropBefore(w, keep);
    }
}

const std::uint8_t* windowBytes(ReadWindow& w, std::int64_t offset, std::int64_t count)
{
    if (w.stream) {
        if (!w.failed && offset >= 0 && count >= 0) return streamBytes(w, offset, count);
        w.failed = true;
        return nullptr;
    }
    if (w.failed || offset < 0 || count < 0 || count > w.size - offset) {
        w.failed = true;
        return nullptr;
    }
    static const std::uint8_t kNothing = 0;
    if (count == 0) return &kNothing;
    if (offset >= w.start && count <= w.start + w.filled - offset) {
        return w.buffer.get() + (offset - w.start);
    }
    // The window moves on from the record the walk is at, where the bytes
    // asked for lie a little ahead of it (the next record's header, looked
    // at before the record is handed on): they are not read twice.
    const std::int64_t asked = offset;
    if (w.keepFrom >= w.start && w.keepFrom < offset && w.keepFrom < w.start + w.filled) {
        count += offset - w.keepFrom;
        offset = w.keepFrom;
    }
    // Read ahead a whole window, or the whole request where it is larger
    // (a record larger than the window: what the file holds, nothing more).
    const std::int64_t ahead = w.readAhead > 0 ? w.readAhead : kReadWindowBytes;
    if (w.readAhead > 0) w.readAhead = std::min(2 * w.readAhead, kReadWindowBytes);
    const std::int64_t wanted = std::min(std::max(count, ahead), w.size - offset);
    std::int64_t kept = 0;
    if (offset >= w.start && offset < w.start + w.filled) {
        kept = w.start + w.filled - offset;  // the rest of what was read, moved to the front
    }
    if (wanted > w.capacity) {
        std::unique_ptr<std::uint8_t[]> larger(new (std::nothrow)
                                                   std::uint8_t[static_cast<std::size_t>(wanted)]);
        if (!larger) {
            w.failed = true;
            return nullptr;
        }
        if (kept > 0) {
            std::memcpy(larger.get(), w.buffer.get() + (offset - w.start),
                        static_cast<std::size_t>(kept));
        }
        w.buffer = std::move(larger);
        w.capacity = wanted;
    } else if (kept > 0) {
        std::memmove(w.buffer.get(), w.buffer.get() + (offset - w.start),
                     static_cast<std::size_t>(kept));
    }
    w.start = offset;
    w.filled = kept;
    while (w.filled < wanted) {
        const std::int64_t got =
            w.read(w.context, w.buffer.get() + w.filled, wanted - w.filled, offset + w.filled);
        if (got <= 0) {
            w.failed = true;
            w.readError = got < 0;
            return nullptr;
        }
        w.filled += got;
        w.bytesRead += got;
    }
    return w.buffer.get() + (asked - offset);
}
