#pragma once

#include "remux/options.h"

#include <string>

#include "timing/timeline.h"

#include <cstdint>

struct RecordingFile;
struct RecordingScan;

// Exit statuses.
constexpr int kStatusDone = 0;
constexpr int kStatusFailure = 1;
constexpr int kStatusUsage = 2;
constexpr int kStatusDamaged = 3;

// Writes the recordings into one output file; returns the exit status.
int remuxRecordings(const Options& options);

// Describes each recording as JSON on standard output; returns the exit status.
int describeRecordings(const Options& options);

// One recording's entry in that JSON (an element of its "recordings").
std::string describeRecording(const RecordingFile& file, const RecordingScan& scan);

// Where a recording's last picture or audio record ends on `clock` (its
// segments' clocks), in milliseconds: the end of its last picture (its
// timestamp and the last step forward between two pictures, 40 ms for a
// lone one) or of its last audio record (its timestamp and its samples'
// length), whichever is later; 0 with neither stream.
std::int64_t recordingEndMs(const RecordingScan& scan, const RecordingClock& clock);

// How long a recording lasts as a conversion of it alone places it, in
// milliseconds: from its earliest timestamp of either stream to its end.
std::int64_t recordingLengthMs(const RecordingScan& scan);
