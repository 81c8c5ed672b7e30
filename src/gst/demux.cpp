// hxvsdemux: the element over the players' walk.
//
// Pull mode (a file): the sink pad's activation scans the recording once
// through gst_pad_pull_range (the length, each picture's time), so that a
// file with nothing to play fails there, where decodebin sees it; the
// streaming task then hands on the packets in file order; a seek goes back
// to the last key picture at or before its time. Push mode (a pipe, a
// network source): the bytes pushed in wait in an adapter for a walk of its
// walk on upstream's streaming thread: each buffer is walked as far as its
// bytes go, each packet pushed as soon as its time is decided, and the walk
// stops where the next step needs bytes still to come, taken up again by
// the next buffer (or the end of stream); a flush ends that walk, and the
// bytes after it start a new one.

#include "demux.h"

#include "play/player.h"

#include <gst/base/gstadapter.h>
#include <gst/base/gstflowcombiner.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// GLib's and GStreamer's macros are C: their casts are old-style.
#pragma GCC diagnostic ignored "-Wold-style-cast"

GST_DEBUG_CATEGORY_STATIC(hxvsDebug);
#define GST_CAT_DEFAULT hxvsDebug

namespace {

struct PadOut {
    GstPad* pad = nullptr;
    bool discont = true;    // the next buffer follows a start or a seek
    bool done = false;      // past the segment's stop
    bool needSetup = true;  // wants its first parameter sets (video)
};

// Push mode's input, touched only on the streaming thread (chain and the
// serialized events).
struct PushedInput {
    GstAdapter* adapter = nullptr;  // what came and the walk has not taken yet
    bool started = false;           // the walk over what comes is started
    bool ended = false;             // upstream's end of stream
    bool walkDone = false;          // the walk has ended: what follows is not wanted
    GstFlowReturn walkFlow = GST_FLOW_OK;
    gsize wanted = 0;  // what the walk waits for before its next step can go on
};

// What the application's thread reads in queries and events while the
// streaming thread or a state change writes it: under the object lock.
struct Queried {
    bool pull = false;
    bool opened = false;           // pull mode: scanned, packets to come
    std::int64_t durationMs = -1;  // known once opened
};

struct DemuxState {
    Queried queried;  // GST_OBJECT_LOCK
    Player player;
    bool started = false;  // pull mode: the pads are there
    guint64 size = 0;
    std::size_t notesPosted = 0;  // pull mode: the player's notes posted so far

    PlayerStreams streams;
    PadOut video, audio;
    GstFlowCombiner* flows = nullptr;
    GstSegment segment{};
    bool needSegment = true;
    guint32 seqnum = 0;
    guint groupId = 0;

    PushedInput pushed;
};

}  // namespace

struct HxvsDemux {
    GstElement parent;
    GstPad* sinkpad;
    DemuxState* state;
};

struct HxvsDemuxClass {
    GstElementClass parentClass;
};

G_DEFINE_TYPE(HxvsDemux, hxvs_demux, GST_TYPE_ELEMENT)

GType hxvsDemuxGetType()
{
    return hxvs_demux_get_type();
}

