#pragma once

#include "remux/options.h"

#include <string>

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
