#include "play/player.h"

#include "timing/scanner.h"
#include "walk/walk_once.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace {

constexpr std::uint8_t kAlawSilence = 0xD5;
const std::uint8_t kStartCode[4] = {0, 0, 0, 1};

// A player's audio can go anywhere on its clock: jumps of any length.
AudioLimits playerLimits()
{
    return AudioLimits{true, std::nullopt};
}

// A packet made and not yet handed out: its bytes are its own.
struct MadePacket {
    PlayPacket packet;
    std::vector<std::uint8_t> bytes;
};

// A picture's NAL units as one access unit in Annex B.
void annexB(const Picture& picture, std::vector<std::uint8_t>& into)
{
    std::size_t size = 0;
    for (const ByteView& nal : picture.nalUnits) size += 4 + static_cast<std::size_t>(nal.length);
    into.clear();
    into.reserve(size);
    for (const ByteView& nal : picture.nalUnits) {
        into.insert(into.end(), kStartCode, kStartCode + 4);
        into.insert(into.end(), nal.data, nal.data + nal.length);
    }
}

MadePacket pictureMade(const Picture& picture, std::int64_t pts, std::int64_t duration)
{
    MadePacket m;
    annexB(picture, m.bytes);
    m.packet.video = true;
    m.packet.ptsMs = pts;
    m.packet.durationMs = duration;
    m.packet.key = picture.key;
    m.packet.offset = picture.offset;
    return m;
}

// An audio record where `placement` puts it: the silence before it, then
// the samples it keeps.
MadePacket audioMade(ByteView samples, const AudioPlacement& placement, bool discont,
                     std::int64_t offset)
{
    MadePacket m;
    m.packet.video = false;
    m.packet.offset = offset;
    const auto keep = static_cast<std::size_t>(std::clamp(placement.keep, 0, samples.length));
    if (placement.jump) {
        m.packet.startSample = placement.start;
        m.packet.discont = true;
    } else {
        m.packet.startSample = placement.start - placement.silence;
        m.packet.discont = discont;
        m.bytes.assign(static_cast<std::size_t>(std::max<std::int64_t>(placement.silence, 0)),
                       kAlawSilence);
    }
    m.bytes.insert(m.bytes.end(), samples.data, samples.data + keep);
    return m;
}

std::string clockText(std::int64_t ms)
{
    const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    return text;
}

std::string byteText(std::int64_t offset)
{
    return "byte " + std::to_string(offset);
}

// Notes a player is given at most, besides one that says how many more and
// where: the scan keeps up to a hundred places of each kind of damage, and a
// recording damaged all through would bury a player's log in them; the
// first tell where the damage starts. Both plugins post every note they are
// given, so the rule and its words are the same in each.
constexpr std::size_t kNotesTold = 20;

// What the scan found wrong, in words, each with its place in the file and,
// where pictures tell it, in the recording's time: one note per record cut
// short or stamped away from its neighbours, per stretch of bytes that are
// no record (with its length), and where the records stop fitting.
std::vector<PlayerNote> notesOf(const RecordingScan& scan, const RecordingClock& clock)
{
    std::vector<PlayerNote> notes;
    const auto at = [&](std::int64_t pictures) {
        const std::optional<std::int64_t> t = timeAfterPictures(scan, clock, pictures);
        return t ? " (at " + clockText(*t) + ")" : std::string();
    };
    for (std::size_t i = 0; i < scan.cutRecordList.size(); ++i) {
        const CutRecord& c = scan.cutRecordList[i];
        const std::int64_t pictures =
            i < scan.cutRecordPictures.size() ? scan.cutRecordPictures[i] : 0;
        notes.push_back({c.offset, "a record at " + byteText(c.offset) + at(pictures) + " says " +
                                       std::to_string(c.length) +
                                       " bytes; the next record starts after " +
                                       std::to_string(c.kept) + ": cut there"});
    }
    for (const UnreadableStretch& u : scan.unreadableStretchList) {
        notes.push_back({u.from, "bytes that are no record at " + byteText(u.from) +
                                     at(u.pictures) + ": " + std::to_string(u.end - u.from) +
                                     " bytes skipped"});
    }
    for (const TimestampOutlier& t : scan.outlierList) {
        const std::int64_t off = wrappingDifference(t.timestamp, t.placedAt);
        notes.push_back(
            {t.offset, std::string(t.video ? "the picture" : "the audio record") + " at " +
                           byteText(t.offset) + at(t.pictures) + " is stamped " +
                           std::to_string(off) + " ms away from its neighbours: placed " +
                           (t.placement == Placement::Between ? "between them" : "next to them")});
    }
    if (scan.damage) {
        const DamagedRecord& d = *scan.damage;
        notes.push_back({d.offset, "the records stop fitting at " + byteText(d.offset) +
                                       at(scan.damagePictures) +
                                       ": the rest of the file is left out"});
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const PlayerNote& a, const PlayerNote& b) { return a.offset < b.offset; });
    // Stretches past those the scan kept lie after the last one kept: only
    // counted. There are more than kNotesTold of the kept ones then.
    const std::int64_t untold =
        scan.unreadableStretches - static_cast<std::int64_t>(scan.unreadableStretchList.size());
    if (notes.size() > kNotesTold && (notes.size() > kNotesTold + 1 || untold > 0)) {
        const std::int64_t from = notes[kNotesTold].offset;
        const std::int64_t more = static_cast<std::int64_t>(notes.size() - kNotesTold) + untold;
        const std::string where = untold > 0 ? " on" : " to " + byteText(notes.back().offset);
        const PlayerNote summary{from, std::to_string(more) + " more things wrong, from " +
                                           byteText(from) + where + ": not told one by one"};
        notes.resize(kNotesTold);
        notes.push_back(summary);
    }
    return notes;
}

PlayerStreams streamsOf(const RecordingScan& scan)
{
    PlayerStreams s;
    s.video = scan.pictures.count > 0 && scan.keyPictures > 0 && scan.codec != VideoCodec::Unknown;
    if (s.video) {
        s.codec = scan.codec;
        s.parameterSets = scan.parameterSets;
    }
    s.audio = scan.audioSamples > 0;
    return s;
}

}  // namespace

// The file, its scan and clock, and the walk as the player asks for it.
struct PlayerState {
    PlayerInput input;
    ReadWindow window;
    RecordingScan scan;
    std::vector<RecordingClock> clocks;
    ScanRefs refs;

    WalkCursor cursor;
    std::int64_t at = kFileHeaderBytes;  // where the record the walk hands on starts
    // Video records before this offset are passed over: a seek's walk that
    // starts early for the audio of its key picture's time.
    std::int64_t videoFrom = 0;
    // The streams the player has: a walk hands on nothing of another (a
    // recording whose pictures have no key picture plays its audio alone).
    bool takesVideo = false, takesAudio = false;
    // Where the scan's walk stood at places along the file (the first
    // record at or after every kWalkPlaceBytes): a walk begun anywhere
    // salvages the records after it as the walk from the start does.
    std::vector<WalkCursor> walkPlaces;
    PictureGrouper grouper;
    PictureTimeWalk times;
    HeldPicture held;
    AudioRecordWalk audio;
    AudioPlacer placer{playerLimits()};
    bool audioDiscont = true;
    bool finished = false;  // the walk has ended and its last picture is out

    std::deque<MadePacket> ready;
    MadePacket current;  // the packet last handed out

    // A file is scanned whole only where a seek or a walk that cannot
    // decide as it reads needs it; until then the length is the one told
    // at the opening, from the file's first and last records.
    bool scanned = false;
    std::int32_t headerSize = 0;
    std::int64_t playedEnd = 0;   // the end of the last picture or audio handed on
    bool failed = false;          // a seek's scan could not read the file
    std::int64_t audioNext = -1;  // the sample after the last audio handed out
    // A seek answered without the whole file's scan (seekAtOnce): the
    // one-read walk of the file from a record some seconds before the time,
    // as a file of its own (the header, then the bytes from `seekFrom`),
    // its clock moved by `shiftMs` onto the recording's.
    bool oneClock = false;     // the opening found the last records after the first
    std::int32_t firstTs = 0;  // the first record's timestamp
    std::int64_t seekFrom = -1;
    std::int64_t shiftMs = 0;
    PlayerInput seekInput;
    PlayerSeekSizes seekSizes;