namespace {

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-hxvs"));
GstStaticPadTemplate videoTemplate = GST_STATIC_PAD_TEMPLATE(
    "video_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
    GST_STATIC_CAPS("video/x-h264, stream-format = (string) byte-stream, alignment = (string) au; "
                    "video/x-h265, stream-format = (string) byte-stream, alignment = (string) au"));
GstStaticPadTemplate audioTemplate =
    GST_STATIC_PAD_TEMPLATE("audio_%u", GST_PAD_SRC, GST_PAD_SOMETIMES,
                            GST_STATIC_CAPS("audio/x-alaw, rate = (int) 8000, channels = (int) 1"));

HxvsDemux* demuxOf(gpointer object)
{
    return reinterpret_cast<HxvsDemux*>(object);
}

GstClockTime msTime(std::int64_t ms)
{
    return static_cast<GstClockTime>(std::max<std::int64_t>(ms, 0)) * GST_MSECOND;
}

GstClockTime sampleTime(std::int64_t sample)
{
    return gst_util_uint64_scale(static_cast<guint64>(std::max<std::int64_t>(sample, 0)),
                                 GST_SECOND, kPlayerAudioRate);
}

// Damage the player found, one bus warning per note as it comes: the player
// makes one note per place (a stretch of bytes that are no record is one)
// and caps them itself, so the VLC module tells the same in the same words.
void postNote(HxvsDemux* demux, const PlayerNote& note)
{
    GST_ELEMENT_WARNING(demux, STREAM, DEMUX, ("%s", note.text.c_str()),
                        ("damage at byte %" G_GINT64_FORMAT, note.offset));
}

// ---- Pads ------------------------------------------------------------

GstCaps* videoCaps(const PlayerStreams& streams)
{
    const char* type = streams.codec == VideoCodec::H265 ? "video/x-h265" : "video/x-h264";
    return gst_caps_new_simple(type, "stream-format", G_TYPE_STRING, "byte-stream", "alignment",
                               G_TYPE_STRING, "au", nullptr);
}

GstCaps* audioCaps()
{
    return gst_caps_new_simple("audio/x-alaw", "rate", G_TYPE_INT,
                               static_cast<int>(kPlayerAudioRate), "channels", G_TYPE_INT, 1,
                               nullptr);
}

gboolean srcQuery(GstPad* pad, GstObject* parent, GstQuery* query);
gboolean srcEvent(GstPad* pad, GstObject* parent, GstEvent* event);

GstPad* addPad(HxvsDemux* demux, GstStaticPadTemplate* templ, const char* name, GstCaps* caps)
{
    DemuxState& s = *demux->state;
    GstPad* pad = gst_pad_new_from_static_template(templ, name);
    gst_pad_set_query_function(pad, srcQuery);
    gst_pad_set_event_function(pad, srcEvent);
    gst_pad_use_fixed_caps(pad);
    gst_pad_set_active(pad, TRUE);
    gchar* id = gst_pad_create_stream_id(pad, GST_ELEMENT(demux), name);
    GstEvent* start = gst_event_new_stream_start(id);
    g_free(id);
    gst_event_set_group_id(start, s.groupId);
    gst_pad_push_event(pad, start);
    gst_pad_set_caps(pad, caps);
    gst_caps_unref(caps);
    gst_element_add_pad(GST_ELEMENT(demux), pad);
    gst_flow_combiner_add_pad(s.flows, pad);
    return pad;
}

void addPads(HxvsDemux* demux, const PlayerStreams& streams)
{
    DemuxState& s = *demux->state;
    s.streams = streams;
    s.groupId = gst_util_group_id_next();
    if (streams.video) s.video.pad = addPad(demux, &videoTemplate, "video_0", videoCaps(streams));
    if (streams.audio) s.audio.pad = addPad(demux, &audioTemplate, "audio_0", audioCaps());
    gst_element_no_more_pads(GST_ELEMENT(demux));
}

void removePads(HxvsDemux* demux)
{
    DemuxState& s = *demux->state;
    for (PadOut* out : {&s.video, &s.audio}) {
        if (out->pad == nullptr) continue;
        gst_flow_combiner_remove_pad(s.flows, out->pad);
        gst_pad_set_active(out->pad, FALSE);
        gst_element_remove_pad(GST_ELEMENT(demux), out->pad);
        *out = PadOut{};
    }
}

void pushAll(HxvsDemux* demux, GstEvent* event)
{
    DemuxState& s = *demux->state;
    for (PadOut* out : {&s.video, &s.audio}) {
        if (out->pad != nullptr) gst_pad_push_event(out->pad, gst_event_ref(event));
    }
    gst_event_unref(event);
}

void pushEnd(HxvsDemux* demux)
{
    DemuxState& s = *demux->state;
    if (s.video.pad == nullptr && s.audio.pad == nullptr) {
        GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("The recording holds no pictures and no audio."),
                          (nullptr));
        return;
    }
    GstEvent* eos = gst_event_new_eos();
    if (s.seqnum != 0) gst_event_set_seqnum(eos, s.seqnum);
    pushAll(demux, eos);
}

void pushSegmentIfNeeded(HxvsDemux* demux)
{
    DemuxState& s = *demux->state;
    if (!s.needSegment) return;
    s.needSegment = false;
    GstEvent* segment = gst_event_new_segment(&s.segment);
    if (s.seqnum != 0) gst_event_set_seqnum(segment, s.seqnum);
    pushAll(demux, segment);
}

// Whether an access unit carries a sequence parameter set.
bool hasSequenceSet(const PlayPacket& p, VideoCodec codec)
{
    for (std::int64_t i = 0; i + 4 < p.size; ++i) {
        if (p.data[i] != 0 || p.data[i + 1] != 0 || p.data[i + 2] != 1) continue;
        const std::uint8_t header = p.data[i + 3];
        if (codec == VideoCodec::H265 ? ((header >> 1) & 0x3F) == 33 : (header & 0x1F) == 7)
            return true;
        i += 2;
    }
    return false;
}

