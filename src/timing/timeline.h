#pragma once

// What a recording holds, and where each of its pictures and audio records
// lies on the output's clock. Used alike by the remux and by --info, so that
// both group pictures and take their times in exactly one way.
//
// Times are milliseconds. Within a recording, a time is a timestamp's
// distance from a base, taken in 32-bit two's complement like every offset
// of this project; time zero of the output is the earliest timestamp of
// either stream of the first recording.

#include "common/input_image.h"
#include "common/timestamps.h"
#include "recording/recording.h"
#include "timing/audio_timing.h"
#include "timing/timestamp_rules.h"
#include "timing/video_stream.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

constexpr std::int32_t kAudioSamplesPerMs = 8;  // A-law, 8000 Hz, one channel
constexpr std::int32_t kAudioPrefixBytes = 4;   // before an audio record's samples
constexpr std::int32_t kReportedGapMs = 1000;   // gaps longer than this are listed
constexpr std::int32_t kDefaultPictureMs = 40;  // a lone picture's duration
// A camera clock that steps back by more than this inside a recording, both
// streams together, starts a new segment of it, which follows the one before
// on the output's clock, as a joined recording does (timestamp_rules.h says
// which steps those are). Smaller steps back are jitter: such pictures move
// 1 ms after the one before, such audio follows on.
constexpr std::int32_t kStepBackMs = kOutlierMs;

// A picture's pts on the output's clock: its time, or 1 ms after the
// picture before it (whose pts is `lastPts`, -1 before the first) where its
// time does not rise above that one's, so that every player takes the file.
inline std::int64_t picturePts(std::int64_t time, std::int64_t lastPts)
{
    return time > lastPts + 1 ? time : lastPts + 1;
}

// Whether timestamp `a` comes after `b`, their difference taken as above.
inline bool isAfter(std::int32_t a, std::int32_t b)
{
    return wrappingDifference(a, b) > 0;
}

// The samples of an audio record: its payload behind the prefix.
ByteView audioSamplesOf(ByteView payload);

struct Span {
    std::int64_t count = 0;
    std::int32_t first = 0, last = 0;  // timestamps; meaningful when count > 0
};

// What a recording's records are, in one number: each video and audio
// record's kind, timestamp and length, in order. The writer's walk finds
// what the scan found, unless the file changed between the two (a camera
// still writing it).
struct RecordDigest {
    std::uint64_t value = 0xcbf29ce484222325u;  // FNV-1a's offset basis

    void add(bool video, std::int32_t timestamp, std::int32_t length)
    {
        const std::uint64_t word = (std::uint64_t{video} << 63) ^
                                   (std::uint64_t{static_cast<std::uint32_t>(timestamp)} << 31) ^
                                   static_cast<std::uint32_t>(length);
        for (int i = 0; i < 8; ++i) {
            value ^= (word >> (8 * i)) & 0xFFu;
            value *= 0x100000001b3u;  // FNV's prime
        }
    }
};

// A stretch of a recording on one unbroken clock.
struct Segment {
    Span pictures;
    Span audio;
    std::int32_t lastPictureMs = kDefaultPictureMs;  // the distance before its last picture
    std::int32_t lastAudioMs = 0;                    // its last audio record's length
};

// A segment's spans grow a record at a time, in the stream's order: the
// full scan and the one-read walk build them alike.
void addSegmentPicture(Segment& segment, std::int32_t time);
void addSegmentAudio(Segment& segment, std::int32_t time, std::int32_t samples);

// An audio record with samples, as the scan found it.
struct ScannedAudio {
    std::int32_t timestamp = 0;
    std::int32_t samples = 0;
    std::uint32_t segment = 0;
};

// A record whose timestamp left its stream's neighbours, and where it went.
struct TimestampOutlier {
    bool video = false;
    std::int64_t offset = 0;     // its record (a picture's first slice's)
    std::int32_t timestamp = 0;  // as stamped
    std::int32_t placedAt = 0;   // the timestamp it takes
    Placement placement = Placement::Between;
    std::int64_t index = 0;  // among its stream's pictures, or audio records
    // Pictures begun up to it (a picture counts itself): where it lies in
    // the recording's time, for messages.
    std::int64_t pictures = 0;
};

struct Gap {
    bool video;
    std::int32_t from, to;    // timestamps: the end of what came before, the next start
    std::int64_t offset = 0;  // the record after it, by which gaps are listed
};

