/*
 * Turns an Annex B stream and A-law samples into one recording. makeRecording splits the stream
 * into NAL units, groups them into pictures, gives each picture and audio record a time, and
 * merges both streams through a RecordingBuilder. Times stay relative to the base until a record
 * is written: they decide the merge order and the duration, and only the written stamp takes in
 * the base and the step back.
 */
#include "support/recording_maker.h"

#include <algorithm>

namespace {

constexpr std::int32_t kAudioRecordMs = 40;

bool isH264Slice(std::uint8_t type)
{
    return type == 1 || type == 5;
}

bool opensH264AccessUnit(std::uint8_t type)
{
    return type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
}

// Types 0 to 31 are slice segments (VCL NAL units).
bool isH265SliceSegment(std::uint8_t type)
{
    return type <= 31;
}

// VPS, SPS, PPS, access unit delimiter, prefix SEI, and the reserved or
// unspecified types 41..44 and 48..55 that may only come before the first
// slice segment of a picture. Suffix SEI (40), end of sequence or bitstream
// (36, 37) and filler data (38) stay with the picture they follow.
bool opensH265AccessUnit(std::uint8_t type)
{
    return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
           (type >= 48 && type <= 55);
}

struct NalKind {
    bool slice = false;
    bool firstSliceOfPicture = false;
    bool opensAccessUnit = false;
};

// `unit` must not be empty, because its first byte is read unchecked. A slice too short to hold
// its flag counts as a later slice, which keeps it in the current picture.
NalKind classify(const Bytes& unit, VideoCodec codec)
{
    NalKind kind;
    if (codec == VideoCodec::h264) {
        const std::uint8_t type = unit[0] & 0x1F;
        kind.slice = isH264Slice(type);
        // first_mb_in_slice is the first Exp-Golomb field: a leading 1 bit means 0.
        kind.firstSliceOfPicture = kind.slice && unit.size() > 1 && (unit[1] & 0x80) != 0;
        kind.opensAccessUnit = opensH264AccessUnit(type);
    } else {
        const auto type = static_cast<std::uint8_t>((unit[0] >> 1) & 0x3F);
        kind.slice = isH265SliceSegment(type);
        // first_slice_segment_in_pic_flag is the first bit after the two-byte header.
        kind.firstSliceOfPicture = kind.slice && unit.size() > 2 && (unit[2] & 0x80) != 0;
        kind.opensAccessUnit = opensH265AccessUnit(type);
    }
    return kind;
}

}  // namespace

std::vector<Bytes> splitAnnexB(const Bytes& s)
{
    std::vector<Bytes> units;
    std::size_t i = 0;
    // SIZE_MAX means that no start code has been seen yet, so bytes ahead of the first one are
    // dropped.
    std::size_t start = SIZE_MAX;
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != SIZE_MAX) {
                std::size_t end = i;
                // A four-byte start code's leading zero belongs to it, not to the unit.
                while (end > start && s[end - 1] == 0) --end;
                units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(start),
                                   s.begin() + static_cast<std::ptrdiff_t>(end));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit runs to the end of the stream and keeps its trailing zeros, since no start
    // code follows to claim them. A start code with nothing behind it yields no unit here.
    if (start != SIZE_MAX && start < s.size()) {
        units.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(start), s.end());
    }
    return units;
}

std::vector<std::vector<Bytes>> groupIntoPictures(const std::vector<Bytes>& nalUnits,
                                                  VideoCodec codec)
{
    std::vector<std::vector<Bytes>> pictures;
    // Tells whether the current picture has a slice yet. Until it does, parameter sets and SEI
    // gather in it, and the first slice after them joins them instead of opening another picture.
    bool haveSlice = false;
    for (const Bytes& unit : nalUnits) {
        if (unit.empty()) continue;
        const NalKind kind = classify(unit, codec);
        if (pictures.empty() || (haveSlice && (kind.opensAccessUnit || kind.firstSliceOfPicture))) {
            pictures.emplace_back();
            haveSlice = false;
        }
        pictures.back().push_back(unit);
        if (kind.slice) haveSlice = true;
    }
    return pictures;
}

