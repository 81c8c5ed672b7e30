#include "walk/walk_once.h"

#include "timing/scanner.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>
#include <utility>

namespace {

void fold(std::uint64_t& digest, std::int64_t value)
{
    for (int i = 0; i < 8; ++i) {
        digest ^= (static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFFu;
        digest *= 0x100000001b3u;  // FNV's prime
    }
}

// A picture or audio record the walk has made and the writer not yet
// written; or the end of a recording, where its last picture is written.
struct WalkEvent {
    enum class Kind : std::uint8_t { Picture, Audio, End } kind = Kind::End;
    std::size_t recording = 0;
    std::int64_t index = 0;   // among the recording's pictures, or all its audio records
    std::int64_t offset = 0;  // of its record (a picture's first slice's)
    Picture picture;
    std::vector<std::uint8_t> samples;
};

// What a queued event holds in memory: its bytes, and the event itself
// with its picture's list of NAL units, so that many small records count
// as well as a few large ones.
std::int64_t queuedSize(const WalkEvent& e)
{
    return static_cast<std::int64_t>(sizeof(WalkEvent) + e.picture.bytes.size() +
                                     e.picture.nalUnits.size() * sizeof(ByteView) +
                                     e.samples.size());
}

// One recording as the writer follows it.
struct Followed {
    RecordingScan* scan = nullptr;
    std::unique_ptr<RecordingScanner> scanner;
    // The steps back found so far that the clock rule has seen are no
    // clock change, of each stream.
    std::size_t resolvedSteps[2] = {0, 0};
    std::optional<Clock> clock;  // its first segment's, once decided
    // The clock changes among those steps, and the clocks of the segments
    // after the first, as far as they are decided.
    ClockChanges changes{};
    std::vector<Clock> later{};
    bool video = false, audio = false;
    std::int64_t picturesMade = 0;
};

enum class Outcome : std::uint8_t { Done, Wait, GiveUp };

struct OnceWriter {
    OnceWalkSetup setup{};
    OnceResult result{};
    // The streams the caller takes, once it has opened its output.
    bool takesVideo = false, takesAudio = false;
    // The output's streams are decided and the caller has not yet said
    // what it takes of them: nothing is placed until it has.
    bool awaitingOpen = false;
    // Packets decided and not yet taken by the caller, in the order the
    // output gets them.
    std::deque<OncePacket> out{};
    std::vector<Followed> recordings{};
    std::deque<WalkEvent> queue{};
    std::int64_t queuedBytes = 0;
    bool writing = true;     // false once the walk only scans
    bool walkDone = false;   // every recording has been walked
    std::size_t walked = 0;  // recordings whose walk has started
    // The clock rule's state after the recordings walked so far.
    const Segment* before = nullptr;
    Clock previous{};
    HeldPicture held{};
    AudioPlacer placer{};
};

bool finishedScan(const Followed& f)
{
    return f.scanner->finished;
}

// Records before this offset lie in the recording's first segment, their
// times decided.
std::int64_t settledBefore(const Followed& f)
{
    if (finishedScan(f)) return std::numeric_limits<std::int64_t>::max();
    const RecordingScanner& s = *f.scanner;
    std::int64_t limit = decidedBefore(s);
    const std::vector<ClockStep>* steps[2] = {&s.videoDecided.steps, &s.audioDecided.steps};
    for (int k = 0; k < 2; ++k) {
        if (f.resolvedSteps[k] < steps[k]->size())
            limit = std::min(limit, (*steps[k])[f.resolvedSteps[k]].offset);
    }
    return limit;
}

// Whether every record of one stream (the video's where `video`) that
// comes before the other stream's record `place` is decided: what the clock
// rule reads of a step's window, which ends there.
bool otherDecidedThrough(const RecordingScanner& s, bool video, std::int64_t place)
{
    const OutlierFilter& rule = video ? s.videoRule : s.audioRule;
    if (!rule.held.empty()) return rule.held.front().otherBefore > place;
    // The picture being gathered is not yet in the rule.
    if (video && s.grouper.hasSlice) return s.audioBeforePicture > place;
    return true;
}

// Whether the steps back found so far can be decided, each with the other
// stream's records around it in view; then, which are clock changes.
Outcome resolveSteps(Followed& f)
{
    const RecordingScanner& s = *f.scanner;
    const DecidedStream* streams[2] = {&s.videoDecided, &s.audioDecided};
    const std::vector<std::int32_t>* times[2] = {&s.out.pictureTimes, &s.audioTimes};
    for (int k = 0; k < 2; ++k) {
        for (std::size_t i = f.resolvedSteps[k]; i < streams[k]->steps.size(); ++i) {
            const ClockStep& step = streams[k]->steps[i];
            const std::int64_t high = jointStepWindowEnd(step, *times[k]);
            if (high >= static_cast<std::int64_t>(times[k]->size()) ||
                !otherDecidedThrough(s, k == 1, high)) {
                return Outcome::Wait;
            }
        }
    }
    ClockChanges changes =
        decideClockChanges(s.videoDecided.steps, s.audioDecided.steps, s.out.pictureTimes,
                           s.audioTimes, s.picturePlaces, s.audioPlaces);
    // The changes already followed stay as they were decided; a segment
    // that neither stream has a record in is left to the full scan.
    for (std::size_t k = 0; k < changes.video.size(); ++k) {
        if (k < f.changes.video.size() &&
            (changes.video[k] != f.changes.video[k] || changes.audio[k] != f.changes.audio[k])) {
            return Outcome::GiveUp;
        }
        if (k > 0 && changes.video[k] == changes.video[k - 1] &&
            changes.audio[k] == changes.audio[k - 1]) {
            return Outcome::GiveUp;
        }
    }
    if (changes.video.size() < f.changes.video.size()) return Outcome::GiveUp;
    f.changes = std::move(changes);
    f.resolvedSteps[0] = s.videoDecided.steps.size();
    f.resolvedSteps[1] = s.audioDecided.steps.size();
    return Outcome::Done;
}

// Whether a record of `f` at `offset` lies settled in the first segment.
Outcome settle(Followed& f, std::int64_t offset)
{
    if (offset < settledBefore(f)) return Outcome::Done;
    if (offset >= decidedBefore(*f.scanner)) return Outcome::Wait;
    // Only a step back stands in the way.
    const Outcome o = resolveSteps(f);
    if (o != Outcome::Done) return o;
    return offset < settledBefore(f) ? Outcome::Done : Outcome::Wait;
}

// The segment of a stream's record: the clock changes at or before it.
std::size_t segmentOf(const Followed& f, bool video, std::int64_t index)
{
    const std::vector<std::int64_t>& starts = video ? f.changes.video : f.changes.audio;
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), index) -
                                    starts.begin());
}

