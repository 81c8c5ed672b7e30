/*
 * Turns a recording's records into muxer packets. A walk over the image calls back into a visitor
 * that gathers NAL units into pictures and pairs audio with placements planned beforehand. A
 * picture's duration depends on the time of the next, so each is held back until that time is
 * known. The held picture and the audio cursor belong to the caller. After the first error, later
 * callbacks write nothing.
 */
#include "mux/recording_writer.h"

#include <algorithm>
#include <utility>

namespace {

struct RecordWriter {
    Muxer& muxer;
    const RecordingClock& clock;
    HeldPicture& held;
    AudioCursor& audioCursor;
    WalkProgress progress;
    const std::uint8_t* imageStart;
    PictureGrouper grouper{};
    SegmentTracker segments{};
    int error = 0;
    std::int64_t reached = 0;  // bytes of the image walked so far

    // Reports distance since the previous call, not a total: payloads at offsets 100 and 250
    // report 100, then 150.
    void advanceTo(const std::uint8_t* at)
    {
        if (progress.advance == nullptr) return;
        const std::int64_t now = at - imageStart;
        progress.advance(progress.context, now - reached);
        reached = now;
    }

    void writeHeld(std::int64_t duration)
    {
        if (!held.present || error < 0) return;
        error = writePicture(muxer, held.picture, held.pts, duration, held.picture.key);
        held.present = false;
    }

    void picture(Picture& p)
    {
        const std::uint32_t segment = segmentOf(segments, p.timestamp);
        // An index past the last clock uses the last one; the subtraction relies on writeRecording
        // returning early for an empty clock.
        const Clock& c = clock[std::min<std::size_t>(segment, clock.size() - 1)];
        // Keeps picture times strictly rising: with lastPts 1000, a computed time of 990 becomes
        // 1001.
        const std::int64_t pts = std::max(timeOf(c, p.timestamp), held.lastPts + 1);
        writeHeld(pts - held.pts);
        // Must follow writeHeld, which still needs the old picture; swapping hands its storage to
        // the grouper without a copy.
        std::swap(held.picture, p);
        held.present = true;
        held.pts = pts;
        held.lastPts = pts;
    }

    void video(std::int32_t timestamp, ByteView payload)
    {
        advanceTo(payload.data);
        if (error < 0 || muxer.video == nullptr) return;
        const ByteView nal = nalUnitOf(payload);
        if (nal.length == 0) return;
        if (addNalUnit(grouper, timestamp, nal)) picture(grouper.completed);
    }

    void audio(std::int32_t, ByteView payload)
    {
        advanceTo(payload.data);
        if (error < 0 || !hasAudio(muxer)) return;
        const ByteView samples = audioSamplesOf(payload);
        if (samples.length == 0) return;
        // The scan found the same records and planned one placement each.
        const std::vector<AudioPlacement>* placements = audioCursor.placements;
        if (placements == nullptr) return;
        if (audioCursor.next >= placements->size()) {
            error = AVERROR_BUG;
            return;
        }
        error = writeAudio(muxer, samples, (*placements)[audioCursor.next++]);
    }

    void endRecord(std::int32_t) {}
    void unknownTag(std::int32_t) {}
    void damagedRecord(const DamagedRecord&) {}
    void cutRecord(const CutRecord&) {}
    void unusedTail(std::int32_t) {}
};

}  // namespace

int writeRecording(Muxer& muxer, const InputImage& image, const RecordingScan& scan,
                   const RecordingClock& clock, std::optional<std::int64_t> nextPictureTime,
                   HeldPicture& held, AudioCursor& audio, WalkProgress progress)
{
    if (clock.empty()) return 0;  // no pictures and no audio records
    RecordWriter writer{muxer, clock, held, audio, progress, image.data};
    writer.grouper.codec = scan.codec;
    // The scan's walk: the same records, cut at the same places.
    walkRecords<WalkMode::Salvage>(image, writer);
    // No later NAL unit arrives to complete the last picture, so the grouper is asked for it here.
    if (writer.error >= 0 && finishPictures(writer.grouper))
        writer.picture(writer.grouper.completed);
    writer.advanceTo(image.data + image.bytesRead);
    // With held.pts 5000 and a next picture at 5040, the duration is 40.
    writer.writeHeld(nextPictureTime ? *nextPictureTime - held.pts : scan.lastPictureMs);
    return writer.error;
}
