// libFuzzer's custom mutator for the targets that read recordings (scan,
// stream, remux, play): it reads the input as a file header and records and
// mutates it a record at a time, so that most mutants stay recordings whose
// records follow each other and reach the timestamp rules, the one-read
// walk and the players' walk instead of dying in the first records the way
// byte-level mutations of a length or a tag do.
//
// What it does to a parsed input (one to three of these a call):
// - a timestamp: a bit flipped, a step (milliseconds to hours, either way),
//   an extreme value; a run of records of one stream stepped away and back
//   (outliers); every record from one on stepped together, both streams (a
//   clock change, a pause);
// - a tag (video, audio, end, anything else), a length field (off by a
//   little, negative, huge: the framing broken on purpose, rarely), the
//   word no reader interprets;
// - records dropped, repeated, swapped, moved; the recording cut at or
//   inside a record; an end record or a run of zero bytes put after one;
// - a payload mutated by libFuzzer's own mutator, its length field kept
//   in step, or the file header's tag and duration.
// Inputs it cannot read as records (not a recording's tag, no whole record)
// go to libFuzzer's own mutator; so does one call in eight anyway.
//
// The cross-over splices two recordings: the records of one up to a point,
// then those of the other from a point, their timestamps either as they are
// or moved to follow on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

constexpr std::size_t kHeader = 16;

std::int32_t load32(const std::uint8_t* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int32_t>(v);
}

void store32(std::uint8_t* p, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Wrapping arithmetic on a timestamp field, as a camera's 32-bit clock would.
std::int32_t plus(std::int32_t a, std::int64_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                     static_cast<std::uint32_t>(static_cast<std::int64_t>(b)));
}

struct Record {
    std::uint8_t tag[4];
    std::int32_t length;  // as written; equals payload.size() unless mutated on purpose
    std::int32_t timestamp;
    std::int32_t spare;
    std::vector<std::uint8_t> payload;
    bool video() const { return std::memcmp(tag, "HXVF", 4) == 0; }
};

struct Parsed {
    std::uint8_t header[kHeader];
    std::vector<Record> records;
    std::vector<std::uint8_t> tail;  // what follows the last whole record, as it was
};

