/*
 * Walks a recording that has already been scanned, rebuilds its pictures and audio records, and
 * passes them to a sink with times taken from the scan and the clock. Both entry points wrap their
 * input in a source and share one template, which feeds a record handler. A picture's duration
 * depends on the next one's time, so pictures go out one behind, through a holding slot the caller
 * owns. That slot and the audio cursor carry state from one call to the next, so recordings must
 * be written in output order.
 */
#include "walk/walk_recording.h"

#include <algorithm>
#include <utility>

namespace {

struct RecordWriter {
    TimedSink& sink;
    const RecordingClock& clock;
    HeldPicture& held;
    AudioCursor& audioCursor;
    WalkProgress progress;
    RecordDigest* digest;
    const RecordingScan& scan;
    PictureGrouper grouper{};
    PictureTimeWalk pictureTimes{};
    int error = 0;
    std::int64_t reached = 0;  // bytes of the file walked so far

    // Reports only the bytes gained: with 100 reached, an offset of 250 reports 150. An offset at
    // or behind the mark reports nothing, so progress cannot run backwards.
    void advanceTo(std::int64_t offset)
    {
        if (progress.advance == nullptr || offset <= reached) return;
        progress.advance(progress.context, offset - reached);
        reached = offset;
    }

    // Every video and audio record, before it is handled.
    void walked(bool video, std::int32_t timestamp, ByteView payload)
    {
        // Digested before the sink's choice of streams is looked at, so records of a stream it
        // does not take count too.
        if (digest != nullptr) digest->add(video, timestamp, payload.length);
        advanceTo(reached + kRecordHeaderBytes + payload.length);
    }

    void writeHeld(std::int64_t duration)
    {
        Picture last;
        std::int64_t pts = 0;
        if (releasePicture(held, last, pts) && error >= 0)
            error = sink.picture(sink.context, last, pts, duration);
    }

    void picture(Picture& p)
    {
        // The scan made the same pictures, and decided their times.
        const std::optional<std::int64_t> time = nextPictureTime(pictureTimes, scan, clock);
        if (!time) {
            error = kWalkMismatch;
            return;
        }
        std::int64_t pts = 0, duration = 0;
        // The swap inside leaves the earlier picture in `p`, which is the one written here; the
        // new one waits for its successor.
        if (holdPicture(held, p, *time, pts, duration) && error >= 0)
            error = sink.picture(sink.context, p, pts, duration);
    }

    void video(std::int32_t timestamp, ByteView payload)
    {
        walked(true, timestamp, payload);
        if (error < 0 || !sink.takesVideo) return;
        const ByteView nal = nalUnitOf(payload);
        if (nal.length == 0) return;
        if (addNalUnit(grouper, timestamp, nal)) picture(grouper.completed);
    }

    void audio(std::int32_t timestamp, ByteView payload)
    {
        walked(false, timestamp, payload);
        if (error < 0 || !sink.takesAudio) return;
        const ByteView samples = audioSamplesOf(payload);
        if (samples.length == 0) return;
        // The scan found the same records: this one is the walk's next.
        AudioPlacement placement;
        AudioRefusal refusal = AudioRefusal::None;
        // The cursor moves one place per non-empty record, so a refused placement counts as a
        // mismatch just as running out of records does.
        if (!placeNextAudioRecord(audioCursor.records, audioCursor.placer, placement, refusal) ||
            refusal != AudioRefusal::None) {
            error = kWalkMismatch;
            return;
        }
        error = sink.audio(sink.context, samples, placement);
    }

    // A failed write ends the walk: nothing after it would be written, and
    // a full card should not wait for the rest of a long recording to be
    // read before it is said.
    bool satisfied() const { return error < 0; }

    void endRecord(std::int64_t) {}
    void unknownTag(std::int64_t) {}
    void damagedRecord(const DamagedRecord&) {}
    void cutRecord(const CutRecord&) {}
    void unusedTail(std::int64_t) {}
};

template <RecordSource Source>
int writeFrom(Source& source, TimedSink& sink, const RecordingScan& scan,
              const RecordingClock& clock, std::optional<std::int64_t> nextPictureTime,
              HeldPicture& held, AudioCursor& audio, WalkProgress progress, RecordDigest* digest)
{
    if (clock.empty()) return 0;  // no pictures and no audio records
    RecordWriter writer{sink, clock, held, audio, progress, digest, scan};
    writer.grouper.codec = scan.codec;
    // The scan's walk: the same records, cut at the same places.
    walkRecordsIn<WalkMode::Salvage>(source, writer);
    if (writer.error < 0) return writer.error;
    // No later NAL unit closes the last picture, so it is finished here. This must precede
    // writeHeld: it pushes out the picture before it and takes the slot itself.
    if (finishPictures(writer.grouper)) writer.picture(writer.grouper.completed);
    writer.advanceTo(source.size());
    // With the next picture at 5000 and the held one at 4960, the last lasts 40; with no next
    // time, the scan's own figure serves.
    writer.writeHeld(nextPictureTime ? *nextPictureTime - held.pts : scan.lastPictureMs);
    return writer.error;
}

}  // namespace

// If 1000 is held and the new time comes out as 1040, gives back the old picture with pts 1000 and
// duration 40. When it returns false nothing was held, and `pts` and `duration` mean nothing.
bool holdPicture(HeldPicture& held, Picture& picture, std::int64_t time, std::int64_t& pts,
                 std::int64_t& duration)
{
    const std::int64_t next = picturePts(time, held.lastPts);
    const bool released = held.present;
    pts = held.pts;
    duration = next - held.pts;
    std::swap(held.picture, picture);
    held.present = true;
    held.pts = next;
    held.lastPts = next;
    return released;
}

// Leaves `lastPts` alone, so the next recording's first picture is still timed against the last
// one held.
bool releasePicture(HeldPicture& held, Picture& picture, std::int64_t& pts)
{
    if (!held.present) return false;
    std::swap(held.picture, picture);
    held.picture = Picture{};
    held.present = false;
    pts = held.pts;
    return true;
}

int writeRecording(TimedSink& sink, const InputImage& image, const RecordingScan& scan,
                   const RecordingClock& clock, std::optional<std::int64_t> nextPictureTime,
                   HeldPicture& held, AudioCursor& audio, WalkProgress progress,
                   RecordDigest* digest)
{
    ImageSource source{image};
    return writeFrom(source, sink, scan, clock, nextPictureTime, held, audio, progress, digest);
}

// Differs from the overload above only in its source; changes to the walk belong in writeFrom.
int writeRecording(TimedSink& sink, ReadWindow& window, const RecordingScan& scan,
                   const RecordingClock& clock, std::optional<std::int64_t> nextPictureTime,
                   HeldPicture& held, AudioCursor& audio, WalkProgress progress,
                   RecordDigest* digest)
{
    WindowSource source{window};
    return writeFrom(source, sink, scan, clock, nextPictureTime, held, audio, progress, digest);
}