// The records of one stream in segment `k` so far: [from, to), and whether
// `to` is its end.
struct SegmentRange {
    std::int64_t from = 0, to = 0;
    bool whole = false;
};

SegmentRange rangeOf(const Followed& f, bool video, std::size_t k)
{
    const std::vector<std::int64_t>& starts = video ? f.changes.video : f.changes.audio;
    const RecordingScanner& s = *f.scanner;
    const auto decided =
        static_cast<std::int64_t>(video ? s.out.pictureTimes.size() : s.audioTimes.size());
    SegmentRange r;
    r.from = k == 0 ? 0 : starts[k - 1];
    if (k < starts.size()) {
        r.to = std::min(starts[k], decided);
        r.whole = decided >= starts[k];
    } else {
        r.to = decided;
        r.whole = finishedScan(f);
    }
    return r;
}

// The clock of segment `k` (after the first) of a recording whose first
// clock is decided: the segment before it must be whole, and this one's
// first record of each stream decided.
Outcome segmentClock(Followed& f, std::size_t k, Clock& clock)
{
    if (k == 0) {
        clock = *f.clock;
        return Outcome::Done;
    }
    while (f.later.size() < k) {
        const std::size_t j = f.later.size() + 1;
        const RecordingScanner& s = *f.scanner;
        Segment before;
        std::optional<std::int32_t> first;
        for (const bool video : {true, false}) {
            const SegmentRange b = rangeOf(f, video, j - 1);
            const SegmentRange a = rangeOf(f, video, j);
            if (!b.whole) return Outcome::Wait;
            const std::vector<std::int32_t>& t = video ? s.out.pictureTimes : s.audioTimes;
            for (std::int64_t i = b.from; i < b.to; ++i) {
                const auto at = static_cast<std::size_t>(i);
                if (video)
                    addSegmentPicture(before, t[at]);
                else
                    addSegmentAudio(before, t[at], s.audioSamplesEach[at]);
            }
            if (a.from < a.to) {
                const std::int32_t time = t[static_cast<std::size_t>(a.from)];
                if (!first || isAfter(*first, time)) first = time;
            } else if (!a.whole) {
                return Outcome::Wait;  // its first record may still come
            }
        }
        if (!first) return Outcome::GiveUp;
        const Clock& previous = j == 1 ? *f.clock : f.later[j - 2];
        f.later.push_back(clockFollowing(&before, previous, *first, false));
    }
    clock = f.later[k - 1];
    return Outcome::Done;
}

