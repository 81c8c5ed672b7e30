// Recordings scanned and written in one walk: each byte of a recording read
// once where the look-ahead is enough (clock changes too), and the file then
// the same, byte for byte, as the one a scan and a second walk give; where
// the look-ahead is not enough (audio that starts late), the one walk says
// so, for the caller to write again.
//
// The recordings are the sample's records, repeated with rising timestamps
// and altered record by record.

#include "mux/muxer.h"
#include "remux/nal_bytes.h"
#include "support/files.h"
#include "walk/walk_once.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Record {
    bool video = false;
    std::int32_t timestamp = 0;
    Bytes payload;
};

Bytes readBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void putLe32(Bytes& out, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFFu));
}

std::int32_t le32(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    return static_cast<std::int32_t>(v);
}

// The sample's video and audio records (4 s, H.264 320x240 and A-law).
const std::vector<Record>& sampleRecords()
{
    static const std::vector<Record> records = [] {
        const Bytes bytes = readBytes(fs::path(HXDEMUX_SOURCE_DIR) / "examples" / "sample.264");
        std::vector<Record> out;
        std::size_t at = 16;
        while (at + 16 <= bytes.size()) {
            const bool video = std::memcmp(&bytes[at], "HXVF", 4) == 0;
            if (!video && std::memcmp(&bytes[at], "HXAF", 4) != 0) break;
            const auto length = static_cast<std::size_t>(le32(bytes, at + 4));
            const auto payload = bytes.begin() + static_cast<std::ptrdiff_t>(at + 16);
            out.push_back({video, le32(bytes, at + 8),
                           Bytes(payload, payload + static_cast<std::ptrdiff_t>(length))});
            at += 16 + length;
        }
        return out;
    }();
    return records;
}

// Milliseconds into the sample.
std::int32_t into(const Record& r)
{
    return r.timestamp - sampleRecords().front().timestamp;
}

// The sample `times` times over, each 4 s after the one before.
std::vector<Record> repeated(int times)
{
    std::vector<Record> out;
    for (int k = 0; k < times; ++k) {
        for (Record r : sampleRecords()) {
            r.timestamp += 4000 * k;
            out.push_back(std::move(r));
        }
    }
    return out;
}

Bytes recordingOf(const std::vector<Record>& records)
{
    Bytes out{'H', 'X', 'V', 'S'};
    putLe32(out, 0);
    putLe32(out, 0);
    putLe32(out, 0);
    for (const Record& r : records) {
        const char* tag = r.video ? "HXVF" : "HXAF";
        out.insert(out.end(), tag, tag + 4);
        putLe32(out, static_cast<std::int32_t>(r.payload.size()));
        putLe32(out, r.timestamp);
        putLe32(out, 0);
        out.insert(out.end(), r.payload.begin(), r.payload.end());
    }
    out.insert(out.end(), {'H', 'X', 'F', 'I'});
    putLe32(out, 0);
    return out;
}

// A window over bytes in memory, counting what it reads; or, as a stream,
// handing them over in order, `chunk` bytes at most at a time, as a pipe
// does.
struct MemoryFile {
    Bytes bytes;
    std::uint8_t header[16] = {};
    std::int64_t read = 0;
    ReadWindow window;
    std::int64_t chunk = 0;

    explicit MemoryFile(Bytes b, std::int64_t streamChunk = 0)
        : bytes(std::move(b)), chunk(streamChunk)
    {
        if (chunk > 0) {
            window.read = [](void* context, std::uint8_t* into, std::int64_t count,
                             std::int64_t) -> std::int64_t {
                auto* f = static_cast<MemoryFile*>(context);
                const std::int64_t n = std::min(
                    {count, f->chunk, static_cast<std::int64_t>(f->bytes.size()) - f->read});
                std::memcpy(into, f->bytes.data() + f->read, static_cast<std::size_t>(n));
                f->read += n;
                return n;
            };
            window.context = this;
            window.size = kUnknownSize;
            window.stream = true;
            return;
        }
        window.read = [](void* context, std::uint8_t* into, std::int64_t count,
                         std::int64_t offset) -> std::int64_t {
            auto* f = static_cast<MemoryFile*>(context);
            const std::int64_t n =
                std::min(count, static_cast<std::int64_t>(f->bytes.size()) - offset);
            std::memcpy(into, f->bytes.data() + offset, static_cast<std::size_t>(n));
            f->read += n;
            return n;
        };
        window.context = this;
        window.size = static_cast<std::int64_t>(bytes.size());
    }
};

