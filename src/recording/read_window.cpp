#include "recording/read_window.h"

#include <algorithm>
#include <cstring>

const std::uint8_t* windowBytes(ReadWindow& w, std::int64_t offset, std::int64_t count)
{
    if (w.failed || offset < 0 || count < 0 || count > w.size - offset) {
        w.failed = true;
        return nullptr;
    }
    static const std::uint8_t kNothing = 0;
    if (count == 0) return &kNothing;
    if (offset >= w.start && count <= w.start + w.filled - offset) {
        return w.buffer.get() + (offset - w.start);
    }
    // Read ahead a whole window, or the whole request where it is larger
    // (a record larger than the window: what the file holds, nothing more).
    const std::int64_t wanted = std::min(std::max(count, kReadWindowBytes), w.size - offset);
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
    return w.buffer.get();
}
