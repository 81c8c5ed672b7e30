// gst_probe: runs a pipeline over a recording and prints what came out, for
// the plugin's tests.
//
//   gst_probe packets HEAD       each buffer hxvsdemux pushes, per stream:
//                                "video|audio PTS DTS DURATION FLAGS SIZE HASH"
//                                (times in ns, -1 for none)
//   gst_probe decode [--seek MS [--key]] HEAD
//                                decoded through decodebin: "flash MS" for
//                                each bright picture after a dark one,
//                                "beep MS" for each loud sample after 50 ms
//                                of quiet, "first-video MS" and
//                                "first-audio MS" (stream time)
//   gst_probe pause HEAD         HEAD ! hxvsdemux set to PAUSED:
//                                "state-change success|async|no-preroll|
//                                failure"; where it did not fail, run to the
//                                end as in packets mode
//   gst_probe replay BYTES BUFFERS FILE
//                                FILE pushed by an appsrc that can seek in
//                                bytes (push mode): its first BYTES bytes;
//                                once BUFFERS buffers came out, a flushing
//                                seek back to byte 0, then FILE whole and
//                                its end. What came out as in packets mode
//
// HEAD is the start of a gst-launch description that gives the recording's
// bytes (filesrc location=..., fdsrc fd=0). Status 0 at the end of the
// stream, 1 on an error, 2 on a usage error, 3 when nothing ended within
// 60 s. Warnings and errors go to standard error ("warning: TEXT", "error:
// TEXT"), each one posted until the pipeline stopped.

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wold-style-cast"  // GLib's macros are C