struct Opened {
    std::string url;
    Container container = Container::Mkv;
    Muxer muxer;
};

int openTo(Opened& o, const StreamFormat& format)
{
    MuxSetup setup;
    setup.url = o.url.c_str();
    setup.container = o.container;
    setup.video = format.video;
    setup.videoSetup = {format.codec, format.width, format.height, viewsOf(format.parameterSets)};
    setup.audio = format.audio;
    return openMuxer(o.muxer, setup);
}

int openOnce(void* context, const StreamFormat& format, TimedSink& sink, AudioLimits& limits)
{
    Opened& o = *static_cast<Opened*>(context);
    const int ret = openTo(o, format);
    sink = muxerSink(o.muxer);
    limits = audioLimitsOf(o.container, format.audio);
    return ret;
}

struct OneWalk {
    OnceResult result;
    std::vector<std::int64_t> bytesRead;
    std::vector<RecordingScan> scans;
};

void writeInOneWalk(const std::vector<Bytes>& inputs, const fs::path& output, Container container,
                    OneWalk& walk)
{
    std::vector<std::unique_ptr<MemoryFile>> files;
    walk.scans.resize(inputs.size());
    std::vector<OnceRecording> recordings;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        files.push_back(std::make_unique<MemoryFile>(inputs[i]));
        // Read as a recording is opened: its header through the window.
        MemoryFile& f = *files.back();
        const std::uint8_t* header = windowBytes(f.window, 0, 16);
        ASSERT_NE(header, nullptr);
        std::memcpy(f.header, header, 16);
        recordings.push_back({&f.window, InputImage{f.header, 16}, &walk.scans[i]});
    }
    Opened opened{"file:" + output.string(), container, {}};
    OnceSetup setup;
    setup.audio = container == Container::Mp4 ? AudioMode::Aac : AudioMode::Copy;
    setup.open = openOnce;
    setup.pictureSize = probeRecordingPictureSize;
    setup.context = &opened;
    writeOnce(recordings, setup, walk.result);
    if (walk.result.complete) {
        EXPECT_EQ(finishMuxer(opened.muxer), 0);
    }
    for (const auto& f : files) walk.bytesRead.push_back(f->read);
}

// The scan, then a second walk with writeRecording, as the scans decide.
void writeInTwoWalks(const std::vector<Bytes>& inputs, const fs::path& output, Container container,
                     StreamFormat& format, TimingDigest& expected)
{
    std::vector<RecordingScan> scans;
    for (const Bytes& b : inputs) scans.push_back(scanRecording(nal::imageOf(b)));
    ScanRefs refs(scans.begin(), scans.end());
    const std::vector<RecordingClock> clocks = planClocks(refs);
    const RecordingScan* video = nullptr;
    bool audio = false;
    for (const RecordingScan& s : scans) {
        if (video == nullptr && s.pictures.count > 0) video = &s;
        audio = audio || s.audioSamples > 0;
    }
    int width = 0, height = 0;
    if (video != nullptr) {
        ASSERT_TRUE(probeRecordingPictureSize(*video, width, height));
    }
    const AudioMode mode = !audio                        ? AudioMode::None
                           : container == Container::Mp4 ? AudioMode::Aac
                                                         : AudioMode::Copy;
    format = formatOf(video, width, height, mode);
    const AudioLimits limits = audioLimitsOf(container, mode);
    expected = expectedTiming(refs, clocks, video != nullptr, audio, limits);

    Opened opened{"file:" + output.string(), container, {}};
    ASSERT_EQ(openTo(opened, format), 0);
    TimedSink sink = muxerSink(opened.muxer);
    HeldPicture held;
    AudioCursor cursor{AudioRecordWalk{refs, &clocks}, AudioPlacer{limits}};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::optional<std::int64_t> next;
        if (i + 1 < inputs.size() && scans[i + 1].pictures.count > 0)
            next = timeOf(clocks[i + 1].front(), scans[i + 1].pictures.first);
        ASSERT_EQ(
            writeRecording(sink, nal::imageOf(inputs[i]), scans[i], clocks[i], next, held, cursor),
            0);
    }
    ASSERT_EQ(finishMuxer(opened.muxer), 0);
}