    // The one-read walk: a stream's only walk (the fields above but
    // `window` and `current` are then unused), and a file's from its start
    // on a window of its own, for as long as it declares what the scan
    // found and decides everything (`onceFollowed`); a seek, or a walk that
    // cannot decide, hands over to the scan's walk, which goes on after the
    // last records it handed on.
    bool stream = false;
    bool onceFollowed = false;
    bool onceUndecided = false;  // the walk followed ended without deciding (see player.h)
    std::uint8_t header[kFileHeaderBytes] = {};
    ReadWindow onceWindow;
    RecordingScan onceScan;
    std::vector<OnceRecording> streamRecordings;
    OnceWalk once;
    std::int64_t oncePictureOffset = -1, onceAudioOffset = -1;  // the last handed on
    std::int64_t oncePts = 0, onceSample = 0;  // the last picture's pts and audio's start handed on
    // Where a walk ended undecided, the scan's walk goes on from there on the
    // clock the play was on: its times moved by the distance between the two
    // clocks at the last packet the walk handed on, so that the pictures' pts
    // keep rising (see leaveOnce). Zero after a seek.
    std::int64_t walkShiftMs = 0;
    // Audio records before this index are passed over: the one-read walk
    // handed them on.
    std::size_t audioFrom = 0;
    bool streamStarted = false;  // its file tag read, the walk started
    bool streamOpened = false;   // its streams decided
    bool streamOver = false;     // the walk has ended: streamEnd and the notes are known
    StreamEnd streamEnd = StreamEnd::Done;
};

namespace {

// The time of picture `index` as a straight walk from the start gives it:
// its decided time, at least 1 ms after the picture before.
std::int64_t ptsBefore(const PlayerState& s, std::size_t index, std::int64_t& lastPts)
{
    PictureTimeWalk walk;
    lastPts = -1;
    std::int64_t pts = 0;
    for (std::size_t i = 0; i <= index; ++i) {
        const std::optional<std::int64_t> t = nextPictureTime(walk, s.scan, s.clocks.front());
        if (!t) break;
        pts = picturePts(*t, lastPts);
        if (i < index) lastPts = pts;
    }
    return pts;
}

// The audio placement rule's state with the first `count` records placed.
void placeAudioUpTo(PlayerState& s, std::size_t count)
{
    s.audio = AudioRecordWalk{s.refs, &s.clocks};
    s.placer = AudioPlacer{playerLimits()};
    for (std::size_t i = 0; i < count; ++i) {
        AudioPlacement placement;
        AudioRefusal refusal = AudioRefusal::None;
        if (!placeNextAudioRecord(s.audio, s.placer, placement, refusal)) break;
    }
}

// Its index among the scan's, where `offset` is one of them.
std::optional<std::size_t> indexAt(const std::vector<std::int64_t>& offsets, std::int64_t offset)
{
    const auto it = std::lower_bound(offsets.begin(), offsets.end(), offset);
    if (it == offsets.end() || *it != offset) return std::nullopt;
    return static_cast<std::size_t>(it - offsets.begin());
}

void releaseHeld(PlayerState& s, std::int64_t duration)
{
    Picture last;
    std::int64_t pts = 0;
    if (releasePicture(s.held, last, pts))
        s.ready.push_back(pictureMade(last, pts + s.walkShiftMs, duration));
}

void completedPicture(PlayerState& s, Picture& p)
{
    // A picture the scan did not make (only where a walk begun after a seek
    // cuts a damaged record otherwise) has no time: it is left out.
    const std::optional<std::size_t> index = indexAt(s.scan.pictureOffsets, p.offset);
    if (!index) return;
    if (s.times.index != *index) s.times = PictureTimeWalk{*index, 0};
    const std::optional<std::int64_t> time = nextPictureTime(s.times, s.scan, s.clocks.front());
    if (!time) return;
    std::int64_t pts = 0, duration = 0;
    if (holdPicture(s.held, p, *time, pts, duration))
        s.ready.push_back(pictureMade(p, pts + s.walkShiftMs, duration));
}

// The walk's handlers: each picture and audio record the scan placed,
// queued as a packet; the walk stops once one is ready.
struct PlayWalk {
    PlayerState& s;

    void video(std::int32_t timestamp, ByteView payload)
    {
        const std::int64_t offset = s.at;
        s.at += kRecordHeaderBytes + std::int64_t{payload.length};
        if (offset < s.videoFrom || !s.takesVideo) return;
        const ByteView nal = nalUnitOf(payload);
        if (nal.length == 0) return;
        if (addNalUnit(s.grouper, timestamp, nal, offset)) completedPicture(s, s.grouper.completed);
    }

    void audio(std::int32_t, ByteView payload)
    {
        const std::int64_t offset = s.at;
        s.at += kRecordHeaderBytes + std::int64_t{payload.length};
        if (!s.takesAudio) return;
        const ByteView samples = audioSamplesOf(payload);
        if (samples.length == 0) return;
        const std::optional<std::size_t> index = indexAt(s.scan.audioOffsets, offset);
        if (!index || *index < s.audioFrom) return;
        if (s.audio.index != *index) placeAudioUpTo(s, *index);
        AudioPlacement placement;
        AudioRefusal refusal = AudioRefusal::None;
        if (!placeNextAudioRecord(s.audio, s.placer, placement, refusal)) return;
        placement.start += s.walkShiftMs * kPlayerAudioRate / 1000;
        s.ready.push_back(audioMade(samples, placement, s.audioDiscont, offset));
        s.audioDiscont = false;
    }