// The time a stream's decided times cover so far: from its first to its
// last, each step back leaving the time before it behind as covered.
std::int64_t coveredMs(const std::vector<std::int32_t>& times, const std::vector<ClockStep>& steps)
{
    if (times.size() < 2) return 0;
    std::int64_t covered = 0;
    std::int32_t from = times.front();
    for (const ClockStep& step : steps) {
        covered += wrappingDifference(step.from, from);
        from = step.to;
    }
    return covered + wrappingDifference(times.back(), from);
}

// Whether the walk has gone kLookAheadMs into the recording's decided times
// of either stream, across its clock's steps back.
bool lookedFarEnough(const RecordingScanner& s)
{
    return coveredMs(s.out.pictureTimes, s.videoDecided.steps) >= kLookAheadMs ||
           coveredMs(s.audioTimes, s.audioDecided.steps) >= kLookAheadMs;
}

// Decides the clock of recording `r`'s first segment, and whether it has
// pictures and audio records.
Outcome decideClock(OnceWriter& w, std::size_t r, bool force)
{
    Followed& f = w.recordings[r];
    if (f.clock) return Outcome::Done;
    const RecordingScanner& s = *f.scanner;
    const bool assume = finishedScan(f) || force || lookedFarEnough(s);
    std::optional<std::int32_t> first;
    const auto take = [&](bool video, bool& present, std::int64_t started, std::int64_t offset,
                          const std::vector<std::int32_t>& times) {
        present = started > 0;
        if (!present) return assume ? Outcome::Done : Outcome::Wait;
        if (times.empty()) return Outcome::Wait;
        const Outcome o = settle(f, offset);
        if (o != Outcome::Done) return o;
        // A stream that starts after a clock change (a microphone that
        // starts late) has no say in the first segment's clock.
        if (segmentOf(f, video, 0) > 0) return Outcome::Done;
        if (!first || isAfter(*first, times.front())) first = times.front();
        return Outcome::Done;
    };
    const Outcome v =
        take(true, f.video, s.picturesStarted, s.firstPictureOffset, s.out.pictureTimes);
    const Outcome a = take(false, f.audio, s.audioWalked, s.firstAudioOffset, s.audioTimes);
    if (v == Outcome::GiveUp || a == Outcome::GiveUp) return Outcome::GiveUp;
    if (v == Outcome::Wait || a == Outcome::Wait) return force ? Outcome::GiveUp : Outcome::Wait;
    // A recording with no records is left to the full scans to tell.
    if (!first) return Outcome::GiveUp;
    f.clock = clockFollowing(w.before, w.previous, *first, true);
    return Outcome::Done;
}

// A picture placed, for the caller.
void placePicture(OnceWriter& w, Picture& picture, std::int64_t pts, std::int64_t duration)
{
    if (w.result.error < 0) return;
    w.result.written.picture(pts, duration);
    OncePacket& p = w.out.emplace_back();
    p.kind = OnceStep::Picture;
    p.offset = picture.offset;
    p.picture = std::move(picture);
    p.pts = pts;
    p.duration = duration;
}

