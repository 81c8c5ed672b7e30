/*
 * Connects the record walk to hxdemux's outputs. The walk calls back into one handler object,
 * which passes video and audio payloads on together with the caller's state and output set, and
 * turns the other events into console lines. The header check is a separate step that has to come
 * first, since the walk here does not repeat it.
 */
#include "extract/extraction.h"

#include "extract/audio.h"
#include "extract/video.h"
#include "output/console.h"

namespace {

struct Extraction {
    // Both references belong to the caller and must outlive the walk.
    ExtractionState& state;
    OutputSet& outputs;

    void video(std::int32_t timestamp, ByteView payload)
    {
        handleVideoRecord(timestamp, payload, state, outputs);
    }
    void audio(std::int32_t timestamp, ByteView payload)
    {
        handleAudioRecord(timestamp, payload, state, outputs);
    }
    void endRecord(std::int64_t /*offset*/) { say("HXFI End if File\n"); }
    void unknownTag(std::int64_t /*offset*/) { say("Unknown Code\n"); }
    void damagedRecord(const DamagedRecord& d);
};

void Extraction::damagedRecord(const DamagedRecord& d)
{
    // hxdemux's inputs are smaller than 2 GiB: every offset fits an int.
    const int offset = static_cast<int>(d.offset);
    switch (d.kind) {
        case Damage::IncompleteTag:
            say("Incomplete tag at offset %d\n", offset);
            break;
        case Damage::IncompleteHeader:
            say("Incomplete record header at offset %d\n", offset);
            break;
        case Damage::NegativeLength:
            say("Record at offset %d has negative length %d\n", offset, d.length);
            break;
        case Damage::PayloadPastEnd:
            say("Record at offset %d has length %d but only %d bytes follow\n", offset, d.length,
                static_cast<int>(d.following));
            break;
    }
}

}  // namespace

void checkFileHeader(const InputImage& image)
{
    if (!fileTagAccepted(image)) endRun("No HXVS.\n");
    say("Duration %d\n", durationField(image));
}

void extractRecords(const InputImage& image, ExtractionState& state, OutputSet& outputs)
{
    // An offset of -1 lets the first timed picture through: its offset is normally 0, and a line
    // is written only when the offset rises above the last one.
    state = ExtractionState{-1, -1, -1, 0};
    Extraction handlers{state, outputs};
    walkRecords(image, handlers);
}