    void endRecord(std::int64_t) {}
    void unknownTag(std::int64_t offset) { s.at = offset + kUnknownTagStep; }
    void damagedRecord(const DamagedRecord&) {}
    void cutRecord(const CutRecord&) {}
    void unusedTail(std::int64_t) {}
    bool satisfied() const { return !s.ready.empty(); }
};

// The walk's cursor before the record at `offset` (one the scan's walk
// met): from the last place kept at or before it, the records up to it
// walked past. The salvage of a damaged record looks at the timestamps of
// the records before it, so a walk that starts anywhere with a salvage of
// its own could cut the records after it otherwise than the straight walk.
WalkCursor cursorAt(PlayerState& s, std::int64_t offset)
{
    WalkCursor cursor;
    const auto place =
        std::upper_bound(s.walkPlaces.begin(), s.walkPlaces.end(), offset,
                         [](std::int64_t at, const WalkCursor& c) { return at < c.at; });
    if (place == s.walkPlaces.begin()) {
        cursor.at = offset;
        return cursor;
    }
    cursor = *std::prev(place);
    struct PassOver {
        std::int64_t at, to;
        void video(std::int32_t, ByteView payload)
        {
            at += kRecordHeaderBytes + std::int64_t{payload.length};
        }
        void audio(std::int32_t, ByteView payload)
        {
            at += kRecordHeaderBytes + std::int64_t{payload.length};
        }
        void endRecord(std::int64_t) {}
        void unknownTag(std::int64_t offset) { at = offset + kUnknownTagStep; }
        void damagedRecord(const DamagedRecord&) {}
        void cutRecord(const CutRecord&) {}
        void unusedTail(std::int64_t) {}
        bool satisfied() const { return at >= to; }
    } pass{cursor.at, offset};
    WindowSource source{s.window};
    walkRecordsIn<WalkMode::Salvage>(source, pass, &cursor);
    // The walk stopped right before it; where it did not (a read failed,
    // which the walk's own read then says), it starts there all the same.
    cursor.at = offset;
    cursor.ended = false;
    return cursor;
}

// Starts the walk at `offset`, before picture `picture` (or none) and
// audio record `audioRecord`.
void startWalkAt(PlayerState& s, std::int64_t offset, std::optional<std::size_t> picture,
                 std::size_t audioRecord)
{
    s.cursor = cursorAt(s, offset);
    s.at = offset;
    s.videoFrom = offset;
    s.grouper = PictureGrouper{};
    s.grouper.codec = s.scan.codec;
    s.held = HeldPicture{};
    s.times = PictureTimeWalk{};
    if (picture && *picture > 0) {
        ptsBefore(s, *picture, s.held.lastPts);
        s.times = PictureTimeWalk{*picture, 0};
    }
    placeAudioUpTo(s, audioRecord);
    s.audioFrom = audioRecord;
    s.audioDiscont = true;
    s.finished = false;
    s.ready.clear();
    s.onceFollowed = false;
}

std::int64_t readFile(void* context, std::uint8_t* into, std::int64_t count, std::int64_t offset)
{
    const PlayerInput& input = *static_cast<const PlayerInput*>(context);
    return input.read(input.context, into, count, offset);
}

// The end of the last picture or audio, on the clock.
std::int64_t durationOf(PlayerState& s)
{
    std::int64_t end = 0;
    if (!s.scan.pictureTimes.empty()) {
        std::int64_t lastPts = -1;
        const std::int64_t pts = ptsBefore(s, s.scan.pictureTimes.size() - 1, lastPts);
        end = pts + s.scan.lastPictureMs;
    }
    AudioRecordWalk walk{s.refs, &s.clocks};
    AudioPlacer placer{playerLimits()};
    AudioPlacement placement;
    AudioRefusal refusal = AudioRefusal::None;
    while (placeNextAudioRecord(walk, placer, placement, refusal)) {
        end = std::max(end, (placement.start + placement.keep) * 1000 / kPlayerAudioRate);
    }
    return end;
}

// Where a packet ends on the clock, in milliseconds.
std::int64_t packetEnd(const PlayPacket& packet)
{
    if (packet.video) return packet.ptsMs + packet.durationMs;
    return (packet.startSample + packet.size) * 1000 / kPlayerAudioRate;
}

// The packet made last, as handed out. Audio packets follow each other
// without a gap unless one says `discont`: where a walk begun at a seek
// salvages a damaged record otherwise than the walk from the start did (its
// samples fewer than its placement counted), the next packet says so.
void handOut(PlayerState& s, PlayPacket& packet)
{
    packet = s.current.packet;
    packet.data = s.current.bytes.data();
    packet.size = static_cast<std::int64_t>(s.current.bytes.size());
    if (packet.video) return;
    if (s.audioNext >= 0 && packet.startSample != s.audioNext) packet.discont = true;
    s.audioNext = packet.startSample + packet.size;
}

// A packet of the one-read walk, on the recording's clock and with its
// place in the file (a seek's walk reads a file of its own: see seekAtOnce).
MadePacket madeFromOnce(PlayerState& s, OncePacket& p)
{
    const std::int64_t offset =
        s.seekFrom < 0 ? p.offset : p.offset - kFileHeaderBytes + s.seekFrom;
    MadePacket m;
    if (p.kind == OnceStep::Picture) {
        m = pictureMade(p.picture, p.pts + s.shiftMs, p.duration);
        m.packet.offset = offset;
        s.oncePictureOffset = offset;
        s.oncePts = m.packet.ptsMs;
    } else {
        AudioPlacement placement = p.placement;
        placement.start += s.shiftMs * kPlayerAudioRate / 1000;
        const ByteView samples{p.samples.data(), static_cast<std::int32_t>(p.samples.size())};
        m = audioMade(samples, placement, s.audioDiscont, offset);
        s.audioDiscont = false;
        s.onceAudioOffset = offset;
        s.onceSample = placement.start;
    }
    return m;
}

// The first read of the walk from a file's start: the opening waits for
// what it reads.
constexpr std::int64_t kFirstReadBytes = std::int64_t{256} << 10;

// Starts the one-read walk over `input` (the file, or a seek's file of its
// own) through the walk's window: the streams its look-ahead decides, or
// none where it ends before it can.
const StreamFormat* startFileWalk(PlayerState& s, PlayerInput& input)
{
    s.onceWindow.read = readFile;
    s.onceWindow.context = &input;
    s.onceWindow.size = input.size;
    s.onceWindow.readAhead = kFirstReadBytes;
    s.streamRecordings = {{&s.onceWindow, InputImage{s.header, s.headerSize}, &s.onceScan}};
    OnceWalkSetup setup;
    setup.audio = AudioMode::Copy;
    startOnce(s.once, s.streamRecordings, setup);
    OncePacket first;
    if (nextOnce(s.once, first) != OnceStep::Format) return nullptr;
    return &onceResult(s.once).format;
}

// The one-read walk of a file from its start: its look-ahead decides the
// streams. False where it ends before it can (nothing to play in the
// look-ahead, or a read failed).
bool followOnce(Player& player)
{
    PlayerState& s = *player.state;
    const StreamFormat* decided = startFileWalk(s, s.input);
    if (decided == nullptr) return false;
    const StreamFormat& format = *decided;
    if (!format.video && format.audio == AudioMode::None) return false;
    player.streams.video = format.video;
    player.streams.codec = format.codec;
    player.streams.parameterSets = format.parameterSets;
    player.streams.audio = format.audio != AudioMode::None;
    openedOnce(s.once, playerLimits(), player.streams.video, player.streams.audio);
    s.onceFollowed = true;
    return true;
}

// Bytes between the places where the scan's walk keeps its cursor: a walk
// begun at a seek passes over as many at most to find its own.
constexpr std::int64_t kWalkPlaceBytes = std::int64_t{64} << 10;

// The scanner's walk, keeping the cursor (the salvage's timestamps) before
// the first record at or after every kWalkPlaceBytes.
struct PlacesKept {
    RecordingScanner& scanner;
    std::vector<WalkCursor>& places;
    WalkCursor cursor;  // before the record the walk comes to next
    std::int64_t nextPlace = 0;