namespace {

struct Collected {
    std::mutex mutex;
    std::vector<std::string> video, audio;  // packets mode: a line a buffer
    // decode mode
    bool dark = true;
    double lastLoud = -std::numeric_limits<double>::infinity();
    std::vector<std::int64_t> flashes, beeps;
    std::int64_t firstVideo = -1, firstAudio = -1;
};

Collected collected;
bool decodeMode = false;

std::int64_t timeOf(GstClockTime t)
{
    return GST_CLOCK_TIME_IS_VALID(t) ? static_cast<std::int64_t>(t) : -1;
}

std::uint64_t hashOf(const std::uint8_t* data, gsize size)
{
    std::uint64_t h = 1469598103934665603ULL;
    for (gsize i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ULL;
    return h;
}

// Stream time in ms of a buffer's PTS in the sample's segment.
double streamMs(GstSample* sample, GstBuffer* buffer)
{
    const GstSegment* segment = gst_sample_get_segment(sample);
    const guint64 t = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    return static_cast<double>(t) / 1e6;
}

GstFlowReturn newSample(GstAppSink* sink, gpointer data)
{
    const bool video = data != nullptr;
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return GST_FLOW_ERROR;
    }
    const std::lock_guard lock(collected.mutex);
    if (!decodeMode) {
        char line[256];
        std::snprintf(
            line, sizeof line, "%s %" PRId64 " %" PRId64 " %" PRId64 " %u %zu %016" PRIx64,
            video ? "video" : "audio", timeOf(GST_BUFFER_PTS(buffer)),
            timeOf(GST_BUFFER_DTS(buffer)), timeOf(GST_BUFFER_DURATION(buffer)),
            GST_BUFFER_FLAGS(buffer) & (GST_BUFFER_FLAG_DISCONT | GST_BUFFER_FLAG_DELTA_UNIT),
            map.size, hashOf(map.data, map.size));
        (video ? collected.video : collected.audio).push_back(line);
    } else if (video) {
        // Gray pictures: the mean of the bytes is the mean luma.
        std::uint64_t sum = 0;
        for (gsize i = 0; i < map.size; ++i) sum += map.data[i];
        const bool bright = map.size > 0 && sum / map.size > 128;
        const double ms = streamMs(sample, buffer);
        if (collected.firstVideo < 0) collected.firstVideo = std::llround(ms);
        if (bright && collected.dark) collected.flashes.push_back(std::llround(ms));
        collected.dark = !bright;
    } else {
        // 16-bit mono at 8000 Hz.
        const double ms = streamMs(sample, buffer);
        if (collected.firstAudio < 0) collected.firstAudio = std::llround(ms);
        const gsize count = map.size / 2;
        for (gsize i = 0; i < count; ++i) {
            std::int16_t s = 0;
            std::memcpy(&s, map.data + 2 * i, 2);
            if (s > 8192 || s < -8192) {
                const double t = ms + static_cast<double>(i) / 8.0;
                if (t - collected.lastLoud >= 50.0) collected.beeps.push_back(std::llround(t));
                collected.lastLoud = t;
            }
        }
    }
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstElement* makeSink(bool video)
{
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = newSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                               video ? reinterpret_cast<gpointer>(1) : nullptr, nullptr);
    return sink;
}

// A branch for a new pad: a queue, the converters for decode mode, an
// appsink; linked and started.
void padAdded(GstElement* element, GstPad* pad, gpointer data)
{
    GstElement* pipeline = GST_ELEMENT(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (caps == nullptr) caps = gst_pad_query_caps(pad, nullptr);
    const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    const bool video = g_str_has_prefix(name, "video/") != FALSE;
    gst_caps_unref(caps);
    std::string description = "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0";
    if (decodeMode) {
        description += video ? " ! videoconvert ! capsfilter caps=video/x-raw,format=GRAY8"
                             : " ! audioconvert ! audioresample ! "
                               "capsfilter caps=audio/x-raw,format=S16LE,channels=1,rate=8000";
    }
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (bin == nullptr) {
        std::fprintf(stderr, "gst_probe: %s\n", error->message);
        std::exit(1);
    }
    GstElement* sink = makeSink(video);
    gst_bin_add_many(GST_BIN(pipeline), bin, sink, nullptr);
    gst_element_link(bin, sink);
    GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
    if (gst_pad_link(pad, sinkPad) != GST_PAD_LINK_OK) {
        std::fprintf(stderr, "gst_probe: cannot link %s\n", GST_PAD_NAME(pad));
        std::exit(1);
    }
    gst_object_unref(sinkPad);
    gst_element_sync_state_with_parent(sink);
    gst_element_sync_state_with_parent(bin);
    (void)element;
}

// Prints a warning or an error; whether it was an error.
bool printProblem(GstMessage* message)
{
    const bool isError = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (isError) {
        gst_message_parse_error(message, &error, &debug);
    } else {
        gst_message_parse_warning(message, &error, &debug);
    }
    std::fprintf(stderr, "%s: %s\n", isError ? "error" : "warning", error->message);
    g_error_free(error);
    g_free(debug);
    return isError;
}

// Waits for one of `types` on the bus until `until` (monotonic time);
// prints warnings and errors. 0 for one of them, 1 for an error, 3 for
// nothing in time.
int waitUntil(GstBus* bus, GstMessageType types, gint64 until)
{
    for (;;) {
        const gint64 left = until - g_get_monotonic_time();
        if (left <= 0) return 3;
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, static_cast<GstClockTime>(left) * GST_USECOND,
            static_cast<GstMessageType>(types | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
        if (message == nullptr) return 3;
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING) {
            const bool isError = printProblem(message);
            gst_message_unref(message);
            if (isError) return 1;
            continue;
        }
        gst_message_unref(message);
        return 0;
    }
}

// The same within 60 s.
int waitFor(GstBus* bus, GstMessageType types)
{
    return waitUntil(bus, types, g_get_monotonic_time() + 60 * G_TIME_SPAN_SECOND);
}

// Prints the warnings and errors still on the bus (the pipeline stopped).
void printRest(GstBus* bus)
{
    while (GstMessage* message = gst_bus_pop_filtered(
               bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
        printProblem(message);
        gst_message_unref(message);
    }
}

std::size_t buffersOut()
{
    const std::lock_guard lock(collected.mutex);
    return collected.video.size() + collected.audio.size();
}

// Pushes `bytes` into the appsrc in blocks, as a source reads them.
void feed(GstElement* source, const std::vector<std::uint8_t>& bytes, std::size_t count)
{
    constexpr std::size_t kBlock = 4096;
    for (std::size_t at = 0; at < count; at += kBlock) {
        const std::size_t n = std::min(kBlock, count - at);
        gst_app_src_push_buffer(GST_APP_SRC(source), gst_buffer_new_memdup(bytes.data() + at, n));
    }
}

gboolean seekData(GstAppSrc* /*source*/, guint64 offset, gpointer /*data*/)
{
    return offset == 0 ? TRUE : FALSE;
}

// replay mode, the pipeline playing: the first `bytes` bytes, the flush
// once `buffers` buffers came out and the pipeline is PLAYING, the whole
// file. 0, or a status.
int replay(GstElement* pipeline, GstElement* source, GstBus* bus,
           const std::vector<std::uint8_t>& file, std::size_t bytes, std::size_t buffers)
{
    feed(source, file, std::min(bytes, file.size()));
    const gint64 until = g_get_monotonic_time() + 60 * G_TIME_SPAN_SECOND;
    while (buffersOut() < buffers) {
        // Nothing ends before the flush: an error or an end is a failure.
        const int status =
            waitUntil(bus, GST_MESSAGE_EOS, std::min(until, g_get_monotonic_time() + 10 * 1000));
        if (status == 0) {
            std::fprintf(stderr, "gst_probe: the end before the flush\n");
            return 1;
        }
        if (status == 1) return 1;
        if (g_get_monotonic_time() >= until) {
            std::fprintf(stderr, "gst_probe: %zu buffers before the flush, not %zu\n", buffersOut(),
                         buffers);
            return 3;
        }
    }
    // The sinks hand on buffers as soon as they are PLAYING, before the
    // pipeline's own change to PLAYING has reached every element. A flush
    // from upstream makes the sinks lose their state; while the pipeline is
    // still changing state it does not take that up, and the sinks would
    // wait in PAUSED for ever (GStreamer's bins ignore a lost state while
    // a state change is under way). Where the flush comes once the pipeline
    // is PLAYING, it prerolls again and plays on.
    GstState state = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(pipeline, &state, nullptr, 60 * GST_SECOND) !=
            GST_STATE_CHANGE_SUCCESS ||
        state != GST_STATE_PLAYING) {
        std::fprintf(stderr, "gst_probe: the pipeline is not PLAYING before the flush\n");
        return 3;
    }
    if (!gst_element_send_event(source,
                                gst_event_new_seek(1.0, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH,
                                                   GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, -1))) {
        std::fprintf(stderr, "gst_probe: the seek to byte 0 was refused\n");
        return 1;
    }
    feed(source, file, file.size());
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    return 0;
}

const char* stateChangeName(GstStateChangeReturn result)
{
    switch (result) {
        case GST_STATE_CHANGE_FAILURE:
            return "failure";
        case GST_STATE_CHANGE_SUCCESS:
            return "success";
        case GST_STATE_CHANGE_ASYNC:
            return "async";
        case GST_STATE_CHANGE_NO_PREROLL:
            return "no-preroll";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool known = !args.empty() && (args[0] == "packets" || args[0] == "decode" ||
                                         args[0] == "pause" || args[0] == "replay");
    if (!known || args.size() < (args[0] == "replay" ? 4U : 2U)) {
        std::fprintf(stderr,
                     "usage: gst_probe packets|decode [--seek MS [--key]] HEAD\n"
                     "       gst_probe pause HEAD\n"
                     "       gst_probe replay BYTES BUFFERS FILE\n");
        return 2;
    }
    const std::string mode = args[0];
    decodeMode = mode == "decode";
    std::int64_t seekMs = -1;
    bool key = false;
    std::size_t i = 1;
    for (; mode != "replay" && i + 1 < args.size(); ++i) {
        if (args[i] == "--seek" && i + 2 < args.size()) {
            seekMs = std::atoll(args[++i].c_str());
        } else if (args[i] == "--key") {
            key = true;
        } else {
            break;
        }
    }
    std::vector<std::uint8_t> file;
    std::size_t replayBytes = 0, replayBuffers = 0;
    std::string head = args[i];
    if (mode == "replay") {
        replayBytes = static_cast<std::size_t>(std::atoll(args[1].c_str()));
        replayBuffers = static_cast<std::size_t>(std::atoll(args[2].c_str()));
        std::ifstream in(args[3], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "gst_probe: cannot read %s\n", args[3].c_str());
            return 2;
        }
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        head = "appsrc name=feed stream-type=seekable format=bytes caps=video/x-hxvs size=" +
               std::to_string(file.size());
    }
    const std::string description =
        head + (decodeMode ? " ! decodebin name=split" : " ! hxvsdemux name=split");
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr || error != nullptr) {
        std::fprintf(stderr, "gst_probe: %s\n", error != nullptr ? error->message : "no pipeline");
        return 2;
    }
    // The messages stay on the bus when the pipeline stops, to be printed.
    gst_pipeline_set_auto_flush_bus(GST_PIPELINE(pipeline), FALSE);
    GstElement* split = gst_bin_get_by_name(GST_BIN(pipeline), "split");
    g_signal_connect(split, "pad-added", G_CALLBACK(padAdded), pipeline);
    GstBus* bus = gst_element_get_bus(pipeline);
    int status = 0;
    if (mode == "pause") {
        // Where the element decides whether it can play: the state change.
        GstStateChangeReturn result = gst_element_set_state(pipeline, GST_STATE_PAUSED);
        if (result == GST_STATE_CHANGE_ASYNC)
            result = gst_element_get_state(pipeline, nullptr, nullptr, 60 * GST_SECOND);
        std::printf("state-change %s\n", stateChangeName(result));
        if (result == GST_STATE_CHANGE_FAILURE) status = -1;
    }
    if (seekMs >= 0) {
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
        status = waitFor(bus, GST_MESSAGE_ASYNC_DONE);
        if (status == 0) {
            const auto flags = static_cast<GstSeekFlags>(
                GST_SEEK_FLAG_FLUSH | (key ? GST_SEEK_FLAG_KEY_UNIT : GST_SEEK_FLAG_ACCURATE));
            if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME, flags,
                                         static_cast<gint64>(seekMs) * GST_MSECOND)) {
                std::fprintf(stderr, "gst_probe: the seek was refused\n");
                status = 1;
            } else {
                status = waitFor(bus, GST_MESSAGE_ASYNC_DONE);
            }
        }
    }
    if (status == 0) {
        GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "feed");
        if (mode == "replay") {
            // Asked for byte 0 when it starts, and by the flush.
            GstAppSrcCallbacks callbacks{};
            callbacks.seek_data = seekData;
            gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, nullptr, nullptr);
        }
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        if (mode == "replay")
            status = replay(pipeline, source, bus, file, replayBytes, replayBuffers);
        if (source != nullptr) gst_object_unref(source);
        if (status == 0) status = waitFor(bus, GST_MESSAGE_EOS);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    printRest(bus);
    gst_object_unref(bus);
    gst_object_unref(split);
    gst_object_unref(pipeline);
    if (status == 3) std::fprintf(stderr, "gst_probe: no end within 60 s\n");
    const std::lock_guard lock(collected.mutex);
    if (decodeMode) {
        for (const std::int64_t t : collected.flashes) std::printf("flash %" PRId64 "\n", t);
        for (const std::int64_t t : collected.beeps) std::printf("beep %" PRId64 "\n", t);
        std::printf("first-video %" PRId64 "\nfirst-audio %" PRId64 "\n", collected.firstVideo,
                    collected.firstAudio);
    } else {
        for (const std::string& line : collected.video) std::printf("%s\n", line.c_str());
        for (const std::string& line : collected.audio) std::printf("%s\n", line.c_str());
    }
    // A failed state change is what pause mode looks for: its output says it.
    return status == -1 ? 0 : status;
}
