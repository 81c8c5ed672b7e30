// The players' walk gives the packets hxremux writes: the same pictures at
// the same times, the same audio at the same samples; from any key picture
// after a seek; and, from a stream, the same again in one read.

#include "play/player.h"
#include "timing/timeline.h"
#include "walk/walk_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Packet {
    bool video = false;
    std::int64_t pts = 0, duration = 0;  // a picture's
    bool key = false;
    std::int64_t startSample = 0;  // audio's
    Bytes bytes;

    bool operator==(const Packet&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Packet& p)
{
    if (p.video) {
        return out << "picture pts " << p.pts << " duration " << p.duration << " key " << p.key
                   << " (" << p.bytes.size() << " bytes)";
    }
    return out << "audio at sample " << p.startSample << " (" << p.bytes.size() << " bytes)";
}

Packet packetOf(const PlayPacket& p)
{
    Packet out;
    out.video = p.video;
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

Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::int32_t le32(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return static_cast<std::int32_t>(v);
}

void setLe32(Bytes& b, std::size_t at, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// The offsets of the sample's records of one stream.
std::vector<std::size_t> recordsOf(const Bytes& b, const char* tag)
{
    std::vector<std::size_t> out;
    for (std::size_t at = 16; at + 16 <= b.size();) {
        if (std::memcmp(&b[at], tag, 4) == 0) out.push_back(at);
        if (std::memcmp(&b[at], "HXVF", 4) != 0 && std::memcmp(&b[at], "HXAF", 4) != 0) break;
        at += 16 + static_cast<std::size_t>(le32(b, at + 4));
    }
    return out;
}

const Bytes& sample()
{
    static const Bytes bytes = readFile(fs::path(HXDEMUX_SOURCE_DIR) / "examples" / "sample.264");
    return bytes;
}

// The sample `times` times over, each copy's records 4 s after the one
// before, ending with one end record.
Bytes repeated(int times)
{
    const Bytes& s = sample();
    const std::vector<std::size_t> video = recordsOf(s, "HXVF");
    const std::vector<std::size_t> audio = recordsOf(s, "HXAF");
    std::vector<std::size_t> records(video);
    records.insert(records.end(), audio.begin(), audio.end());
    std::sort(records.begin(), records.end());
    Bytes out(s.begin(), s.begin() + 16);
    for (int k = 0; k < times; ++k) {
        for (const std::size_t at : records) {
            const std::size_t end = at + 16 + static_cast<std::size_t>(le32(s, at + 4));
            const std::size_t from = out.size();
            out.insert(out.end(), s.begin() + static_cast<std::ptrdiff_t>(at),
                       s.begin() + static_cast<std::ptrdiff_t>(end));
            setLe32(out, from + 8, le32(out, from + 8) + 4000 * k);
        }
    }
    const char end[] = "HXFI";
    out.insert(out.end(), end, end + 4);
    out.insert(out.end(), 4, 0);
    return out;
}

// What hxremux's two walks write into a container that takes any audio
// timing, as a player's packets: the reference.
struct Collected {
    std::vector<Packet> packets;
};

int collectPicture(void* context, const Picture& picture, std::int64_t pts, std::int64_t duration)
{
    Packet p;
    p.video = true;
    p.pts = pts;
    p.duration = duration;
    p.key = picture.key;
    for (const ByteView& nal : picture.nalUnits) {
        p.bytes.insert(p.bytes.end(), {0, 0, 0, 1});
        p.bytes.insert(p.bytes.end(), nal.data, nal.data + nal.length);
    }
    static_cast<Collected*>(context)->packets.push_back(std::move(p));
    return 0;
}

int collectAudio(void* context, ByteView samples, const AudioPlacement& placement)
{
    Packet p;
    p.startSample = placement.jump ? placement.start : placement.start - placement.silence;
    if (!placement.jump) p.bytes.assign(static_cast<std::size_t>(placement.silence), 0xD5);
    p.bytes.insert(p.bytes.end(), samples.data, samples.data + placement.keep);
    static_cast<Collected*>(context)->packets.push_back(std::move(p));
    return 0;
}

std::vector<Packet> writtenByRemux(const Bytes& bytes)
{
    const InputImage image{bytes.data(), static_cast<std::int32_t>(bytes.size())};
    const RecordingScan scan = scanRecording(image);
    const ScanRefs refs{std::cref(scan)};
    const std::vector<RecordingClock> clocks = planClocks(refs);
    Collected collected;
    TimedSink sink{collectPicture, collectAudio, &collected, scan.keyPictures > 0,
                   scan.audioSamples > 0};
    HeldPicture held;
    AudioCursor cursor{AudioRecordWalk{refs, &clocks}, AudioPlacer{AudioLimits{}}};
    EXPECT_EQ(writeRecording(sink, image, scan, clocks.front(), std::nullopt, held, cursor), 0);
    return collected.packets;
}

std::int64_t readBytes(void* context, std::uint8_t* into, std::int64_t count, std::int64_t offset)
{
    const Bytes& b = *static_cast<const Bytes*>(context);
    if (offset < 0 || offset > static_cast<std::int64_t>(b.size())) return -1;
    const std::int64_t n = std::min(count, static_cast<std::int64_t>(b.size()) - offset);
    std::memcpy(into, b.data() + offset, static_cast<std::size_t>(n));
    return n;
}

PlayerInput inputOf(const Bytes& bytes)
{
    return PlayerInput{readBytes, const_cast<Bytes*>(&bytes),
                       static_cast<std::int64_t>(bytes.size())};
}

std::vector<Packet> playAll(Player& player)
{
    std::vector<Packet> out;
    PlayPacket p;
    while (nextPacket(player, p) == PlayStep::Packet) out.push_back(packetOf(p));
    return out;
}

// Each picture after a step moves its timestamps on by `ms` (and the audio
// records after it), from record `from` of each stream on.
Bytes withStamps(Bytes b, const char* tag, std::size_t from, std::size_t count, std::int32_t add,
                 bool xorBit = false)
{
    const std::vector<std::size_t> records = recordsOf(b, tag);
    for (std::size_t i = from; i < std::min(records.size(), from + count); ++i) {
        const std::int32_t t = le32(b, records[i] + 8);
        setLe32(b, records[i] + 8, xorBit ? (t ^ add) : t + add);
    }
    return b;
}

// A video record's length field made too long: the salvage cuts it.
Bytes withLongRecord(Bytes b, std::size_t picture)
{
    const std::size_t at = recordsOf(b, "HXVF").at(picture);
    setLe32(b, at + 4, le32(b, at + 4) + 1000);
    return b;
}

// Eight bytes that are no record, between two records.
Bytes withJunk(Bytes b, std::size_t record)
{
    const std::size_t at = recordsOf(b, "HXAF").at(record);
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), {'J', 'U', 'N', 'K', 1, 2, 3, 4});
    return b;
}

