#pragma once

#include "common/input_image.h"
#include "recording/recording.h"
#include "timing/timeline.h"

#include <cstdint>
#include <string>
#include <vector>

// Every message goes to standard error and names the file it is about.
void report(const std::string& file, const std::string& what);

// A line on standard error that a message must not be glued to (the
// progress line on a terminal): report() calls `clear` first, while one is
// set. Set it to {} when the line is gone for good.
struct ShownLine {
    void (*clear)(void* context) = nullptr;
    void* context = nullptr;
};
void setShownLine(ShownLine line);

// FFmpeg's own log lines (only errors: the level the program sets) go to
// standard error as FFmpeg words them, but, like our messages, after the
// shown line is erased.
void sendFfmpegLogThroughMessages();

// Flushes and closes standard output. What did not reach its reader (a
// full disk) is a failure, reported with the system's reason (the first one
// given since the caller set errno to 0 before writing); returns false then.
bool closeStandardOutput();

// Why a loaded file is not a recording (its file tag was refused).
std::string notARecording(const InputImage& image);

// A recording whose size, time of change or records differ between its
// scan and its writing: a camera still writing it.
std::string changedWhileRead();

// Why no file can be created in the output's folder, with what to do about
// it: `reason` is the system's (strerror), `folder` the folder as the
// output's name gives it ("" for the current folder).
std::string cannotCreateIn(const std::string& folder, const std::string& reason);

// What went wrong with a record that does not fit, in words.
std::string damageInWords(const DamagedRecord& damage);

// One kind of damage a scan found, as the damage messages and --info name
// it: where (the first place of that kind), what kind, and in words.
struct DamageFound {
    std::int64_t offset = 0;
    std::string kind;  // "wrong length", "unknown tags", or how the records stop fitting
    std::string words;
    // A record cut at a wrong length keeps the records after it; the other
    // kinds lose what follows them.
    bool recordsAfterKept = false;
    bool recordsStopFitting = false;  // where the walk ended: at most one
};

// A time of the output as players show it: "0:07", "12:34", "1:02:03"
// (whole seconds, rounded down).
std::string clockTime(std::int64_t ms);
// The same to the millisecond: "1:28.400".
std::string clockTimeMs(std::int64_t ms);

// What a damaged recording lost and kept, in the recording's own terms: what
// happened and where in its time (from its first record, on `clock`), one
// message each, the records stamped away from their neighbours first (one
// line each for the first few, one for the rest); `output` is where what
// was kept went. With `offsets`, each also says where in the file, as
// --info does. A recording without pictures is told by offsets alone.
std::vector<std::string> damageInTime(const RecordingScan& scan, const RecordingClock& clock,
                                      const std::string& output, bool offsets);

// Everything a scan found wrong, in the order the messages give it: wrong
// lengths, unknown tags, and where the records stop fitting.
std::vector<DamageFound> damageFound(const RecordingScan& scan);