struct OnceCase {
    const char* name;
    std::vector<Bytes> (*inputs)();
    bool oneWalkEnough;
};

std::vector<Bytes> plain()
{
    return {recordingOf(repeated(3))};
}

// One picture's and one audio record's timestamp with a bit flipped, and
// a picture 1.5 s early: outliers, decided within the look-ahead.
std::vector<Bytes> outliers()
{
    std::vector<Record> r = repeated(3);
    int pictures = 0, audio = 0;
    for (Record& x : r) {
        const int n = x.video ? pictures++ : audio++;
        if (x.video && n == 60) x.timestamp ^= 1 << 16;
        if (x.video && n == 200) x.timestamp -= 1500;
        if (!x.video && n == 90) x.timestamp ^= 1 << 20;
    }
    return {recordingOf(r)};
}

// Two recordings, the second 30 s after the first ends, and a third whose
// clock starts over.
std::vector<Bytes> joined()
{
    std::vector<Record> second = repeated(2), third = repeated(1);
    for (Record& x : second) x.timestamp += 38'000;
    for (Record& x : third) x.timestamp -= 500'000;
    return {recordingOf(repeated(2)), recordingOf(second), recordingOf(third)};
}

std::vector<Record> only(bool video, std::vector<Record> records)
{
    std::erase_if(records, [video](const Record& x) { return x.video != video; });
    return records;
}

std::vector<Bytes> videoOnly()
{
    return {recordingOf(only(true, repeated(3)))};
}

std::vector<Bytes> audioOnly()
{
    return {recordingOf(only(false, repeated(3)))};
}

// The video steps back by a minute alone and stays there: its own
// timestamps against the audio's clock.
std::vector<Bytes> videoStepsAlone()
{
    std::vector<Record> r = repeated(6);
    for (Record& x : r) {
        if (x.video && into(x) >= 6000) x.timestamp -= 60'000;
    }
    return {recordingOf(r)};
}

// Audio that first comes 6 s in: within the look-ahead, which waits for a
// stream it has not met yet for that long.
std::vector<Bytes> lateAudio()
{
    std::vector<Record> r = repeated(3);
    std::erase_if(r, [](const Record& x) { return !x.video && into(x) < 6000; });
    return {recordingOf(r)};
}

// Audio that first comes 14 s in, after the look-ahead: the output's
// streams were decided before.
std::vector<Bytes> audioAfterTheLookAhead()
{
    std::vector<Record> r = repeated(5);
    std::erase_if(r, [](const Record& x) { return !x.video && into(x) < 14000; });
    return {recordingOf(r)};
}

// A camera without a microphone whose clock steps back an hour 6 s in, 48 s
// long: the step is decided without waiting for a stream that never comes.
std::vector<Bytes> clockChangeWithoutAudio()
{
    std::vector<Record> r = only(true, repeated(12));
    for (Record& x : r) {
        if (into(x) >= 6000) x.timestamp -= 3'600'000;
    }
    return {recordingOf(r)};
}

// A clock change in a recording whose audio comes in records of 10 ms, a
// hundred a second: the look-ahead it needs is seconds of the recording,
// whatever the number of records in them.
std::vector<Bytes> clockChangeWithShortAudioRecords()
{
    std::vector<Record> r;
    for (Record& x : repeated(5)) {
        if (into(x) >= 6000) x.timestamp -= 3'600'000;
        if (x.video || x.payload.size() != 4 + 320) {
            r.push_back(std::move(x));
            continue;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            Record part{false, x.timestamp + 10 * static_cast<std::int32_t>(k),
                        Bytes(x.payload.begin(), x.payload.begin() + 4)};
            const auto from = x.payload.begin() + static_cast<std::ptrdiff_t>(4 + 80 * k);
            part.payload.insert(part.payload.end(), from, from + 80);
            r.push_back(std::move(part));
        }
    }
    return {recordingOf(r)};
}

