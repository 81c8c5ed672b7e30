#include "common/timestamps.h"
#include "mux/muxer.h"
#include "platform/files.h"
#include "remux/messages.h"
#include "remux/progress.h"
#include "remux/recording_file.h"
#include "remux/remux.h"
#include "timing/timeline.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// How long the recording lasts on the output's clock, as a conversion of it
// alone places it, in seconds to the millisecond: from its earliest
// timestamp of either stream to the end of its last picture (its timestamp
// and the last step forward between two pictures, 40 ms for a lone one) or
// of its last audio record (its timestamp and its samples' length), whichever
// ends later. Timestamps are those the outlier rule decided; where the
// camera's clock changes, the part after follows the part before, as
// planClocks places it. Null with neither stream.
Json durationSeconds(const RecordingScan& scan)
{
    if (scan.pictures.count == 0 && scan.audio.count == 0) return Json();
    return static_cast<double>(recordingLengthMs(scan)) / 1000.0;
}

Json describe(const RecordingFile& file, const RecordingScan& scan)
{
    Json j;
    j["file"] = file.path;
    j["size"] = file.size;
    j["file_tag"] = std::string(scan.fileTag, 4);
    j["duration_field"] = scan.duration;
    j["duration_s"] = durationSeconds(scan);

    Json video;
    video["codec"] = scan.codec == VideoCodec::H264   ? "h264"
                     : scan.codec == VideoCodec::H265 ? "hevc"
                                                      : "unknown";
    int width = 0, height = 0;
    probeRecordingPictureSize(scan, width, height);
    video["width"] = width;
    video["height"] = height;
    video["pictures"] = scan.pictures.count;
    video["key_pictures"] = scan.keyPictures;
    video["first_timestamp"] = scan.pictures.count > 0 ? Json(scan.pictures.first) : Json();
    video["last_timestamp"] = scan.pictures.count > 0 ? Json(scan.pictures.last) : Json();
    j["video"] = video;

    Json audio;
    audio["codec"] = "pcm_alaw";
    audio["sample_rate"] = 8000;
    audio["channels"] = 1;
    audio["records"] = scan.audio.count;
    audio["samples"] = scan.audioSamples;
    audio["first_timestamp"] = scan.audio.count > 0 ? Json(scan.audio.first) : Json();
    audio["last_timestamp"] = scan.audio.count > 0 ? Json(scan.audio.last) : Json();
    j["audio"] = audio;

    Json gaps = Json::array();
    for (const Gap& g : scan.gaps) {
        const std::int64_t length = wrappingDifference(g.to, g.from);
        gaps.push_back(Json{{"stream", g.video ? "video" : "audio"},
                            {"from", g.from},
                            {"to", g.to},
                            {"length", length}});
    }
    j["gaps"] = gaps;

    j["unknown_tags"] = Json{{"count", scan.unknownTags}, {"offsets", scan.unknownTagOffsets}};
    j["end_record_offset"] = scan.endRecord ? Json(*scan.endRecord) : Json();
    Json cut = Json::array();
    for (const CutRecord& c : scan.cutRecordList) {
        cut.push_back(Json{{"offset", c.offset}, {"length", c.length}, {"kept", c.kept}});
    }
    j["cut_records"] = Json{{"count", scan.cutRecords}, {"records", cut}};
    Json outliers = Json::array();
    for (const TimestampOutlier& o : scan.outlierList) {
        outliers.push_back(Json{{"stream", o.video ? "video" : "audio"},
                                {"offset", o.offset},
                                {"timestamp", o.timestamp},
                                {"placed_at", o.placedAt}});
    }
    j["timestamp_outliers"] = Json{{"count", scan.outliers}, {"records", outliers}};
    j["unused_bytes"] = scan.unusedBytes;
    // The damage named is where the records stop fitting, or else the first
    // place in the file where something was wrong.
    const std::vector<DamageFound> found = damageFound(scan);
    const auto named = std::min_element(found.begin(), found.end(),
                                        [](const DamageFound& a, const DamageFound& b) {
                                            if (a.recordsStopFitting != b.recordsStopFitting)
                                                return a.recordsStopFitting;
                                            return a.offset < b.offset;
                                        });
    j["damage"] =
        named == found.end()
            ? Json()
            : Json{{"offset", named->offset}, {"kind", named->kind}, {"description", named->words}};
    return j;
}

}  // namespace

std::int64_t recordingEndMs(const RecordingScan& scan, const RecordingClock& clock)
{
    // The last segment with pictures holds the last picture, which lasts as
    // the writer makes it last; likewise for the last audio record.
    std::int64_t videoEndMs = 0, audioEndMs = 0;
    for (std::size_t i = 0; i < scan.segments.size() && i < clock.size(); ++i) {
        const Segment& segment = scan.segments[i];
        if (segment.pictures.count > 0) {
            videoEndMs = timeOf(clock[i], segment.pictures.last) + scan.lastPictureMs;
        }
        if (segment.audio.count > 0) {
            audioEndMs = timeOf(clock[i], segment.audio.last) + segment.lastAudioMs;
        }
    }
    return std::max({videoEndMs, audioEndMs, std::int64_t{0}});
}

std::int64_t recordingLengthMs(const RecordingScan& scan)
{
    if (scan.pictures.count == 0 && scan.audio.count == 0) return 0;
    return recordingEndMs(scan, planClocks({scan}).front());
}

std::string describeRecording(const RecordingFile& file, const RecordingScan& scan)
{
    return describe(file, scan).dump();
}

int describeRecordings(const Options& options)
{
    Json recordings = Json::array();
    int status = kStatusDone;
    // A large recording on a slow card takes a while to read.
    Progress progress;
    progress.wanted = !options.quiet && platform::isTerminal(2);
    for (const std::string& path : options.recordings) {
        RecordingFile file;
        RecordingScan scan;
        // Read once: this scan.
        if (!openAndScanRecording(path, file, scan, progress, 1)) {
            status = kStatusFailure;
            continue;
        }
        recordings.push_back(describe(file, scan));
    }
    progress.clear();
    // A description that did not reach its reader (a full disk) is a
    // failure, found where the buffered bytes are flushed and the stream
    // closed.
    errno = 0;
    std::cout << Json{{"recordings", recordings}}.dump(4) << '\n';
    return closeStandardOutput() ? status : kStatusFailure;
}
