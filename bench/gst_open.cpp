// Times what a player's user waits for: a GStreamer demuxer's first
// picture and sound (the pipeline prerolled in PAUSED), then the first
// after each seek (flushing, to the key picture at or before the time).
//
//     gst_open DEMUXER FILE [PERCENT...]
//
// prints "open SECONDS" and "seek PERCENT SECONDS" lines, and the duration
// the demuxer reported before and after the seeks ("duration MS MS").
//
//     gst_open --play DEMUXER FILE
//
// plays instead, the sinks on the clock as a player's are, and prints
// "picture SECONDS", from setting PLAYING to the first picture rendered,
// and "second SECONDS", to the first picture a second after it.

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Waits for the pipeline's preroll; false on an error or after a minute.
bool prerolled(GstBus* bus)
{
    const auto types = static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, types);
    if (message == nullptr) return false;
    const bool done = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE;
    if (!done) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        std::fprintf(stderr, "gst_open: %s\n", error != nullptr ? error->message : "error");
        g_clear_error(&error);
    }
    gst_message_unref(message);
    return done;
}

gint64 durationOf(GstElement* pipeline)
{
    gint64 duration = -1;
    if (!gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration)) return -1;
    return duration;
}

// The times the video sink rendered its first picture and the first a
// second after it.
struct Rendered {
    std::chrono::steady_clock::time_point start;
    GstClockTime firstPts = GST_CLOCK_TIME_NONE;
    double first = -1;
    double second = -1;
    GMutex mutex;
    GCond cond;
};

void handoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data)
{
    auto& rendered = *static_cast<Rendered*>(data);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    g_mutex_lock(&rendered.mutex);
    if (rendered.first < 0) {
        rendered.first = since(rendered.start);
        rendered.firstPts = pts;
    } else if (rendered.second < 0 && GST_CLOCK_TIME_IS_VALID(pts) &&
               GST_CLOCK_TIME_IS_VALID(rendered.firstPts) &&
               pts >= rendered.firstPts + GST_SECOND) {
        rendered.second = since(rendered.start);
        g_cond_signal(&rendered.cond);
    }
    g_mutex_unlock(&rendered.mutex);
}

// The pipeline `description` makes, or nullptr, said why.
GstElement* launched(const std::string& description)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr)
        std::fprintf(stderr, "gst_open: %s\n", error != nullptr ? error->message : "no pipeline");
    g_clear_error(&error);
    return pipeline;
}

int play(const char* demuxer, const char* file)
{
    const std::string description = std::string("filesrc location=\"") + file + "\" ! " + demuxer +
                                    " name=d d.video_0 ! queue ! fakesink name=v sync=true "
                                    "signal-handoffs=true d.audio_0 ! queue ! fakesink sync=true";
    GstElement* pipeline = launched(description);
    if (pipeline == nullptr) return 1;
    Rendered rendered;
    g_mutex_init(&rendered.mutex);
    g_cond_init(&rendered.cond);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "v");
    g_signal_connect(sink, "handoff", G_CALLBACK(handoff), &rendered);
    GstBus* bus = gst_element_get_bus(pipeline);
    rendered.start = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const gint64 deadline = g_get_monotonic_time() + 60 * G_TIME_SPAN_SECOND;
    bool failed = false;
    g_mutex_lock(&rendered.mutex);
    while (rendered.second < 0 && !failed && g_get_monotonic_time() < deadline) {
        // Woken every tenth of a second to look for an error on the bus.
        g_cond_wait_until(&rendered.cond, &rendered.mutex,
                          std::min(deadline, g_get_monotonic_time() + G_TIME_SPAN_SECOND / 10));
        g_mutex_unlock(&rendered.mutex);
        GstMessage* message = gst_bus_pop_filtered(
            bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
        if (message != nullptr) {
            gst_message_unref(message);
            failed = true;
        }
        g_mutex_lock(&rendered.mutex);
    }
    const double first = rendered.first;
    const double second = rendered.second;
    g_mutex_unlock(&rendered.mutex);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    g_cond_clear(&rendered.cond);
    g_mutex_clear(&rendered.mutex);
    if (second < 0) {
        std::fprintf(stderr, "gst_open: %s did not play a second\n", file);
        return 1;
    }
    std::printf("picture %.3f\nsecond %.3f\n", first, second);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    const bool playing = argc > 1 && std::string(argv[1]) == "--play";
    if (argc < 3 || (playing && argc != 4)) {
        std::fprintf(stderr, "usage: gst_open [--play] DEMUXER FILE [PERCENT...]\n");
        return 2;
    }
    if (playing) return play(argv[2], argv[3]);
    const std::string description = std::string("filesrc location=\"") + argv[2] + "\" ! " +
                                    argv[1] +
                                    " name=d d.video_0 ! queue ! fakesink sync=false d.audio_0 ! "
                                    "queue ! fakesink sync=false";
    GstElement* pipeline = launched(description);
    if (pipeline == nullptr) return 1;
    GstBus* bus = gst_element_get_bus(pipeline);
    int status = 0;
    auto start = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    if (!prerolled(bus)) {
        status = 1;
    } else {
        std::printf("open %.3f\n", since(start));
        const gint64 before = durationOf(pipeline);
        for (int i = 3; i < argc && status == 0; ++i) {
            const double percent = std::atof(argv[i]);
            const gint64 duration = durationOf(pipeline);
            if (duration <= 0) {
                std::fprintf(stderr, "gst_open: no duration to seek in\n");
                status = 1;
                break;
            }
            const auto target = static_cast<gint64>(static_cast<double>(duration) * percent / 100);
            start = std::chrono::steady_clock::now();
            const auto flags =
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT);
            if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME, flags, target) ||
                !prerolled(bus)) {
                std::fprintf(stderr, "gst_open: the seek to %s %% failed\n", argv[i]);
                status = 1;
                break;
            }
            std::printf("seek %s %.3f\n", argv[i], since(start));
        }
        std::printf("duration %lld %lld\n", static_cast<long long>(before / GST_MSECOND),
                    static_cast<long long>(durationOf(pipeline) / GST_MSECOND));
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    return status;
}
