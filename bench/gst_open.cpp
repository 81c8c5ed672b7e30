// Times what a player's user waits for: a GStreamer demuxer's first
// picture and sound (the pipeline prerolled in PAUSED), then the first
// after each seek (flushing, to the key picture at or before the time).
//
//     gst_open DEMUXER FILE [PERCENT...]
//
// prints "open SECONDS" and "seek PERCENT SECONDS" lines, and the duration
// the demuxer reported before and after the seeks ("duration MS MS").

#include <gst/gst.h>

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

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: gst_open DEMUXER FILE [PERCENT...]\n");
        return 2;
    }
    const std::string description = std::string("filesrc location=\"") + argv[2] + "\" ! " +
                                    argv[1] +
                                    " name=d d.video_0 ! queue ! fakesink sync=false d.audio_0 ! "
                                    "queue ! fakesink sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
        std::fprintf(stderr, "gst_open: %s\n", error != nullptr ? error->message : "no pipeline");
        return 1;
    }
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