    void keep()
    {
        if (cursor.at < nextPlace) return;
        places.push_back(cursor);
        nextPlace = cursor.at + kWalkPlaceBytes;
    }
    void video(std::int32_t timestamp, ByteView payload)
    {
        keep();
        scanner.video(timestamp, payload);
        cursor.at += kRecordHeaderBytes + std::int64_t{payload.length};
        cursor.salvage.haveVideo = true;
        cursor.salvage.lastVideo = timestamp;
    }
    void audio(std::int32_t timestamp, ByteView payload)
    {
        keep();
        scanner.audio(timestamp, payload);
        cursor.at += kRecordHeaderBytes + std::int64_t{payload.length};
        cursor.salvage.haveAudio = true;
        cursor.salvage.lastAudio = timestamp;
    }
    void endRecord(std::int64_t offset) { scanner.endRecord(offset); }
    void unknownTag(std::int64_t offset)
    {
        cursor.at = offset;
        keep();
        scanner.unknownTag(offset);
        cursor.at = offset + kUnknownTagStep;
    }
    void damagedRecord(const DamagedRecord& d) { scanner.damagedRecord(d); }
    void cutRecord(const CutRecord& c) { scanner.cutRecord(c); }
    void unusedTail(std::int64_t offset) { scanner.unusedTail(offset); }
};

// The whole file scanned: the length, every key picture's place and what
// is wrong with it, for seeks and for a walk that cannot decide as it
// reads.
PlayerOpen scanFile(Player& player)
{
    PlayerState& s = *player.state;
    if (s.scanned) return PlayerOpen::Ok;
    const InputImage image{s.header, s.headerSize};
    const VideoCodec codec = detectCodec(s.window);
    s.scan = RecordingScan{};
    RecordingScanner scanner{s.scan};
    scanner.keepOffsets = true;
    startScan(scanner, image, s.input.size, codec);
    WindowSource source{s.window};
    s.walkPlaces.clear();
    PlacesKept walk{scanner, s.walkPlaces, WalkCursor{}, 0};
    walkRecordsIn<WalkMode::Salvage>(source, walk);
    if (s.window.readError) return PlayerOpen::Unreadable;
    scanner.dataEnd = s.input.size;
    scanner.finish();
    s.refs = ScanRefs{std::cref(s.scan)};
    s.clocks = planClocks(s.refs);
    if (s.clocks.front().empty()) return PlayerOpen::Empty;
    s.scanned = true;
    player.streams.durationMs = durationOf(s);
    player.notes = notesOf(s.scan, s.clocks.front());
    return PlayerOpen::Ok;
}

// How much of a file's start and end is read at the opening for its first
// and last records: the end first in a small read (on a card, most of the
// opening's time), then in larger ones up to kTailBytes where the last
// pictures are larger than it.
constexpr std::int64_t kHeadBytes = std::int64_t{256} << 10;
constexpr std::int64_t kFirstTailBytes = std::int64_t{64} << 10;
constexpr std::int64_t kTailBytes = std::int64_t{1} << 20;

// The records a read of some of a file found: the first and last of each
// stream, and where the bytes they span end.
struct FoundRecords {
    bool video = false, audio = false;
    std::int32_t firstVideo = 0, firstAudio = 0;
    std::int32_t lastVideo = 0, lastAudio = 0;
    std::int64_t lastAudioSamples = 0;
    std::int32_t lastPictureMs = kDefaultPictureMs;  // the last distance between pictures
    bool pictureStep = false;                        // lastPictureMs was measured
    std::int64_t spanned = 0;   // bytes from the read's start to the last record's end
    std::int64_t firstAt = -1;  // the first record's offset in the file
    // A record stamped before the one of its stream before it: the
    // recording's time is not its timestamps less the first there (a clock
    // set back, a record stamped away from its neighbours).
    bool steppedBack = false;
    // The last records of the two streams more than kLookAheadMs apart:
    // one stream stepped alone (the timestamp rules move it back onto the
    // other's clock), or a run of records stamped away. (Within a read,
    // at a pause, one stream's first record after it comes first: the
    // other's follows before the read ends.)
    bool streamsApart = false;
    // Bytes that are no record after the first record found: a damaged
    // stretch, which the walk from the start may have cut otherwise than a
    // walk begun there.
    bool damaged = false;
};

// Whether a record starts at `at` of `bytes` (`count` of them): a known tag
// and a length that fits (a record cut by the end of the bytes counts), and
// where it is followed by another record, that one's tag is known too (or
// zeros run to the end, as in a file made in advance). Its end is `next`.
bool recordAt(const std::uint8_t* bytes, std::int64_t count, std::int64_t at, std::int64_t& next)
{
    if (count - at < kRecordHeaderBytes) return false;
    const std::uint8_t* r = bytes + at;
    if (!tagIs(r, "HXVF") && !tagIs(r, "HXAF") && !tagIs(r, "HXFI")) return false;
    const std::int32_t length = loadLe32(r + 4);
    if (length < 0) return false;
    next = at + kRecordHeaderBytes + std::int64_t{length};
    if (count - next < kTagBytes) return true;
    const std::uint8_t* n = bytes + next;
    return tagIs(n, "HXVF") || tagIs(n, "HXAF") || tagIs(n, "HXFI") ||
           std::all_of(n, bytes + count, [](std::uint8_t b) { return b == 0; });
}

// The records among `count` bytes of the file at `from`: the first place
// where two records follow each other starts the chain, which is followed
// to the end (and found again past anything that is no record). The reads
// go through the player's input, past the windows the walks read through.
bool findRecords(const PlayerState& s, std::int64_t from, std::int64_t count, FoundRecords& found)
{
    count = std::min(count, s.input.size - from);
    if (count <= 0) return true;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    std::int64_t got = 0;
    while (got < count) {
        const std::int64_t n =
            s.input.read(s.input.context, bytes.data() + got, count - got, from + got);
        if (n < 0) return false;
        if (n == 0) break;
        got += n;
    }
    std::int64_t at = 0;
    while (at < got) {
        std::int64_t next = 0;
        if (!recordAt(bytes.data(), got, at, next)) {
            // (Not the read's last bytes, too few to tell, nor the zeros of
            // a file made in advance.)
            if (found.firstAt >= 0 && got - at >= kRecordHeaderBytes &&
                bytes[static_cast<std::size_t>(at)] != 0)
                found.damaged = true;
            ++at;
            continue;
        }
        const std::uint8_t* r = bytes.data() + at;
        const std::int32_t timestamp = loadLe32(r + 8);
        if (found.firstAt < 0) found.firstAt = from + at;
        if (tagIs(r, "HXVF")) {
            const std::int32_t gap = wrappingDifference(timestamp, found.lastVideo);
            if (found.video && gap > 0) {
                found.lastPictureMs = gap;
                found.pictureStep = true;
            }
            if (found.video && gap < 0) found.steppedBack = true;
            if (!found.video) found.firstVideo = timestamp;
            found.video = true;
            found.lastVideo = timestamp;
            found.spanned = std::min(next, got);
        } else if (tagIs(r, "HXAF") && next <= got) {
            const ByteView payload{r + kRecordHeaderBytes,
                                   static_cast<std::int32_t>(next - at - kRecordHeaderBytes)};
            const std::int32_t samples = audioSamplesOf(payload).length;
            if (samples > 0) {
                if (found.audio && wrappingDifference(timestamp, found.lastAudio) < 0)
                    found.steppedBack = true;
                if (!found.audio) found.firstAudio = timestamp;
                found.audio = true;
                found.lastAudio = timestamp;
                found.lastAudioSamples = samples;
                found.spanned = next;
            }
        }
        at = next;
    }
    if (found.video && found.audio) {
        const std::int64_t apart = wrappingDifference(found.lastVideo, found.lastAudio);
        found.streamsApart = apart > kLookAheadMs || apart < -kLookAheadMs;
    }
    return true;
}

// The file's last records, read from its end until the streams declared
// (`video`, `audio`) are among them, a picture with the distance to the one
// before it, where they are within kTailBytes of the end.
bool findLastRecords(const PlayerState& s, bool video, bool audio, FoundRecords& tail)
{
    for (std::int64_t count = kFirstTailBytes;; count = std::min(4 * count, kTailBytes)) {
        const std::int64_t from = std::max<std::int64_t>(kFileHeaderBytes, s.input.size - count);
        tail = FoundRecords{};
        if (!findRecords(s, from, count, tail)) return false;
        const bool all =
            (tail.video || tail.audio) && (tail.pictureStep || !video) && (tail.audio || !audio);
        if (all || count >= kTailBytes || from == kFileHeaderBytes) return true;
    }
}

// The first of `found`'s records, in the recording's time.
std::int32_t firstOf(const FoundRecords& found)
{
    if (found.video && found.audio)
        return wrappingDifference(found.firstAudio, found.firstVideo) < 0 ? found.firstAudio
                                                                          : found.firstVideo;
    return found.video ? found.firstVideo : found.firstAudio;
}

// The length told at the opening: from the first records to the last
// ones' timestamps where those lie after the start, as on one clock;
// otherwise (a clock set back) from the time the file's first bytes took.
// The play's end, or a seek's scan, tells it exactly.
std::int64_t lengthAtOpening(const PlayerState& s, const FoundRecords& head,
                             const FoundRecords& tail)
{
    if (!head.video && !head.audio) return -1;
    const std::int32_t first = firstOf(head);
    if (tail.video || tail.audio) {
        std::int64_t end = -1;
        if (tail.video)
            end = std::int64_t{wrappingDifference(tail.lastVideo, first)} + tail.lastPictureMs;
        if (tail.audio) {
            end = std::max(end, std::int64_t{wrappingDifference(tail.lastAudio, first)} +
                                    tail.lastAudioSamples * 1000 / kPlayerAudioRate);
        }
        if (end >= 0) return end;
    }
    const std::int32_t last =
        head.video && head.audio
            ? (wrappingDifference(head.lastAudio, head.lastVideo) > 0 ? head.lastAudio
                                                                      : head.lastVideo)
            : (head.video ? head.lastVideo : head.lastAudio);
    const std::int64_t seen = wrappingDifference(last, first);
    if (seen <= 0 || head.spanned <= 0) return -1;
    return static_cast<std::int64_t>(static_cast<double>(seen) *
                                     static_cast<double>(s.input.size - kFileHeaderBytes) /
                                     static_cast<double>(head.spanned));
}

// The one-read walk could not decide what the scan did: the scan's walk
// goes on after the records it handed on.
void leaveOnce(PlayerState& s)
{
    const std::vector<std::int64_t>& pictures = s.scan.pictureOffsets;
    const std::vector<std::int64_t>& audio = s.scan.audioOffsets;
    const auto picture = static_cast<std::size_t>(
        std::upper_bound(pictures.begin(), pictures.end(), s.oncePictureOffset) - pictures.begin());
    const auto record = static_cast<std::size_t>(
        std::upper_bound(audio.begin(), audio.end(), s.onceAudioOffset) - audio.begin());
    // A key picture from its first record: the parameter sets before its
    // first slice.
    std::int64_t videoFrom = std::numeric_limits<std::int64_t>::max();
    if (picture < pictures.size()) {
        videoFrom = pictures[picture];
        const std::vector<std::int64_t>& keys = s.scan.keyPictureIndices;
        const auto key =
            std::lower_bound(keys.begin(), keys.end(), static_cast<std::int64_t>(picture));
        if (key != keys.end() && *key == static_cast<std::int64_t>(picture))
            videoFrom = s.scan.keyPictureStarts[static_cast<std::size_t>(key - keys.begin())];
    }
    const std::int64_t audioAt =
        record < audio.size() ? audio[record] : std::numeric_limits<std::int64_t>::max();
    const bool audioBefore = s.onceAudioOffset >= 0;
    if (picture >= pictures.size() && record >= audio.size()) {
        // Nothing left to hand on but what the walk still held.
        startWalkAt(s, s.input.size, std::nullopt, record);
    } else {
        startWalkAt(s, std::min(videoFrom, audioAt),
                    picture < pictures.size() ? std::optional<std::size_t>{picture} : std::nullopt,
                    record);
    }
    s.videoFrom = videoFrom;
    s.audioDiscont = !audioBefore;
    s.once = OnceWalk{};
    // The clock the play was on, against the scan's, at the last packet
    // handed on: a walk that could not decide may have placed what it
    // handed on otherwise than the whole file does (a step back that only
    // records far past its look-ahead tell), and the packets after it go on
    // from there rather than back in time.
    s.walkShiftMs = 0;
    if (const std::optional<std::size_t> last = indexAt(pictures, s.oncePictureOffset)) {
        std::int64_t before = 0;
        s.walkShiftMs = s.oncePts - ptsBefore(s, *last, before);
    } else if (const std::optional<std::size_t> lastAudio = indexAt(audio, s.onceAudioOffset)) {
        AudioRecordWalk walk{s.refs, &s.clocks};
        AudioPlacer placer{playerLimits()};
        AudioPlacement placement;
        AudioRefusal refusal = AudioRefusal::None;
        bool placed = true;
        while (placed && walk.recording == 0 && walk.index <= *lastAudio)
            placed = placeNextAudioRecord(walk, placer, placement, refusal);
        if (placed) s.walkShiftMs = (s.onceSample - placement.start) * 1000 / kPlayerAudioRate;
    }
}

// Audio a file's opening holds at most before its first picture.
constexpr std::int64_t kOpeningHeldBytes = std::int64_t{1} << 20;

// Whether the walk from the start puts its first picture as far after the
// time zero as its timestamp lies after the first record's: the clock a
// seek at once places the search's records on, and moves the walk from
// there onto. Where the timestamp rules place the first records otherwise
// (one stamped away from its neighbours, a recording that starts across
// the timestamps' wrap), the recording's time is not its timestamps less
// the first, and a seek scans the file. The packets the walk hands on up
// to that picture are kept for the play.
bool firstPictureOnTheClock(PlayerState& s)
{
    std::int64_t heldBytes = 0;
    for (;;) {
        OncePacket p;
        const OnceStep step = nextOnce(s.once, p);
        if (step != OnceStep::Picture && step != OnceStep::Audio) return false;
        s.ready.push_back(madeFromOnce(s, p));
        if (step == OnceStep::Picture)
            return p.pts == wrappingDifference(p.picture.timestamp, s.firstTs);
        heldBytes += static_cast<std::int64_t>(p.samples.size());
        if (heldBytes > kOpeningHeldBytes) return false;
    }
}

// How far before the time a seek's walk starts: time for the key picture
// at or before it to come, and for the audio's placement to settle. The
// first lead is a camera's usual group of pictures and a little more; where
// the walk from there meets no key picture before the time (a camera that
// sends one every few seconds), the seek goes back further, then scans.
constexpr std::int64_t kSeekLeadsMs[] = {3000, 10000, 30000};
// How close before its target the search's place must be: a place this
// near is as good as the exact one, since the lead walks on from it anyway.
constexpr std::int64_t kSeekCloseMs = 1000;
// What a seek's walk may hold before the time is reached.
constexpr std::int64_t kSeekHeldBytes = std::int64_t{64} << 20;

// A seek's walk reads the header, then the file from `seekFrom`.
std::int64_t readFromSeek(void* context, std::uint8_t* into, std::int64_t count,
                          std::int64_t offset)
{
    const PlayerState& s = *static_cast<const PlayerState*>(context);
    if (offset < 0 || count < 0) return -1;
    std::int64_t done = 0;
    if (offset < s.headerSize) {
        done = std::min(count, std::int64_t{s.headerSize} - offset);
        std::memcpy(into, s.header + offset, static_cast<std::size_t>(done));
    }
    if (done == count) return done;
    const std::int64_t n = s.input.read(s.input.context, into + done, count - done,
                                        s.seekFrom + (offset + done - kFileHeaderBytes));
    return n < 0 ? -1 : done + n;
}

// The last place the search finds at or before `target`, at most
// kSeekCloseMs before it where the records allow, and its time; false
// where a record leaves the order of time. The probes go where the
// records' times put the target between the places known around it (a
// camera writes at an even rate, so two or three probes land near it),
// and halve the span instead after a probe that did not halve it.
bool searchPlace(const Player& player, std::int64_t target, std::int64_t& at, std::int64_t& time)
{
    const PlayerState& s = *player.state;
    const PlayerSeekSizes& sizes = s.seekSizes;
    std::int64_t lo = kFileHeaderBytes, hi = s.input.size;
    std::int64_t timeLo = 0, timeHi = player.streams.durationMs;
    bool halve = false;
    while (hi - lo > 2 * sizes.probeBytes && target - timeLo > kSeekCloseMs) {
        std::int64_t mid = lo + (hi - lo) / 2;
        if (!halve && timeHi > timeLo) {
            // Aimed half the closeness before the target, so that the
            // probe lands before it, near enough to end the search.
            const double share = static_cast<double>(target - kSeekCloseMs / 2 - timeLo) /
                                 static_cast<double>(timeHi - timeLo);
            mid = lo + static_cast<std::int64_t>(static_cast<double>(hi - lo) *
                                                 std::clamp(share, 0.0, 1.0));
            mid = std::clamp(mid, lo + sizes.probeBytes, hi - sizes.probeBytes);
        }
        // A probe may fall within one large picture's record: read on
        // until a video record begins.
        FoundRecords found;
        for (std::int64_t probe = sizes.probeBytes;
             !found.video && probe <= sizes.longestProbeBytes; probe *= 4) {
            found = FoundRecords{};
            if (!findRecords(s, mid, probe, found)) return false;
        }
        if (!found.video || found.steppedBack || found.streamsApart || found.damaged) return false;
        const std::int64_t t = wrappingDifference(found.firstVideo, s.firstTs);
        if (t < timeLo || t > timeHi) return false;
        const std::int64_t span = hi - lo;
        if (t <= target) {
            lo = found.firstAt;
            timeLo = t;
        } else {
            hi = mid;
            timeHi = t;
        }
        halve = hi - lo > span / 2;
    }
    at = lo;
    time = timeLo;
    return true;
}

// What the one-read walk from `from` to `timeMs` found.
enum class SeekWalk : std::uint8_t {
    Landed,       // on the last key picture at or before the time
    NoKeyBefore,  // no key picture between `from` and the time: go back further
    Refused,      // the walk from there is not the recording's moved: scan
};

// The one-read walk from the record at `from` on, as over a file of its
// own, its clock moved onto the recording's by its first picture's
// timestamp, up to the first picture after `timeMs`; the packets from the
// last key picture at or before the time made ready.
SeekWalk walkToTime(Player& player, std::int64_t from, std::int64_t timeMs, std::int64_t& landedMs)
{
    PlayerState& s = *player.state;
    // The walk from there, as from a file's start.
    s.seekFrom = from;
    s.shiftMs = 0;
    s.seekInput = PlayerInput{readFromSeek, &s, kFileHeaderBytes + (s.input.size - from)};
    s.once = OnceWalk{};
    s.onceScan = RecordingScan{};
    s.onceWindow = ReadWindow{};
    s.ready.clear();
    s.onceFollowed = false;
    const StreamFormat* decided = startFileWalk(s, s.seekInput);
    if (decided == nullptr) return SeekWalk::Refused;
    const StreamFormat& format = *decided;
    if (format.video != player.streams.video || format.codec != player.streams.codec ||
        format.parameterSets != player.streams.parameterSets ||
        (format.audio != AudioMode::None) != player.streams.audio) {
        return SeekWalk::Refused;
    }
    openedOnce(s.once, playerLimits(), player.streams.video, player.streams.audio);
    // The packets up to the first picture after the time.
    std::vector<OncePacket> held;
    std::int64_t heldBytes = 0;
    bool shifted = from == kFileHeaderBytes;
    std::int64_t lastPts = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        OncePacket p;
        // Up to the time, the walk reads in pieces of its first read's
        // size, so that the seek reads little past the first picture after
        // the time; the play after it reads as a play does.
        s.onceWindow.readAhead = kFirstReadBytes;
        const OnceStep step = nextOnce(s.once, p);
        if (step != OnceStep::Picture && step != OnceStep::Audio) break;
        if (step == OnceStep::Picture) {
            const std::int64_t shift = wrappingDifference(p.picture.timestamp, s.firstTs) - p.pts;
            if (!shifted) {
                s.shiftMs = shift;
                shifted = true;
            } else if (from != kFileHeaderBytes && shift != s.shiftMs && p.pts != lastPts + 1) {
                // Its clock is not the recording's moved: the walk from here
                // placed a picture otherwise (a lone picture before a pause
                // taken for one stamped away from its neighbours, which the
                // records before it in the file make none).
                return SeekWalk::Refused;
            }
            lastPts = p.pts;
            if (p.pts + s.shiftMs > timeMs) {
                held.push_back(std::move(p));
                break;
            }
            heldBytes += static_cast<std::int64_t>(p.picture.bytes.size());
        } else {
            heldBytes += static_cast<std::int64_t>(p.samples.size());
        }
        held.push_back(std::move(p));
        if (heldBytes > kSeekHeldBytes) return SeekWalk::Refused;
    }
    if (s.onceWindow.readError || !shifted) return SeekWalk::Refused;
    // Damage on the way (bytes that are no record, a record cut short): the
    // walk from the start, which met the records before it, may have cut it
    // otherwise.
    if (from != kFileHeaderBytes && (s.onceScan.unknownTags > 0 || s.onceScan.cutRecords > 0))
        return SeekWalk::Refused;
    // The last key picture at or before the time (the first, where the time
    // lies before it and the walk began at the file's start). Not the walk's
    // first picture where it began inside the file: the search finds a
    // record, which may be one of a picture's later records (its first
    // slice, after the parameter sets; a later slice), and the walk makes
    // that picture of the records from there on alone.
    std::optional<std::size_t> key;
    bool first = from != kFileHeaderBytes;
    for (std::size_t i = 0; i < held.size(); ++i) {
        const OncePacket& p = held[i];
        if (p.kind != OnceStep::Picture) continue;
        const bool partial = first;
        first = false;
        if (partial || !p.picture.key) continue;
        if (p.pts + s.shiftMs <= timeMs || (!key && from == kFileHeaderBytes)) key = i;
    }
    if (!key) return from == kFileHeaderBytes ? SeekWalk::Refused : SeekWalk::NoKeyBefore;
    landedMs = held[*key].pts + s.shiftMs;
    // Its picture and those after it; the audio that is heard from its time
    // on, even where its record lies before the picture in the file.
    const std::int64_t keySample = landedMs * kPlayerAudioRate / 1000;
    s.audioDiscont = true;
    s.oncePictureOffset = s.onceAudioOffset = -1;
    for (std::size_t i = 0; i < held.size(); ++i) {
        OncePacket& p = held[i];
        if (p.kind == OnceStep::Picture) {
            if (i < *key) continue;
        } else {
            const std::int64_t start = p.placement.start + s.shiftMs * kPlayerAudioRate / 1000;
            if (start + p.placement.keep <= keySample) continue;
        }
        s.ready.push_back(madeFromOnce(s, p));
    }
    s.onceFollowed = true;
    s.finished = false;
    return SeekWalk::Landed;
}