void foldHeld(OnceWriter& w, std::int64_t duration)
{
    Picture last;
    std::int64_t pts = 0;
    if (releasePicture(w.held, last, pts)) placePicture(w, last, pts, duration);
}

// A picture's or an audio record's time on the output's clock, where it
// can be decided: its recording's clock known, its own time decided, and
// every step back before it judged.
Outcome recordTime(OnceWriter& w, const WalkEvent& e, bool video, bool force, std::int64_t& time)
{
    Followed& f = w.recordings[e.recording];
    Outcome o = decideClock(w, e.recording, force);
    if (o != Outcome::Done) return o;
    if (!(video ? f.video : f.audio)) return Outcome::GiveUp;  // it was taken for absent
    const std::vector<std::int32_t>& times = video ? f.scan->pictureTimes : f.scanner->audioTimes;
    if (times.size() <= static_cast<std::size_t>(e.index)) return Outcome::Wait;
    o = settle(f, e.offset);
    if (o != Outcome::Done) return o;
    Clock clock;
    o = segmentClock(f, segmentOf(f, video, e.index), clock);
    if (o != Outcome::Done) return o;
    time = timeOf(clock, times[static_cast<std::size_t>(e.index)]);
    return Outcome::Done;
}

Outcome writePictureEvent(OnceWriter& w, WalkEvent& e, bool force)
{
    if (!w.takesVideo) return Outcome::Done;
    std::int64_t time = 0;
    const Outcome o = recordTime(w, e, true, force, time);
    if (o != Outcome::Done) return o;
    std::int64_t pts = 0, duration = 0;
    if (holdPicture(w.held, e.picture, time, pts, duration))
        placePicture(w, e.picture, pts, duration);
    return Outcome::Done;
}

// An audio record as the placement rule takes it: never before zero.
Outcome audioTime(OnceWriter& w, const WalkEvent& e, bool force, AudioRecordTime& time)
{
    std::int64_t ms = 0;
    const Outcome o = recordTime(w, e, false, force, ms);
    if (o != Outcome::Done) return o;
    time = {std::max<std::int64_t>(ms, 0), static_cast<std::int32_t>(e.samples.size())};
    return Outcome::Done;
}

Outcome writeAudioEvent(OnceWriter& w, WalkEvent& e, bool force)
{
    if (!w.takesAudio) return Outcome::Done;
    AudioRecordTime record;
    Outcome o = audioTime(w, e, force, record);
    if (o != Outcome::Done) return o;
    // The placement looks at the next audio record, of this recording or a
    // later one.
    std::optional<AudioRecordTime> after;
    const auto next = std::find_if(w.queue.begin() + 1, w.queue.end(), [](const WalkEvent& n) {
        return n.kind == WalkEvent::Kind::Audio;
    });
    if (next != w.queue.end()) {
        AudioRecordTime t;
        o = audioTime(w, *next, force, t);
        if (o != Outcome::Done) return o;
        after = t;
    } else if (!w.walkDone && !force) {
        return Outcome::Wait;
    }
    AudioPlacement placement;
    if (placeAudioRecord(w.placer, record, after ? &*after : nullptr, placement) !=
        AudioRefusal::None) {
        return Outcome::GiveUp;  // the full scans say why
    }
    w.result.written.audioRecord(placement);
    OncePacket& p = w.out.emplace_back();
    p.kind = OnceStep::Audio;
    p.offset = e.offset;
    p.samples = std::move(e.samples);
    p.placement = placement;
    return Outcome::Done;
}

Outcome writeEndEvent(OnceWriter& w, const WalkEvent& e, bool force)
{
    const Followed& f = w.recordings[e.recording];
    // Its last picture lasts until the next recording's first.
    std::optional<std::int64_t> next;
    if (e.recording + 1 < w.recordings.size()) {
        if (e.recording + 1 >= w.walked) return w.walkDone ? Outcome::GiveUp : Outcome::Wait;
        const Outcome o = decideClock(w, e.recording + 1, force);
        if (o != Outcome::Done) return o;
        const Followed& n = w.recordings[e.recording + 1];
        if (n.video) next = timeOf(*n.clock, n.scan->pictureTimes.front());
    }
    foldHeld(w, next ? *next - w.held.pts : f.scan->lastPictureMs);
    return Outcome::Done;
}

