#pragma once

// The recording file as it lies on disk, all integers little-endian:
//
//   file header, at offset 0
//     0  4  file tag, "HXVS" or "HXVT"
//     4  4  (not interpreted)
//     8  4  duration, signed, in the recording's own unit
//    12  4  (not interpreted)
//
//   each record, from offset 16 on, one after another with no gap
//     0  4  record tag: "HXVF" video, "HXAF" audio, "HXFI" end
//     4  4  payload length n, signed, not counting these 16 bytes
//     8  4  timestamp, signed, in the recording's own unit
//    12  4  (not interpreted)
//    16  n  payload
//
// The reader prints nothing and decides nothing about the outputs: it
// reports what it meets to the handlers its caller gives it.

#include "common/bytes.h"
#include "common/input_image.h"

#include <concepts>
#include <cstdint>
#include <type_traits>

constexpr std::int32_t kFileHeaderBytes = 16;
constexpr std::int32_t kRecordHeaderBytes = 16;
constexpr std::int32_t kTagBytes = 4;
// An unknown tag is stepped over together with the word after it.
constexpr std::int32_t kUnknownTagStep = 8;

bool fileTagAccepted(const InputImage& image);

// The duration field; bytes of it that lie past the data read as zero.
std::int32_t durationField(const InputImage& image);

// Why a record at the end of the data is not whole.
enum class Damage : std::uint8_t {
    IncompleteTag,     // fewer than 4 bytes where a record should start
    IncompleteHeader,  // a video or audio record with fewer than 16 header bytes
    NegativeLength,    // a video or audio record with a negative length
    PayloadPastEnd,    // a payload that runs past the end of the data
};

struct DamagedRecord {
    Damage kind;
    std::int32_t offset;     // where the record starts
    std::int32_t length;     // its length field, where it has one
    std::int32_t following;  // the bytes that follow its header, where it has one
};

// Describes the record at `offset` whose tag, header or payload does not fit
// in the `left` bytes that remain there.
DamagedRecord describeDamage(const std::uint8_t* record, std::int32_t offset, std::int32_t left);

// What the walk reports to, one call per thing met, in file order.
template <class H>
concept RecordHandlers = requires(H& h, std::int32_t n, ByteView payload, const DamagedRecord& d)
{
    h.video(n, payload);  // n: the record's timestamp
    h.audio(n, payload);
    h.endRecord(n);   // n: the end record's offset; nothing after it is read
    h.unknownTag(n);  // n: the offset of four bytes that are no known tag
    h.damagedRecord(d);
};

// How the walk meets damage it can see past.
enum class WalkMode : std::uint8_t {
    // Every record as its header says; bytes that are no record are stepped
    // over as unknown tags. hxdemux's outputs are defined by this walk.
    Literal,
    // As Literal, and besides: a video or audio record whose length runs
    // over the records after it is cut where the first of them starts, and
    // zero bytes that run from where a record should start to the end of
    // the data are the unused rest of a file made in advance, not damage.
    Salvage,
};

// How far a salvaging walk looks, in the recording's own unit (ms), for
// the timestamp of a record that a wrong length swallowed.
constexpr std::int32_t kSalvageWindow = 60'000;

// A video or audio record whose length field was wrong: its payload is cut
// to `kept` bytes, where the record found inside it starts.
struct CutRecord {
    std::int32_t offset;  // where the record starts
    std::int32_t length;  // its length field
    std::int32_t kept;    // the payload bytes it keeps
};

// What a salvaging walk reports besides.
template <class H>
concept SalvageHandlers = RecordHandlers<H> && requires(H& h, std::int32_t n, const CutRecord& c)
{
    h.cutRecord(c);   // before the cut record itself is handed on
    h.unusedTail(n);  // n: where zero bytes begin that run to the end; nothing after is read
};

// What a salvaging walk remembers: the last timestamp of each stream, and
// the last run of zero bytes it measured, so that no byte is measured twice
// while unknown tags are stepped over inside that run.
struct SalvageState {
    bool haveVideo = false, haveAudio = false;
    std::int32_t lastVideo = 0, lastAudio = 0;
    std::int32_t zeroFrom = 0, zeroUntil = 0;  // [zeroFrom, zeroUntil) are zero bytes
};

