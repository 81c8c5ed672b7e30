// Fuzz target: the players' walk (src/play/player.h), as a player drives it.
// The input is a recording, read as a file a player can read anywhere: it
// is opened (scanned), played a little, sought to times the input's last
// bytes choose (before the start, inside, past the end), played a little
// after each seek, and played to the end after the last one. The same bytes
// are then played as a stream read once in order, in reads whose size the
// input's length chooses, once a packet at a time (openStreamPlayer and
// nextPacket) and once through playStream's handlers.
//
// The file is opened three times: once played straight from the start to
// its end; once with a player's seek sizes (a file of this size is read
// whole at its first seek) and sought; once with the seek sizes made small
// (so that a file of a few KiB is seeked in at once, by bisection, as a
// large one is) and sought the same. After each seek, the pictures are the
// straight play's from the key picture landed on, and the audio the
// straight play's from the first audio packet on: the same bytes, times,
// flags and records (after a seek at once, the audio's records, not where
// they are placed: see playFile); played to its end after the last seek,
// the file's length is the straight play's.
//
// Beyond "no crash": a read from memory never fails; pictures' pts rise
// from one picture to the next until the next seek; each picture has bytes
// and a duration; audio packets follow each other sample for sample unless
// one says the clock jumps (`discont`); after a seek the first picture is
// the key picture at the time seekPlayer returned, and the first audio
// packet says `discont`; where the file has a length, no picture starts
// past it; the file's offsets lie in the file; a stream that opened plays
// to its end and then says Done or Undecidable; the same stream fed in
// pieces by its caller, its reads coming before the bytes, gives the same
// streams, packets, end and notes.

#include "play/player.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "play fuzz target: %s\n", what);
        std::abort();
    }
}

// The input as a file (any offset) or as a stream (in order, `chunk` bytes
// at most a read).
struct MemoryInput {
    const std::uint8_t* data = nullptr;
    std::int64_t size = 0;
    std::int64_t chunk = 0;
    std::int64_t consumed = 0;
};

std::int64_t readFile(void* context, std::uint8_t* into, std::int64_t count, std::int64_t offset)
{
    auto* in = static_cast<MemoryInput*>(context);
    check(offset >= 0 && count >= 0, "a read at a negative offset or of a negative count");
    if (offset >= in->size) return 0;
    const std::int64_t n = std::min(count, in->size - offset);
    std::memcpy(into, in->data + offset, static_cast<std::size_t>(n));
    return n;
}

std::int64_t readStream(void* context, std::uint8_t* into, std::int64_t count, std::int64_t)
{
    auto* in = static_cast<MemoryInput*>(context);
    const std::int64_t n = std::min({count, in->chunk, in->size - in->consumed});
    if (n <= 0) return 0;
    std::memcpy(into, in->data + in->consumed, static_cast<std::size_t>(n));
    in->consumed += n;
    return n;
}

// What one stretch of play has handed on so far.
struct Order {
    std::int64_t lastPts = INT64_MIN;
    bool audioBefore = false;
    std::int64_t nextSample = 0;
    bool sought = false;  // just after a seek: the first picture and audio packet checked
    std::int64_t seekPts = 0;
    bool firstPicture = true, firstAudio = true;
    std::int64_t endMs = 0;  // where the last picture handed on ends
};

// Bounds one input's work: a recording of 64 KiB has no more records.
constexpr long kMaxPackets = 1 << 16;