Outcome writeEvent(OnceWriter& w, WalkEvent& e, bool force)
{
    switch (e.kind) {
        case WalkEvent::Kind::Picture:
            return writePictureEvent(w, e, force);
        case WalkEvent::Kind::Audio:
            return writeAudioEvent(w, e, force);
        case WalkEvent::Kind::End:
            break;
    }
    return writeEndEvent(w, e, force);
}

// Whether the scan has met a parameter set of each kind its codec has.
bool allParameterSets(const RecordingScanner& s)
{
    const bool h265 = s.out.codec == VideoCodec::H265;
    return (!h265 || s.seenParameterSet[0]) && s.seenParameterSet[1] && s.seenParameterSet[2];
}

// The output's streams, from the first recording's start.
Outcome decideFormat(OnceWriter& w, bool force, StreamFormat& format)
{
    const Followed& f = w.recordings.front();
    const RecordingScanner& s = *f.scanner;
    const RecordingScan& scan = *f.scan;
    const bool assume = finishedScan(f) || force || lookedFarEnough(s);
    if (s.picturesStarted > 0) {
        if (scan.keyPictures == 0) return force ? Outcome::GiveUp : Outcome::Wait;
        // The output's parameter sets are the first of each kind in the
        // recording: where one has not come yet (a damaged start puts it
        // after the first key picture), the look-ahead waits for it.
        if (!allParameterSets(s) && !assume) return Outcome::Wait;
        if (scan.codec == VideoCodec::Unknown ||
            (w.setup.pictureSize != nullptr &&
             !w.setup.pictureSize(scan, format.width, format.height))) {
            return Outcome::GiveUp;
        }
        format.video = true;
        format.codec = scan.codec;
        format.parameterSets = scan.parameterSets;
    } else if (!assume) {
        return Outcome::Wait;
    }
    if (scan.audioSamples > 0) {
        format.audio = w.setup.audio;
    } else if (!assume) {
        return Outcome::Wait;
    }
    return format.video || format.audio != AudioMode::None ? Outcome::Done : Outcome::GiveUp;
}

void giveUp(OnceWriter& w)
{
    w.writing = false;
    w.queue.clear();
    w.queuedBytes = 0;
    for (Followed& f : w.recordings) {
        if (!f.scanner) continue;
        f.scanner->sink = ScanSink{};
        if (f.scan->keyPictures > 0) f.scanner->grouper.keepBytes = false;
    }
}

// Places what can be decided.
void pump(OnceWriter& w)
{
    while (w.writing && w.result.error >= 0 && !w.awaitingOpen) {
        const bool force = w.queuedBytes > kQueuedBytes;
        if (!w.result.opened) {
            StreamFormat format;
            const Outcome o = decideFormat(w, force, format);
            if (o == Outcome::Wait) return;
            if (o == Outcome::GiveUp) {
                giveUp(w);
                return;
            }
            w.result.opened = true;
            w.result.format = format;
            w.awaitingOpen = true;
            return;
        }
        if (w.queue.empty()) return;
        WalkEvent& e = w.queue.front();
        // Counted as it was queued: placing a picture moves its bytes out.
        const std::int64_t size = queuedSize(e);
        const Outcome o = writeEvent(w, e, force);
        if (o == Outcome::Wait && !force) return;
        if (o != Outcome::Done) {
            giveUp(w);
            return;
        }
        w.queuedBytes -= size;
        w.queue.pop_front();
    }
}

struct SinkContext {
    OnceWriter* writer;
    std::size_t recording;
};

void queuePicture(void* context, Picture& picture)
{
    auto* c = static_cast<SinkContext*>(context);
    OnceWriter& w = *c->writer;
    WalkEvent e;
    e.kind = WalkEvent::Kind::Picture;
    e.recording = c->recording;
    e.index = w.recordings[c->recording].picturesMade++;
    e.offset = picture.offset;
    e.picture = std::move(picture);
    w.queuedBytes += queuedSize(e);
    w.queue.push_back(std::move(e));
}