// A seek without the whole file's scan, where the recording runs on one
// clock and is whole where it is looked at (its last records lie after its
// first; among its first and last bytes and those a probe of the search
// reads, no record is stamped before the one of its stream before it, the
// two streams end together and no bytes that are no record follow a
// record; and every record the search meets lies between its neighbours in
// time): the
// place a lead before the time is found over the file on the video
// records' timestamps (searchPlace), and the one-read walk goes on from
// there as over a file of its own, its clock moved onto the recording's by
// the first picture's timestamp. Its packets from the last key picture at
// or before the time on are those the whole file's walk gives (the audio's
// placement settles within the lead). Where the walk meets no key picture
// before the time, the next lead is tried. False where any of that does
// not hold: the caller scans the whole file.
bool seekAtOnce(Player& player, std::int64_t timeMs, std::int64_t& landedMs)
{
    const PlayerState& s = *player.state;
    const PlayerSeekSizes& sizes = s.seekSizes;
    if (!s.oneClock || s.scanned || s.input.size < sizes.atOnceFrom || !player.streams.video ||
        sizes.probeBytes <= 0)
        return false;
    for (const std::int64_t leadMs : kSeekLeadsMs) {
        std::int64_t from = kFileHeaderBytes;
        const std::int64_t target = std::max<std::int64_t>(timeMs, 0) - leadMs;
        if (target > 0) {
            std::int64_t at = 0, time = 0;
            if (!searchPlace(player, target, at, time)) return false;
            // A pause of the camera before the time: the lead goes back from
            // where the recording stopped.
            if (time < target - leadMs && time > leadMs &&
                !searchPlace(player, time - leadMs, at, time)) {
                return false;
            }
            from = at;
        }
        const SeekWalk walked = walkToTime(player, from, timeMs, landedMs);
        if (walked != SeekWalk::NoKeyBefore) return walked == SeekWalk::Landed;
    }
    return false;
}

}  // namespace