// The packet as a buffer; a decoder that starts at the first key picture
// after a start or a seek gets the parameter sets in front of it where the
// picture does not carry them.
GstBuffer* bufferOf(DemuxState& s, const PlayPacket& p)
{
    PadOut& out = p.video ? s.video : s.audio;
    GstBuffer* buffer = nullptr;
    if (p.video && out.needSetup && p.key && !s.streams.parameterSets.empty() &&
        !hasSequenceSet(p, s.streams.codec)) {
        std::vector<std::uint8_t> bytes;
        for (const NalBytes& set : s.streams.parameterSets) {
            bytes.insert(bytes.end(), {0, 0, 0, 1});
            bytes.insert(bytes.end(), set.begin(), set.end());
        }
        bytes.insert(bytes.end(), p.data, p.data + p.size);
        buffer = gst_buffer_new_memdup(bytes.data(), bytes.size());
    } else {
        buffer = gst_buffer_new_memdup(p.data, static_cast<gsize>(p.size));
    }
    if (p.video) {
        if (p.key) out.needSetup = false;
        GST_BUFFER_PTS(buffer) = msTime(p.ptsMs);
        GST_BUFFER_DTS(buffer) = msTime(p.ptsMs);
        GST_BUFFER_DURATION(buffer) = msTime(p.durationMs);
        if (!p.key) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    } else {
        GST_BUFFER_PTS(buffer) = sampleTime(p.startSample);
        GST_BUFFER_DURATION(buffer) =
            sampleTime(p.startSample + p.size) - sampleTime(p.startSample);
        if (p.discont) out.discont = true;
    }
    GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(p.offset);
    if (out.discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    out.discont = false;
    return buffer;
}

// Pushes one packet within the segment; the combined flow. A stream past
// the segment's stop is done; both done is the end.
GstFlowReturn pushPacket(HxvsDemux* demux, const PlayPacket& p)
{
    DemuxState& s = *demux->state;
    PadOut& out = p.video ? s.video : s.audio;
    // Nothing to hear or show (what damage left of a record) is no buffer.
    if (out.pad == nullptr || out.done || p.size <= 0) return GST_FLOW_OK;
    const GstClockTime start = p.video ? msTime(p.ptsMs) : sampleTime(p.startSample);
    const GstClockTime end =
        p.video ? start + msTime(p.durationMs) : sampleTime(p.startSample + p.size);
    if (GST_CLOCK_TIME_IS_VALID(s.segment.stop) && start >= s.segment.stop) {
        out.done = true;
        const bool allDone =
            (s.video.pad == nullptr || s.video.done) && (s.audio.pad == nullptr || s.audio.done);
        return allDone ? GST_FLOW_EOS : GST_FLOW_OK;
    }
    // Audio wholly before a seek's time is not heard; pictures before it
    // are needed to decode the one there.
    if (!p.video && end <= s.segment.start) {
        out.discont = true;
        return GST_FLOW_OK;
    }
    pushSegmentIfNeeded(demux);
    GstBuffer* buffer = bufferOf(s, p);
    // The position query reads it from the application's thread.
    GST_OBJECT_LOCK(demux);
    if (start > s.segment.position || !GST_CLOCK_TIME_IS_VALID(s.segment.position))
        s.segment.position = std::max(start, s.segment.start);
    GST_OBJECT_UNLOCK(demux);
    const GstFlowReturn flow = gst_pad_push(out.pad, buffer);
    return gst_flow_combiner_update_pad_flow(s.flows, out.pad, flow);
}

// ---- Pull mode -------------------------------------------------------

std::int64_t pullBytes(void* context, std::uint8_t* into, std::int64_t count, std::int64_t offset)
{
    HxvsDemux* demux = demuxOf(context);
    std::int64_t done = 0;
    while (done < count) {
        // Upstream fills the walk's own memory: no copy on the way.
        const auto size = static_cast<gsize>(std::min<std::int64_t>(count - done, 1 << 24));
        GstBuffer* buffer = gst_buffer_new_wrapped_full(GstMemoryFlags{}, into + done, size, 0,
                                                        size, nullptr, nullptr);
        GstBuffer* filled = buffer;
        const GstFlowReturn flow = gst_pad_pull_range(
            demux->sinkpad, static_cast<guint64>(offset + done), static_cast<guint>(size), &filled);
        gsize got = 0;
        if (flow == GST_FLOW_OK) {
            // A source may hand back a buffer of its own instead.
            got = filled == buffer ? gst_buffer_get_size(buffer)
                                   : gst_buffer_extract(filled, 0, into + done, size);
            if (filled != buffer) gst_buffer_unref(filled);
        }
        gst_buffer_unref(buffer);
        if (flow == GST_FLOW_EOS) break;
        if (flow != GST_FLOW_OK) return -1;
        if (got == 0) break;
        done += static_cast<std::int64_t>(got);
    }
    return done;
}

// Scans the recording from the sink pad's activation: a file that is no
// recording, or holds nothing to play, fails the activation with one error,
// so that the state change fails where the application (or decodebin, which
// tries the next demuxer) sees it, rather than a streaming thread's error
// after the element has reached PAUSED with no pad to end on.
bool openPulled(HxvsDemux* demux)
{
    DemuxState& s = *demux->state;
    gint64 size = 0;
    if (!gst_pad_peer_query_duration(demux->sinkpad, GST_FORMAT_BYTES, &size) || size <= 0) {
        GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("The recording's size is unknown."), (nullptr));
        return false;
    }
    const PlayerInput input{pullBytes, demux, size};
    switch (openPlayer(s.player, input)) {
        case PlayerOpen::Ok:
            break;
        case PlayerOpen::NotARecording:
            GST_ELEMENT_ERROR(demux, STREAM, WRONG_TYPE, ("This is not a camera recording."),
                              (nullptr));
            return false;
        case PlayerOpen::Empty:
            GST_ELEMENT_ERROR(demux, STREAM, DEMUX,
                              ("The recording holds no pictures and no audio."), (nullptr));
            return false;
        case PlayerOpen::Unreadable:
            GST_ELEMENT_ERROR(demux, RESOURCE, READ, ("The recording could not be read."),
                              (nullptr));
            return false;
    }
    // Pictures without a key picture or a known codec are nothing to play
    // either: no pad would come.
    if (!s.player.streams.video && !s.player.streams.audio) {
        GST_ELEMENT_ERROR(demux, STREAM, DEMUX, ("The recording holds no pictures and no audio."),
                          (nullptr));
        return false;
    }
    s.size = static_cast<guint64>(size);
    s.started = false;
    s.notesPosted = 0;
    GST_OBJECT_LOCK(demux);
    s.queried.opened = true;
    s.queried.durationMs = s.player.streams.durationMs;
    GST_OBJECT_UNLOCK(demux);
    return true;
}