// The video's clock is set back an hour 2 s in and the audio starts at 8 s,
// on the new clock.
std::vector<Bytes> clockChangeThenLateAudio()
{
    std::vector<Record> r = repeated(3);
    std::erase_if(r, [](const Record& x) { return !x.video && into(x) < 8000; });
    for (Record& x : r) {
        if (into(x) >= 2000) x.timestamp -= 3'600'000;
    }
    return {recordingOf(r)};
}

// The camera pauses for a minute, both streams, 0.6 s before the end.
std::vector<Bytes> pauseJustBeforeTheEnd()
{
    std::vector<Record> r = repeated(3);
    for (Record& x : r) {
        if (into(x) >= 11400) x.timestamp += 60'000;
    }
    return {recordingOf(r)};
}

// Both streams step back by an hour together: a clock change.
std::vector<Bytes> clockChange()
{
    std::vector<Record> r = repeated(3);
    for (Record& x : r) {
        if (into(x) >= 6000) x.timestamp -= 3'600'000;
    }
    return {recordingOf(r)};
}

// Two clock changes, an hour back, then two hours back.
std::vector<Bytes> twoClockChanges()
{
    std::vector<Record> r = repeated(4);
    for (Record& x : r) {
        const std::int32_t t = into(x);
        if (t >= 5000) x.timestamp -= 3'600'000;
        if (t >= 10000) x.timestamp -= 7'200'000;
    }
    return {recordingOf(r)};
}

// A clock change half a second before the end, the next recording after it.
std::vector<Bytes> clockChangeAtTheEndThenJoined()
{
    std::vector<Record> r = repeated(2), next = repeated(1);
    for (Record& x : r) {
        if (into(x) >= 7500) x.timestamp -= 600'000;
    }
    for (Record& x : next) x.timestamp += 20'000;
    return {recordingOf(r), recordingOf(next)};
}

// A first recording without audio, joined to one with.
std::vector<Bytes> audioOnlyInTheSecond()
{
    std::vector<Record> second = repeated(1);
    for (Record& x : second) x.timestamp += 20'000;
    return {recordingOf(only(true, repeated(3))), recordingOf(second)};
}

class OneWalkCase : public testing::TestWithParam<std::tuple<OnceCase, Container>> {};

TEST_P(OneWalkCase, ReadsEachRecordingOnceAndWritesWhatTwoWalksWrite)
{
    const auto& [c, container] = GetParam();
    const std::vector<Bytes> inputs = c.inputs();
    TempDir dir;
    const fs::path once = dir.path() / "once.out", twice = dir.path() / "twice.out";
    OneWalk walk;
    writeInOneWalk(inputs, once, container, walk);
    ASSERT_EQ(walk.result.error, 0);
    // Whatever the one walk decided, it read each recording once.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(walk.bytesRead[i], static_cast<std::int64_t>(inputs[i].size())) << i;

    StreamFormat format;
    TimingDigest expected;
    writeInTwoWalks(inputs, twice, container, format, expected);
    // Its scans are the scans.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const RecordingScan scan = scanRecording(nal::imageOf(inputs[i]));
        EXPECT_EQ(walk.scans[i].digest.value, scan.digest.value);
        EXPECT_EQ(walk.scans[i].pictureTimes, scan.pictureTimes);
        EXPECT_EQ(walk.scans[i].segments.size(), scan.segments.size());
        EXPECT_EQ(walk.scans[i].outliers, scan.outliers);
    }
    const bool agrees =
        walk.result.complete && walk.result.format == format && walk.result.written == expected;
    EXPECT_EQ(agrees, c.oneWalkEnough);
    if (agrees) {
        EXPECT_EQ(readBytes(once), readBytes(twice));
    }
}