Player::Player() = default;
Player::~Player() = default;
Player::Player(Player&&) noexcept = default;
Player& Player::operator=(Player&&) noexcept = default;

bool looksLikeRecording(const std::uint8_t* bytes, std::int64_t count)
{
    if (bytes == nullptr || count < kFileHeaderBytes + kTagBytes) return false;
    const InputImage header{bytes, kFileHeaderBytes};
    if (!fileTagAccepted(header)) return false;
    const std::uint8_t* record = bytes + kFileHeaderBytes;
    return tagIs(record, "HXVF") || tagIs(record, "HXAF") || tagIs(record, "HXFI");
}

PlayerOpen openPlayer(Player& player, const PlayerInput& input, const PlayerSeekSizes& seekSizes)
{
    player = Player{};
    player.state = std::make_unique<PlayerState>();
    PlayerState& s = *player.state;
    s.input = input;
    s.seekSizes = seekSizes;
    s.window.read = readFile;
    s.window.context = &s.input;
    s.window.size = input.size;
    // The header alone: the window reads ahead in large reads, which the
    // opening leaves to the walk that needs them.
    const std::int64_t headerSize = std::min<std::int64_t>(input.size, kFileHeaderBytes);
    if (headerSize < 0 || input.read(input.context, s.header, headerSize, 0) != headerSize)
        return PlayerOpen::Unreadable;
    s.headerSize = static_cast<std::int32_t>(headerSize);
    if (!fileTagAccepted(InputImage{s.header, s.headerSize})) return PlayerOpen::NotARecording;

    // At once: the streams as the one-read walk's look-ahead decides them,
    // the length from the file's last records.
    FoundRecords head, tail;
    const bool followed = followOnce(player);
    if (s.onceWindow.readError || !findRecords(s, kFileHeaderBytes, kHeadBytes, head) ||
        !findLastRecords(s, player.streams.video, player.streams.audio, tail)) {
        return PlayerOpen::Unreadable;
    }
    // A stream that first comes after the look-ahead (a microphone that
    // starts late), or nothing the look-ahead could play: the whole file
    // decides, and the walk from the start goes on as long as it declares
    // the same streams.
    // Nor a length (no record found among the first bytes): the same.
    const std::int64_t length = followed ? lengthAtOpening(s, head, tail) : -1;
    if (!followed || length < 0 || (tail.video && !player.streams.video) ||
        (tail.audio && !player.streams.audio)) {
        const PlayerStreams declared = player.streams;
        const PlayerOpen scanned = scanFile(player);
        if (scanned != PlayerOpen::Ok) return scanned;
        player.streams = streamsOf(s.scan);
        player.streams.durationMs = durationOf(s);
        startWalkAt(s, kFileHeaderBytes, std::nullopt, 0);
        if (followed && declared.video == player.streams.video &&
            declared.codec == player.streams.codec &&
            declared.parameterSets == player.streams.parameterSets &&
            declared.audio == player.streams.audio) {
            s.onceFollowed = true;
        } else {
            s.once = OnceWalk{};
        }
        s.takesVideo = player.streams.video;
        s.takesAudio = player.streams.audio;
        return PlayerOpen::Ok;
    }
    s.takesVideo = player.streams.video;
    s.takesAudio = player.streams.audio;
    player.streams.durationMs = length;
    if (head.video || head.audio) {
        s.firstTs = firstOf(head);
        s.oneClock =
            (tail.video || tail.audio) &&
            wrappingDifference(tail.video ? tail.lastVideo : tail.lastAudio, s.firstTs) >= 0 &&
            !head.steppedBack && !tail.steppedBack && !head.streamsApart && !tail.streamsApart &&
            !head.damaged && !tail.damaged && player.streams.video && firstPictureOnTheClock(s);
    }
    return PlayerOpen::Ok;
}