// What the player has learnt since it was last asked (pull mode): notes
// on what is wrong with the recording, known once the whole file has been
// read (at the play's end, or by a seek's scan), and its exact duration
// then, in place of the one told at the opening.
void postLearnt(HxvsDemux* demux, bool starting = false)
{
    DemuxState& s = *demux->state;
    for (; s.notesPosted < s.player.notes.size(); ++s.notesPosted)
        postNote(demux, s.player.notes[s.notesPosted]);
    const std::int64_t durationMs = s.player.streams.durationMs;
    GST_OBJECT_LOCK(demux);
    const bool changed = s.queried.durationMs != durationMs;
    s.queried.durationMs = durationMs;
    s.segment.duration = msTime(durationMs);
    GST_OBJECT_UNLOCK(demux);
    if (changed || starting) {
        gst_element_post_message(GST_ELEMENT(demux),
                                 gst_message_new_duration_changed(GST_OBJECT(demux)));
    }
}

// The streaming task's first step: the pads, the notes known so far and
// the duration.
void startPulled(HxvsDemux* demux)
{
    DemuxState& s = *demux->state;
    s.started = true;
    addPads(demux, s.player.streams);
    postLearnt(demux, true);
}

// Stops the streaming task on `flow`. A failure the demuxer found itself
// (`told`) has been posted already: one error per failure.
void pauseWith(HxvsDemux* demux, GstFlowReturn flow, bool told = false)
{
    DemuxState& s = *demux->state;
    GST_DEBUG_OBJECT(demux, "pausing: %s", gst_flow_get_name(flow));
    gst_pad_pause_task(demux->sinkpad);
    if (flow == GST_FLOW_EOS) {
        if ((s.segment.flags & GST_SEGMENT_FLAG_SEGMENT) != 0) {
            const gint64 stop = GST_CLOCK_TIME_IS_VALID(s.segment.stop)
                                    ? static_cast<gint64>(s.segment.stop)
                                    : static_cast<gint64>(s.segment.duration);
            GstMessage* message =
                gst_message_new_segment_done(GST_OBJECT(demux), GST_FORMAT_TIME, stop);
            gst_message_set_seqnum(message, s.seqnum);
            gst_element_post_message(GST_ELEMENT(demux), message);
            GstEvent* done = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
            gst_event_set_seqnum(done, s.seqnum);
            pushAll(demux, done);
        } else {
            pushEnd(demux);
        }
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
        if (!told) GST_ELEMENT_FLOW_ERROR(demux, flow);
        pushEnd(demux);
    }
}

