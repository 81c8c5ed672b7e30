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
#include "recording/read_window.h"

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstring>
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

// Offsets in the file: 64 bits, since a recording read through a window
// may be larger than 2 GiB (hxdemux's are not).
struct DamagedRecord {
    Damage kind;
    std::int64_t offset;     // where the record starts
    std::int32_t length;     // its length field, where it has one
    std::int64_t following;  // the bytes that follow its header, where it has one
};

// Describes the record at `offset` whose tag, header or payload does not fit
// in the `left` bytes that remain there.
DamagedRecord describeDamage(const std::uint8_t* record, std::int64_t offset, std::int64_t left);

// What the walk reports to, one call per thing met, in file order. A
// payload's bytes stay valid during the call only: a handler that keeps
// them copies them.
template <class H>
concept RecordHandlers = requires(H& h, std::int32_t n, std::int64_t at, ByteView payload,
                                  const DamagedRecord& d)
{
    h.video(n, payload);  // n: the record's timestamp
    h.audio(n, payload);
    h.endRecord(at);   // at: the end record's offset; nothing after it is read
    h.unknownTag(at);  // at: the offset of four bytes that are no known tag
    h.damagedRecord(d);
};

// Where the walk reads: the whole input in memory (ImageSource) or a window
// over a file (WindowSource); `bytes` returns `count` bytes at `offset`,
// within `size()`, or nullptr where the file cannot deliver them.
template <class S>
concept RecordSource = requires(S& s, std::int64_t offset, std::int64_t count)
{
    {
        s.size()
        } -> std::same_as<std::int64_t>;
    {
        s.bytes(offset, count)
        } -> std::same_as<const std::uint8_t*>;
};

// A source whose size is learnt by reading up to its end (a stream): the
// walk asks it to read as far as each check looks (`reach`) before it looks
// at `size()`, says which record it is at (`keep`: nothing before it is
// asked for again, but for zero bytes it was told of with `zeros`).
template <class S>
concept GrowingSource = RecordSource<S> && requires(S& s, std::int64_t offset)
{
    s.reach(offset, offset);
    s.keep(offset);
    s.zeros(offset, offset);
};

// A growing source fed by its caller, whose reads may come before the
// bytes (see kReadLater): a walk over it stops where one did, before the
// record it was at, and goes on from there when called again.
template <class S>
bool sourceWaiting(const S& s)
{
    if constexpr (requires { s.waiting(); }) {
        return s.waiting();
    } else {
        return false;
    }
}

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
    std::int64_t offset;  // where the record starts
    std::int32_t length;  // its length field
    std::int32_t kept;    // the payload bytes it keeps
};

// What a salvaging walk reports besides.
template <class H>
concept SalvageHandlers = RecordHandlers<H> && requires(H& h, std::int64_t at, const CutRecord& c)
{
    h.cutRecord(c);    // before the cut record itself is handed on
    h.unusedTail(at);  // at: where zero bytes begin that run to the end; nothing after is read
};

// What a salvaging walk remembers: the last timestamp of each stream, and
// the last run of zero bytes it measured, so that no byte is measured twice
// while unknown tags are stepped over inside that run.
struct SalvageState {
    bool haveVideo = false, haveAudio = false;
    std::int32_t lastVideo = 0, lastAudio = 0;
    std::int64_t zeroFrom = 0, zeroUntil = 0;  // [zeroFrom, zeroUntil) are zero bytes
    // The run was measured up to zeroUntil only, where a fed stream's bytes
    // had not come yet: it is measured on from there.
    bool zeroPartial = false;
};

// Bytes looked at a stretch at a time where the salvaging walk searches.
constexpr std::int64_t kSalvageStretch = std::int64_t{1} << 20;