// A stretch of bytes that are no record, which the walk steps through
// kUnknownTagStep bytes at a time (an unknown tag at each step): where it
// begins and ends (the data's end at the latest), and the pictures begun
// before it, for its place in the recording's time.
struct UnreadableStretch {
    std::int64_t from = 0;
    std::int64_t end = 0;
    std::int64_t pictures = 0;
};

struct RecordingScan {
    char fileTag[5] = {};
    std::int32_t duration = 0;
    VideoCodec codec = VideoCodec::Unknown;
    Span pictures;  // timestamps of pictures
    std::int64_t keyPictures = 0;
    std::int32_t lastPictureMs = kDefaultPictureMs;  // the last distance between pictures
    std::vector<NalBytes> parameterSets;             // the first of each kind, in record order
    std::vector<NalBytes> firstKeyPicture;           // its NAL units, for the picture size
    std::int32_t firstKeyPictureTime = 0;
    Span audio;  // timestamps of audio records
    std::int64_t audioSamples = 0;
    std::int32_t lastAudioMs = 0;            // the last audio record's length
    std::vector<Gap> gaps;                   // longer than kReportedGapMs
    std::vector<Segment> segments;           // one, and one more each time the clock steps back
    std::vector<ScannedAudio> audioRecords;  // those with samples, in order
    // Each picture's timestamp as the outlier rule decided it, in order,
    // and the first picture of each segment after the first.
    std::vector<std::int32_t> pictureTimes;
    std::vector<std::int64_t> videoSegmentStarts;
    std::int64_t outliers = 0;                  // records with a timestamp of their own
    std::vector<TimestampOutlier> outlierList;  // the first few
    RecordDigest digest;
    std::int64_t unknownTags = 0;
    std::vector<std::int64_t> unknownTagOffsets;  // the first few
    // The same places, each stretch of them once (see UnreadableStretch).
    std::int64_t unreadableStretches = 0;
    std::vector<UnreadableStretch> unreadableStretchList;  // the first few
    std::optional<std::int64_t> endRecord;                 // its offset
    std::optional<DamagedRecord> damage;                   // where the records stop fitting
    std::int64_t cutRecords = 0;                           // records whose length was wrong
    std::vector<CutRecord> cutRecordList;                  // the first few
    // Pictures begun before each damaged place above: where it lies in the
    // recording's time (see timeAfterPictures), for messages.
    std::vector<std::int64_t> unknownTagPictures;  // one for each of unknownTagOffsets
    std::vector<std::int64_t> cutRecordPictures;   // one for each of cutRecordList
    std::int64_t damagePictures = 0;
    std::int64_t unusedBytes = 0;  // zero bytes from the last record to the end
    // Kept for a player, which walks from any key picture (see
    // RecordingScanner::keepOffsets): where each picture (its first slice's
    // record) and each audio record with samples start, in order, and which
    // pictures are key pictures, with the parameter sets before them.
    std::vector<std::int64_t> pictureOffsets;
    std::vector<std::int64_t> audioOffsets;
    std::vector<std::int64_t> keyPictureIndices;
    std::vector<std::int64_t> keyPictureStarts;  // where each key picture's records start
};

// A recording is damaged when records were lost at its end (a record that
// does not fit) or in the middle (bytes that are no record), a record's
// length was wrong, or a record's timestamp left its neighbours. Zero bytes
// that run to the end are no damage: cameras write into files made in
// advance.
inline bool isDamaged(const RecordingScan& scan)
{
    return scan.damage.has_value() || scan.unknownTags > 0 || scan.cutRecords > 0 ||
           scan.outliers > 0;
}

// The codec of the first parameter set among the video records.
VideoCodec detectCodec(const InputImage& image);
VideoCodec detectCodec(ReadWindow& window);

// The same over a stream its caller feeds (see kReadLater), taken up again
// where it stopped for bytes still to come: searchCodec is true once the
// codec is decided (`codec`), false while the window waits for bytes.
struct CodecSearch {
    WalkCursor cursor;
    VideoCodec codec = VideoCodec::Unknown;
};
bool searchCodec(ReadWindow& window, CodecSearch& search);

// Everything --info tells and the remux plans with, in one walk. The file
// tag must have been accepted. Every walk of hxremux salvages
// (WalkMode::Salvage), so that the scan and the writer see the same records.
RecordingScan scanRecording(const InputImage& image);
// The same through a window over a file, whose first bytes are `header`
// (the window's `failed` then says whether the file delivered them all).
RecordingScan scanRecording(ReadWindow& window, const InputImage& header);

