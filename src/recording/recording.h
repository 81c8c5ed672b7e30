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

// Hands every record, in file order, to `handlers`, until an end record, a
// record that does not fit in the data, or the end of the data. Handlers are
// taken as a type, not through pointers, so that the loop can take them in:
// recordings of millions of tiny records spend much of their time in them.
template <RecordHandlers Handlers>
void walkRecords(const InputImage& image, Handlers& handlers)
{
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
                const std::int32_t length = loadLe32(record + 4);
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