const OnceCase kCases[] = {
    {"Plain", plain, true},
    {"Outliers", outliers, true},
    {"Joined", joined, true},
    {"VideoOnly", videoOnly, true},
    {"AudioOnly", audioOnly, true},
    {"VideoStepsAlone", videoStepsAlone, true},
    {"ClockChange", clockChange, true},
    {"TwoClockChanges", twoClockChanges, true},
    {"ClockChangeAtTheEndThenJoined", clockChangeAtTheEndThenJoined, true},
    {"LateAudio", lateAudio, true},
    {"ClockChangeWithoutAudio", clockChangeWithoutAudio, true},
    {"ClockChangeWithShortAudioRecords", clockChangeWithShortAudioRecords, true},
    {"ClockChangeThenLateAudio", clockChangeThenLateAudio, true},
    {"PauseJustBeforeTheEnd", pauseJustBeforeTheEnd, true},
    {"AudioAfterTheLookAhead", audioAfterTheLookAhead, false},
    {"AudioOnlyInTheSecond", audioOnlyInTheSecond, false},
};

INSTANTIATE_TEST_SUITE_P(WriteOnce, OneWalkCase,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(Container::Mkv, Container::Mp4,
                                                          Container::Mov)),
                         [](const testing::TestParamInfo<OneWalkCase::ParamType>& param) {
                             const Container c = std::get<1>(param.param);
                             return std::string(std::get<0>(param.param).name) +
                                    (c == Container::Mkv   ? "Mkv"
                                     : c == Container::Mp4 ? "Mp4"
                                                           : "Mov");
                         });

// A recording read as a stream, whose size is learnt only at its end, is
// scanned as the same recording read as a file: cut anywhere, with a record
// header's bytes changed, with a length that runs over the records after
// it, and with zero bytes to the end beyond what a stream is looked ahead.
TEST(StreamScan, FindsWhatAFileScanFinds)
{
    std::vector<Bytes> inputs;
    const Bytes sample = recordingOf(sampleRecords());
    for (std::size_t cut = 0; cut < sample.size(); cut += 97) {
        inputs.emplace_back(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    // Each record header's length and tag bytes in turn: where the first
    // forty records start.
    std::size_t at = 16;
    for (int record = 0; record < 40; ++record) {
        const std::size_t length = static_cast<std::size_t>(le32(sample, at + 4));
        for (const std::size_t byte : {std::size_t{0}, std::size_t{4}, std::size_t{6}}) {
            Bytes b = sample;
            b[at + byte] ^= 0x40;
            inputs.push_back(std::move(b));
        }
        at += 16 + length;
    }
    Bytes zeros = sample;
    zeros.resize(zeros.size() - 8);  // the end record goes
    zeros.resize(zeros.size() + static_cast<std::size_t>(kStreamReachBytes) + 1000, 0);
    inputs.push_back(zeros);
    Bytes zerosThenRecords = zeros;
    zerosThenRecords.insert(zerosThenRecords.end(), sample.begin() + 16, sample.end());
    inputs.push_back(zerosThenRecords);

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& input = inputs[i];
        if (input.size() < 16) continue;
        const RecordingScan file = scanRecording(nal::imageOf(input));
        MemoryFile stream(input, 1000 + static_cast<std::int64_t>(i % 7) * 4093);
        const std::uint8_t* header = windowBytes(stream.window, 0, 16);
        ASSERT_NE(header, nullptr);
        std::memcpy(stream.header, header, 16);
        const RecordingScan scan = scanRecording(stream.window, InputImage{stream.header, 16});
        EXPECT_FALSE(stream.window.failed);
        EXPECT_EQ(scan.digest.value, file.digest.value);
        EXPECT_EQ(scan.pictureTimes, file.pictureTimes);
        EXPECT_EQ(scan.audioSamples, file.audioSamples);
        EXPECT_EQ(scan.unknownTags, file.unknownTags);
        EXPECT_EQ(scan.cutRecords, file.cutRecords);
        EXPECT_EQ(scan.unusedBytes, file.unusedBytes);
        EXPECT_EQ(scan.endRecord, file.endRecord);
        ASSERT_EQ(scan.damage.has_value(), file.damage.has_value());
        if (scan.damage) {
            EXPECT_EQ(scan.damage->offset, file.damage->offset);
            EXPECT_EQ(scan.damage->following, file.damage->following);
        }
    }
}

}  // namespace