// Whether every byte from `offset` to the end of the data is zero (and at
// least one is there).
template <RecordSource Source>
bool zeroToEnd(Source& source, std::int64_t offset, SalvageState& state)
{
    std::int64_t end = source.size();
    if constexpr (GrowingSource<Source>) {
        source.reach(offset, 1);
        end = source.size();
    }
    if (offset < 0 || offset >= end) return false;
    const bool resumed = state.zeroPartial && state.zeroFrom <= offset && offset <= state.zeroUntil;
    if (resumed || offset < state.zeroFrom || offset >= state.zeroUntil) {
        // One pass from `offset` to the first byte that is not zero, eight
        // bytes at a time where they are there.
        const std::int64_t from = resumed ? state.zeroFrom : offset;
        std::int64_t at = resumed ? state.zeroUntil : offset;
        state.zeroPartial = false;
        bool nonZero = false;
        while (at < end && !nonZero) {
            if constexpr (GrowingSource<Source>) {
                source.zeros(from, at);
                source.reach(at, kSalvageStretch);
                end = source.size();
                if (at >= end) break;
            }
            const std::int64_t count = std::min(end - at, kSalvageStretch);
            const std::uint8_t* bytes = source.bytes(at, count);
            if (bytes == nullptr) {
                if (sourceWaiting(source)) {
                    // What came is measured; the rest when more has.
                    state.zeroFrom = from;
                    state.zeroUntil = at;
                    state.zeroPartial = true;
                }
                return false;
            }
            std::int64_t i = 0;
            while (count - i >= 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, bytes + i, sizeof word);
                if (word != 0) break;
                i += 8;
            }
            while (i < count && bytes[i] == 0) ++i;
            nonZero = i < count;
            at += i;
        }
        state.zeroFrom = from;
        state.zeroUntil = at;
    }
    return state.zeroFrom <= offset && offset < state.zeroUntil && state.zeroUntil == end;
}

// Whether a record can start at `offset`: the end of the data; an end
// record's tag; a video or audio header whose length is not negative and
// whose payload fits in the data; or zero bytes to the end.
template <RecordSource Source>
bool recordCanStart(Source& source, std::int64_t offset, SalvageState& state)
{
    if constexpr (GrowingSource<Source>) source.reach(offset, kRecordHeaderBytes);
    std::int64_t end = source.size();
    if (offset == end) return true;
    if (offset < kFileHeaderBytes || offset > end) return false;
    const std::int64_t left = end - offset;
    const std::uint8_t* record =
        source.bytes(offset, std::min<std::int64_t>(left, kRecordHeaderBytes));
    if (record == nullptr) return false;
    if (left >= kTagBytes && tagIs(record, "HXFI")) return true;
    if (left >= kRecordHeaderBytes && (tagIs(record, "HXVF") || tagIs(record, "HXAF"))) {
        const std::int32_t length = loadLe32(record + 4);
        if constexpr (GrowingSource<Source>) {
            if (length >= 0) source.reach(offset, kRecordHeaderBytes + std::int64_t{length});
            end = source.size();
            return length >= 0 && length <= end - offset - kRecordHeaderBytes;
        }
        return length >= 0 && length <= left - kRecordHeaderBytes;
    }
    return record[0] == 0 && zeroToEnd(source, offset, state);
}

// The same, over the whole input in memory.
inline bool zeroToEnd(const InputImage& image, std::int64_t offset, SalvageState& state)
{
    ImageSource source{image};
    return zeroToEnd(source, offset, state);
}
inline bool recordCanStart(const InputImage& image, std::int64_t offset, SalvageState& state)
{
    ImageSource source{image};
    return recordCanStart(source, offset, state);
}