namespace {
PlayStep nextStreamPacket(Player& player, PlayPacket& packet);
}  // namespace

PlayStep nextPacket(Player& player, PlayPacket& packet)
{
    PlayerState& s = *player.state;
    if (s.stream) return nextStreamPacket(player, packet);
    if (s.failed) return PlayStep::Error;
    if (s.onceFollowed) {
        OncePacket p;
        // What a seek at once made ready first.
        const OnceStep step = s.ready.empty() ? nextOnce(s.once, p) : OnceStep::Picture;
        if (step == OnceStep::Picture || step == OnceStep::Audio) {
            if (!s.ready.empty()) {
                s.current = std::move(s.ready.front());
                s.ready.pop_front();
            } else {
                s.current = madeFromOnce(s, p);
            }
            handOut(s, packet);
            s.playedEnd = std::max(s.playedEnd, packetEnd(packet));
            return PlayStep::Packet;
        }
        if (s.onceWindow.readError) return PlayStep::Error;
        if (step == OnceStep::End && onceResult(s.once).complete) {
            // Played to its end in one read: its length is known now, as a
            // scan would have told it (after a seek at once too: the walk
            // from the seek's place has played the file's last records,
            // which end the recording on its one clock), and what is wrong
            // with it where the walk began at the start.
            if (!s.scanned) {
                player.streams.durationMs = s.playedEnd;
                if (s.seekFrom < 0) {
                    const std::vector<RecordingClock> clocks =
                        planClocks(ScanRefs{std::cref(s.onceScan)});
                    if (!clocks.front().empty()) player.notes = notesOf(s.onceScan, clocks.front());
                }
            }
            s.onceFollowed = false;
            s.finished = true;
            s.ready.clear();
            return PlayStep::End;
        }
        s.onceUndecided = true;
        if (scanFile(player) != PlayerOpen::Ok) return PlayStep::Error;
        leaveOnce(s);
        // The length on the clock the play goes on on.
        if (s.walkShiftMs != 0) {
            player.streams.durationMs =
                std::max(player.streams.durationMs + s.walkShiftMs, s.playedEnd);
        }
    }
    while (s.ready.empty() && !s.finished) {
        WindowSource source{s.window};
        PlayWalk walk{s};
        walkRecordsIn<WalkMode::Salvage>(source, walk, &s.cursor);
        if (s.window.readError) return PlayStep::Error;
        if (s.cursor.ended && s.ready.empty()) {
            if (finishPictures(s.grouper)) completedPicture(s, s.grouper.completed);
            releaseHeld(s, s.scan.lastPictureMs);
            s.finished = true;
        }
    }
    if (s.ready.empty()) return PlayStep::End;
    s.current = std::move(s.ready.front());
    s.ready.pop_front();
    handOut(s, packet);
    return PlayStep::Packet;
}

std::int64_t seekPlayer(Player& player, std::int64_t timeMs)
{
    PlayerState& s = *player.state;
    s.failed = false;
    s.audioNext = -1;
    s.onceUndecided = false;
    if (s.walkShiftMs != 0) {
        // Back on the scan's own clock.
        s.walkShiftMs = 0;
        player.streams.durationMs = durationOf(s);
    }
    std::int64_t landedMs = 0;
    if (seekAtOnce(player, timeMs, landedMs)) return landedMs;
    s.seekFrom = -1;
    s.shiftMs = 0;
    if (scanFile(player) != PlayerOpen::Ok) {
        s.failed = true;
        s.onceFollowed = false;
        return 0;
    }
    s.failed = false;
    s.once = OnceWalk{};
    const std::vector<std::int64_t>& keys = s.scan.keyPictureIndices;
    if (player.streams.video && !keys.empty()) {
        // The last key picture at or before the time, by the times a
        // straight walk gives the pictures.
        std::size_t chosen = static_cast<std::size_t>(keys.front());
        std::size_t chosenKey = 0;
        std::int64_t chosenPts = 0;
        PictureTimeWalk walk;
        std::int64_t lastPts = -1;
        std::size_t k = 0;
        for (std::size_t i = 0; i < s.scan.pictureTimes.size() && k < keys.size(); ++i) {
            const std::optional<std::int64_t> t = nextPictureTime(walk, s.scan, s.clocks.front());
            if (!t) break;
            const std::int64_t pts = picturePts(*t, lastPts);
            lastPts = pts;
            if (static_cast<std::int64_t>(i) != keys[k]) continue;
            ++k;
            if (pts > timeMs && i != static_cast<std::size_t>(keys.front())) break;
            chosen = i;
            chosenKey = k - 1;
            chosenPts = pts;
        }
        // From its first record: the parameter sets before its first slice.
        const std::int64_t offset = s.scan.keyPictureStarts[chosenKey];
        auto audioFrom = static_cast<std::size_t>(
            std::lower_bound(s.scan.audioOffsets.begin(), s.scan.audioOffsets.end(), offset) -
            s.scan.audioOffsets.begin());
        // The audio heard at its time may lie before it in the file (a camera
        // that writes a time's audio record first): the walk starts at the
        // first record that ends after that time, passing over the pictures
        // before the key picture.
        AudioRecordWalk audio{s.refs, &s.clocks};
        AudioPlacer placer{playerLimits()};
        const std::int64_t keySample = chosenPts * kPlayerAudioRate / 1000;
        while (audio.recording == 0 && audio.index < audioFrom) {
            const std::size_t index = audio.index;
            AudioPlacement placement;
            AudioRefusal refusal = AudioRefusal::None;
            if (!placeNextAudioRecord(audio, placer, placement, refusal)) break;
            if (refusal == AudioRefusal::None && placement.start + placement.keep > keySample) {
                audioFrom = index;
                break;
            }
        }
        const std::int64_t walkFrom = audioFrom < s.scan.audioOffsets.size()
                                          ? std::min(offset, s.scan.audioOffsets[audioFrom])
                                          : offset;
        startWalkAt(s, walkFrom, chosen, audioFrom);
        s.videoFrom = offset;
        return chosenPts;
    }
    // Audio alone: the last record that starts at or before the time.
    AudioRecordWalk walk{s.refs, &s.clocks};
    AudioPlacer placer{playerLimits()};
    std::size_t chosen = 0;
    std::int64_t chosenMs = 0;
    AudioPlacement placement;
    AudioRefusal refusal = AudioRefusal::None;
    for (std::size_t i = 0; placeNextAudioRecord(walk, placer, placement, refusal); ++i) {
        const std::int64_t ms = placement.start * 1000 / kPlayerAudioRate;
        if (ms > timeMs && i > 0) break;
        chosen = i;
        chosenMs = ms;
    }
    if (chosen >= s.scan.audioOffsets.size()) {
        startWalkAt(s, kFileHeaderBytes, std::nullopt, 0);
        return 0;
    }
    startWalkAt(s, s.scan.audioOffsets[chosen], std::nullopt, chosen);
    return chosenMs;
}

