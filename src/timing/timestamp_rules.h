#pragma once

// Which timestamps of a recording to believe. Two rules, each a pure
// function of a bounded stretch of records, so that a writer going through a
// recording once can apply them as it goes:
//
// - A record whose timestamp leaves its own stream's neighbours by more than
//   kOutlierMs while the records before and after it agree with each other
//   is an outlier: a flipped bit on a worn card, or a lone odd stamp from
//   the camera's firmware. It takes its time from its neighbours (a picture
//   between the pictures around it, an audio record right after the one
//   before it) and nothing else moves. The same holds for a short run of
//   such records: up to kOutlierRunRecords, or up to kOutlierRunMs of media,
//   whichever allows more. A stream that stays on the new time for longer
//   than that has really moved.
// - A step back of more than kOutlierMs that a stream keeps is a clock
//   change (a reset, an NTP step) when both streams make it together, from
//   and to the same times, or when the other stream has no record near it
//   to disagree: the part after then follows the part before, both streams
//   together. A stream that steps back alone keeps its own timestamps
//   against the other's clock. Each step is judged within kJointStepWindowMs
//   of the stepping stream's own time on either side of it: the other
//   stream's first record behind the step is compared with the stepping
//   stream's time where it comes in the file (the time that passed since
//   the step counts), and a stream with no record in that window is absent
//   for the decision (a microphone that starts late).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

constexpr std::int32_t kOutlierMs = 1000;
constexpr std::size_t kOutlierRunRecords = 4;
constexpr std::int32_t kOutlierRunMs = 1000;
// However short its records, no run longer than this is held back.
constexpr std::size_t kLongestHeldRun = 64;
// Two streams' steps are one clock change when they leave, and arrive at,
// times this close; a stream whose next record is this close to the
// stepping stream's time where it comes has gone to the new clock too.
constexpr std::int32_t kJointStepMs = 2000;
// How much of the stepping stream's time, before and after its step, the
// other stream's records are looked at in: a bound in the recording's time,
// whatever its bitrate and record rate, so that a writer going through it
// once decides each step a few seconds behind it.
constexpr std::int32_t kJointStepWindowMs = 4000;

// A record of one stream as the rules see it.
struct StampedRecord {
    std::int32_t timestamp = 0;
    std::int32_t lengthMs = 0;  // an audio record's samples; 0 for a picture
    std::int64_t offset = 0;    // where it starts in the file
    // The other stream's records that came before it in the file.
    std::int64_t otherBefore = 0;
};

enum class Placement : std::uint8_t {
    Own,      // its own timestamp
    Between,  // between the records around it
    After,    // after the record before it (the stream's last records)
    Before,   // before the record after it (the stream's first records)
};

// A record's time, once the rule has decided it.
struct StampDecision {
    StampedRecord record;
    std::int32_t time = 0;  // the timestamp it takes
    Placement placement = Placement::Own;
};

// One stream's outlier rule, fed records in order. Decisions come out in the
// same order, each as soon as it can be made: at most a run's worth of
// records behind.
struct OutlierFilter {
    bool video = false;
    bool anchored = false;  // `before` holds the last record taken at its word
    StampedRecord before{};
    std::int32_t pictureStep = 40;  // the last step between two such pictures
    // The stretch `before` ends: records taken at their word that keep to
    // each other, and their audio's length.
    std::int64_t stretchRecords = 0, stretchAudioMs = 0;
    std::deque<StampedRecord> held{};
    // The last jump forward taken at its word: the times it left and
    // reached (a pause of the camera, where the other stream made it too).
    bool jumped = false;
    std::int32_t jumpFrom = 0, jumpTo = 0;
};

// `other`, where given, is the other stream's rule: a jump forward that both
// streams make together is the camera's pause, never outliers, even where
// the records on one side of it are too few to go by (the first or the
// last second of a recording).
void addStamp(OutlierFilter& f, const StampedRecord& r, std::vector<StampDecision>& out,
              const OutlierFilter* other = nullptr);
// Decides the records still held, at the end of the stream: a short run
// that left a long stretch is outliers, placed after it, unless the other
// stream jumped with it; after a short stretch, nothing tells which of the
// two to believe, so the first held record is taken at its word and the
// rest are looked at from there.
void finishStamps(OutlierFilter& f, std::vector<StampDecision>& out,
                  const OutlierFilter* other = nullptr);

// A step back of more than kOutlierMs between two records of a stream, as
// decided by the outlier rule.
struct ClockStep {
    std::int64_t index = 0;  // the record behind the step, in its stream
    std::int64_t offset = 0;
    std::int32_t from = 0, to = 0;  // the times before and behind it
    std::int64_t otherBefore = 0;   // the record's StampedRecord::otherBefore
};

// Where each stream's clock changes: for each change, the index of the
// stream's first record on the new clock (the stream's count where it has
// none). Both lists are as long, and each rises.
struct ClockChanges {
    std::vector<std::int64_t> video, audio;
};

// Where a step's window ends: the index of the first record of the
// stepping stream behind the step that comes more than kJointStepWindowMs
// after the step's new time, or the count of `times` where none is decided
// yet.
std::int64_t jointStepWindowEnd(const ClockStep& step, const std::vector<std::int32_t>& times);

// The clock changes among the streams' steps. `videoTimes` and `audioTimes`
// are the streams' decided times, in order; `videoPlaces` and `audioPlaces`,
// as long, each record's StampedRecord::otherBefore (where it comes among
// the other stream's records). What is read of them lies within
// kJointStepWindowMs of a step, in the stepping stream's time.
ClockChanges decideClockChanges(const std::vector<ClockStep>& videoSteps,
                                const std::vector<ClockStep>& audioSteps,
                                const std::vector<std::int32_t>& videoTimes,
                                const std::vector<std::int32_t>& audioTimes,
                                const std::vector<std::int32_t>& videoPlaces,
                                const std::vector<std::int32_t>& audioPlaces);