void checkPacket(const PlayPacket& p, Order& order, std::int64_t fileSize, std::int64_t durationMs)
{
    check(p.size >= 0 && (p.size == 0 || p.data != nullptr), "a packet without its bytes");
    if (fileSize >= 0)
        check(p.offset >= 0 && p.offset < fileSize, "a packet from outside the file");
    if (p.video) {
        check(p.size > 0, "a picture without bytes");
        check(p.durationMs > 0, "a picture without a duration");
        check(p.ptsMs > order.lastPts, "picture pts do not rise");
        if (order.sought && order.firstPicture) {
            check(p.ptsMs == order.seekPts, "the first picture after a seek is not at its time");
            check(p.key, "the first picture after a seek is not a key picture");
        }
        if (durationMs >= 0) check(p.ptsMs <= durationMs, "a picture past the recording's length");
        order.lastPts = p.ptsMs;
        order.endMs = std::max(order.endMs, p.ptsMs + p.durationMs);
        order.firstPicture = false;
    } else {
        if (order.sought && order.firstAudio)
            check(p.discont, "the first audio packet after a seek does not say so");
        if (!p.discont && order.audioBefore && p.startSample != order.nextSample) {
            std::fprintf(stderr,
                         "audio packet at sample %lld (%lld bytes, record at %lld); the one before "
                         "ended at %lld\n",
                         static_cast<long long>(p.startSample), static_cast<long long>(p.size),
                         static_cast<long long>(p.offset),
                         static_cast<long long>(order.nextSample));
            check(false, "audio packets leave a gap or overlap without saying so");
        }
        order.audioBefore = true;
        order.nextSample = p.startSample + p.size;
        order.firstAudio = false;
    }
}

// A packet as the comparison sees it: what a player hands downstream, and
// the record it came from (audio records whose samples the placement drops
// all are handed on as empty packets at the same sample: only the record
// tells them apart).
struct Packet {
    bool video = false;
    std::int64_t offset = 0;
    std::int64_t pts = 0, duration = 0;  // a picture's
    bool key = false;
    std::int64_t startSample = 0;  // audio's
    std::vector<std::uint8_t> bytes;

    bool operator==(const Packet&) const = default;
};

Packet packetOf(const PlayPacket& p)
{
    Packet out;
    out.video = p.video;
    out.offset = p.offset;
    if (p.video) {
        out.pts = p.ptsMs;
        out.duration = p.durationMs;
        out.key = p.key;
    } else {
        out.startSample = p.startSample;
    }
    out.bytes.assign(p.data, p.data + p.size);
    return out;
}

// Plays up to `count` packets (all where negative); false at the end.
// Each packet is kept in `kept` where one is given.
bool play(Player& player, Order& order, long count, std::int64_t fileSize, long& total,
          std::vector<Packet>* kept = nullptr)
{
    for (long n = 0; count < 0 || n < count; ++n) {
        PlayPacket p;
        const PlayStep step = nextPacket(player, p);
        check(step != PlayStep::Error, "a read from memory failed");
        // A file's length told at the opening may be an estimate (the
        // camera's clock set back); it is exact once the file is played to
        // its end.
        if (step == PlayStep::End) {
            if (fileSize >= 0) {
                check(order.endMs <= player.streams.durationMs,
                      "a picture past the recording's length, played to its end");
            }
            return false;
        }
        checkPacket(p, order, fileSize, -1);
        if (kept != nullptr) kept->push_back(packetOf(p));
        const std::int64_t at = playerOffset(player);
        if (fileSize >= 0)
            check(at >= 0 && at <= fileSize, "the player's offset is outside the file");
        if (++total > kMaxPackets) return false;
    }
    return true;
}

// How much of a seek's audio is compared with the straight play's.
enum class AudioCompared : std::uint8_t {
    Packets,  // every packet: its records, samples and place on the sample clock
    // Only which records follow each other, not where they are placed: see
    // playFile.
    Records,
};

// `after`, a seek's packets, against the straight play's `whole`: the
// pictures from the key picture at `landedMs` on, the audio from its first
// packet on (audio records that lie before the key picture in the file may
// be heard from its time: where the audio starts is the seek's to choose,
// what follows is not).
void checkAgainstStraightPlay(const std::vector<Packet>& after, const std::vector<Packet>& whole,
                              std::int64_t landedMs, AudioCompared compared)
{
    std::vector<const Packet*> pictures, audio;
    for (const Packet& p : after) (p.video ? pictures : audio).push_back(&p);
    if (!pictures.empty()) {
        auto k = std::find_if(whole.begin(), whole.end(), [&](const Packet& p) {
            return p.video && p.key && p.pts == landedMs;
        });
        check(k != whole.end(), "a seek lands on a key picture the straight play does not have");
        for (const Packet* p : pictures) {
            k = std::find_if(k, whole.end(), [](const Packet& q) { return q.video; });
            check(k != whole.end() && *k == *p,
                  "a picture after a seek is not the straight play's from its key picture");
            ++k;
        }
    }
    if (!audio.empty() && compared == AudioCompared::Records) {
        auto a = std::find_if(whole.begin(), whole.end(), [&](const Packet& q) {
            return !q.video && q.offset == audio.front()->offset;
        });
        check(a != whole.end(), "the first audio after a seek is none of the straight play's");
        for (const Packet* p : audio) {
            a = std::find_if(a, whole.end(), [](const Packet& q) { return !q.video; });
            check(a != whole.end() && a->offset == p->offset,
                  "the audio records after a seek are not the straight play's from the first");
            ++a;
        }
    } else if (!audio.empty()) {
        auto a = std::find(whole.begin(), whole.end(), *audio.front());
        check(a != whole.end(), "the first audio after a seek is none of the straight play's");
        for (const Packet* p : audio) {
            a = std::find_if(a, whole.end(), [](const Packet& q) { return !q.video; });
            check(a != whole.end() && *a == *p,
                  "the audio after a seek is not the straight play's from its first packet");
            ++a;
        }
    }
}