void queueAudio(void* context, std::int64_t index, ByteView samples, std::int64_t offset)
{
    auto* c = static_cast<SinkContext*>(context);
    OnceWriter& w = *c->writer;
    WalkEvent e;
    e.kind = WalkEvent::Kind::Audio;
    e.recording = c->recording;
    e.index = index;
    e.offset = offset;
    e.samples.assign(samples.data, samples.data + samples.length);
    w.queuedBytes += queuedSize(e);
    w.queue.push_back(std::move(e));
}

// The walk's handlers: the scanner's, then as much writing as can be
// decided.
struct OnceWalkHandlers {
    RecordingScanner& scanner;
    OnceWriter& writer;

    void video(std::int32_t timestamp, ByteView payload)
    {
        scanner.video(timestamp, payload);
        pump(writer);
    }
    void audio(std::int32_t timestamp, ByteView payload)
    {
        scanner.audio(timestamp, payload);
        pump(writer);
    }
    void endRecord(std::int64_t offset) { scanner.endRecord(offset); }
    void unknownTag(std::int64_t offset) { scanner.unknownTag(offset); }
    void damagedRecord(const DamagedRecord& d) { scanner.damagedRecord(d); }
    void cutRecord(const CutRecord& c) { scanner.cutRecord(c); }
    void unusedTail(std::int64_t offset) { scanner.unusedTail(offset); }
    // The walk stops for the caller as soon as something is decided for
    // it: the output's streams, or a packet.
    bool satisfied() const
    {
        return writer.result.error < 0 || writer.awaitingOpen || !writer.out.empty();
    }
};

// After a recording's walk: its clocks as the full scan has them, which
// must be those the writer decided.
bool keepClockChain(OnceWriter& w, Followed& f)
{
    const std::vector<Segment>& segments = f.scan->segments;
    if (segments.empty()) return false;
    std::vector<Clock> clocks;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment* before = i == 0 ? w.before : &segments[i - 1];
        const Clock& previous = i == 0 ? w.previous : clocks.back();
        clocks.push_back(clockFollowing(before, previous, firstTimestamp(segments[i]), i == 0));
    }
    const auto same = [](const Clock& a, const Clock& b) {
        return a.base == b.base && a.shift == b.shift;
    };
    if (f.clock && !same(*f.clock, clocks.front())) return false;
    for (std::size_t k = 0; k < f.later.size(); ++k) {
        if (k + 1 >= clocks.size() || !same(f.later[k], clocks[k + 1])) return false;
    }
    // Each clock change a segment of its own: the full scan's changes are
    // then the segments the records left in the queue are on.
    if (f.scanner->changes.video.size() + 1 != segments.size()) return false;
    f.changes = f.scanner->changes;
    f.clock = clocks.front();
    f.later.assign(clocks.begin() + 1, clocks.end());
    f.video = f.scan->pictures.count > 0;
    f.audio = f.scan->audio.count > 0;
    w.before = &segments.back();
    w.previous = clocks.back();
    return true;
}

}  // namespace

void TimingDigest::picture(std::int64_t pts, std::int64_t duration)
{
    fold(video, pts);
    fold(video, duration);
}

void TimingDigest::audioRecord(const AudioPlacement& placement)
{
    fold(audio, placement.silence);
    fold(audio, placement.jump ? 1 : 0);
    fold(audio, placement.start);
    fold(audio, placement.keep);
}

struct OnceWalkState {
    OnceWriter w;
    std::vector<OnceRecording>* recordings = nullptr;
    std::vector<SinkContext> contexts;
    std::size_t reading = 0;  // the recording being read, or the count once all are
    bool started = false;     // its read has started
    bool searching = false;   // its codec's detection has started, not ended
    CodecSearch codecSearch;
    WalkCursor cursor{};
    bool ended = false;  // End has been handed on
};

OnceWalk::OnceWalk() = default;
OnceWalk::~OnceWalk() = default;
OnceWalk::OnceWalk(OnceWalk&&) noexcept = default;
OnceWalk& OnceWalk::operator=(OnceWalk&&) noexcept = default;

