#include "walk/cut.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t kSamplesPerMs = kAudioRate / 1000;

// The samples of a record that its placement writes: `keep`, no more than
// it has.
std::int64_t keptSamples(const AudioPlacement& p, std::int64_t length)
{
    return std::max<std::int64_t>(std::min<std::int64_t>(p.keep, length), 0);
}

int handOnPicture(CutSink& c, const Picture& p, std::int64_t pts, std::int64_t duration)
{
    if (c.range.toMs && pts >= *c.range.toMs) return 0;
    if (c.range.toMs) duration = std::min(duration, *c.range.toMs - pts);
    duration = std::max<std::int64_t>(duration, 1);
    const std::int64_t cutPts = pts - c.startMs;
    ++c.pictures;
    c.endMs = std::max(c.endMs, cutPts + duration);
    return c.inner.picture(c.inner.context, p, cutPts, duration);
}

// The part of the record (its silence before it included) between the
// cut's start and end, on the cut's sample clock.
int handOnAudio(CutSink& c, ByteView samples, const AudioPlacement& p)
{
    const std::int64_t start = c.startMs * kSamplesPerMs;
    const std::int64_t end =
        c.range.toMs ? *c.range.toMs * kSamplesPerMs : std::numeric_limits<std::int64_t>::max();
    const std::int64_t keep = keptSamples(p, samples.length);
    const std::int64_t silenceFrom = std::max(p.start - p.silence, start);
    const std::int64_t silenceTo = std::min(p.start, end);
    const std::int64_t silence = std::max<std::int64_t>(silenceTo - silenceFrom, 0);
    const std::int64_t from = std::max(p.start, start);
    // Compared as a difference: `end` may be the largest value there is.
    const std::int64_t to = p.start > end - keep ? end : p.start + keep;
    const std::int64_t kept = std::max<std::int64_t>(to - from, 0);
    if (silence == 0 && kept == 0) return 0;
    AudioPlacement placed;
    placed.silence = silence;
    placed.jump = p.jump;
    placed.start = (kept > 0 ? from : silenceTo) - start;
    placed.keep = static_cast<std::int32_t>(kept);
    const ByteView part{kept > 0 ? samples.data + (from - p.start) : samples.data,
                        static_cast<std::int32_t>(kept)};
    if (kept > 0) ++c.audioRecords;
    c.endMs = std::max(c.endMs, (placed.start + kept + kSamplesPerMs - 1) / kSamplesPerMs);
    return c.inner.audio(c.inner.context, part, placed);
}

// The cut starts at `startMs`: what is held is handed on.
int decide(CutSink& c, std::int64_t startMs)
{
    c.decided = true;
    c.startMs = startMs;
    int ret = 0;
    for (CutSink::Held& h : c.held) {
        if (ret < 0) break;
        ret = h.picture
                  ? handOnPicture(c, h.p, h.pts, h.duration)
                  : handOnAudio(c, {h.samples.data(), static_cast<std::int32_t>(h.samples.size())},
                                h.placement);
    }
    c.held.clear();
    return ret;
}

// Audio records that end before any start the cut can still take are let
// go: the start is at or after the key picture held, or after the last
// picture seen.
void dropAudioBefore(CutSink& c, std::int64_t earliestStartMs)
{
    const std::int64_t sample = earliestStartMs * kSamplesPerMs;
    std::erase_if(c.held, [&](const CutSink::Held& h) {
        const auto length = static_cast<std::int64_t>(h.samples.size());
        return !h.picture && h.placement.start + keptSamples(h.placement, length) <= sample;
    });
}

int cutPicture(void* context, const Picture& p, std::int64_t pts, std::int64_t duration)
{
    CutSink& c = *static_cast<CutSink*>(context);
    if (c.decided) return handOnPicture(c, p, pts, duration);
    const std::int64_t from = *c.range.fromMs;
    if (pts > from) {
        // Past the cut's start: it starts at the key picture held, or at
        // this one where none is.
        if (c.keyHeld) {
            const int ret = decide(c, c.keyPts);
            return ret < 0 ? ret : handOnPicture(c, p, pts, duration);
        }
        if (!p.key) {
            dropAudioBefore(c, pts + 1);
            return 0;
        }
        const int ret = decide(c, pts);
        return ret < 0 ? ret : handOnPicture(c, p, pts, duration);
    }
    if (p.key) {
        std::erase_if(c.held, [](const CutSink::Held& h) { return h.picture; });
        c.keyHeld = true;
        c.keyPts = pts;
    } else if (!c.keyHeld) {
        dropAudioBefore(c, pts + 1);
        return 0;
    }
    CutSink::Held& h = c.held.emplace_back();
    h.picture = true;
    h.p = copyOf(p);
    h.pts = pts;
    h.duration = duration;
    c.heldEndMs = pts + duration;
    if (p.key) dropAudioBefore(c, pts);
    return 0;
}

int cutAudio(void* context, ByteView samples, const AudioPlacement& placement)
{
    CutSink& c = *static_cast<CutSink*>(context);
    if (c.decided) return handOnAudio(c, samples, placement);
    CutSink::Held& h = c.held.emplace_back();
    h.samples.assign(samples.data, samples.data + std::max<std::int32_t>(samples.length, 0));
    h.placement = placement;
    return 0;
}

}  // namespace

CutSink makeCut(const TimedSink& inner, const CutRange& range)
{
    CutSink c;
    c.inner = inner;
    c.range = range;
    // Without a start to look for, or without pictures to start on, the
    // cut starts where it was asked to.
    c.decided = !range.fromMs || !inner.takesVideo;
    c.startMs = range.fromMs.value_or(0);
    return c;
}

TimedSink cutSink(CutSink& cut)
{
    return TimedSink{cutPicture, cutAudio, &cut, cut.inner.takesVideo, cut.inner.takesAudio};
}

int finishCut(CutSink& cut)
{
    if (cut.decided) return 0;
    // The last picture is still on screen at the start: from its key picture.
    if (cut.keyHeld && cut.heldEndMs > *cut.range.fromMs) return decide(cut, cut.keyPts);
    // The pictures end before it: only audio may be left to write.
    std::erase_if(cut.held, [](const CutSink::Held& h) { return h.picture; });
    return decide(cut, *cut.range.fromMs);
}
