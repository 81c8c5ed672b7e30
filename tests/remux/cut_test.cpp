// The cut in front of the muxer: where it starts (a key picture), what it
// hands on of pictures and audio records, moved to its own zero; and the
// times --from and --to take.

#include "walk/cut.h"
#include "remux/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// What the muxer would get: each picture's time, duration and first byte
// (its number), each audio record's placement and samples.
struct Written {
    struct Pic {
        std::int64_t pts, duration;
        int number;
    };
    struct Audio {
        AudioPlacement placement;
        std::vector<std::uint8_t> samples;
    };
    std::vector<Pic> pictures;
    std::vector<Audio> audio;
};

int takePicture(void* context, const Picture& p, std::int64_t pts, std::int64_t duration)
{
    static_cast<Written*>(context)->pictures.push_back({pts, duration, p.nalUnits[0].data[0]});
    return 0;
}

int takeAudio(void* context, ByteView samples, const AudioPlacement& placement)
{
    static_cast<Written*>(context)->audio.push_back(
        {placement, std::vector<std::uint8_t>(samples.data, samples.data + samples.length)});
    return 0;
}

// Ten seconds as a camera records them: a picture every 40 ms (number i at
// 40 i ms, a key picture every `keyEvery`), an audio record of 320 samples
// every 40 ms from `audioFromMs`, each sample the low byte of its own
// position on the clock; through a cut of `range`.
Written cutOf(const CutRange& range, int keyEvery = 50, std::int64_t audioFromMs = 0,
              bool video = true, int firstKey = 0)
{
    Written w;
    CutSink cut = makeCut(TimedSink{takePicture, takeAudio, &w, video, true}, range);
    const TimedSink sink = cutSink(cut);
    for (int i = 0; i < 250; ++i) {
        const std::int64_t ms = 40 * i;
        if (video) {
            std::uint8_t byte = static_cast<std::uint8_t>(i);
            Picture p;
            p.key = i >= firstKey && (i - firstKey) % keyEvery == 0;
            p.nalUnits.push_back({&byte, 1});
            EXPECT_EQ(sink.picture(sink.context, p, ms, 40), 0);
        }
        if (ms >= audioFromMs) {
            std::vector<std::uint8_t> samples(320);
            for (std::size_t s = 0; s < samples.size(); ++s)
                samples[s] = static_cast<std::uint8_t>(ms * 8 + static_cast<std::int64_t>(s));
            AudioPlacement placement;
            placement.start = ms * 8;
            placement.keep = 320;
            EXPECT_EQ(sink.audio(sink.context, {samples.data(), 320}, placement), 0);
        }
    }
    EXPECT_EQ(finishCut(cut), 0);
    return w;
}

// Every audio sample handed on sits at its own position less the start,
// one after the other from `firstSample` (on the cut's clock) to `endSample`.
void expectAudioFollowsOn(const Written& w, std::int64_t startMs, std::int64_t firstSample,
                          std::int64_t endSample)
{
    std::int64_t next = firstSample;
    for (const Written::Audio& a : w.audio) {
        EXPECT_EQ(a.placement.start - a.placement.silence, next);
        next = a.placement.start;
        ASSERT_EQ(a.samples.size(), static_cast<std::size_t>(a.placement.keep));
        for (std::uint8_t sample : a.samples) {
            EXPECT_EQ(sample, static_cast<std::uint8_t>(next + startMs * 8)) << "at " << next;
            ++next;
        }
    }
    EXPECT_EQ(next, endSample);
}

}  // namespace

TEST(Cut, StartsAtTheKeyPictureAtOrBeforeFromWithItsAudio)
{
    struct Case {
        const char* what;
        CutRange range;
        int keyEvery, firstKey;
        std::int64_t startMs, endMs;  // on the recording's clock
    };
    const Case cases[] = {
        {"inside a group of pictures", {4100, 7300}, 50, 0, 4000, 7300},
        {"on a key picture", {6000, std::nullopt}, 50, 0, 6000, 10000},
        {"one picture after a key picture", {4040, 4500}, 25, 0, 4000, 4500},
        {"before the first key picture", {100, 3000}, 50, 30, 1200, 3000},
        {"to alone, from the start", {std::nullopt, 2020}, 50, 0, 0, 2020},
        {"in the last pictures", {9990, std::nullopt}, 50, 0, 8000, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Written w = cutOf(c.range, c.keyEvery, 0, true, c.firstKey);
        ASSERT_FALSE(w.pictures.empty());
        // The pictures from the start on, moved to zero; the last ends at --to.
        const int first = static_cast<int>(c.startMs / 40);
        const int last = static_cast<int>((c.endMs - 1) / 40);
        ASSERT_EQ(w.pictures.size(), static_cast<std::size_t>(last - first + 1));
        for (int i = first; i <= last; ++i) {
            const Written::Pic& p = w.pictures[static_cast<std::size_t>(i - first)];
            EXPECT_EQ(p.number, static_cast<std::uint8_t>(i));
            EXPECT_EQ(p.pts, 40 * i - c.startMs);
        }
        EXPECT_EQ(w.pictures.back().pts + w.pictures.back().duration, c.endMs - c.startMs);
        // The audio from the same start to the same end, sample for sample.
        expectAudioFollowsOn(w, c.startMs, 0, (c.endMs - c.startMs) * 8);
    }
}

TEST(Cut, AudioThatStartsLateKeepsItsPlace)
{
    const Written w = cutOf({4100, 6000}, 50, 5000);
    ASSERT_FALSE(w.pictures.empty());
    EXPECT_EQ(w.pictures.front().pts, 0);
    expectAudioFollowsOn(w, 4000, 1000 * 8, 2000 * 8);
}

TEST(Cut, WithoutVideoStartsAtFromItself)
{
    const Written w = cutOf({1234, 2000}, 50, 0, false);
    EXPECT_TRUE(w.pictures.empty());
    expectAudioFollowsOn(w, 1234, 0, (2000 - 1234) * 8);
}

TEST(Cut, PastTheEndHandsOnNothing)
{
    const Written w = cutOf({10000, std::nullopt});
    EXPECT_TRUE(w.pictures.empty());
    EXPECT_TRUE(w.audio.empty());
}

TEST(CutTimes, TakesSecondsAndMinutesAndSeconds)
{
    const struct {
        const char* text;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"0", 0},
        {"90", 90000},
        {"12.5", 12500},
        {"0.04", 40},
        {"1.2345", 1234},
        {"1:30", 90000},
        {"01:02:03.5", 3723500},
        {"100:00", 6000000},
        {"1:60", std::nullopt},
        {"1:60:00", std::nullopt},
        {"1:2:3:4", std::nullopt},
        {"12.", std::nullopt},
        {".5", std::nullopt},
        {"-1", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
        {":30", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.1234567", std::nullopt},
        {"99999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(timeOfText(c.text), c.ms) << c.text;
}
