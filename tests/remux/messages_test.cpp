// FFmpeg's own log lines on standard error: not glued to a progress line.

#include "remux/messages.h"
#include "mux/ffmpeg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int g_cleared = 0;

void countClear(void*)
{
    ++g_cleared;
}

TEST(FfmpegLog, ErasesTheShownLineFirstAndKeepsItsLevel)
{
    g_cleared = 0;
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_ERROR);
    sendFfmpegLogThroughMessages();
    setShownLine(ShownLine{countClear, nullptr});
    testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_ERROR, "cannot %s\n", "write");
    av_log(nullptr, AV_LOG_WARNING, "a note below the level\n");
    av_log(nullptr, AV_LOG_ERROR, "in two ");
    av_log(nullptr, AV_LOG_ERROR, "pieces\n");
    const std::string err = testing::internal::GetCapturedStderr();
    setShownLine(ShownLine{});
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(level);

    EXPECT_EQ(err, "cannot write\nin two pieces\n");
    EXPECT_EQ(g_cleared, 3);  // once per piece written, none for the note
}

}  // namespace

// Times of the output as players show them: whole seconds, minutes without
// a leading zero, hours only where there are any.
TEST(ClockTime, ShowsTimesAsPlayersDo)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {-5, "0:00"},         {0, "0:00"},          {7999, "0:07"},
        {60000, "1:00"},      {754000, "12:34"},    {3599999, "59:59"},
        {3600000, "1:00:00"}, {3723000, "1:02:03"}, {400LL * 3600000, "400:00:00"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(clockTime(ms), text) << ms;
}
