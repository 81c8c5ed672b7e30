// The walk through a read window finds exactly what the walk over the whole
// input in memory finds, at the window's edges too: records that straddle a
// refill, a record larger than the window, damage just past a refill, and
// a file that delivers less than its size promised.

#include "recording/read_window.h"
#include "recording/recording.h"

#include "support/recording_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Everything the walk reports, as text, payload bytes included.
struct Transcript {
    std::string text;
    void video(std::int32_t t, ByteView p) { add("V", t, p); }
    void audio(std::int32_t t, ByteView p) { add("A", t, p); }
    void endRecord(std::int64_t at) { text += "end@" + std::to_string(at) + ";"; }
    void unknownTag(std::int64_t at) { text += "?@" + std::to_string(at) + ";"; }
    void damagedRecord(const DamagedRecord& d)
    {
        text += "damage" + std::to_string(static_cast<int>(d.kind)) + "@" +
                std::to_string(d.offset) + ":" + std::to_string(d.length) + "/" +
                std::to_string(d.following) + ";";
    }
    void add(const char* kind, std::int32_t t, ByteView p)
    {
        text += kind + std::to_string(t) + ":" + std::to_string(p.length) + ":";
        text.append(reinterpret_cast<const char*>(p.data), static_cast<std::size_t>(p.length));
        text += ";";
    }
};

// A file in memory that hands out at most `chunk` bytes a read, and nothing
// from `shrunkAt` on (a file that shrank after it was measured). Reads must
// stay within the size the window was given.
struct MemoryFile {
    const Bytes* bytes;
    std::int64_t chunk;
    std::int64_t shrunkAt;
    bool outside = false;

    static std::int64_t read(void* context, std::uint8_t* into, std::int64_t count,
                             std::int64_t offset)
    {
        auto* f = static_cast<MemoryFile*>(context);
        if (offset < 0 || count < 0 || offset + count > static_cast<std::int64_t>(f->bytes->size()))
            f->outside = true;
        const std::int64_t end =
            std::min<std::int64_t>(f->shrunkAt, static_cast<std::int64_t>(f->bytes->size()));
        if (offset >= end) return 0;
        const std::int64_t n = std::min({count, f->chunk, end - offset});
        std::memcpy(into, f->bytes->data() + offset, static_cast<std::size_t>(n));
        return n;
    }
};

std::string throughWindow(const Bytes& bytes, std::int64_t chunk, ReadWindow& window,
                          std::int64_t shrunkAt = INT64_MAX)
{
    MemoryFile file{&bytes, chunk, shrunkAt};
    window.read = MemoryFile::read;
    window.context = &file;
    window.size = static_cast<std::int64_t>(bytes.size());
    WindowSource source{window};
    Transcript t;
    walkRecordsIn(source, t);
    EXPECT_FALSE(file.outside) << "a read outside the file";
    return t.text;
}

std::string inMemory(const Bytes& bytes)
{
    Transcript t;
    walkRecords(InputImage{bytes.data(), static_cast<std::int32_t>(bytes.size())}, t);
    return t.text;
}

Bytes payloadOf(std::size_t size, std::uint8_t seed)
{
    Bytes p(size);
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>(seed + i * 7);
    return p;
}

// About 13 MiB: records of 1000 to 70000 bytes, so that many straddle the
// window's refills, and one of 9 MiB, more than twice the window.
Bytes largeRecording()
{
    RecordingBuilder b("HXVS", 0);
    std::int32_t t = 0;
    std::size_t size = 16;
    for (int i = 0; size < (std::size_t{4} << 20) + 500000; ++i) {
        const std::size_t n = 1000 + (static_cast<std::size_t>(i) * 7919) % 69000;
        b.video(t += 40, payloadOf(n, static_cast<std::uint8_t>(i)));
        b.audio(t, payloadOf(324, static_cast<std::uint8_t>(i + 1)));
        size += 32 + n + 324;
    }
    b.video(t += 40, payloadOf(std::size_t{9} << 20, 3));
    for (int i = 0; i < 40; ++i) b.audio(t += 40, payloadOf(324, static_cast<std::uint8_t>(i)));
    b.end();
    return b.bytes();
}