// Whether `timestamp`, of a record found inside the payload of a record of
// the other stream or of the same one (`sameStream`) whose timestamp is
// `own`, can follow what its stream had before.
bool plausibleTimestamp(std::int32_t timestamp, bool video, bool sameStream, std::int32_t own,
                        const SalvageState& state);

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
template <RecordSource Source>
std::int32_t salvagedLength(Source& source, std::int64_t offset, SalvageState& state)
{
    const std::int64_t end = source.size();
    const std::uint8_t* record = source.bytes(offset, kRecordHeaderBytes);
    if (record == nullptr) return -1;
    const std::int32_t length = loadLe32(record + 4);
    if (length < 0) return -1;
    const bool video = tagIs(record, "HXVF");
    const std::int32_t own = loadLe32(record + 8);
    const std::int64_t payload = offset + kRecordHeaderBytes;  // at most `end`: the header is whole
    const bool fits = length <= end - payload;
    if (fits && recordCanStart(source, payload + length, state)) return -1;

    // Offsets inside the claimed payload where a whole header fits in the
    // data, looked at a stretch at a time (each stretch with the header's
    // length more, so that a header across two stretches is seen whole).
    const std::int64_t limit =
        std::min(fits ? payload + length : end, end - kRecordHeaderBytes + 1);
    for (std::int64_t from = payload; from < limit; from += kSalvageStretch) {
        const std::int64_t stop = std::min(limit, from + kSalvageStretch);
        const std::int64_t count = std::min(end, stop + kRecordHeaderBytes - 1) - from;
        for (std::int64_t at = from; at < stop; ++at) {
            const std::uint8_t* bytes = source.bytes(from, count);
            if (bytes == nullptr) return -1;
            const void* h =
                std::memchr(bytes + (at - from), 'H', static_cast<std::size_t>(stop - at));
            if (h == nullptr) break;
            at = from + (static_cast<const std::uint8_t*>(h) - bytes);
            const std::uint8_t* found = bytes + (at - from);
            const bool foundVideo = tagIs(found, "HXVF");
            if (!foundVideo && !tagIs(found, "HXAF")) continue;
            const std::int32_t foundLength = loadLe32(found + 4);
            const std::int32_t foundStamp = loadLe32(found + 8);
            const std::int64_t room = end - at - kRecordHeaderBytes;  // at least 0: at < limit
            if (foundLength >= 0 && foundLength <= room &&
                plausibleTimestamp(foundStamp, foundVideo, foundVideo == video, own, state) &&
                recordCanStart(source, at + kRecordHeaderBytes + foundLength, state)) {
                return static_cast<std::int32_t>(at - payload);  // below `length`
            }
        }
    }
    return -1;
}

// Where a walk stands between two calls, for a walk that is taken up again
// where it stopped (a player's, which wants one picture at a time): the
// next record, what the salvage remembers, and whether the walk has ended.
struct WalkCursor {
    std::int64_t at = kFileHeaderBytes;
    SalvageState salvage{};
    bool ended = false;
};