void pullLoop(gpointer data)
{
    HxvsDemux* demux = demuxOf(data);
    DemuxState& s = *demux->state;
    if (!s.started) startPulled(demux);
    PlayPacket packet;
    const PlayStep step = nextPacket(s.player, packet);
    if (step == PlayStep::End) {
        postLearnt(demux);
        pauseWith(demux, GST_FLOW_EOS);
        return;
    }
    if (step == PlayStep::Error) {
        if (GST_PAD_IS_FLUSHING(demux->sinkpad)) {
            pauseWith(demux, GST_FLOW_FLUSHING);
        } else {
            GST_ELEMENT_ERROR(demux, RESOURCE, READ, ("The recording could not be read."),
                              (nullptr));
            pauseWith(demux, GST_FLOW_ERROR, true);
        }
        return;
    }
    const GstFlowReturn flow = pushPacket(demux, packet);
    if (flow != GST_FLOW_OK) pauseWith(demux, flow);
}

bool seekPulled(HxvsDemux* demux, GstEvent* event)
{
    DemuxState& s = *demux->state;
    gdouble rate = 1.0;
    GstFormat format = GST_FORMAT_UNDEFINED;
    GstSeekFlags flags = GST_SEEK_FLAG_NONE;
    GstSeekType startType = GST_SEEK_TYPE_NONE, stopType = GST_SEEK_TYPE_NONE;
    gint64 start = 0, stop = 0;
    gst_event_parse_seek(event, &rate, &format, &flags, &startType, &start, &stopType, &stop);
    if (format != GST_FORMAT_TIME || rate <= 0.0) {
        GST_DEBUG_OBJECT(demux, "only forward seeks in time");
        return false;
    }
    const guint32 seqnum = gst_event_get_seqnum(event);
    // A pipeline's seek reaches each sink, and through each stream here:
    // the second one is done already.
    if (seqnum == s.seqnum) {
        GST_DEBUG_OBJECT(demux, "seek %u done already", seqnum);
        return true;
    }
    const bool flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
    if (flush) {
        GstEvent* flushStart = gst_event_new_flush_start();
        gst_event_set_seqnum(flushStart, seqnum);
        gst_pad_push_event(demux->sinkpad, gst_event_ref(flushStart));
        pushAll(demux, flushStart);
    } else {
        gst_pad_pause_task(demux->sinkpad);
    }
    GST_PAD_STREAM_LOCK(demux->sinkpad);
    // Upstream reads again from here on: the seek may scan the file.
    GstEvent* flushStop = nullptr;
    if (flush) {
        flushStop = gst_event_new_flush_stop(TRUE);
        gst_event_set_seqnum(flushStop, seqnum);
        gst_pad_push_event(demux->sinkpad, gst_event_ref(flushStop));
    }
    GstSegment segment = s.segment;
    gboolean update = FALSE;
    gst_segment_do_seek(&segment, rate, format, flags, startType, static_cast<guint64>(start),
                        stopType, static_cast<guint64>(stop), &update);
    const std::int64_t keyMs =
        seekPlayer(s.player, static_cast<std::int64_t>(segment.position / GST_MSECOND));
    // A key-unit seek starts where the picture it lands on is.
    if ((flags & GST_SEEK_FLAG_KEY_UNIT) != 0) {
        segment.start = segment.position = segment.time = msTime(keyMs);
    }
    if (flushStop != nullptr) pushAll(demux, flushStop);
    GST_OBJECT_LOCK(demux);
    s.segment = segment;
    GST_OBJECT_UNLOCK(demux);
    // The seek scanned the file: its notes and exact duration.
    if (s.started) postLearnt(demux);
    s.needSegment = true;
    s.seqnum = seqnum;
    for (PadOut* out : {&s.video, &s.audio}) {
        out->discont = true;
        out->done = false;
        out->needSetup = true;
    }
    gst_flow_combiner_reset(s.flows);
    if ((flags & GST_SEEK_FLAG_SEGMENT) != 0) {
        GstMessage* message = gst_message_new_segment_start(GST_OBJECT(demux), GST_FORMAT_TIME,
                                                            static_cast<gint64>(segment.position));
        gst_message_set_seqnum(message, seqnum);
        gst_element_post_message(GST_ELEMENT(demux), message);
    }
    gst_pad_start_task(demux->sinkpad, pullLoop, demux, nullptr);
    GST_PAD_STREAM_UNLOCK(demux->sinkpad);
    return true;
}

// ---- Push mode -------------------------------------------------------