void startOnce(OnceWalk& walk, std::vector<OnceRecording>& recordings, const OnceWalkSetup& setup)
{
    walk.state = std::make_unique<OnceWalkState>();
    OnceWalkState& s = *walk.state;
    s.w.setup = setup;
    s.recordings = &recordings;
    s.w.recordings.resize(recordings.size());
    s.contexts.resize(recordings.size());
}

void openedOnce(OnceWalk& walk, const AudioLimits& limits, bool takesVideo, bool takesAudio)
{
    OnceWriter& w = walk.state->w;
    w.awaitingOpen = false;
    w.placer = AudioPlacer{limits};
    w.takesVideo = takesVideo;
    w.takesAudio = takesAudio;
    pump(w);
}

void stopOnce(OnceWalk& walk, int error)
{
    OnceWriter& w = walk.state->w;
    if (w.result.error >= 0) w.result.error = error;
    w.out.clear();
}

const OnceResult& onceResult(const OnceWalk& walk)
{
    return walk.state->w.result;
}

namespace {

// Starts the read of recording `r`.
// False where a fed stream's bytes have not come as far as the codec's
// detection needs: called again, it goes on from there.
bool startRecording(OnceWalkState& s, std::size_t r)
{
    OnceWriter& w = s.w;
    OnceRecording& recording = (*s.recordings)[r];
    Followed& f = w.recordings[r];
    if (!s.searching) {
        f.scan = recording.scan;
        *f.scan = RecordingScan{};
        f.scanner.reset(new RecordingScanner{*f.scan});
        if (w.setup.starting != nullptr) w.setup.starting(w.setup.context, r);
        s.codecSearch = CodecSearch{};
        s.searching = true;
    }
    if (!searchCodec(*recording.window, s.codecSearch)) return false;
    s.searching = false;
    WindowSource source{*recording.window};
    startScan(*f.scanner, recording.header, source.size(), s.codecSearch.codec);
    s.contexts[r] = {&w, r};
    if (w.writing) f.scanner->sink = {queuePicture, queueAudio, &s.contexts[r]};
    w.walked = r + 1;
    s.cursor = WalkCursor{};
    s.started = true;
    return true;
}

// After recording `r`'s last record: its scan finished, its end queued.
void finishRecording(OnceWalkState& s, std::size_t r)
{
    OnceWriter& w = s.w;
    OnceRecording& recording = (*s.recordings)[r];
    Followed& f = w.recordings[r];
    f.scanner->dataEnd = recording.window->size;
    f.scanner->finish();
    if (w.writing && !keepClockChain(w, f)) giveUp(w);
    if (w.writing) {
        WalkEvent end;
        end.recording = r;
        w.queue.push_back(std::move(end));
    }
    if (r + 1 == s.recordings->size()) w.walkDone = true;
    s.started = false;
    s.reading = r + 1;
    pump(w);
}

// Whether every picture and audio record was handed on, once the walk is over.
bool walkedWhole(const OnceWalkState& s)
{
    const OnceWriter& w = s.w;
    bool complete = w.writing && w.result.error >= 0 && w.queue.empty() && w.out.empty();
    // The streams were declared with the parameter sets met by then: one
    // that came later, past the look-ahead, makes the whole scan's output
    // another.
    if (w.result.opened && w.result.format.video &&
        w.result.format.parameterSets != s.recordings->front().scan->parameterSets) {
        complete = false;
    }
    // A stream the output was opened without, taken for absent where it
    // starts after the look-ahead: its records were not written.
    for (const OnceRecording& r : *s.recordings) {
        if ((!w.result.format.video && r.scan->pictures.count > 0) ||
            (w.result.format.audio == AudioMode::None && w.setup.audio != AudioMode::None &&
             r.scan->audioSamples > 0)) {
            complete = false;
        }
    }
    return complete;
}

}  // namespace