std::int64_t playerOffset(const Player& player)
{
    const PlayerState& s = *player.state;
    if (s.stream) return s.window.bytesRead;
    if (!s.ready.empty()) return s.ready.front().packet.offset;
    return s.cursor.at;
}

bool playerWalkUndecided(const Player& player)
{
    return player.state != nullptr && player.state->onceUndecided;
}

// --- A stream, walked once.

namespace {

StreamEnd streamOutcome(const PlayerState& s)
{
    if (s.window.readError) return StreamEnd::Unreadable;
    return onceResult(s.once).complete ? StreamEnd::Done : StreamEnd::Undecidable;
}

// Once the walk has ended: what it found wrong, as a file's notes.
void noteStreamEnd(Player& player)
{
    PlayerState& s = *player.state;
    s.streamOver = true;
    s.streamEnd = streamOutcome(s);
    const std::vector<RecordingClock> clocks = planClocks(ScanRefs{std::cref(s.scan)});
    if (!clocks.front().empty()) player.notes = notesOf(s.scan, clocks.front());
}

}  // namespace

void startFedStream(Player& player, const PlayerInput& input)
{
    player = Player{};
    player.state = std::make_unique<PlayerState>();
    PlayerState& s = *player.state;
    s.stream = true;
    s.input = input;
    s.window.read = readFile;
    s.window.context = &s.input;
    s.window.size = kUnknownSize;
    s.window.stream = true;
}

namespace {

// The stream's end, told at once where the walk ends before its streams
// are decided.
FedStep endedBeforeStreams(Player& player, StreamEnd end)
{
    PlayerState& s = *player.state;
    s.streamOver = true;
    s.streamEnd = end;
    return FedStep::End;
}

// The file tag, then the walk up to the streams its look-ahead decides.
FedStep openFed(Player& player)
{
    PlayerState& s = *player.state;
    if (!s.streamStarted) {
        s.window.waiting = false;
        const std::uint8_t* bytes = windowBytes(s.window, 0, kFileHeaderBytes);
        // Shorter than a header: the stream's size is known now.
        if (bytes == nullptr && !s.window.failed && !s.window.waiting)
            bytes = windowBytes(s.window, 0, s.window.size);
        if (bytes == nullptr && s.window.waiting) return FedStep::Later;
        if (bytes == nullptr) {
            return endedBeforeStreams(
                player, s.window.readError ? StreamEnd::Unreadable : StreamEnd::NotARecording);
        }
        const std::int64_t headerSize = std::min<std::int64_t>(s.window.size, kFileHeaderBytes);
        std::memcpy(s.header, bytes, static_cast<std::size_t>(headerSize));
        const InputImage image{s.header, static_cast<std::int32_t>(headerSize)};
        if (!fileTagAccepted(image)) return endedBeforeStreams(player, StreamEnd::NotARecording);
        s.streamRecordings = {{&s.window, image, &s.scan}};
        OnceWalkSetup setup;
        setup.audio = AudioMode::Copy;
        startOnce(s.once, s.streamRecordings, setup);
        s.streamStarted = true;
    }
    // The streams are decided within the look-ahead, before any packet.
    OncePacket first;
    const OnceStep step = nextOnce(s.once, first);
    if (step == OnceStep::Later) return FedStep::Later;
    if (step != OnceStep::Format) {
        noteStreamEnd(player);
        if (s.streamEnd == StreamEnd::Done) s.streamEnd = StreamEnd::Undecidable;
        return FedStep::End;
    }
    const StreamFormat& format = onceResult(s.once).format;
    player.streams.video = format.video;
    player.streams.codec = format.codec;
    player.streams.parameterSets = format.parameterSets;
    player.streams.audio = format.audio != AudioMode::None;
    openedOnce(s.once, playerLimits(), player.streams.video, player.streams.audio);
    s.streamOpened = true;
    return FedStep::Streams;
}

}  // namespace

FedStep nextFed(Player& player, PlayPacket& packet)
{
    PlayerState& s = *player.state;
    if (s.streamOver) return FedStep::End;
    if (!s.streamOpened) return openFed(player);
    OncePacket p;
    const OnceStep step = nextOnce(s.once, p);
    if (step == OnceStep::Later) return FedStep::Later;
    if (step != OnceStep::Picture && step != OnceStep::Audio) {
        noteStreamEnd(player);
        return FedStep::End;
    }
    if (step == OnceStep::Picture) {
        s.current = pictureMade(p.picture, p.pts, p.duration);
    } else {
        const ByteView samples{p.samples.data(), static_cast<std::int32_t>(p.samples.size())};
        s.current = audioMade(samples, p.placement, s.audioDiscont, 0);
        s.audioDiscont = false;
    }
    packet = s.current.packet;
    packet.data = s.current.bytes.data();
    packet.size = static_cast<std::int64_t>(s.current.bytes.size());
    return FedStep::Packet;
}

std::int64_t fedBytesWanted(const Player& player)
{
    const ReadWindow& w = player.state->window;
    if (!w.waiting) return 0;
    return std::max<std::int64_t>(w.waitingFor - (w.start + w.filled), 1);
}

StreamEnd openStreamPlayer(Player& player, const PlayerInput& input)
{
    // A stream read as a pipe is: its reads wait for the bytes, so the
    // steps never come too early.
    startFedStream(player, input);
    PlayPacket unused;
    return nextFed(player, unused) == FedStep::Streams ? StreamEnd::Done : streamPlayerEnd(player);
}

StreamEnd streamPlayerEnd(const Player& player)
{
    return player.state->streamEnd;
}

namespace {

PlayStep nextStreamPacket(Player& player, PlayPacket& packet)
{
    switch (nextFed(player, packet)) {
        case FedStep::Packet:
            return PlayStep::Packet;
        case FedStep::End:
            return streamPlayerEnd(player) == StreamEnd::Unreadable ? PlayStep::Error
                                                                    : PlayStep::End;
        case FedStep::Later:
        case FedStep::Streams:
            break;
    }
    // Neither comes from a stream whose reads wait (Streams only before
    // the opening returns).
    return PlayStep::Error;
}

}  // namespace

StreamEnd playStream(const PlayerInput& input, const StreamHandlers& handlers)
{
    Player player;
    const StreamEnd opened = openStreamPlayer(player, input);
    if (opened != StreamEnd::Done) {
        if (opened == StreamEnd::Undecidable && handlers.note != nullptr) {
            for (const PlayerNote& n : player.notes) handlers.note(handlers.context, n);
        }
        return opened;
    }
    if (handlers.streams != nullptr) handlers.streams(handlers.context, player.streams);
    PlayPacket packet;
    PlayStep step;
    while ((step = nextPacket(player, packet)) == PlayStep::Packet) {
        if (!handlers.packet(handlers.context, packet)) return StreamEnd::Stopped;
    }
    if (step == PlayStep::Error) return StreamEnd::Unreadable;
    if (handlers.note != nullptr) {
        for (const PlayerNote& n : player.notes) handlers.note(handlers.context, n);
    }
    return streamPlayerEnd(player);
}