// The walk's reads: what has come, or kReadLater until upstream's end of
// stream, after which the stream ends where the bytes do.
std::int64_t pushedBytes(void* context, std::uint8_t* into, std::int64_t count,
                         std::int64_t /*offset*/)
{
    PushedInput& in = demuxOf(context)->state->pushed;
    const gsize available = gst_adapter_available(in.adapter);
    if (available == 0) return in.ended ? 0 : kReadLater;
    const gsize n = std::min(static_cast<gsize>(count), available);
    gst_adapter_copy(in.adapter, into, 0, n);
    gst_adapter_flush(in.adapter, n);
    return static_cast<std::int64_t>(n);
}

bool sameStreams(const PlayerStreams& a, const PlayerStreams& b)
{
    return a.video == b.video && a.audio == b.audio && (!a.video || a.codec == b.codec);
}

void streamsFound(HxvsDemux* demux, const PlayerStreams& streams)
{
    DemuxState& s = *demux->state;
    // A walk after a flush: the pads of the walk before stay where the
    // streams are the same (their caps are), and downstream goes on.
    if (s.video.pad != nullptr || s.audio.pad != nullptr) {
        if (sameStreams(s.streams, streams)) {
            s.streams = streams;
            return;
        }
        removePads(demux);
    }
    addPads(demux, streams);
}

// The walk has ended (`end`), or a push failed (`flow`, with `end`
// Stopped): what it found wrong, then the stream's end, or the error, once.
void endPushedWalk(HxvsDemux* demux, StreamEnd end, GstFlowReturn flow)
{
    DemuxState& s = *demux->state;
    if (end == StreamEnd::Done || end == StreamEnd::Undecidable) {
        for (const PlayerNote& note : s.player.notes) postNote(demux, note);
    }
    if (end != StreamEnd::Stopped) flow = GST_FLOW_EOS;
    switch (end) {
        case StreamEnd::Done:
            pushEnd(demux);
            break;
        case StreamEnd::Undecidable:
            // What was decided has been played; a stream cannot be read
            // again to place the rest.
            GST_ELEMENT_WARNING(demux, STREAM, DEMUX,
                                ("The start of the stream does not tell where its audio or "
                                 "pictures belong: the rest is left out (the file itself "
                                 "plays whole)."),
                                (nullptr));
            pushEnd(demux);
            break;
        case StreamEnd::Stopped:
            // A flush ends the walk without a word: the pipeline asked for
            // it, and the bytes after it start a walk of their own.
            if (flow == GST_FLOW_EOS) {
                pushEnd(demux);
            } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
                GST_ELEMENT_FLOW_ERROR(demux, flow);
                pushEnd(demux);
            }
            break;
        case StreamEnd::NotARecording:
            GST_ELEMENT_ERROR(demux, STREAM, WRONG_TYPE, ("This is not a camera recording."),
                              (nullptr));
            flow = GST_FLOW_ERROR;
            break;
        case StreamEnd::Unreadable:
            GST_ELEMENT_ERROR(demux, RESOURCE, READ, ("The recording could not be read."),
                              (nullptr));
            flow = GST_FLOW_ERROR;
            break;
    }
    s.pushed.walkDone = true;
    s.pushed.walkFlow = flow;
}

// Walks what has come as far as it goes, pushing each packet decided. What
// upstream is told: OK while the walk goes on; once it has ended, FLUSHING
// where a flush ended it and EOS otherwise (a failure is on the bus
// already, once; upstream stops quietly).
GstFlowReturn walkPushed(HxvsDemux* demux)
{
    DemuxState& s = *demux->state;
    PushedInput& in = s.pushed;
    if (!in.started) {
        startFedStream(s.player, PlayerInput{pushedBytes, demux, 0});
        in.started = true;
    }
    while (!in.walkDone) {
        PlayPacket packet;
        const FedStep step = nextFed(s.player, packet);
        if (step == FedStep::Later) {
            in.wanted = static_cast<gsize>(fedBytesWanted(s.player));
            return GST_FLOW_OK;
        }
        if (step == FedStep::Streams) {
            streamsFound(demux, s.player.streams);
        } else if (step == FedStep::Packet) {
            const GstFlowReturn flow = pushPacket(demux, packet);
            if (flow != GST_FLOW_OK) endPushedWalk(demux, StreamEnd::Stopped, flow);
        } else {
            endPushedWalk(demux, streamPlayerEnd(s.player), GST_FLOW_EOS);
        }
    }
    return in.walkFlow == GST_FLOW_FLUSHING ? GST_FLOW_FLUSHING : GST_FLOW_EOS;
}