// Where one segment's timestamps lie on the output's clock:
// time = shift + (timestamp - base).
struct Clock {
    std::int32_t base = 0;
    std::int64_t shift = 0;
};

inline std::int64_t timeOf(const Clock& clock, std::int32_t timestamp)
{
    return clock.shift + wrappingDifference(timestamp, clock.base);
}

// A recording's clock: one Clock for each of its segments.
using RecordingClock = std::vector<Clock>;

// The clocks of recordings joined in this order, segment by segment. The
// first segment starts at its earliest timestamp. A recording whose first
// timestamp lies after the previous one's last stays on that clock, keeping
// the pause between them; any other recording, and every later segment of
// a recording, follows the end of the segment before directly.
// The scans are referred to, not copied: a scan holds a list of its audio
// records.
using ScanRefs = std::vector<std::reference_wrapper<const RecordingScan>>;
std::vector<RecordingClock> planClocks(const ScanRefs& scans);

// The same rule for one segment, whose earliest timestamp is `first`:
// after `before` (none for the first segment of all) on clock `previous`.
Clock clockFollowing(const Segment* before, const Clock& previous, std::int32_t first,
                     bool startsRecording);

// The recording's pictures on its clock, one after another, as the scan
// decided their times and segments.
struct PictureTimeWalk {
    std::size_t index = 0;    // the next picture
    std::size_t segment = 0;  // the segment of the last one
};

// The time of the walk's next picture on `clock`, and moves on; none past
// the scan's last picture. The writer keeps each picture at least 1 ms
// after the one before.
std::optional<std::int64_t> nextPictureTime(PictureTimeWalk& walk, const RecordingScan& scan,
                                            const RecordingClock& clock);

// Where the recording stands once `pictures` of its pictures have begun:
// the time of the last of them, from the recording's first record, on its
// clock (0 before any); none for a recording without pictures.
std::optional<std::int64_t> timeAfterPictures(const RecordingScan& scan,
                                              const RecordingClock& clock, std::int64_t pictures);
// The same for a record's own (decided) timestamp, in the segment of the
// picture before it.
std::optional<std::int64_t> timeInRecording(const RecordingScan& scan, const RecordingClock& clock,
                                            std::int64_t pictures, std::int32_t timestamp);

// The timestamp of a segment's first and last record of either stream.
std::int32_t firstTimestamp(const Segment& segment);
std::int32_t lastTimestamp(const Segment& segment);
// The same for a whole recording: its first and last segment's.
std::int32_t firstTimestamp(const RecordingScan& scan);
std::int32_t lastTimestamp(const RecordingScan& scan);

// The longest a picture of the recordings stays on screen, joined in this
// order: the largest step from one picture's pts to the next (each at least
// 1 ms after the one before, as the writer places them), or the last
// picture's own duration. MP4 and MOV files keep these as 32-bit deltas, so
// a clock that jumped by weeks is refused up front for them.
std::int64_t longestPictureStep(const ScanRefs& scans, const std::vector<RecordingClock>& clocks);

// Every audio record with samples of the recordings, on the output's clock
// (never before its zero), for planAudioTiming.
std::vector<AudioRecordTime> audioRecordTimes(const ScanRefs& scans,
                                              const std::vector<RecordingClock>& clocks);

// The same records one at a time, without the list: where a walk over them
// stands (the next record), and the scans and clocks it walks, which must
// outlive it.
struct AudioRecordWalk {
    ScanRefs scans;
    const std::vector<RecordingClock>* clocks = nullptr;
    std::size_t recording = 0;
    std::size_t index = 0;  // in the recording's audioRecords
};

// The record `ahead` records after the next one (0: the next itself), or
// none past the last.
std::optional<AudioRecordTime> audioRecordAhead(const AudioRecordWalk& walk, std::size_t ahead);
// Moves on to the record after the next one.
void skipAudioRecord(AudioRecordWalk& walk);

// Places the walk's next record with `placer` and moves on; false at the
// end of the records. The placement is refused (`refusal`) where the
// container cannot hold it.
bool placeNextAudioRecord(AudioRecordWalk& walk, AudioPlacer& placer, AudioPlacement& placement,
                          AudioRefusal& refusal);