// The recording without one stream's first `count` records (a microphone
// that starts late), or without all of them.
Bytes without(const Bytes& b, const char* tag, std::size_t count = SIZE_MAX)
{
    const std::vector<std::size_t> records = recordsOf(b, tag);
    Bytes out(b.begin(), b.begin() + 16);
    std::size_t at = 16, dropped = 0;
    while (at + 16 <= b.size()) {
        const std::size_t end = at + 16 + static_cast<std::size_t>(le32(b, at + 4));
        const bool drop = std::memcmp(&b[at], tag, 4) == 0 && dropped++ < count;
        if (!drop)
            out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(std::min(end, b.size())));
        at = end;
    }
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(std::min(at, b.size())), b.end());
    return out;
}

// Both streams' timestamps moved by `step` from `ms` into the recording
// on: a pause of the camera (forward), its clock set back.
Bytes stepAfter(Bytes b, std::int32_t ms, std::int32_t step)
{
    const std::int32_t first = le32(b, 16 + 8);
    for (const char* tag : {"HXVF", "HXAF"}) {
        for (const std::size_t at : recordsOf(b, tag)) {
            const std::int32_t t = le32(b, at + 8);
            if (t - first >= ms) setLe32(b, at + 8, t + step);
        }
    }
    return b;
}

struct Case {
    const char* name;
    Bytes (*make)();
};

