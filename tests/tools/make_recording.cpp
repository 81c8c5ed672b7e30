// make_recording: wraps a raw H.264 or H.265 stream and raw A-law samples
// into a recording, for tests, the sample and the benchmark.
//
//   make_recording [OPTIONS] VIDEO AUDIO.alaw OUT.264 [FRAME_TIMES.txt]
//
// VIDEO is an Annex B stream; it is split into NAL units, one video record
// each, and grouped into pictures that share a timestamp. FRAME_TIMES.txt
// holds one time in milliseconds from the base per picture; without it,
// pictures are 40 ms apart from 0. AUDIO.alaw is cut into records of 320
// samples (40 ms), each holding the samples that are heard at its time.
// Either input may be an empty file.
//
// Options (all times in milliseconds):
//   --hevc               VIDEO is H.265 (HEVC); without it, H.264. The codec
//                        is never guessed from the stream.
//   --file-tag TAG       the four-byte file tag (default HXVS).
//   --base MS            the timestamp of time 0 (default 1000000).
//   --audio-start MS     the first audio record's time from the base
//                        (default 0; may be negative: audio before video).
//   --audio-gap AT:LEN   audio records are missing for LEN ms: the record
//                        that would fall at or after AT, and every later
//                        one, is LEN later. May be given several times. The
//                        samples go on without a break: AUDIO.alaw holds only
//                        what the records carry.
//   --audio-times FILE   one time per audio record instead (records beyond
//                        the list continue 40 ms apart).
//   --step-back AT:LEN   the camera's clock steps back by LEN ms at AT: the
//                        records from AT on (in the times above, which keep
//                        their order in the file) are stamped LEN earlier.
// Records of both streams are written in timestamp order (audio first at
// equal times), then an end record.

#include "support/files.h"
#include "support/recording_maker.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [--hevc] [--file-tag TAG] [--base MS] [--audio-start MS]\n"
                 "       [--audio-gap AT:LEN]... [--audio-times FILE] [--step-back AT:LEN]\n"
                 "       VIDEO AUDIO.alaw OUT.264 [FRAME_TIMES.txt]\n",
                 program);
    return 2;
}

bool parseInt(std::string_view text, std::int32_t& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && !text.empty();
}

std::vector<std::int32_t> readTimes(const char* path)
{
    std::vector<std::int32_t> times;
    std::ifstream in(path);
    std::int32_t t = 0;
    while (in >> t) times.push_back(t);
    return times;
}

}  // namespace

int main(int argc, char** argv)
{
    RecordingPlan plan;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--hevc") {
            plan.codec = VideoCodec::h265;
        } else if (arg == "--file-tag" && hasValue && std::strlen(argv[i + 1]) == 4) {
            plan.fileTag = argv[++i];
        } else if (arg == "--base" && hasValue && parseInt(argv[i + 1], plan.baseTimestamp)) {
            ++i;
        } else if (arg == "--audio-start" && hasValue && parseInt(argv[i + 1], plan.audioStart)) {
            ++i;
        } else if ((arg == "--audio-gap" || arg == "--step-back") && hasValue) {
            const std::string_view value = argv[++i];
            const auto colon = value.find(':');
            AudioGap gap;
            if (colon == std::string_view::npos || !parseInt(value.substr(0, colon), gap.at) ||
                !parseInt(value.substr(colon + 1), gap.length) || gap.length < 0) {
                return usage(argv[0]);
            }
            if (arg == "--step-back") {
                plan.stepBack = gap;
            } else {
                plan.audioGaps.push_back(gap);
            }
        } else if (arg == "--audio-times" && hasValue) {
            plan.audioTimes = readTimes(argv[++i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage(argv[0]);
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 3 && positional.size() != 4) return usage(argv[0]);
    const std::string video = readFile(positional[0]);
    const std::string audio = readFile(positional[1]);
    if (positional.size() == 4) plan.frameTimes = readTimes(positional[3]);
    const Bytes recording =
        makeRecording(Bytes(video.begin(), video.end()), Bytes(audio.begin(), audio.end()), plan);
    writeFile(positional[2], recording);
    return 0;
}