// After a flush (downstream flushed): nothing of the bytes before it is
// kept, and the bytes that come next start a new walk, which needs a
// recording's start: an upstream that went back to byte 0 plays the
// recording again from its start. The pads stay; their next buffers start
// a new segment, each stream with DISCONT and its parameter sets, as at
// the start.
void resetPushed(HxvsDemux* demux, guint32 seqnum)
{
    DemuxState& s = *demux->state;
    gst_adapter_clear(s.pushed.adapter);
    s.player = Player{};
    s.pushed.started = false;
    s.pushed.ended = false;
    s.pushed.walkDone = false;
    s.pushed.walkFlow = GST_FLOW_OK;
    s.pushed.wanted = 0;
    for (PadOut* out : {&s.video, &s.audio}) {
        out->discont = true;
        out->done = false;
        out->needSetup = true;
    }
    gst_flow_combiner_reset(s.flows);
    GST_OBJECT_LOCK(demux);
    gst_segment_init(&s.segment, GST_FORMAT_TIME);
    GST_OBJECT_UNLOCK(demux);
    s.needSegment = true;
    s.seqnum = seqnum;
}

GstFlowReturn chain(GstPad* /*pad*/, GstObject* parent, GstBuffer* buffer)
{
    HxvsDemux* demux = demuxOf(parent);
    PushedInput& in = demux->state->pushed;
    if (in.walkDone) {
        // The walk has ended: what follows is not wanted.
        gst_buffer_unref(buffer);
        return in.walkFlow == GST_FLOW_FLUSHING ? GST_FLOW_FLUSHING : GST_FLOW_EOS;
    }
    gst_adapter_push(in.adapter, buffer);
    // Small buffers (a pipe's 4 KiB) are gathered until the record the
    // walk is at has come.
    if (gst_adapter_available(in.adapter) < in.wanted) return GST_FLOW_OK;
    return walkPushed(demux);
}

// ---- Events and queries ----------------------------------------------

gboolean sinkEvent(GstPad* pad, GstObject* parent, GstEvent* event)
{
    HxvsDemux* demux = demuxOf(parent);
    PushedInput& in = demux->state->pushed;
    GST_OBJECT_LOCK(demux);
    const bool pull = demux->state->queried.pull;
    GST_OBJECT_UNLOCK(demux);
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_FLUSH_START:
            // Forwarded downstream: a push the walk is in gives up, and the
            // walk with it.
            break;
        case GST_EVENT_FLUSH_STOP:
            if (pull) break;
            resetPushed(demux, gst_event_get_seqnum(event));
            break;
        case GST_EVENT_EOS: {
            if (pull) break;
            // The walk goes on to the end of what came, and pushes its own
            // end once it has handed on everything.
            in.ended = true;
            if (!in.walkDone) walkPushed(demux);
            gst_event_unref(event);
            return TRUE;
        }
        case GST_EVENT_CAPS:
        case GST_EVENT_SEGMENT:
        case GST_EVENT_STREAM_START:
            // The source pads have events of their own.
            gst_event_unref(event);
            return TRUE;
        default:
            break;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean srcEvent(GstPad* pad, GstObject* parent, GstEvent* event)
{
    HxvsDemux* demux = demuxOf(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        GST_OBJECT_LOCK(demux);
        const bool pull = demux->state->queried.pull;
        GST_OBJECT_UNLOCK(demux);
        const bool done = pull && seekPulled(demux, event);
        gst_event_unref(event);
        return done ? TRUE : FALSE;
    }
    return gst_pad_event_default(pad, parent, event);
}

gboolean srcQuery(GstPad* pad, GstObject* parent, GstQuery* query)
{
    HxvsDemux* demux = demuxOf(parent);
    DemuxState& s = *demux->state;
    GST_OBJECT_LOCK(demux);
    const Queried queried = s.queried;
    GST_OBJECT_UNLOCK(demux);
    switch (GST_QUERY_TYPE(query)) {
        case GST_QUERY_DURATION: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_duration(query, &format, nullptr);
            if (format != GST_FORMAT_TIME || !queried.opened || queried.durationMs < 0)
                return FALSE;
            gst_query_set_duration(query, GST_FORMAT_TIME,
                                   static_cast<gint64>(msTime(queried.durationMs)));
            return TRUE;
        }
        case GST_QUERY_POSITION: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_position(query, &format, nullptr);
            GST_OBJECT_LOCK(demux);
            const GstClockTime position = s.segment.position;
            GST_OBJECT_UNLOCK(demux);
            if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(position)) return FALSE;
            gst_query_set_position(query, GST_FORMAT_TIME, static_cast<gint64>(position));
            return TRUE;
        }
        case GST_QUERY_SEEKING: {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
            if (format != GST_FORMAT_TIME) return FALSE;
            const bool seekable = queried.pull && queried.opened;
            gst_query_set_seeking(query, GST_FORMAT_TIME, seekable ? TRUE : FALSE, 0,
                                  seekable ? static_cast<gint64>(msTime(queried.durationMs)) : -1);
            return TRUE;
        }
        default:
            return gst_pad_query_default(pad, parent, query);
    }
}