// The file played straight from the start to its end; empty where it does
// not open, or is longer than one input's work. `lengthMs` is the length
// the player tells at the end.
// Where the one-read walk the play followed ended undecided, the packets it
// handed on lie where its look-ahead put them, not always where the whole
// file's scan does (a step back that only records hours later tell); the
// seeks place by the scan, so they are compared with the play from a seek
// to before the start instead: the scan's own.
std::vector<Packet> straightPlay(const std::uint8_t* data, std::size_t size, bool& whole,
                                 std::int64_t& lengthMs, bool& undecided)
{
    undecided = false;
    MemoryInput in{data, static_cast<std::int64_t>(size), 0, 0};
    const PlayerInput input{readFile, &in, in.size};
    Player player;
    std::vector<Packet> kept;
    whole = false;
    if (openPlayer(player, input) != PlayerOpen::Ok) return kept;
    Order order;
    long total = 0;
    play(player, order, -1, in.size, total, &kept);
    if (playerWalkUndecided(player) && total <= kMaxPackets) {
        undecided = true;
        kept.clear();
        // Before the start: from the first key picture, or the first audio
        // record however little it holds.
        const std::int64_t at = seekPlayer(player, -1000);
        order = Order{};
        order.sought = true;
        order.seekPts = at;
        if (!player.streams.video) order.firstPicture = false;
        play(player, order, -1, in.size, total, &kept);
        check(!playerWalkUndecided(player), "a play by the whole file's scan ended undecided");
    }
    whole = total <= kMaxPackets;
    lengthMs = player.streams.durationMs;
    return kept;
}

// Sizes that make the bisection of a seek at once work within a few KiB.
constexpr PlayerSeekSizes kSmallSeekSizes{0, 512, 16384};

// The file opened with `sizes` and sought, each seek's packets compared
// with the straight play's (`straight`, its length `straightLength`, whole
// where `straightWhole`).
void seekFile(const std::uint8_t* data, std::size_t size, const std::vector<Packet>& straight,
              bool straightWhole, std::int64_t straightLength, const PlayerSeekSizes& sizes,
              AudioCompared compared)
{
    MemoryInput in{data, static_cast<std::int64_t>(size), 0, 0};
    const PlayerInput input{readFile, &in, in.size};
    Player player;
    const PlayerOpen opened = openPlayer(player, input, sizes);
    check(opened != PlayerOpen::Unreadable, "a read from memory failed on opening");
    if (opened != PlayerOpen::Ok) return;
    // (Pictures without a key picture or a known codec open with neither
    // stream: the player has pictures, none it can show.)
    check(player.streams.durationMs >= 0, "a file without a length");
    check(player.notes.size() <= 21, "more notes than 20 and the one that says how many more");

    // The seeks: the last byte says how many (up to 7), the bytes before it
    // where, each a share of the length from a second before the start to a
    // second past the end, and how much to play after it.
    const std::size_t seeks =
        size >= 17 ? std::min<std::size_t>(data[size - 1] % 8, (size - 1) / 2) : 0;
    long total = 0;
    Order order;
    play(player, order, data[size - 1] % 5, in.size, total);
    for (std::size_t k = 0; k < seeks; ++k) {
        const std::uint8_t share = data[size - 2 - 2 * k];
        const std::uint8_t length = data[size - 3 - 2 * k];
        const std::int64_t span = player.streams.durationMs + 2000;
        const std::int64_t timeMs = -1000 + span * share / 255;
        const std::int64_t at = seekPlayer(player, timeMs);
        check(at >= 0, "a seek to before the start");
        order = Order{};
        order.sought = true;
        order.seekPts = at;
        if (!player.streams.video) order.firstPicture = false;
        const long count = k + 1 == seeks ? -1 : length % 16;
        std::vector<Packet> after;
        const bool more = play(player, order, count, in.size, total, &after);
        // A seek's walk that ended undecided handed on what its look-ahead
        // decided, as the straight play's does (see straightPlay).
        if (straightWhole && total <= kMaxPackets && !playerWalkUndecided(player))
            checkAgainstStraightPlay(after, straight, at, compared);
        if (!more) {
            // Played to its end after the seek: the length is then the
            // recording's, as the straight play tells it at its end.
            if (straightWhole && total <= kMaxPackets) {
                check(player.streams.durationMs == straightLength,
                      "the length after a seek played to the end is not the straight play's");
            }
            break;
        }
    }
    if (seeks == 0) play(player, order, -1, in.size, total);
}