// Whether every byte from `offset` to the end of the data is zero (and at
// least one is there).
bool zeroToEnd(const InputImage& image, std::int32_t offset, SalvageState& state);

// Whether a record can start at `offset`: the end of the data; an end
// record's tag; a video or audio header whose length is not negative and
// whose payload fits in the data; or zero bytes to the end.
bool recordCanStart(const InputImage& image, std::int32_t offset, SalvageState& state);

// The rule of a salvaging walk for the video or audio record at `offset`,
// whose header is whole. When the bytes at the end its length field claims
// are no record start (recordCanStart), the first offset inside the claimed
// payload is looked for where a video or audio header starts whose length
// fits, whose timestamp is not before the last one of its stream (the
// record's own when it is of the same stream) by at most kSalvageWindow
// (within kSalvageWindow either way where its stream has no record yet),
// and which is itself followed by a record start. Returns the payload bytes
// the record keeps, up to that offset; or -1, when the record stands as its
// header says (or nothing is found inside it).
std::int32_t salvagedLength(const InputImage& image, std::int32_t offset, SalvageState& state);

// Hands every record, in file order, to `handlers`, until an end record, a
// record that does not fit in the data, or the end of the data. Handlers are
// taken as a type, not through pointers, so that the loop can take them in:
// recordings of millions of tiny records spend much of their time in them.
// The salvaging parts are compiled only into walks that ask for them, so
// that the literal walk stays as it is, byte for byte and in speed.
template <WalkMode mode = WalkMode::Literal, RecordHandlers Handlers>
requires(mode == WalkMode::Literal ||
         SalvageHandlers<Handlers>) void walkRecords(const InputImage& image, Handlers& handlers)
{
    constexpr bool salvaging = mode == WalkMode::Salvage;
    struct NoState {};
    [[maybe_unused]] std::conditional_t<salvaging, SalvageState, NoState> salvage{};
    const std::int32_t end = image.bytesRead;
    std::int32_t cursor = kFileHeaderBytes;
    while (cursor < end) {
        const std::int32_t left = end - cursor;
        const std::uint8_t* record = image.data + cursor;
        // Video and audio records with their whole header there come first:
        // they are nearly every record, and one check of `left` covers them.
        if (left >= kRecordHeaderBytes) {
            const bool video = tagIs(record, "HXVF");
            if (video || tagIs(record, "HXAF")) {
                std::int32_t length = loadLe32(record + 4);
                if constexpr (salvaging) {
                    const std::int32_t stamp = loadLe32(record + 8);
                    const std::int32_t kept = salvagedLength(image, cursor, salvage);
                    if (kept >= 0) {
                        handlers.cutRecord(CutRecord{cursor, length, kept});
                        length = kept;
                    }
                    if (video) {
                        salvage.haveVideo = true;
                        salvage.lastVideo = stamp;
                    } else {
                        salvage.haveAudio = true;
                        salvage.lastAudio = stamp;
                    }
                }
                // Compared with what is left, so that no sum can overflow; as
                // unsigned numbers, a negative length is larger than anything left.
                if (static_cast<std::uint32_t>(length) >
                    static_cast<std::uint32_t>(left - kRecordHeaderBytes)) {
                    handlers.damagedRecord(describeDamage(record, cursor, left));
                    return;
                }
                const std::int32_t timestamp = loadLe32(record + 8);
                const ByteView payload{record + kRecordHeaderBytes, length};
                if (video) {
                    handlers.video(timestamp, payload);
                } else {
                    handlers.audio(timestamp, payload);
                }
                cursor += kRecordHeaderBytes + length;  // at most `end`: checked above
                continue;
            }
        }
        if constexpr (salvaging) {
            if (record[0] == 0 && zeroToEnd(image, cursor, salvage)) {
                handlers.unusedTail(cursor);
                return;
            }
        }
        if (left < kTagBytes || tagIs(record, "HXVF") || tagIs(record, "HXAF")) {
            // No room for a tag, or a video or audio header cut short.
            handlers.damagedRecord(describeDamage(record, cursor, left));
            return;
        }
        if (tagIs(record, "HXFI")) {
            handlers.endRecord(cursor);
            return;
        }
        handlers.unknownTag(cursor);
        if (left <= kUnknownTagStep) return;
        cursor += kUnknownTagStep;
    }
}