const Case kCases[] = {
    {"sample", [] { return sample(); }},
    {"three_copies", [] { return repeated(3); }},
    {"audio_outlier", [] { return withStamps(repeated(2), "HXAF", 30, 1, 1 << 20, true); }},
    {"picture_outlier", [] { return withStamps(repeated(2), "HXVF", 40, 1, -1500); }},
    {"clock_change",
     [] {
         Bytes b = withStamps(repeated(3), "HXVF", 200, 100000, -50000);
         return withStamps(b, "HXAF", 190, 100000, -50000);
     }},
    {"long_record", [] { return withLongRecord(repeated(2), 60); }},
    {"junk_between_records", [] { return withJunk(repeated(2), 20); }},
    // Sound that starts 6 s after the first picture.
    {"late_audio", [] { return without(repeated(3), "HXAF", 150); }},
    // Large enough to be seeked in at once, without a scan of the whole.
    {"large", [] { return repeated(130); }},
    {"large_with_a_pause", [] { return stepAfter(repeated(130), 250'000, 3'600'000); }},
    {"large_with_the_clock_set_back", [] { return stepAfter(repeated(130), 250'000, -3'600'000); }},
};

class PlayerCases : public ::testing::TestWithParam<Case> {};

// A file's notes are known once the whole file has been read: played to
// its end in one read, or scanned for a seek.
enum class FileNotes : std::uint8_t { Played, Seeked };

std::vector<PlayerNote> fileNotes(const Bytes& bytes, FileNotes how)
{
    Player player;
    EXPECT_EQ(openPlayer(player, inputOf(bytes)), PlayerOpen::Ok);
    if (how == FileNotes::Played) {
        playAll(player);
    } else {
        seekPlayer(player, 0);
    }
    return player.notes;
}

TEST_P(PlayerCases, PacketsAreTheOnesTheRemuxWrites)
{
    const Bytes bytes = GetParam().make();
    Player player;
    ASSERT_EQ(openPlayer(player, inputOf(bytes)), PlayerOpen::Ok);
    EXPECT_TRUE(player.streams.video);
    EXPECT_TRUE(player.streams.audio);
    EXPECT_EQ(player.streams.codec, VideoCodec::H264);
    const std::vector<Packet> expected = writtenByRemux(bytes);
    const std::vector<Packet> played = playAll(player);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(played, expected);
    EXPECT_FALSE(playerWalkUndecided(player));
    // The length is where the last picture or audio ends.
    std::int64_t end = 0;
    for (const Packet& p : expected) {
        end = std::max(end, p.video ? p.pts + p.duration
                                    : (p.startSample + static_cast<std::int64_t>(p.bytes.size())) *
                                          1000 / 8000);
    }
    EXPECT_EQ(player.streams.durationMs, end);
}

// After a seek, the walk goes on from a key picture as a straight walk
// does: the same pictures, and the audio from that place in the file.
TEST_P(PlayerCases, SeeksLandOnAKeyPictureAndGoOnAsAStraightWalk)
{
    const Bytes bytes = GetParam().make();
    const std::vector<Packet> expected = writtenByRemux(bytes);
    Player player;
    ASSERT_EQ(openPlayer(player, inputOf(bytes)), PlayerOpen::Ok);
    const std::int64_t length = player.streams.durationMs;
    // The first seek comes while the play from the start is under way.
    PlayPacket started;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(nextPacket(player, started), PlayStep::Packet);
    for (const std::int64_t target :
         {length / 2, length / 3, std::int64_t{0}, length - 1, length + 5000, std::int64_t{-100}}) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        const std::int64_t landed = seekPlayer(player, target);
        const std::vector<Packet> after = playAll(player);
        // The first picture is the key picture landed on (audio that
        // follows it in the file may come before it: a picture is handed on
        // once the next one gives its duration).
        const auto landedOn =
            std::find_if(after.begin(), after.end(), [](const Packet& p) { return p.video; });
        ASSERT_NE(landedOn, after.end());
        EXPECT_TRUE(landedOn->key);
        EXPECT_EQ(landedOn->pts, landed);
        // The last key picture at or before the target (or the first).
        const auto first = std::find(expected.begin(), expected.end(), *landedOn);
        ASSERT_NE(first, expected.end());
        const auto nextKey = std::find_if(first + 1, expected.end(),
                                          [](const Packet& p) { return p.video && p.key; });
        if (nextKey != expected.end()) {
            EXPECT_GT(nextKey->pts, target);
        }
        const auto firstKey = std::find_if(expected.begin(), expected.end(),
                                           [](const Packet& p) { return p.video && p.key; });
        if (first != firstKey) {
            EXPECT_LE(landed, target);
        }
        // Pictures: exactly the straight walk's from there on.
        std::vector<Packet> videoAfter, videoExpected, audioAfter, audioExpected;
        for (const Packet& p : after) (p.video ? videoAfter : audioAfter).push_back(p);
        for (auto k = first; k != expected.end(); ++k)
            (k->video ? videoExpected : audioExpected).push_back(*k);
        EXPECT_EQ(videoAfter, videoExpected);
        // Audio: the straight walk's records that lie after the key picture
        // in the file, the first of them found among them and every one
        // after it the same.
        if (!audioAfter.empty()) {
            const auto a = std::find(expected.begin(), expected.end(), audioAfter.front());
            ASSERT_NE(a, expected.end());
            std::vector<Packet> rest;
            for (auto k = a; k != expected.end(); ++k) {
                if (!k->video) rest.push_back(*k);
            }
            EXPECT_EQ(audioAfter, rest);
        }
        // Where audio is heard at the key picture's time, the first audio
        // packet is that one, even where its record lies before the picture.
        const std::int64_t landedSample = landed * kPlayerAudioRate / 1000;
        const bool heard = std::any_of(expected.begin(), expected.end(), [&](const Packet& p) {
            return !p.video && p.startSample <= landedSample &&
                   p.startSample + static_cast<std::int64_t>(p.bytes.size()) > landedSample;
        });
        if (heard) {
            ASSERT_FALSE(audioAfter.empty());
            EXPECT_LE(audioAfter.front().startSample, landedSample);
        }
    }
}

// What a stream of `bytes` gives, read a pipe's few KiB at a time.
struct PlayedStream {
    const Bytes* bytes = nullptr;
    std::int64_t reads = 0;  // bytes taken from the input
    PlayerStreams streams{};
    std::vector<Packet> packets{};
    std::vector<PlayerNote> notes{};
    StreamEnd end = StreamEnd::Done;
};

// `stream.bytes` as a pipe gives them, a few KiB a read, counted.
PlayerInput pipeOf(PlayedStream& stream)
{
    PlayerInput input;
    input.read = [](void* context, std::uint8_t* into, std::int64_t count,
                    std::int64_t) -> std::int64_t {
        auto& s = *static_cast<PlayedStream*>(context);
        const std::int64_t n = std::min(
            {count, std::int64_t{4096}, static_cast<std::int64_t>(s.bytes->size()) - s.reads});
        std::memcpy(into, s.bytes->data() + s.reads, static_cast<std::size_t>(n));
        s.reads += n;
        return n;
    };
    input.context = &stream;
    return input;
}

PlayedStream playAsStream(const Bytes& bytes)
{
    PlayedStream stream;
    stream.bytes = &bytes;
    const PlayerInput input = pipeOf(stream);
    StreamHandlers handlers;
    handlers.streams = [](void* context, const PlayerStreams& s) {
        static_cast<PlayedStream*>(context)->streams = s;
    };
    handlers.packet = [](void* context, const PlayPacket& p) {
        static_cast<PlayedStream*>(context)->packets.push_back(packetOf(p));
        return true;
    };
    handlers.note = [](void* context, const PlayerNote& n) {
        static_cast<PlayedStream*>(context)->notes.push_back(n);
    };
    handlers.context = &stream;
    stream.end = playStream(input, handlers);
    return stream;
}

// A stream is read once; where the timestamp rules decide as they go, its
// packets are the file's.
TEST_P(PlayerCases, AStreamGivesTheSamePackets)
{
    const Bytes bytes = GetParam().make();
    const PlayedStream stream = playAsStream(bytes);
    ASSERT_EQ(stream.end, StreamEnd::Done);
    EXPECT_EQ(stream.reads, static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(stream.streams.video);
    EXPECT_TRUE(stream.streams.audio);
    EXPECT_EQ(stream.packets, writtenByRemux(bytes));
    for (const FileNotes how : {FileNotes::Played, FileNotes::Seeked}) {
        const std::vector<PlayerNote> notes = fileNotes(bytes, how);
        ASSERT_EQ(stream.notes.size(), notes.size());
        for (std::size_t i = 0; i < notes.size(); ++i)
            EXPECT_EQ(stream.notes[i].text, notes[i].text);
    }
}

// What a stream of `bytes` gives fed by its caller in pieces of `piece`
// bytes, a read past what came so far answered kReadLater until the end;
// `laters` counts those answers.
struct FedStream {
    PlayedStream played;
    std::int64_t laters = 0;
};

FedStream feedAsStream(const Bytes& bytes, std::int64_t piece)
{
    struct Fed {
        const Bytes* bytes;
        std::int64_t fed = 0, consumed = 0;
    } in{&bytes};
    const auto size = static_cast<std::int64_t>(bytes.size());
    PlayerInput input;
    input.read = [](void* context, std::uint8_t* into, std::int64_t count,
                    std::int64_t) -> std::int64_t {
        auto& f = *static_cast<Fed*>(context);
        const std::int64_t n = std::min(count, f.fed - f.consumed);
        if (n <= 0) return f.fed == static_cast<std::int64_t>(f.bytes->size()) ? 0 : kReadLater;
        std::memcpy(into, f.bytes->data() + f.consumed, static_cast<std::size_t>(n));
        f.consumed += n;
        return n;
    };
    input.context = &in;
    FedStream out;
    out.played.bytes = &bytes;
    Player player;
    startFedStream(player, input);
    for (;;) {
        PlayPacket p;
        const FedStep step = nextFed(player, p);
        if (step == FedStep::End) break;
        if (step == FedStep::Later) {
            EXPECT_LT(in.fed, size) << "waits for more after the end";
            if (in.fed == size) break;
            in.fed = std::min(size, in.fed + piece);
            ++out.laters;
        } else if (step == FedStep::Streams) {
            out.played.streams = player.streams;
        } else {
            out.played.packets.push_back(packetOf(p));
        }
    }
    out.played.reads = in.consumed;
    out.played.notes = player.notes;
    out.played.end = streamPlayerEnd(player);
    return out;
}

void expectSamePlay(const PlayedStream& fed, const PlayedStream& pipe)
{
    EXPECT_EQ(fed.end, pipe.end);
    EXPECT_EQ(fed.streams.video, pipe.streams.video);
    EXPECT_EQ(fed.streams.audio, pipe.streams.audio);
    EXPECT_EQ(fed.streams.parameterSets, pipe.streams.parameterSets);
    EXPECT_EQ(fed.packets, pipe.packets);
    ASSERT_EQ(fed.notes.size(), pipe.notes.size());
    for (std::size_t i = 0; i < fed.notes.size(); ++i)
        EXPECT_EQ(fed.notes[i].text, pipe.notes[i].text);
}

// A stream fed by its caller (a GStreamer chain function) is walked on the
// caller's thread, stopping wherever the bytes have not come yet and going
// on from there: the same packets as the stream read as a pipe, whatever
// the pieces.
TEST_P(PlayerCases, AFedStreamGivesWhatThePipeGives)
{
    const Bytes bytes = GetParam().make();
    const PlayedStream pipe = playAsStream(bytes);
    for (const std::int64_t piece : {std::int64_t{1} << 16, std::int64_t{4093}}) {
        SCOPED_TRACE(piece);
        const FedStream fed = feedAsStream(bytes, piece);
        expectSamePlay(fed.played, pipe);
        EXPECT_GE(fed.laters, static_cast<std::int64_t>(bytes.size()) / piece);
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, PlayerCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

// The recording with `bytes` of filler data behind each picture's slice
// (a recording of a high bitrate: 36 KB at 25 pictures a second is about
// 7 Mbit/s).
Bytes withFiller(const Bytes& b, std::size_t bytes)
{
    Bytes out(b.begin(), b.begin() + 16);
    std::size_t at = 16;
    while (at + 16 <= b.size()) {
        const std::size_t end = at + 16 + static_cast<std::size_t>(le32(b, at + 4));
        if (end > b.size()) break;
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                   b.begin() + static_cast<std::ptrdiff_t>(end));
        if (std::memcmp(&b[at], "HXVF", 4) == 0 && end - at > 21 && (b[at + 20] & 0x1Fu) == 1) {
            Bytes filler{'H', 'X', 'V', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x0C};
            filler.resize(filler.size() + bytes, 0xFF);
            filler.push_back(0x80);
            setLe32(filler, 4, static_cast<std::int32_t>(filler.size() - 16));
            setLe32(filler, 8, le32(b, at + 8));
            out.insert(out.end(), filler.begin(), filler.end());
        }
        at = end;
    }
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
    return out;
}

// How a stream ends where a stream is missing for a while or for good, or
// where a clock change needs seconds of look-ahead: a camera without a
// microphone whose clock steps back, or one of a high bitrate, plays
// through, as the file plays; sound that first comes after the look-ahead cannot be
// placed in one read, and the stream says so rather than end as complete.
// A player that asks for packets in its own calls gets each as soon as its
// time is decided: the first long before the stream has been read, and
// then the same packets as the walk that hands them on by itself.
TEST(StreamPlayer, HandsEachPacketOnAsItIsDecided)
{
    const Bytes bytes = withFiller(repeated(10), 8000);  // 40 s, about 8 MB
    PlayedStream counted;
    counted.bytes = &bytes;
    Player player;
    ASSERT_EQ(openStreamPlayer(player, pipeOf(counted)), StreamEnd::Done);
    EXPECT_TRUE(player.streams.video);
    EXPECT_TRUE(player.streams.audio);
    std::vector<Packet> packets;
    PlayPacket p;
    ASSERT_EQ(nextPacket(player, p), PlayStep::Packet);
    packets.push_back(packetOf(p));
    // The look-ahead is 10 s of the recording: a quarter of it and a read's
    // window, not the whole.
    EXPECT_LT(counted.reads, static_cast<std::int64_t>(bytes.size()) / 3);
    PlayStep step;
    while ((step = nextPacket(player, p)) == PlayStep::Packet) packets.push_back(packetOf(p));
    EXPECT_EQ(step, PlayStep::End);
    EXPECT_EQ(streamPlayerEnd(player), StreamEnd::Done);
    EXPECT_EQ(counted.reads, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(packets, playAsStream(bytes).packets);
    EXPECT_EQ(packets, writtenByRemux(bytes));
}

// Five times the sample, each picture with `filler` bytes more, both
// streams' clock set back an hour 6 s in.
Bytes clockSetBack(std::size_t filler)
{
    Bytes b = withFiller(repeated(5), filler);
    const std::int32_t first = le32(b, 16 + 8);
    for (const char* tag : {"HXVF", "HXAF"}) {
        for (const std::size_t at : recordsOf(b, tag)) {
            const std::int32_t t = le32(b, at + 8);
            if (t - first >= 6000) setLe32(b, at + 8, t - 3'600'000);
        }
    }
    return b;
}

// A file is played by the one-read walk from its start; where that walk
// cannot decide what the scan did (here a clock change whose window holds
// more than the walk keeps waiting), the scan's walk goes on after the
// last packet it handed on: the file plays whole, each packet once.
TEST(FilePlayer, GoesOnWithTheScanWhereOneReadCannotDecide)
{
    const struct {
        const char* name;
        Bytes bytes;
        bool walkUndecided;  // false: the opening sees the streams differ and scans
    } cases[] = {
        {"clock_change_past_the_look_ahead_bytes", clockSetBack(120'000), true},
        {"audio_after_the_look_ahead", without(repeated(5), "HXAF", 350), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What one read alone makes of it.
        EXPECT_EQ(playAsStream(c.bytes).end, StreamEnd::Undecidable);
        Player player;
        ASSERT_EQ(openPlayer(player, inputOf(c.bytes)), PlayerOpen::Ok);
        EXPECT_EQ(playAll(player), writtenByRemux(c.bytes));
        // The play says whether the walk it followed could not decide; a
        // seek's play goes by the scan, and says it no more.
        EXPECT_EQ(playerWalkUndecided(player), c.walkUndecided);
        seekPlayer(player, 0);
        EXPECT_FALSE(playAll(player).empty());
        EXPECT_FALSE(playerWalkUndecided(player));
    }
}

// Reads of a file, counted.
struct CountedFile {
    const Bytes* bytes = nullptr;
    std::int64_t read = 0;
};

std::int64_t readCounted(void* context, std::uint8_t* into, std::int64_t count, std::int64_t offset)
{
    auto& f = *static_cast<CountedFile*>(context);
    const std::int64_t n = readBytes(const_cast<Bytes*>(f.bytes), into, count, offset);
    if (n > 0) f.read += n;
    return n;
}

PlayerInput countedInput(CountedFile& f)
{
    return PlayerInput{readCounted, &f, static_cast<std::int64_t>(f.bytes->size())};
}

// A file opens from its first seconds and its last records, whatever its
// size: the streams at once, the length from its last records (exact where
// one clock runs from the first to the last; told again, exactly, once
// played), and the packets those of the whole file.
TEST(FilePlayer, OpensFromTheFirstSecondsAndTheLastRecords)
{
    const struct {
        const char* name;
        Bytes bytes;
        bool lengthExactAtOnce;
    } cases[] = {
        {"long", repeated(200), true},
        {"clock_set_back", stepAfter(repeated(200), 100'000, -3'600'000), false},
    };
    // What the opening reads of a file twice as long.
    const Bytes longer = repeated(400);
    CountedFile longerCounted{&longer};
    Player longerPlayer;
    ASSERT_EQ(openPlayer(longerPlayer, countedInput(longerCounted)), PlayerOpen::Ok);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = static_cast<std::int64_t>(c.bytes.size());
        CountedFile counted{&c.bytes};
        Player player;
        ASSERT_EQ(openPlayer(player, countedInput(counted)), PlayerOpen::Ok);
        EXPECT_LT(counted.read, size / 2) << "of " << size;
        EXPECT_EQ(counted.read, longerCounted.read);
        EXPECT_TRUE(player.streams.video);
        EXPECT_TRUE(player.streams.audio);
        const std::int64_t told = player.streams.durationMs;
        EXPECT_GT(told, 0);
        const std::vector<Packet> played = playAll(player);
        EXPECT_EQ(played, writtenByRemux(c.bytes));
        if (c.lengthExactAtOnce) {
            EXPECT_EQ(told, player.streams.durationMs);
        }
        EXPECT_GT(player.streams.durationMs, 790'000);
    }
}

// A large file is seeked in at once where it runs on one clock (a pause
// included): each seek reads the place it lands on, not the file; where
// the camera's clock was set back, the seek reads the file whole.
TEST(FilePlayer, SeeksInALargeFileAtOnceWhereItRunsOnOneClock)
{
    const struct {
        const char* name;
        Bytes bytes;
        bool atOnce;
        std::int64_t share;  // at once: what a seek reads at most, a share of the file
    } cases[] = {
        {"one_clock", repeated(130), true, 4},
        {"a_pause", stepAfter(repeated(130), 250'000, 3'600'000), true, 4},
        {"clock_set_back", stepAfter(repeated(130), 250'000, -3'600'000), false, 0},
        // Pictures larger than the bisection's first reads (a record of
        // 200 KB behind each slice, about 40 Mbit/s): the ten seconds' lead
        // is most of this file.
        {"large_pictures", withFiller(repeated(4), 200'000), true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = static_cast<std::int64_t>(c.bytes.size());
        CountedFile counted{&c.bytes};
        Player player;
        ASSERT_EQ(openPlayer(player, countedInput(counted)), PlayerOpen::Ok);
        const std::int64_t length = player.streams.durationMs;
        for (const std::int64_t percent : {90, 10, 50}) {
            SCOPED_TRACE(percent);
            const std::int64_t before = counted.read;
            seekPlayer(player, length * percent / 100);
            PlayPacket p;
            for (int i = 0; i < 10; ++i) ASSERT_EQ(nextPacket(player, p), PlayStep::Packet);
            if (c.atOnce) {
                EXPECT_LT(counted.read - before, size / c.share);
            } else if (percent == 90) {
                EXPECT_GE(counted.read - before, size);
            }
        }
    }
}

// `b` with its key pictures but the first `kept` made pictures of another
// kind (their slices' NAL unit type that of a picture predicted from
// others).
Bytes withKeyPictures(Bytes b, std::size_t kept)
{
    std::size_t key = 0;
    for (const std::size_t at : recordsOf(b, "HXVF")) {
        if (le32(b, at + 4) > 5 && (b[at + 20] & 0x1Fu) == 5 && key++ >= kept)
            b[at + 20] = static_cast<std::uint8_t>((b[at + 20] & 0xE0u) | 1u);
    }
    return b;
}

// repeated(2) with its second copy's first record (audio) saying 1000
// bytes more than it has, over the key picture's parameter sets, and the
// first of them (the sequence parameter set) stamped 100 ms before its
// own time, behind the picture before it. The walk from the start takes
// that record for none (its stream's timestamps do not go back) and cuts
// the audio record at the next; a walk that knew no record before would
// cut it at the parameter set.
Bytes cutWhereASeekLands()
{
    Bytes b = repeated(2);
    const std::size_t audio = recordsOf(b, "HXAF").at(recordsOf(sample(), "HXAF").size());
    const std::size_t parameterSet = recordsOf(b, "HXVF").at(recordsOf(sample(), "HXVF").size());
    setLe32(b, audio + 4, le32(b, audio + 4) + 1000);
    setLe32(b, parameterSet + 8, le32(b, parameterSet + 8) - 100);
    return b;
}

// The recording's end record (its last 8 bytes) made bytes that are no
// record.
Bytes endingInBytesThatAreNoRecord(Bytes b)
{
    std::memcpy(&b.at(b.size() - 8), "JUNK", 4);
    return b;
}

// Sizes that make a file of some KiB be seeked in at once, by bisection.
constexpr PlayerSeekSizes kSmallSeekSizes{0, 512, 16384};

// The packets after a seek to `target` with `sizes` against `straight`,
// the file played from the start to its end: the pictures from the key
// picture landed on, the audio from the first audio packet on, and, played
// to the end, the straight play's length.
void expectSeekGoesOnAsTheStraightPlay(const Bytes& bytes, const PlayerSeekSizes& sizes,
                                       std::int64_t target, const Player& straightPlayer,
                                       const std::vector<Packet>& straight)
{
    SCOPED_TRACE("seek to " + std::to_string(target));
    Player player;
    ASSERT_EQ(openPlayer(player, inputOf(bytes), sizes), PlayerOpen::Ok);
    const std::int64_t landed = seekPlayer(player, target);
    const std::vector<Packet> after = playAll(player);
    const auto key = std::find_if(straight.begin(), straight.end(), [&](const Packet& p) {
        return p.video && p.key && p.pts == landed;
    });
    ASSERT_NE(key, straight.end());
    std::vector<Packet> pictures, expectedPictures, audio;
    for (const Packet& p : after) (p.video ? pictures : audio).push_back(p);
    for (auto k = key; k != straight.end(); ++k) {
        if (k->video) expectedPictures.push_back(*k);
    }
    EXPECT_EQ(pictures, expectedPictures);
    if (!audio.empty()) {
        const auto a = std::find(straight.begin(), straight.end(), audio.front());
        ASSERT_NE(a, straight.end());
        std::vector<Packet> expectedAudio;
        for (auto k = a; k != straight.end(); ++k) {
            if (!k->video) expectedAudio.push_back(*k);
        }
        EXPECT_EQ(audio, expectedAudio);
    }
    EXPECT_EQ(player.streams.durationMs, straightPlayer.streams.durationMs);
}

// After a seek, the packets are the straight play's from the key picture
// landed on, whether the seek scanned the file or bisected it at once, and
// played to the end the file has the straight play's length: a seek's walk
// that begins at another place than the straight walk still makes the same
// records, pictures and times.
TEST(FilePlayer, SeeksGoOnAsTheStraightPlay)
{
    const struct {
        const char* name;
        Bytes bytes;
        PlayerSeekSizes sizes;
        std::vector<std::int64_t> targets;
    } cases[] = {
        // The seek's walk begins at the audio record heard at the key
        // picture's time: the record whose length is wrong.
        {"a_record_cut_where_the_walk_begins", cutWhereASeekLands(), {}, {4500, 4000}},
        // The camera paused an hour after its first picture: the bisection
        // ends on the first picture's slice, after its parameter sets, and
        // the walk from there takes that picture for one stamped away from
        // its neighbours.
        {"at_once_a_pause_after_the_first_picture",
         stepAfter(repeated(3), 40, 18'000'000),
         kSmallSeekSizes,
         {1'000'000, 3'000'000, 3'605'000}},
        // The length told at the opening is from the last records that are
        // followed by a record: here one picture short. Played to the end
        // after a seek at once, it is the played one.
        {"at_once_pictures_alone_ending_in_bytes_that_are_no_record",
         endingInBytesThatAreNoRecord(without(repeated(3), "HXAF")),
         kSmallSeekSizes,
         {7000, 11000}},
        {"at_once_three_copies", repeated(3), kSmallSeekSizes, {0, 5000, 11000, 20000}},
        // A pause of five hours 4 s in, the clock set back an hour 4 s later:
        // the last records lie after the first, but past the set-back the
        // recording's time is not the timestamps less the first.
        {"at_once_a_pause_then_the_clock_set_back",
         stepAfter(stepAfter(repeated(6), 4000, 18'000'000), 18'008'000, -3'600'000),
         kSmallSeekSizes,
         {2000, 14'410'000, 18'006'000, 18'030'000}},
        // The first record (audio) stamped a day late, taken for one stamped
        // away from its neighbours and placed before the next, and no
        // picture until that next record's time: the recording's time zero
        // lies before its first picture's timestamp, which is the earliest
        // of its first records'.
        {"at_once_first_audio_a_day_late_first_picture_later",
         without(withStamps(repeated(3), "HXAF", 0, 1, 86'400'000), "HXVF", 4),
         kSmallSeekSizes,
         {5000, 11000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player straightPlayer;
        ASSERT_EQ(openPlayer(straightPlayer, inputOf(c.bytes)), PlayerOpen::Ok);
        const std::vector<Packet> straight = playAll(straightPlayer);
        ASSERT_FALSE(straight.empty());
        for (const std::int64_t target : c.targets)
            expectSeekGoesOnAsTheStraightPlay(c.bytes, c.sizes, target, straightPlayer, straight);
    }
}

// A recording whose pictures have no key picture plays its audio alone:
// the player says it has no pictures, and hands on none, from the start
// or after a seek.
TEST(FilePlayer, PicturesWithoutAKeyPictureAreNotHandedOn)
{
    const Bytes bytes = withKeyPictures(repeated(2), 0);
    for (const PlayerSeekSizes sizes : {PlayerSeekSizes{}, kSmallSeekSizes}) {
        Player player;
        ASSERT_EQ(openPlayer(player, inputOf(bytes), sizes), PlayerOpen::Ok);
        EXPECT_FALSE(player.streams.video);
        ASSERT_TRUE(player.streams.audio);
        const auto pictures = [](const std::vector<Packet>& packets) {
            return std::count_if(packets.begin(), packets.end(),
                                 [](const Packet& p) { return p.video; });
        };
        const std::vector<Packet> played = playAll(player);
        EXPECT_FALSE(played.empty());
        EXPECT_EQ(pictures(played), 0);
        seekPlayer(player, 5000);
        const std::vector<Packet> after = playAll(player);
        EXPECT_FALSE(after.empty());
        EXPECT_EQ(pictures(after), 0);
    }
}

TEST(PlayerStreamEnd, SaysWhetherEverythingWasPlayed)
{
    const struct {
        const char* name;
        Bytes bytes;
        StreamEnd end;
    } cases[] = {
        {"clock_change_without_audio",
         withStamps(without(repeated(12), "HXAF"), "HXVF", 150, 100000, -3'600'000),
         StreamEnd::Done},
        // Both streams' clock set back an hour 6 s in, at a high bitrate.
        {"clock_change_at_a_high_bitrate", clockSetBack(36'000), StreamEnd::Done},
        {"audio_after_the_look_ahead", without(repeated(5), "HXAF", 350), StreamEnd::Undecidable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlayedStream stream = playAsStream(c.bytes);
        EXPECT_EQ(stream.end, c.end);
        EXPECT_EQ(stream.reads, static_cast<std::int64_t>(c.bytes.size()));
        if (c.end == StreamEnd::Done) {
            EXPECT_EQ(stream.packets, writtenByRemux(c.bytes));
        } else {
            // The streams were told before the sound came.
            EXPECT_FALSE(stream.streams.audio);
        }
    }
}

// What was found wrong is told with its place in the file.
TEST(PlayerNotes, DamageIsToldWithItsOffset)
{
    struct NoteCase {
        const char* name;
        Bytes bytes;
        const char* words;
    };
    const Bytes clean = repeated(2);
    const std::size_t junkAt = recordsOf(clean, "HXAF").at(20);
    const std::size_t longAt = recordsOf(clean, "HXVF").at(60);
    const std::size_t outlierAt = recordsOf(clean, "HXAF").at(30);
    const NoteCase cases[] = {
        {"junk", withJunk(clean, 20), "no record at byte "},
        {"long record", withLongRecord(clean, 60), "bytes; the next record starts after"},
        {"outlier", withStamps(clean, "HXAF", 30, 1, 1 << 20, true), "away from its neighbours"},
    };
    const std::size_t offsets[] = {junkAt, longAt, outlierAt};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::vector<PlayerNote> notes = fileNotes(cases[i].bytes, FileNotes::Played);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].offset, static_cast<std::int64_t>(offsets[i]));
        EXPECT_NE(notes[0].text.find(cases[i].words), std::string::npos) << notes[0].text;
        EXPECT_NE(notes[0].text.find("byte " + std::to_string(offsets[i])), std::string::npos)
            << notes[0].text;
    }
    EXPECT_TRUE(fileNotes(clean, FileNotes::Played).empty());
}

// A recording with stretches of bytes that are no record (0xAB) put in,
// and where each begins.
struct Stretched {
    Bytes bytes;
    std::vector<std::int64_t> starts;
};

// Stretches of `length` bytes before audio record `record` of repeated(2),
// in order; a record past the last stands for the end record, which the
// stretch replaces.
Stretched withStretches(const std::vector<std::pair<std::size_t, std::size_t>>& stretches)
{
    Stretched out{repeated(2), {}};
    const std::vector<std::size_t> audio = recordsOf(out.bytes, "HXAF");
    std::size_t shift = 0;
    for (const auto& [record, length] : stretches) {
        std::size_t at = 0;
        if (record < audio.size()) {
            at = audio[record] + shift;
        } else {
            at = out.bytes.size() - 8;  // the end record
            out.bytes.erase(out.bytes.begin() + static_cast<std::ptrdiff_t>(at), out.bytes.end());
        }
        out.bytes.insert(out.bytes.begin() + static_cast<std::ptrdiff_t>(at), length, 0xAB);
        out.starts.push_back(static_cast<std::int64_t>(at));
        shift += length;
    }
    return out;
}

// The notes a stream of `bytes` is given.
std::vector<PlayerNote> streamNotes(const Bytes& bytes)
{
    const PlayedStream stream = playAsStream(bytes);
    EXPECT_EQ(stream.end, StreamEnd::Done);
    return stream.notes;
}

// A note expected: its offset, and how its text begins and ends (the time
// between is the clock's).
struct Expected {
    std::int64_t offset;
    std::string head, tail;
};

std::string noRecordAt(std::int64_t offset)
{
    return "bytes that are no record at byte " + std::to_string(offset);
}

void expectNotes(const std::vector<PlayerNote>& notes, const std::vector<Expected>& expected)
{
    ASSERT_EQ(notes.size(), expected.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        SCOPED_TRACE(notes[i].text);
        EXPECT_EQ(notes[i].offset, expected[i].offset);
        EXPECT_TRUE(notes[i].text.starts_with(expected[i].head)) << expected[i].head;
        EXPECT_TRUE(notes[i].text.ends_with(expected[i].tail)) << expected[i].tail;
    }
}

// One note per stretch of bytes that are no record, however many 8-byte
// steps the walk took through it, with its length, the same from a file and
// from a stream; past 20 notes, one says how many more.
TEST(PlayerNotes, OnePerStretchOfBytesThatAreNoRecord)
{
    struct StretchCase {
        const char* name;
        std::vector<std::pair<std::size_t, std::size_t>> stretches;
        std::vector<Expected> (*notes)(const Stretched&);
    };
    const std::size_t end = 1000;  // the end record's place
    const StretchCase cases[] = {
        {"one stretch",
         {{20, 24}},
         [](const Stretched& f) {
             return std::vector<Expected>{
                 {f.starts[0], noRecordAt(f.starts[0]), ": 24 bytes skipped"}};
         }},
        {"two stretches a record apart",
         {{20, 16}, {21, 40}},
         [](const Stretched& f) {
             return std::vector<Expected>{
                 {f.starts[0], noRecordAt(f.starts[0]), ": 16 bytes skipped"},
                 {f.starts[1], noRecordAt(f.starts[1]), ": 40 bytes skipped"}};
         }},
        {"a stretch at the end, short of 8 bytes",
         {{end, 20}},
         [](const Stretched& f) {
             return std::vector<Expected>{
                 {f.starts[0], noRecordAt(f.starts[0]), ": 20 bytes skipped"}};
         }},
        // 90, 20 and 5 steps: more than the 100 single places the scan
        // keeps for --info.
        {"more steps than offsets kept",
         {{10, 720}, {20, 160}, {30, 40}},
         [](const Stretched& f) {
             return std::vector<Expected>{
                 {f.starts[0], noRecordAt(f.starts[0]), ": 720 bytes skipped"},
                 {f.starts[1], noRecordAt(f.starts[1]), ": 160 bytes skipped"},
                 {f.starts[2], noRecordAt(f.starts[2]), ": 40 bytes skipped"}};
         }},
        {"more stretches than notes told",
         {{1, 8},  {2, 8},  {3, 8},  {4, 8},  {5, 8},  {6, 8},  {7, 8},  {8, 8},
          {9, 8},  {10, 8}, {11, 8}, {12, 8}, {13, 8}, {14, 8}, {15, 8}, {16, 8},
          {17, 8}, {18, 8}, {19, 8}, {20, 8}, {21, 8}, {22, 8}, {23, 8}, {24, 8}},
         [](const Stretched& f) {
             std::vector<Expected> out;
             for (std::size_t i = 0; i < 20; ++i)
                 out.push_back({f.starts[i], noRecordAt(f.starts[i]), ": 8 bytes skipped"});
             out.push_back({f.starts[20],
                            "4 more things wrong, from byte " + std::to_string(f.starts[20]) +
                                " to byte " + std::to_string(f.starts[23]),
                            ": not told one by one"});
             return out;
         }},
        // The scan keeps 100 stretches; the rest are counted.
        {"more stretches than the scan keeps",
         [] {
             std::vector<std::pair<std::size_t, std::size_t>> each;
             for (std::size_t record = 1; record <= 105; ++record) each.emplace_back(record, 8);
             return each;
         }(),
         [](const Stretched& f) {
             std::vector<Expected> out;
             for (std::size_t i = 0; i < 20; ++i)
                 out.push_back({f.starts[i], noRecordAt(f.starts[i]), ": 8 bytes skipped"});
             out.push_back({f.starts[20],
                            "85 more things wrong, from byte " + std::to_string(f.starts[20]),
                            " on: not told one by one"});
             return out;
         }},
    };
    for (const StretchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Stretched f = withStretches(c.stretches);
        {
            SCOPED_TRACE("file");
            expectNotes(fileNotes(f.bytes, FileNotes::Played), c.notes(f));
        }
        {
            SCOPED_TRACE("stream");
            expectNotes(streamNotes(f.bytes), c.notes(f));
        }
    }
}

TEST(PlayerOpen, WhatIsNoRecordingIsRefused)
{
    Bytes raw264{0, 0, 0, 1, 0x67, 0x42, 0, 0x1e};
    raw264.resize(64, 0);
    Player player;
    EXPECT_EQ(openPlayer(player, inputOf(raw264)), PlayerOpen::NotARecording);
    Bytes headerOnly(sample().begin(), sample().begin() + 16);
    EXPECT_EQ(openPlayer(player, inputOf(headerOnly)), PlayerOpen::Empty);
}

// The type finders' rule: the tag, and a record right behind the header.
TEST(LooksLikeRecording, TagAndFirstRecord)
{
    const auto header = [](const char* tag, const char* record) {
        Bytes b(tag, tag + 4);
        b.resize(16, 0);
        b.insert(b.end(), record, record + 4);
        b.resize(32, 0);
        return b;
    };
    struct {
        Bytes bytes;
        std::int64_t count;
        bool expected;
    } const cases[] = {
        {header("HXVS", "HXVF"), 32, true},
        {header("HXVT", "HXAF"), 32, true},
        {header("HXVS", "HXFI"), 20, true},
        {header("HXVS", "HXVF"), 19, false},              // the record's tag cut short
        {header("HXVS", "\x00\x00\x00\x01"), 32, false},  // raw H.264 behind a tag
        {header("HXVX", "HXVF"), 32, false},
        {header("\x00\x00\x00\x01", "HXVF"), 32, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looksLikeRecording(c.bytes.data(), c.count), c.expected)
            << std::string(c.bytes.begin(), c.bytes.begin() + 4) << " "
            << std::string(c.bytes.begin() + 16, c.bytes.begin() + 20) << " " << c.count;
    }
    EXPECT_FALSE(looksLikeRecording(nullptr, 0));
    EXPECT_TRUE(looksLikeRecording(sample().data(), static_cast<std::int64_t>(sample().size())));
}

}  // namespace

// The same in the hardest places to stop at: a byte at a time through
// records, a record cut short inside another and bytes that are no record;
// a file made in advance, its unused rest zeros (more than a stretch of the
// zeros' measurement, stopped and taken up again); a stream that ends
// inside its file tag; and nothing but audio (whose codec search reads to
// the end).
TEST(FedStream, StopsAndGoesOnAnywhere)
{
    Bytes zeroTail = repeated(2);
    zeroTail.resize(zeroTail.size() - 8);  // its end record
    zeroTail.insert(zeroTail.end(), std::size_t{3} << 20, 0);
    const struct {
        const char* name;
        Bytes bytes;
        std::int64_t piece;
    } cases[] = {
        {"a_byte_at_a_time", cutWhereASeekLands(), 1},
        {"junk", withJunk(repeated(2), 20), 7},
        {"zero_tail", zeroTail, 65536},
        {"inside_the_file_tag", Bytes(sample().begin(), sample().begin() + 10), 3},
        {"audio_alone", without(repeated(2), "HXVF"), 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSamePlay(feedAsStream(c.bytes, c.piece).played, playAsStream(c.bytes));
    }
}