void playFile(const std::uint8_t* data, std::size_t size)
{
    bool straightWhole = false, undecided = false;
    std::int64_t straightLength = -1;
    const std::vector<Packet> straight =
        straightPlay(data, size, straightWhole, straightLength, undecided);
    // With the seek sizes a player has, a file of this target's size is
    // read whole at its first seek: every packet is compared.
    seekFile(data, size, straight, straightWhole, straightLength, PlayerSeekSizes{},
             AudioCompared::Packets);
    // With small sizes, a seek at once: the pictures, their times and the
    // length are compared, and which audio records follow each other, not
    // where the audio is placed on the sample clock. The placement of a
    // record depends on the records before it (a rule that keeps the audio
    // continuous across a jump of its timestamps carries the offset it took
    // to every record after), and a seek at once places the audio from the
    // bisection's place on, its placer new there; the lead before the time
    // lets it settle where the audio follows its timestamps, not where an
    // offset taken minutes before still holds.
    // Where the straight play's walk ended undecided, a seek at once is not
    // compared: it follows the same one-read walk from its place, which
    // places what it hands on before it can know better.
    seekFile(data, size, straight, straightWhole && !undecided, straightLength, kSmallSeekSizes,
             AudioCompared::Records);
}

// The input as a stream its caller feeds: `fed` bytes have come so far, and
// a read past them comes too early (kReadLater) until the stream has ended.
struct FedInput {
    const std::uint8_t* data = nullptr;
    std::int64_t size = 0, fed = 0, consumed = 0;
    bool ended = false;
};

std::int64_t readFed(void* context, std::uint8_t* into, std::int64_t count, std::int64_t)
{
    auto* in = static_cast<FedInput*>(context);
    const std::int64_t n = std::min(count, in->fed - in->consumed);
    if (n <= 0) return in->ended ? 0 : kReadLater;
    std::memcpy(into, in->data + in->consumed, static_cast<std::size_t>(n));
    in->consumed += n;
    return n;
}

// The same bytes fed in pieces of `piece`, stepped until End: the streams,
// the packets and the end must be those of the stream read as a pipe.
void feedStreamOf(const std::uint8_t* data, std::size_t size, std::int64_t piece,
                  const PlayerStreams* streams, const std::vector<Packet>& packets,
                  StreamEnd pipeEnd, std::size_t notes)
{
    FedInput in{data, static_cast<std::int64_t>(size), 0, 0, false};
    Player player;
    startFedStream(player, PlayerInput{readFed, &in, 0});
    std::vector<Packet> fedPackets;
    bool opened = false;
    for (long steps = 0;; ++steps) {
        check(steps < 8 * kMaxPackets + 2 * static_cast<long>(size), "a fed stream never ends");
        PlayPacket p;
        const FedStep step = nextFed(player, p);
        if (step == FedStep::Later) {
            check(!in.ended, "a fed stream waits for more after its end");
            in.fed = std::min(in.size, in.fed + piece);
            in.ended = in.fed == in.size;
            continue;
        }
        if (step == FedStep::End) break;
        if (step == FedStep::Streams) {
            check(!opened, "a fed stream's streams told twice");
            opened = true;
            check(streams != nullptr && streams->video == player.streams.video &&
                      streams->audio == player.streams.audio &&
                      streams->codec == player.streams.codec &&
                      streams->parameterSets == player.streams.parameterSets,
                  "a fed stream declares other streams than the pipe");
            continue;
        }
        check(opened, "a fed stream's packet before its streams");
        fedPackets.push_back(packetOf(p));
        if (fedPackets.size() > packets.size()) break;
    }
    check(opened == (streams != nullptr),
          "a fed stream opens where the pipe does not, or not where it does");
    check(fedPackets == packets, "a fed stream's packets are not the pipe's");
    check(streamPlayerEnd(player) == pipeEnd, "a fed stream ends otherwise than the pipe");
    check(player.notes.size() == notes, "a fed stream's notes are not the pipe's");
}