bool isTag(const std::uint8_t* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

// The recording's header and its whole video and audio records in order;
// false where there is not one.
bool parse(const std::uint8_t* data, std::size_t size, Parsed& out)
{
    if (size < kHeader || (!isTag(data, "HXVS") && !isTag(data, "HXVT"))) return false;
    std::memcpy(out.header, data, kHeader);
    std::size_t at = kHeader;
    while (size - at >= 16 && (isTag(data + at, "HXVF") || isTag(data + at, "HXAF"))) {
        const std::int32_t length = load32(data + at + 4);
        if (length < 0 || static_cast<std::size_t>(length) > size - at - 16) break;
        Record r;
        std::memcpy(r.tag, data + at, 4);
        r.length = length;
        r.timestamp = load32(data + at + 8);
        r.spare = load32(data + at + 12);
        r.payload.assign(data + at + 16, data + at + 16 + length);
        out.records.push_back(std::move(r));
        at += 16 + static_cast<std::size_t>(length);
    }
    out.tail.assign(data + at, data + size);
    return !out.records.empty();
}

// The recording as bytes, cut at `maxSize`.
std::size_t serialize(const Parsed& in, std::uint8_t* out, std::size_t maxSize)
{
    std::vector<std::uint8_t> bytes(in.header, in.header + kHeader);
    for (const Record& r : in.records) {
        if (bytes.size() >= maxSize) break;
        std::uint8_t h[16];
        std::memcpy(h, r.tag, 4);
        store32(h + 4, r.length);
        store32(h + 8, r.timestamp);
        store32(h + 12, r.spare);
        bytes.insert(bytes.end(), h, h + 16);
        bytes.insert(bytes.end(), r.payload.begin(), r.payload.end());
    }
    bytes.insert(bytes.end(), in.tail.begin(), in.tail.end());
    const std::size_t n = std::min(bytes.size(), maxSize);
    std::memcpy(out, bytes.data(), n);
    return n;
}

using Random = std::minstd_rand;

std::size_t below(Random& random, std::size_t n)
{
    return n == 0 ? 0 : static_cast<std::size_t>(random() % n);
}

bool chance(Random& random, unsigned outOf)
{
    return random() % outOf == 0;
}

// A step of a timestamp: milliseconds, seconds, minutes or hours, either way.
std::int64_t step(Random& random)
{
    static constexpr std::int64_t scales[] = {1, 40, 1000, 60'000, 3'600'000, 86'400'000};
    const std::int64_t scale = scales[below(random, std::size(scales))];
    const auto amount = static_cast<std::int64_t>(1 + below(random, 9)) * scale;
    return chance(random, 2) ? amount : -amount;
}

std::int32_t extreme(Random& random)
{
    static constexpr std::int32_t values[] = {
        0, -1, 1, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, 60'000, -60'000};
    return values[below(random, std::size(values))];
}

// The index of a record of the stream `video`, near `from`; `from` itself
// where there is none.
std::size_t ofStream(const Parsed& p, std::size_t from, bool video)
{
    for (std::size_t i = from; i < p.records.size(); ++i)
        if (p.records[i].video() == video) return i;
    return from;
}

void mutatePayload(Record& r, Random& random, std::size_t room)
{
    if (r.payload.empty()) r.payload.push_back(static_cast<std::uint8_t>(random()));
    const std::size_t size = r.payload.size();
    r.payload.resize(size + std::min<std::size_t>(room, 64));
    r.payload.resize(LLVMFuzzerMutate(r.payload.data(), size, r.payload.size()));
    r.length = static_cast<std::int32_t>(r.payload.size());
}

// One mutation of the parsed recording. `room`: the bytes it may grow by.
void mutateOnce(Parsed& p, Random& random, std::size_t room)
{
    std::vector<Record>& records = p.records;
    if (records.empty()) return;
    const std::size_t i = below(random, records.size());
    Record& r = records[i];
    switch (below(random, 20)) {
        case 0:  // a timestamp's bit
            r.timestamp = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.timestamp) ^
                                                    (1u << below(random, 32)));
            break;
        case 1:
        case 2:  // a timestamp stepped
            r.timestamp = plus(r.timestamp, step(random));
            break;
        case 3:  // an extreme timestamp
            r.timestamp = chance(random, 2) ? extreme(random) : plus(r.timestamp, extreme(random));
            break;
        case 4: {  // a run of outliers of one stream, back to the clock after
            const bool video = r.video();
            const std::int64_t by = step(random);
            std::size_t left = 1 + below(random, 6);
            for (std::size_t k = i; k < records.size() && left > 0; ++k) {
                if (records[k].video() != video) continue;
                records[k].timestamp = plus(records[k].timestamp, by);
                --left;
            }
            break;
        }
        case 5:
        case 6: {  // both streams stepped together from here on (a clock change, a pause)
            const std::int64_t by = step(random);
            for (std::size_t k = i; k < records.size(); ++k)
                records[k].timestamp = plus(records[k].timestamp, by);
            break;
        }
        case 7: {  // one stream stepped from here on: the streams drift apart
            const bool video = r.video();
            const std::int64_t by = step(random);
            for (std::size_t k = i; k < records.size(); ++k)
                if (records[k].video() == video)
                    records[k].timestamp = plus(records[k].timestamp, by);
            break;
        }
        case 8: {  // a tag
            static const char* const tags[] = {"HXVF", "HXAF", "HXFI", "HXVS", "\0\0\0\0", "HXVG"};
            std::memcpy(r.tag, tags[below(random, std::size(tags))], 4);
            break;
        }
        case 9:  // a length field that no longer tells the payload's (rare: breaks framing)
            if (chance(random, 3)) {
                switch (below(random, 4)) {
                    case 0:
                        r.length =
                            plus(r.length, static_cast<std::int64_t>(below(random, 33)) - 16);
                        break;
                    case 1:
                        r.length = extreme(random);
                        break;
                    case 2:
                        r.length = plus(r.length, step(random));
                        break;
                    default:
                        r.length = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.length) ^
                                                             (1u << below(random, 32)));
                }
            }
            break;
        case 10:  // the word nobody interprets
            r.spare = static_cast<std::int32_t>(random());
            break;
        case 11:  // a record dropped
            records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        case 12:  // a record repeated, maybe far away
            if (r.payload.size() + 16 <= room) {
                const Record copy = r;
                const std::size_t to = chance(random, 2) ? i : below(random, records.size() + 1);
                records.insert(records.begin() + static_cast<std::ptrdiff_t>(to), copy);
            }
            break;
        case 13:  // two records swapped: neighbours, or the next of the other stream
            if (records.size() > 1) {
                const std::size_t j =
                    chance(random, 2) ? (i + 1) % records.size() : ofStream(p, i, !r.video());
                std::swap(records[i], records[j]);
            }
            break;
        case 14: {  // a stretch of records moved elsewhere
            const std::size_t n = 1 + below(random, std::min<std::size_t>(8, records.size() - i));
            std::vector<Record> moved(records.begin() + static_cast<std::ptrdiff_t>(i),
                                      records.begin() + static_cast<std::ptrdiff_t>(i + n));
            records.erase(records.begin() + static_cast<std::ptrdiff_t>(i),
                          records.begin() + static_cast<std::ptrdiff_t>(i + n));
            const std::size_t to = below(random, records.size() + 1);
            records.insert(records.begin() + static_cast<std::ptrdiff_t>(to), moved.begin(),
                           moved.end());
            break;
        }
        case 15:  // the recording cut: after a record, or inside one
            if (chance(random, 2)) {
                records.resize(i + 1);
                p.tail.clear();
            } else {
                r.payload.resize(below(random, r.payload.size() + 1));
                records.resize(i + 1);
                p.tail.clear();  // the length field still says the whole payload
            }
            break;
        case 16:  // the end: an end record, zero bytes (a file made in advance), or bytes
            records.resize(i + 1);
            p.tail.clear();
            switch (below(random, 3)) {
                case 0:
                    p.tail = {'H', 'X', 'F', 'I', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
                    break;
                case 1:
                    p.tail.assign(std::min<std::size_t>(room, 1 + below(random, 4096)), 0);
                    break;
                default:
                    for (std::size_t k = 0, n = below(random, 32); k < n; ++k)
                        p.tail.push_back(static_cast<std::uint8_t>(random()));
            }
            break;
        case 17:
        case 18:  // a payload changed, its length in step
            mutatePayload(r, random, room);
            break;
        default:  // the file header: its tag or duration
            if (chance(random, 4))
                std::memcpy(p.header, chance(random, 2) ? "HXVS" : "HXVT", 4);
            else
                store32(p.header + 8, plus(load32(p.header + 8), step(random)));
    }
}

