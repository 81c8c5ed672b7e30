#pragma once

// The scan of one recording as a set of record handlers, for the record
// walk: everything RecordingScan holds, decided as the records come. A
// writer that goes through a recording once walks with it and follows it a
// little behind: `sink` hands it each picture and each audio record as the
// walk makes them, in the order a writer meets them, and what the scanner
// has decided so far says when their times are certain.

#include "recording/recording.h"
#include "timing/timeline.h"

#include <cstdint>
#include <deque>
#include <vector>

// A stream's decided times as they come out of the outlier rule: steps back
// found, gaps listed, the recording's span and last step kept.
struct DecidedStream {
    bool video = false;
    std::vector<ClockStep> steps{};
    bool started = false;
    std::int32_t last = 0;
    std::int64_t count = 0;
};

// Where the walk's pictures and audio records go as they are made.
// `picture` may take the picture's bytes (a picture made for a sink keeps
// them); `audio` is given the samples of each audio record that has any,
// valid during the call, and its index among all the recording's audio
// records.
struct ScanSink {
    void (*picture)(void* context, Picture& picture) = nullptr;
    void (*audio)(void* context, std::int64_t index, ByteView samples,
                  std::int64_t offset) = nullptr;
    void* context = nullptr;
};

struct RecordingScanner {
    RecordingScan& out;
    ScanSink sink{};
    PictureGrouper grouper{};
    bool seenParameterSet[3] = {};       // by kind: video, sequence, picture
    std::int64_t dataEnd = 0;            // the size of the data
    std::int64_t at = kFileHeaderBytes;  // where the next record starts
    std::int64_t audioWalked = 0, picturesStarted = 0;
    std::int64_t audioBeforePicture = 0;  // audio records before the current picture's start
    std::int64_t firstPictureOffset = -1, firstAudioOffset = -1;
    std::int64_t unusedFrom = -1;  // where zero bytes to the end begin
    std::int64_t stretchEnd = -1;  // where the unknown tags walked last end
    OutlierFilter videoRule{true}, audioRule{false};
    std::vector<StampDecision> decided{};
    DecidedStream videoDecided{true}, audioDecided{false};
    std::deque<std::int32_t> heldSamples{};  // of the audio records the rule holds
    std::vector<std::int32_t> audioTimes{};  // every audio record's decided time
    // Each decided record's place among the other stream's records
    // (StampedRecord::otherBefore), for the clock rule: kept in 32 bits, as
    // the times are, so that what the scan keeps per record stays small.
    std::vector<std::int32_t> picturePlaces{}, audioPlaces{};
    std::vector<std::int32_t> audioSamplesEach{};
    bool keepOffsets = false;  // fill in the scan's offsets of pictures and audio records
    // Where the records of the picture being gathered start (its parameter
    // sets, SEI and delimiters before its first slice), and of the picture
    // just completed.
    std::int64_t pictureFrom = -1, completedFrom = -1;
    bool finished = false;
    ClockChanges changes{};  // once finished: where each stream's clock changes

    // The walk's handlers.
    void video(std::int32_t timestamp, ByteView payload);
    void audio(std::int32_t timestamp, ByteView payload);
    void endRecord(std::int64_t offset);
    void unknownTag(std::int64_t offset);
    void damagedRecord(const DamagedRecord& d);
    void cutRecord(const CutRecord& c);
    void unusedTail(std::int64_t offset);

    // After the walk: the last picture, the records the rules still hold,
    // and the segments the clock changes make. `dataEnd` must then be the
    // data's size (a stream's is learnt at its end).
    void finish();

    void outlier(bool video, const StampDecision& d);
    void step(DecidedStream& stream, const StampDecision& d);
    void decidedPicture(const StampDecision& d);
    void decidedAudio(const StampDecision& d);
    void takeDecisions(bool video);
    void picture(Picture& p, std::int64_t audioBefore);
    void keepParameterSet(ByteView nal);
};

// A scanner over a recording whose file tag was accepted and whose first
// bytes are `header`, `dataEnd` bytes long in all, its codec known.
void startScan(RecordingScanner& scanner, const InputImage& header, std::int64_t dataEnd,
               VideoCodec codec);

// Every record of either stream that starts before this offset has its
// time decided: the outlier rules hold none of them back.
std::int64_t decidedBefore(const RecordingScanner& scanner);