TEST(ReadWindow, WalksWhatTheWholeInputHolds)
{
    const Bytes bytes = largeRecording();
    ASSERT_GT(bytes.size(), std::size_t{13} << 20);
    const std::string expected = inMemory(bytes);
    for (const std::int64_t chunk :
         {std::int64_t{1} << 30, std::int64_t{100003}, std::int64_t{7}}) {
        SCOPED_TRACE("reads of at most " + std::to_string(chunk) + " bytes");
        ReadWindow window;
        EXPECT_EQ(throughWindow(bytes, chunk, window), expected);
        EXPECT_FALSE(window.failed);
        // The window grew for the record larger than it, and no more.
        EXPECT_LE(window.capacity, (std::int64_t{9} << 20) + 16);
    }
}

// The salvaging walk looks at the next record's header before it hands a
// record on: the window moves on from the record, so that a file is read
// once, not each window's bytes twice.
TEST(ReadWindow, ASalvagingWalkReadsTheFileOnce)
{
    struct Salvaging : Transcript {
        void cutRecord(const CutRecord&) { text += "cut;"; }
        void unusedTail(std::int64_t) { text += "tail;"; }
    };
    const Bytes bytes = largeRecording();
    MemoryFile file{&bytes, std::int64_t{1} << 30, INT64_MAX};
    ReadWindow window;
    window.read = MemoryFile::read;
    window.context = &file;
    window.size = static_cast<std::int64_t>(bytes.size());
    WindowSource source{window};
    Salvaging t;
    walkRecordsIn<WalkMode::Salvage>(source, t);
    EXPECT_EQ(t.text, inMemory(bytes));
    EXPECT_LE(window.bytesRead, static_cast<std::int64_t>(bytes.size()) + 65536);
}

TEST(ReadWindow, DamageJustPastARefillIsTheSame)
{
    const Bytes whole = largeRecording();
    // Cut the file a few bytes past the first refill (inside a record's
    // header or payload, whatever lies there), and inside the large record.
    const auto window = static_cast<std::size_t>(kReadWindowBytes);
    for (const std::size_t cut :
         {window + 5, window + 16 + 2, whole.size() - (std::size_t{5} << 20)}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        ReadWindow w;
        EXPECT_EQ(throughWindow(bytes, 65536, w), inMemory(bytes));
        EXPECT_FALSE(w.failed);
    }
}

// A file that delivers less than its size: the walk ends where the bytes
// ran out, the window says so, and nothing is made up past them.
TEST(ReadWindow, AFileThatShrankEndsTheWalkAndSaysSo)
{
    const Bytes bytes = largeRecording();
    ReadWindow window;
    const std::string walked = throughWindow(bytes, 65536, window, kReadWindowBytes + 100);
    EXPECT_TRUE(window.failed);
    EXPECT_FALSE(window.readError);
    const std::string whole = inMemory(bytes);
    EXPECT_LT(walked.size(), whole.size());
    EXPECT_EQ(whole.compare(0, walked.size(), walked), 0) << "what was walked is not a prefix";
}

// A length that claims more than the file holds never makes the window
// read, or hold, more than the file has.
TEST(ReadWindow, AClaimedLengthNeverReadsMoreThanIsThere)
{
    const Bytes bytes = RecordingBuilder("HXVS", 0)
                            .video(0, payloadOf(100, 1))
                            .record("HXVF", INT32_MAX, 40, payloadOf(300, 2))
                            .bytes();
    ReadWindow window;
    EXPECT_EQ(throughWindow(bytes, 1 << 20, window), inMemory(bytes));
    EXPECT_LE(window.capacity, kReadWindowBytes);
}

}  // namespace