std::size_t byteLevel(std::uint8_t* data, std::size_t size, std::size_t maxSize)
{
    return LLVMFuzzerMutate(data, size, maxSize);
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed)
{
    Random random(seed == 0 ? 1 : seed);
    Parsed p;
    if (chance(random, 8) || !parse(data, size, p)) return byteLevel(data, size, maxSize);
    const std::size_t room = maxSize > size ? maxSize - size : 0;
    for (std::size_t n = 1 + below(random, 3); n > 0; --n) mutateOnce(p, random, room);
    return serialize(p, data, maxSize);
}

extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* data1, std::size_t size1,
                                                 const std::uint8_t* data2, std::size_t size2,
                                                 std::uint8_t* out, std::size_t maxOutSize,
                                                 unsigned int seed)
{
    Random random(seed == 0 ? 1 : seed);
    Parsed a, b;
    if (!parse(data1, size1, a) || !parse(data2, size2, b)) {
        // Halves of each, as bytes.
        const std::size_t first = std::min(size1 / 2 + 1, std::min(size1, maxOutSize));
        std::memcpy(out, data1, first);
        const std::size_t second = std::min(size2 - size2 / 2, maxOutSize - first);
        std::memcpy(out + first, data2 + size2 / 2, second);
        return first + second;
    }
    const std::size_t keep = 1 + below(random, a.records.size());
    const std::size_t from = below(random, b.records.size());
    a.records.resize(keep);
    // The second part's clock: as recorded, or following on from the first's.
    const std::int64_t by = chance(random, 2)
                                ? 0
                                : static_cast<std::int64_t>(a.records.back().timestamp) -
                                      b.records[from].timestamp + 40;
    for (std::size_t k = from; k < b.records.size(); ++k) {
        Record r = std::move(b.records[k]);
        r.timestamp = plus(r.timestamp, by);
        a.records.push_back(std::move(r));
    }
    a.tail = std::move(b.tail);
    return serialize(a, out, maxOutSize);
}