void playStreamOf(const std::uint8_t* data, std::size_t size)
{
    MemoryInput in{data, static_cast<std::int64_t>(size),
                   1 + static_cast<std::int64_t>(size % 4099), 0};
    const PlayerInput input{readStream, &in, 0};
    Player player;
    const StreamEnd opened = openStreamPlayer(player, input);
    check(opened != StreamEnd::Unreadable, "a read from memory failed on opening a stream");
    check(opened != StreamEnd::Stopped, "nobody stopped the stream");
    // Fed in pieces of another size than the pipe's reads.
    const std::int64_t piece = 1 + static_cast<std::int64_t>(size % 997);
    if (opened != StreamEnd::Done) {
        feedStreamOf(data, size, piece, nullptr, {}, streamPlayerEnd(player), player.notes.size());
        return;
    }
    Order order;
    long total = 0;
    std::vector<Packet> packets;
    play(player, order, -1, -1, total, &packets);
    if (total > kMaxPackets) return;
    const StreamEnd end = streamPlayerEnd(player);
    check(end == StreamEnd::Done || end == StreamEnd::Undecidable,
          "a stream played to its end ends otherwise than done or undecidable");
    feedStreamOf(data, size, piece, &player.streams, packets, end, player.notes.size());
}

// The same stream through playStream's handlers, the walk's own loop.
struct Handed {
    Order order;
    long total = 0;
    bool streams = false;
};

void streamsTold(void* context, const PlayerStreams& streams)
{
    auto* h = static_cast<Handed*>(context);
    check(!h->streams, "a stream's streams told twice");
    check(streams.durationMs == -1, "a stream with a length");
    h->streams = true;
}

bool packetHanded(void* context, const PlayPacket& packet)
{
    auto* h = static_cast<Handed*>(context);
    check(h->streams, "a packet before the streams");
    checkPacket(packet, h->order, -1, -1);
    return ++h->total <= kMaxPackets;
}

void noteTold(void*, const PlayerNote& note)
{
    check(!note.text.empty(), "a note without words");
}

void playStreamHandled(const std::uint8_t* data, std::size_t size)
{
    MemoryInput in{data, static_cast<std::int64_t>(size),
                   1 + static_cast<std::int64_t>((size / 7) % 4099), 0};
    const PlayerInput input{readStream, &in, 0};
    Handed handed;
    const StreamHandlers handlers{streamsTold, packetHanded, noteTold, &handed};
    const StreamEnd end = playStream(input, handlers);
    check(end != StreamEnd::Unreadable, "a read from memory failed in a stream");
    check(end != StreamEnd::Stopped || handed.total > kMaxPackets, "a stream stopped by itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 16 || size > (std::size_t{1} << 20)) return 0;
    // In a block of exactly its size, so that any read past the data is caught.
    const std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
    std::memcpy(bytes.get(), data, size);
    // What the plugins take for a recording, and whatever else has its
    // file tag (the plugins' own check aside, the walk must hold up).
    if (std::memcmp(bytes.get(), "HXVS", 4) != 0 && std::memcmp(bytes.get(), "HXVT", 4) != 0 &&
        !looksLikeRecording(bytes.get(), static_cast<std::int64_t>(size)))
        return 0;
    playFile(bytes.get(), size);
    playStreamOf(bytes.get(), size);
    playStreamHandled(bytes.get(), size);
    return 0;
}