// Hands every record, in file order, to `handlers`, until an end record, a
// record that does not fit in the data, or the end of the data. Handlers are
// taken as a type, not through pointers, so that the loop can take them in:
// recordings of millions of tiny records spend much of their time in them.
// The salvaging parts are compiled only into walks that ask for them, so
// that the literal walk stays as it is, byte for byte and in speed.
//
// With a `resume` cursor, the walk starts where it says and leaves it where
// it stopped: before the next record when the handlers were satisfied, or
// ended.
template <WalkMode mode = WalkMode::Literal, RecordSource Source, RecordHandlers Handlers>
requires(mode == WalkMode::Literal ||
         SalvageHandlers<Handlers>) void walkRecordsIn(Source& source, Handlers& handlers,
                                                       WalkCursor* resume = nullptr)
{
    constexpr bool salvaging = mode == WalkMode::Salvage;
    if (resume != nullptr && resume->ended) return;
    struct NoState {};
    [[maybe_unused]] std::conditional_t<salvaging, SalvageState, NoState> salvage{};
    std::int64_t end = source.size();
    std::int64_t cursor = kFileHeaderBytes;
    // Kept in locals for the loop, and handed back however the walk ends.
    // A walk over a fed stream that stopped for bytes still to come has not
    // ended: it goes on from the record it was at.
    struct Leave {
        WalkCursor* to;
        std::int64_t& cursor;
        decltype(salvage)& state;
        Source& source;
        bool satisfied = false;
        ~Leave()
        {
            if (to == nullptr) return;
            to->at = cursor;
            if constexpr (salvaging) to->salvage = state;
            to->ended = !satisfied && !sourceWaiting(source);
        }
    } leave{resume, cursor, salvage, source};
    if (resume != nullptr) {
        cursor = resume->at;
        if constexpr (salvaging) salvage = resume->salvage;
    }
    while (cursor < end) {
        // Handlers that need only the start of a recording say when they
        // have it.
        if constexpr (requires { handlers.satisfied(); }) {
            if (handlers.satisfied()) {
                leave.satisfied = true;
                return;
            }
        }
        if constexpr (GrowingSource<Source>) {
            if constexpr (requires { source.clearWaiting(); }) source.clearWaiting();
            source.keep(cursor);
            source.reach(cursor, kRecordHeaderBytes);
            if (sourceWaiting(source)) return;
            end = source.size();
            if (cursor >= end) return;
        }
        std::int64_t left = end - cursor;
        const std::uint8_t* record =
            source.bytes(cursor, left < kRecordHeaderBytes ? left : kRecordHeaderBytes);
        if (record == nullptr) return;  // the source says why
        // Video and audio records with their whole header there come first:
        // they are nearly every record, and one check of `left` covers them.
        if (left >= kRecordHeaderBytes) {
            const bool video = tagIs(record, "HXVF");
            if (video || tagIs(record, "HXAF")) {
                std::int32_t length = loadLe32(record + 4);
                const std::int32_t timestamp = loadLe32(record + 8);
                if constexpr (GrowingSource<Source>) {
                    // The record, and the header after it, where a salvaging
                    // walk looks.
                    if (length >= 0) {
                        source.reach(cursor, 2 * kRecordHeaderBytes + std::int64_t{length});
                    }
                    if (sourceWaiting(source)) return;
                    end = source.size();
                    left = end - cursor;
                    record = source.bytes(cursor, kRecordHeaderBytes);
                    if (record == nullptr) return;
                }
                if constexpr (salvaging) {
                    const std::int32_t kept = salvagedLength(source, cursor, salvage);
                    // Decided on what had come: again once the rest has.
                    if (sourceWaiting(source)) return;
                    if (kept >= 0) {
                        handlers.cutRecord(CutRecord{cursor, length, kept});
                        length = kept;
                    }
                    if (video) {
                        salvage.haveVideo = true;
                        salvage.lastVideo = timestamp;
                    } else {
                        salvage.haveAudio = true;
                        salvage.lastAudio = timestamp;
                    }
                    // The search may have read elsewhere: the header again.
                    record = source.bytes(cursor, kRecordHeaderBytes);
                    if (record == nullptr) return;
                }
                // Compared with what is left, so that no sum can overflow.
                if (length < 0 || length > left - kRecordHeaderBytes) {
                    handlers.damagedRecord(describeDamage(record, cursor, left));
                    return;
                }
                // The whole record, now that its length is known to fit.
                record = source.bytes(cursor, kRecordHeaderBytes + std::int64_t{length});
                if (record == nullptr) return;
                const ByteView payload{record + kRecordHeaderBytes, length};
                if (video) {
                    handlers.video(timestamp, payload);
                } else {
                    handlers.audio(timestamp, payload);
                }
                cursor +=
                    kRecordHeaderBytes + std::int64_t{length};  // at most `end`: checked above
                continue;
            }
        }
        if constexpr (salvaging) {
            if (record[0] == 0 && zeroToEnd(source, cursor, salvage)) {
                handlers.unusedTail(cursor);
                return;
            }
            if (sourceWaiting(source)) return;
            record = source.bytes(cursor, left < kRecordHeaderBytes ? left : kRecordHeaderBytes);
            if (record == nullptr) return;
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

// The walk over the whole input in memory.
template <WalkMode mode = WalkMode::Literal, RecordHandlers Handlers>
requires(mode == WalkMode::Literal ||
         SalvageHandlers<Handlers>) void walkRecords(const InputImage& image, Handlers& handlers)
{
    ImageSource source{image};
    walkRecordsIn<mode>(source, handlers);
}