std::vector<std::int32_t> audioRecordTimes(const RecordingPlan& plan, std::size_t count)
{
    std::vector<std::int32_t> times;
    times.reserve(count);
    if (!plan.audioTimes.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i < plan.audioTimes.size()) {
                times.push_back(plan.audioTimes[i]);
            } else {
                times.push_back(times.back() + kAudioRecordMs);
            }
        }
        return times;
    }
    std::vector<AudioGap> gaps = plan.audioGaps;
    std::sort(gaps.begin(), gaps.end(),
              [](const AudioGap& a, const AudioGap& b) { return a.at < b.at; });
    // Each gap is used at most once, in order of `at`. With gaps {40, 1000} and {1100, 300} and a
    // start of 0, the second record moves from 40 to 1040, the third falls at 1080, and the fourth
    // moves from 1120 to 1420.
    std::size_t nextGap = 0;
    std::int32_t time = plan.audioStart;
    for (std::size_t i = 0; i < count; ++i) {
        // A gap moves this record and all later ones; a gap that ends past
        // the next one's start moves them again.
        while (nextGap < gaps.size() && time >= gaps[nextGap].at) {
            time += gaps[nextGap].length;
            ++nextGap;
        }
        times.push_back(time);
        time += kAudioRecordMs;
    }
    return times;
}

Bytes makeRecording(const Bytes& annexB, const Bytes& alaw, const RecordingPlan& plan)
{
    const auto pictures = groupIntoPictures(splitAnnexB(annexB), plan.codec);
    auto pictureTime = [&](std::size_t i) {
        if (i < plan.frameTimes.size()) return plan.frameTimes[i];
        // Starting from -40 puts the first picture at 0 when the list is empty. After a list of
        // {0, 100}, picture 2 falls at 100 + 1 * 40 = 140.
        const std::int32_t last = plan.frameTimes.empty() ? -40 : plan.frameTimes.back();
        return last + static_cast<std::int32_t>(i + 1 - plan.frameTimes.size()) * 40;
    };
    // Rounds up: 5 samples at 2 per record make 3 records, the last one short.
    // samplesPerAudioRecord must not be zero.
    const std::size_t audioRecords =
        (alaw.size() + plan.samplesPerAudioRecord - 1) / plan.samplesPerAudioRecord;
    const std::vector<std::int32_t> audioTimes = audioRecordTimes(plan, audioRecords);
    const std::int32_t videoEnd = pictures.empty() ? 0 : pictureTime(pictures.size() - 1) + 40;
    const std::int32_t audioEnd = audioTimes.empty() ? 0 : audioTimes.back() + kAudioRecordMs;

    RecordingBuilder recording(plan.fileTag, std::max(videoEnd, audioEnd));
    // Only the stamp steps back, not the time used for ordering. With base 5000 and stepBack {80,
    // 100}, time 40 is stamped 5040 and time 80 is stamped 4980, yet the second is still written
    // later.
    auto stamp = [&](std::int32_t time) {
        const bool stepped = plan.stepBack.length != 0 && time >= plan.stepBack.at;
        return plan.baseTimestamp + time - (stepped ? plan.stepBack.length : 0);
    };
    std::size_t nextAudio = 0;
    // Writes the audio due up to and including `time`, so audio goes ahead of a picture with the
    // same time. The 64-bit parameter leaves room for INT64_MAX as "no limit".
    auto audioUpTo = [&](std::int64_t time) {
        while (nextAudio < audioRecords && audioTimes[nextAudio] <= time) {
            const std::size_t from = nextAudio * plan.samplesPerAudioRecord;
            const std::size_t to = std::min(alaw.size(), from + plan.samplesPerAudioRecord);
            const Bytes samples(alaw.begin() + static_cast<std::ptrdiff_t>(from),
                                alaw.begin() + static_cast<std::ptrdiff_t>(to));
            recording.audio(stamp(audioTimes[nextAudio]), audioPayload(samples));
            ++nextAudio;
        }
    };
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const std::int32_t time = pictureTime(i);
        audioUpTo(time);
        for (const Bytes& unit : pictures[i]) {
            recording.video(stamp(time), concat({Bytes{0, 0, 0, 1}, unit}));
        }
    }
    // Audio later than the last picture is still waiting here and has to go out before the end
    // record.
    audioUpTo(INT64_MAX);
    recording.end();
    return recording.bytes();
}
