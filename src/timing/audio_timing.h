#pragma once

// Where each audio record's samples go on the output's sample clock: one
// pure function of the records' times and lengths, decided before anything
// is written, so that what a container cannot hold is refused up front and
// every container places the audio alike.
//
// The audio is continuous: players that expect one sample after the other
// (and most do) keep their sync only if the samples' positions are their
// times. So
// - a gap before a record is filled with silence of its length, up to
//   kLongestFilledGapMs; a longer gap (a clock that jumped by hours or days)
//   is a jump of the timestamps, where the container allows one;
// - a record that starts before the previous one ended follows it directly,
//   so the audio may lag behind its timestamps, but never by more than a
//   record's length;
// - a record that would run on past the next record's time by more than
//   that record's length ends at that time (all of it is dropped if the
//   audio is already there): a length field that still fits but is wrong,
//   or overlaps that add up, never push the audio after them out of place.

#include <cstdint>
#include <optional>
#include <vector>

constexpr std::int64_t kAudioRate = 8000;  // A-law, one channel
// A gap longer than this is not filled with silence: the audio's
// timestamps jump over it instead (a camera clock that jumped by days would
// otherwise become days of silence).
constexpr std::int64_t kLongestFilledGapMs = 10 * 60 * 1000;

// An audio record on the output's clock: its time (milliseconds, at least
// zero) and the number of its samples (at least one).
struct AudioRecordTime {
    std::int64_t timeMs = 0;
    std::int32_t samples = 0;
};

// What a container can hold, as far as the audio's timing goes.
struct AudioLimits {
    bool jumps = true;  // false where audio is timed by its sample count alone (A-law in MOV)
    // The longest jump, in samples, that the container's sample deltas hold
    // (MP4 and MOV keep 32-bit deltas); unlimited where absent.
    std::optional<std::int64_t> longestJump;
};

struct AudioPlacement {
    std::int64_t silence = 0;  // samples of silence written before the record
    bool jump = false;         // the clock jumps to `start` (no silence)
    std::int64_t start = 0;    // the sample the record's first sample becomes
    std::int32_t keep = 0;     // the record's first samples that are written (all, or fewer)
};

enum class AudioRefusal : std::uint8_t {
    None,
    JumpInContinuousAudio,  // a long gap where the container cannot jump
    JumpTooLong,            // a jump beyond the container's sample delta
};

struct AudioTiming {
    std::vector<AudioPlacement> placements;  // one per record, in order
    AudioRefusal refusal = AudioRefusal::None;
    std::int64_t refusedAtMs = 0;  // the time of the record that could not be placed
};

AudioTiming planAudioTiming(const std::vector<AudioRecordTime>& records, const AudioLimits& limits);

// The same rule one record at a time, for a writer that places each record
// as it comes to it: nothing grows with the number of records. A record's
// placement depends on the records before it (through `next`) and on the
// one after it only.
struct AudioPlacer {
    AudioLimits limits;
    bool started = false;
    std::int64_t next = 0;  // the sample after the last one placed
};

// Places `record`, followed by `after` (none for the last record); returns
// why the container cannot hold it, or AudioRefusal::None.
AudioRefusal placeAudioRecord(AudioPlacer& placer, const AudioRecordTime& record,
                              const AudioRecordTime* after, AudioPlacement& placement);