// ---- Activation and states -------------------------------------------

gboolean sinkActivate(GstPad* pad, GstObject* /*parent*/)
{
    GstQuery* query = gst_query_new_scheduling();
    bool pull = false;
    if (gst_pad_peer_query(pad, query)) {
        pull = gst_query_has_scheduling_mode_with_flags(query, GST_PAD_MODE_PULL,
                                                        GST_SCHEDULING_FLAG_SEEKABLE) != FALSE;
    }
    gst_query_unref(query);
    return gst_pad_activate_mode(pad, pull ? GST_PAD_MODE_PULL : GST_PAD_MODE_PUSH, TRUE);
}

gboolean sinkActivateMode(GstPad* pad, GstObject* parent, GstPadMode mode, gboolean active)
{
    HxvsDemux* demux = demuxOf(parent);
    DemuxState& s = *demux->state;
    if (mode == GST_PAD_MODE_PULL) {
        if (active) {
            GST_OBJECT_LOCK(demux);
            s.queried.pull = true;
            GST_OBJECT_UNLOCK(demux);
            if (!openPulled(demux)) return FALSE;
            return gst_pad_start_task(pad, pullLoop, demux, nullptr);
        }
        return gst_pad_stop_task(pad);
    }
    if (mode == GST_PAD_MODE_PUSH) {
        if (active) {
            GST_OBJECT_LOCK(demux);
            s.queried.pull = false;
            GST_OBJECT_UNLOCK(demux);
            resetPushed(demux, GST_SEQNUM_INVALID);
            return TRUE;
        }
        return TRUE;
    }
    return FALSE;
}

void resetState(HxvsDemux* demux)
{
    DemuxState& s = *demux->state;
    removePads(demux);
    s.player = Player{};
    s.started = false;
    s.size = 0;
    s.streams = PlayerStreams{};
    GST_OBJECT_LOCK(demux);
    s.queried.opened = false;
    s.queried.durationMs = -1;
    gst_segment_init(&s.segment, GST_FORMAT_TIME);
    GST_OBJECT_UNLOCK(demux);
    s.needSegment = true;
    s.seqnum = 0;
    gst_flow_combiner_reset(s.flows);
    gst_adapter_clear(s.pushed.adapter);
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition)
{
    HxvsDemux* demux = demuxOf(element);
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) resetState(demux);
    const GstStateChangeReturn result =
        GST_ELEMENT_CLASS(hxvs_demux_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY) resetState(demux);
    return result;
}

void finalize(GObject* object)
{
    HxvsDemux* demux = demuxOf(object);
    gst_flow_combiner_free(demux->state->flows);
    g_object_unref(demux->state->pushed.adapter);
    delete demux->state;
    G_OBJECT_CLASS(hxvs_demux_parent_class)->finalize(object);
}

}  // namespace

static void hxvs_demux_class_init(HxvsDemuxClass* klass)
{
    GST_DEBUG_CATEGORY_INIT(hxvsDebug, "hxvsdemux", 0, "camera recording demuxer");
    G_OBJECT_CLASS(klass)->finalize = finalize;
    GstElementClass* element = GST_ELEMENT_CLASS(klass);
    element->change_state = changeState;
    gst_element_class_add_static_pad_template(element, &sinkTemplate);
    gst_element_class_add_static_pad_template(element, &videoTemplate);
    gst_element_class_add_static_pad_template(element, &audioTemplate);
    gst_element_class_set_static_metadata(
        element, "Camera recording demuxer", "Codec/Demuxer",
        "Splits a camera recording (HXVS/HXVT records) into its pictures and A-law audio, on one "
        "clock",
        "hxdemux");
}

static void hxvs_demux_init(HxvsDemux* demux)
{
    demux->state = new DemuxState;
    demux->state->flows = gst_flow_combiner_new();
    demux->state->pushed.adapter = gst_adapter_new();
    gst_segment_init(&demux->state->segment, GST_FORMAT_TIME);
    demux->sinkpad = gst_pad_new_from_static_template(&sinkTemplate, "sink");
    gst_pad_set_activate_function(demux->sinkpad, sinkActivate);
    gst_pad_set_activatemode_function(demux->sinkpad, sinkActivateMode);
    gst_pad_set_chain_function(demux->sinkpad, chain);
    gst_pad_set_event_function(demux->sinkpad, sinkEvent);
    gst_element_add_pad(GST_ELEMENT(demux), demux->sinkpad);
}