OnceStep nextOnce(OnceWalk& walk, OncePacket& packet)
{
    OnceWalkState& s = *walk.state;
    OnceWriter& w = s.w;
    for (;;) {
        if (w.result.error < 0 || s.ended) {
            s.ended = true;
            return OnceStep::End;
        }
        if (!w.out.empty()) {
            packet = std::move(w.out.front());
            w.out.pop_front();
            return packet.kind;
        }
        if (w.awaitingOpen) return OnceStep::Format;
        if (s.reading == s.recordings->size()) {
            w.result.complete = walkedWhole(s);
            s.ended = true;
            return OnceStep::End;
        }
        if (!s.started && !startRecording(s, s.reading)) return OnceStep::Later;
        const std::size_t r = s.reading;
        WindowSource source{*(*s.recordings)[r].window};
        OnceWalkHandlers handlers{*w.recordings[r].scanner, w};
        walkRecordsIn<WalkMode::Salvage>(source, handlers, &s.cursor);
        if (source.waiting() && !handlers.satisfied() && !s.cursor.ended) return OnceStep::Later;
        if (s.cursor.ended) finishRecording(s, r);
    }
}

void writeOnce(std::vector<OnceRecording>& recordings, const OnceSetup& setup, OnceResult& result)
{
    OnceWalkSetup walkSetup;
    walkSetup.audio = setup.audio;
    walkSetup.pictureSize = setup.pictureSize;
    walkSetup.starting = setup.starting;
    walkSetup.context = setup.context;
    OnceWalk walk;
    startOnce(walk, recordings, walkSetup);
    TimedSink sink;
    OncePacket packet;
    for (;;) {
        const OnceStep step = nextOnce(walk, packet);
        if (step == OnceStep::End) break;
        int error = 0;
        if (step == OnceStep::Format) {
            AudioLimits limits;
            error = setup.open(setup.context, onceResult(walk).format, sink, limits);
            if (error >= 0) openedOnce(walk, limits, sink.takesVideo, sink.takesAudio);
        } else if (step == OnceStep::Picture) {
            error = sink.picture(sink.context, packet.picture, packet.pts, packet.duration);
        } else {
            const ByteView samples{packet.samples.data(),
                                   static_cast<std::int32_t>(packet.samples.size())};
            error = sink.audio(sink.context, samples, packet.placement);
        }
        if (error < 0) stopOnce(walk, error);
    }
    result = onceResult(walk);
}

StreamFormat formatOf(const RecordingScan* videoFormat, int width, int height, AudioMode audio)
{
    StreamFormat format;
    if (videoFormat != nullptr) {
        format.video = true;
        format.codec = videoFormat->codec;
        format.width = width;
        format.height = height;
        format.parameterSets = videoFormat->parameterSets;
    }
    format.audio = audio;
    return format;
}

TimingDigest expectedTiming(const ScanRefs& scans, const std::vector<RecordingClock>& clocks,
                            bool video, bool audio, const AudioLimits& limits)
{
    TimingDigest digest;
    AudioRecordWalk records{scans, &clocks};
    AudioPlacer placer{limits};
    HeldPicture held;
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const RecordingScan& scan = scans[i];
        const RecordingClock& clock = clocks[i];
        if (clock.empty()) continue;
        if (video) {
            PictureTimeWalk walk;
            while (const std::optional<std::int64_t> time = nextPictureTime(walk, scan, clock)) {
                Picture none;
                std::int64_t pts = 0, duration = 0;
                if (holdPicture(held, none, *time, pts, duration)) digest.picture(pts, duration);
            }
            Picture last;
            std::int64_t pts = 0;
            if (releasePicture(held, last, pts)) {
                const bool nextHas = i + 1 < scans.size() && scans[i + 1].get().pictures.count > 0;
                digest.picture(
                    pts,
                    nextHas ? timeOf(clocks[i + 1].front(), scans[i + 1].get().pictures.first) - pts
                            : scan.lastPictureMs);
            }
        }
        if (audio) {
            for (std::size_t k = 0; k < scan.audioRecords.size(); ++k) {
                AudioPlacement placement;
                AudioRefusal refusal = AudioRefusal::None;
                placeNextAudioRecord(records, placer, placement, refusal);
                digest.audioRecord(placement);
            }
        }
    }
    return digest;
}
