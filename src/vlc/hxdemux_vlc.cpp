// The VLC 3 demux module: a camera recording played by VLC, its pictures
// and sound on one clock, seekable, with the recording's damage told in
// VLC's messages. The walk and its timing are the players' (src/play); this
// file only hands its packets to VLC.
//
// Where VLC can read the recording anywhere (a file, a network source that
// seeks), the player scans it once for its length and its pictures' times,
// and the demuxer walks it as VLC asks, seeking included. A stream read once
// in order (a pipe) is walked a packet at a time in VLC's own demux calls,
// each packet handed on as soon as its time is decided: the open reads as
// far as the look-ahead needs to decide the streams. Such a stream has no
// length and cannot seek.

#define MODULE_STRING "hxdemux"
#define VLC_MODULE_LICENSE "Licensed under the terms of the MIT (Expat) license."
#define VLC_MODULE_COPYRIGHT "Copyright the hxdemux developers"
// VLC's own modules take N_() from its build; gettext is not used here.
#define N_(text) text

// vlc_common.h first: VLC's other headers need its types.
#include <vlc_common.h>

#include <vlc_block.h>
#include <vlc_demux.h>
#include <vlc_es.h>
#include <vlc_es_out.h>
#include <vlc_plugin.h>
#include <vlc_stream.h>

#include "play/player.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// Enough of the file's start for looksLikeRecording: the header and the
// first record's tag.
constexpr std::size_t kProbeBytes = 64;
// VLC's ticks are microseconds.
constexpr vlc_tick_t kTicksPerMs = 1000;
constexpr vlc_tick_t kTicksPerSecond = 1000 * kTicksPerMs;
// How far a stream's last block may trail the other's before the clock
// stops waiting for it: the pictures and audio of one moment lie close
// together in a recording, and a stream that trails by more is in a gap.
constexpr vlc_tick_t kPcrSlack = kTicksPerSecond;

// An elementary stream of VLC's output, deleted with the demuxer.
struct EsOwner {
    es_out_t* out = nullptr;
    es_out_id_t* id = nullptr;

    EsOwner() = default;
    EsOwner(const EsOwner&) = delete;
    EsOwner& operator=(const EsOwner&) = delete;
    ~EsOwner()
    {
        if (id != nullptr) es_out_Del(out, id);
    }
};

struct BlockRelease {
    void operator()(block_t* block) const { block_Release(block); }
};
using BlockOwner = std::unique_ptr<block_t, BlockRelease>;

}  // namespace

// What the demuxer keeps between VLC's calls. (VLC declares the name;
// each module defines it.)
struct demux_sys_t {
    stream_t* stream = nullptr;
    PlayerInput input;
    Player player;
    std::int64_t size = 0;
    vlc_tick_t length = 0;        // 0: unknown
    std::size_t notesWarned = 0;  // a file's notes told so far
    // Declared after the player: VLC's streams go before the walk does.
    EsOwner video;
    EsOwner audio;
    // The last block sent of each stream, the clock reference given to VLC,
    // and the time told to VLC until the next block.
    vlc_tick_t lastVideo = VLC_TICK_INVALID;
    vlc_tick_t lastAudio = VLC_TICK_INVALID;
    vlc_tick_t pcr = VLC_TICK_INVALID;
    vlc_tick_t time = 0;
    bool videoDiscont = false;
    // What went out since the start or the last seek, told at the end.
    std::int64_t pictures = 0;
    std::int64_t samples = 0;
    // What VLC's stream answered when it was opened.
    bool canPause = false;
    bool canPace = false;
    std::int64_t ptsDelay = 0;
    // A stream read once (no seeking, no length), and how its opening
    // ended: anything but Done is told at the first demux call, which ends
    // the play.
    bool streamed = false;
    StreamEnd streamOpen = StreamEnd::Done;
};

namespace {

// The stream walk's read: the bytes that follow, from VLC's stream.
std::int64_t readOnward(void* context, std::uint8_t* into, std::int64_t count, std::int64_t)
{
    stream_t* stream = static_cast<stream_t*>(context);
    if (count < 0) return -1;
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t got =
            vlc_stream_Read(stream, into + done, static_cast<std::size_t>(count - done));
        if (got < 0) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

// The player's read: `count` bytes at `offset` of VLC's stream.
std::int64_t readStream(void* context, std::uint8_t* into, std::int64_t count, std::int64_t offset)
{
    stream_t* stream = static_cast<stream_t*>(context);
    if (count < 0 || offset < 0) return -1;
    if (vlc_stream_Tell(stream) != static_cast<std::uint64_t>(offset) &&
        vlc_stream_Seek(stream, static_cast<std::uint64_t>(offset)) != VLC_SUCCESS) {
        return -1;
    }
    return readOnward(context, into, count, offset);
}

vlc_tick_t msTicks(std::int64_t ms)
{
    return static_cast<vlc_tick_t>(ms) * kTicksPerMs;
}

vlc_tick_t sampleTicks(std::int64_t samples)
{
    return static_cast<vlc_tick_t>(samples) * kTicksPerSecond / kPlayerAudioRate;
}

// The clock reference once a block at `dts` is about to go: the earlier of
// the two streams' last blocks (a block of the other stream may still come
// up to there), unless one trails the other by more than kPcrSlack (a
// stream in a gap); never past the block itself, and never backwards.
vlc_tick_t nextPcr(demux_sys_t& sys, vlc_tick_t dts)
{
    vlc_tick_t pcr = dts;
    if (sys.lastVideo != VLC_TICK_INVALID && sys.lastAudio != VLC_TICK_INVALID) {
        const vlc_tick_t low = std::min(sys.lastVideo, sys.lastAudio);
        const vlc_tick_t high = std::max(sys.lastVideo, sys.lastAudio);
        pcr = std::min(dts, std::max(low, high - kPcrSlack));
    }
    if (sys.pcr != VLC_TICK_INVALID) pcr = std::max(pcr, sys.pcr);
    return pcr;
}

void addStreams(demux_t* demux, demux_sys_t& sys, const PlayerStreams& streams)
{
    if (streams.video) {
        es_format_t format;
        es_format_Init(&format, VIDEO_ES,
                       streams.codec == VideoCodec::H265 ? VLC_CODEC_HEVC : VLC_CODEC_H264);
        // Whole access units; VLC's packetizer still reads the parameter sets.
        format.b_packetized = false;
        sys.video.out = demux->out;
        sys.video.id = es_out_Add(demux->out, &format);
        es_format_Clean(&format);
    }
    if (streams.audio) {
        es_format_t format;
        es_format_Init(&format, AUDIO_ES, VLC_CODEC_ALAW);
        format.audio.i_rate = static_cast<unsigned>(kPlayerAudioRate);
        format.audio.i_channels = 1;
        format.audio.i_physical_channels = AOUT_CHAN_CENTER;
        format.audio.i_bitspersample = 8;
        format.audio.i_blockalign = 1;
        format.i_bitrate = static_cast<unsigned>(kPlayerAudioRate * 8);
        sys.audio.out = demux->out;
        sys.audio.id = es_out_Add(demux->out, &format);
        es_format_Clean(&format);
    }
}

// The walk starts again from the time it was moved to: VLC's clock forgets
// the blocks before.
void restarted(demux_sys_t& sys, std::int64_t startMs)
{
    sys.lastVideo = VLC_TICK_INVALID;
    sys.lastAudio = VLC_TICK_INVALID;
    sys.pcr = VLC_TICK_INVALID;
    sys.time = msTicks(startMs);
    sys.videoDiscont = true;
    sys.pictures = 0;
    sys.samples = 0;
}

void saidEnd(demux_t* demux, const demux_sys_t& sys)
{
    msg_Dbg(demux, "end of the recording: %lld pictures and %lld audio samples sent",
            static_cast<long long>(sys.pictures), static_cast<long long>(sys.samples));
}

// One packet to VLC, on the clock.
int sendPacket(demux_t* demux, demux_sys_t& sys, const PlayPacket& packet)
{
    es_out_id_t* es = packet.video ? sys.video.id : sys.audio.id;
    if (es == nullptr || packet.size <= 0) return VLC_DEMUXER_SUCCESS;

    BlockOwner block{block_Alloc(static_cast<std::size_t>(packet.size))};
    if (!block) return VLC_DEMUXER_EGENERIC;
    std::memcpy(block->p_buffer, packet.data, static_cast<std::size_t>(packet.size));
    vlc_tick_t dts = 0;
    if (packet.video) {
        dts = VLC_TICK_0 + msTicks(packet.ptsMs);
        block->i_length = msTicks(packet.durationMs);
        if (packet.key) block->i_flags |= BLOCK_FLAG_TYPE_I;
        if (sys.videoDiscont) block->i_flags |= BLOCK_FLAG_DISCONTINUITY;
        sys.videoDiscont = false;
        sys.lastVideo = dts;
        ++sys.pictures;
    } else {
        dts = VLC_TICK_0 + sampleTicks(packet.startSample);
        block->i_nb_samples = static_cast<unsigned>(packet.size);
        block->i_length =
            sampleTicks(packet.startSample + packet.size) - sampleTicks(packet.startSample);
        if (packet.discont) block->i_flags |= BLOCK_FLAG_DISCONTINUITY;
        sys.lastAudio = dts;
        sys.samples += packet.size;
    }
    block->i_pts = dts;
    block->i_dts = dts;
    sys.pcr = nextPcr(sys, dts);
    sys.time = sys.pcr - VLC_TICK_0;
    es_out_SetPCR(demux->out, sys.pcr);
    es_out_Send(demux->out, es, block.release());
    return VLC_DEMUXER_SUCCESS;
}

void warnDamage(demux_t* demux, const PlayerNote& note);

// What the player of a file has learnt since it was last asked: notes on
// what is wrong with the recording, known once the whole file has been read
// (at the play's end, or by a seek's scan), and its exact length then, in
// place of the one told at the opening.
void learnt(demux_t* demux, demux_sys_t& sys)
{
    for (; sys.notesWarned < sys.player.notes.size(); ++sys.notesWarned)
        warnDamage(demux, sys.player.notes[sys.notesWarned]);
    if (sys.player.streams.durationMs > 0) sys.length = msTicks(sys.player.streams.durationMs);
}

int demuxOne(demux_t* demux)
{
    demux_sys_t& sys = *demux->p_sys;
    PlayPacket packet;
    switch (nextPacket(sys.player, packet)) {
        case PlayStep::Packet:
            return sendPacket(demux, sys, packet);
        case PlayStep::End:
            learnt(demux, sys);
            saidEnd(demux, sys);
            return VLC_DEMUXER_EOF;
        case PlayStep::Error:
            break;
    }
    msg_Err(demux, "the recording could not be read any more at byte %lld",
            static_cast<long long>(playerOffset(sys.player)));
    return VLC_DEMUXER_EGENERIC;
}

// Moves the walk to `time` (ticks from the start).
int seekTo(demux_t* demux, vlc_tick_t time, bool precise)
{
    demux_sys_t& sys = *demux->p_sys;
    const std::int64_t startMs =
        seekPlayer(sys.player, std::max<vlc_tick_t>(time, 0) / kTicksPerMs);
    learnt(demux, sys);
    msg_Dbg(demux, "moved to %lld ms: from the key picture at %lld ms",
            static_cast<long long>(time / kTicksPerMs), static_cast<long long>(startMs));
    restarted(sys, startMs);
    // The key picture the walk starts from comes before the time asked for:
    // VLC decodes from it and shows what follows the time.
    if (precise) es_out_Control(demux->out, ES_OUT_SET_NEXT_DISPLAY_TIME, VLC_TICK_0 + time);
    return VLC_SUCCESS;
}

int control(demux_t* demux, int query, va_list args)
{
    demux_sys_t& sys = *demux->p_sys;
    const bool seekable = !sys.streamed;
    switch (query) {
        case DEMUX_CAN_SEEK:
            *va_arg(args, bool*) = seekable;
            return VLC_SUCCESS;
        case DEMUX_CAN_PAUSE:
            *va_arg(args, bool*) = sys.canPause;
            return VLC_SUCCESS;
        case DEMUX_CAN_CONTROL_PACE:
            *va_arg(args, bool*) = sys.canPace;
            return VLC_SUCCESS;
        case DEMUX_GET_PTS_DELAY:
            *va_arg(args, int64_t*) = sys.ptsDelay;
            return VLC_SUCCESS;
        case DEMUX_SET_PAUSE_STATE: {
            const bool paused = static_cast<bool>(va_arg(args, int));
            // A stream is read only as VLC asks for packets: while paused,
            // nothing is read.
            if (!seekable) return VLC_SUCCESS;
            return vlc_stream_Control(sys.stream, STREAM_SET_PAUSE_STATE, paused);
        }
        case DEMUX_GET_LENGTH:
            *va_arg(args, int64_t*) = sys.length;
            return VLC_SUCCESS;
        case DEMUX_GET_TIME:
            *va_arg(args, int64_t*) = sys.time;
            return VLC_SUCCESS;
        case DEMUX_GET_POSITION: {
            double* position = va_arg(args, double*);
            *position = 0.0;
            if (sys.length > 0) {
                *position = std::clamp(
                    static_cast<double>(sys.time) / static_cast<double>(sys.length), 0.0, 1.0);
            } else if (seekable && sys.size > 0) {
                *position =
                    static_cast<double>(playerOffset(sys.player)) / static_cast<double>(sys.size);
            }
            return VLC_SUCCESS;
        }
        case DEMUX_SET_TIME: {
            const vlc_tick_t time = va_arg(args, int64_t);
            const bool precise = static_cast<bool>(va_arg(args, int));
            if (!seekable) return VLC_EGENERIC;
            return seekTo(demux, time, precise);
        }
        case DEMUX_SET_POSITION: {
            const double position = va_arg(args, double);
            const bool precise = static_cast<bool>(va_arg(args, int));
            if (!seekable || sys.length <= 0) return VLC_EGENERIC;
            const double clamped = std::clamp(position, 0.0, 1.0);
            return seekTo(demux, static_cast<vlc_tick_t>(clamped * static_cast<double>(sys.length)),
                          precise);
        }
        default:
            return VLC_EGENERIC;
    }
}

// Damage the player found, one warning per note as it comes: the player
// makes one note per place (a stretch of bytes that are no record is one)
// and caps them itself, so the GStreamer plugin tells the same in the same
// words.
void warnDamage(demux_t* demux, const PlayerNote& note)
{
    msg_Warn(demux, "%s", note.text.c_str());
}

// --- A stream read once.

// How a stream's walk ended, in VLC's messages.
void saidStreamEnd(demux_t* demux, const demux_sys_t& sys, StreamEnd end)
{
    switch (end) {
        case StreamEnd::Done:
        case StreamEnd::Stopped:
            break;
        case StreamEnd::NotARecording:
            msg_Err(demux, "not played: its file tag is not a recording's");
            break;
        case StreamEnd::Unreadable:
            msg_Err(demux, "the stream could not be read any more");
            break;
        case StreamEnd::Undecidable:
            msg_Warn(demux,
                     "the stream's start does not say enough to place the rest (audio that first "
                     "comes long after the start, or damage there): played as far as it could be "
                     "placed");
            break;
    }
    saidEnd(demux, sys);
}

int demuxStream(demux_t* demux)
{
    demux_sys_t& sys = *demux->p_sys;
    StreamEnd end = sys.streamOpen;
    if (end == StreamEnd::Done) {
        PlayPacket packet;
        if (nextPacket(sys.player, packet) == PlayStep::Packet)
            return sendPacket(demux, sys, packet);
        end = streamPlayerEnd(sys.player);
    }
    // The notes of a stream are known once its walk has ended.
    for (const PlayerNote& note : sys.player.notes) warnDamage(demux, note);
    saidStreamEnd(demux, sys, end);
    return end == StreamEnd::Unreadable ? VLC_DEMUXER_EGENERIC : VLC_DEMUXER_EOF;
}

// VLC's calls into the module: no exception goes back through VLC's C.
int demuxGuarded(demux_t* demux)
{
    try {
        return demux->p_sys->streamed ? demuxStream(demux) : demuxOne(demux);
    } catch (const std::bad_alloc&) {
        msg_Err(demux, "out of memory");
        return VLC_DEMUXER_EGENERIC;
    }
}

int controlGuarded(demux_t* demux, int query, va_list args)
{
    try {
        return control(demux, query, args);
    } catch (const std::bad_alloc&) {
        return VLC_ENOMEM;
    }
}

const char* openFailure(PlayerOpen result)
{
    switch (result) {
        case PlayerOpen::NotARecording:
            return "its file tag is not a recording's";
        case PlayerOpen::Unreadable:
            return "it could not be read";
        case PlayerOpen::Empty:
            return "it holds neither pictures nor audio";
        case PlayerOpen::Ok:
            break;
    }
    return "";
}

// A file: scanned now, walked as VLC asks.
int openFile(demux_t* demux, demux_sys_t& sys, std::uint64_t size)
{
    sys.size = static_cast<std::int64_t>(size);
    sys.input.read = readStream;
    sys.input.context = demux->s;
    sys.input.size = sys.size;
    const PlayerOpen opened = openPlayer(sys.player, sys.input);
    if (opened != PlayerOpen::Ok) {
        msg_Err(demux, "not played: %s", openFailure(opened));
        return VLC_EGENERIC;
    }
    learnt(demux, sys);
    addStreams(demux, sys, sys.player.streams);
    restarted(sys, 0);
    sys.videoDiscont = false;
    return VLC_SUCCESS;
}

// A stream: its start read now, as far as its streams are decided; the
// rest as VLC asks.
int openStream(demux_t* demux, demux_sys_t& sys)
{
    sys.streamed = true;
    sys.input.read = readOnward;
    sys.input.context = demux->s;
    sys.streamOpen = openStreamPlayer(sys.player, sys.input);
    if (sys.streamOpen == StreamEnd::Done) addStreams(demux, sys, sys.player.streams);
    restarted(sys, 0);
    sys.videoDiscont = false;
    msg_Dbg(demux, "a stream: played as it comes, without seeking");
    return VLC_SUCCESS;
}

int openDemux(vlc_object_t* object)
{
    demux_t* demux = reinterpret_cast<demux_t*>(object);
    const std::uint8_t* peek = nullptr;
    const ssize_t peeked = vlc_stream_Peek(demux->s, &peek, kProbeBytes);
    if (peeked <= 0 || !looksLikeRecording(peek, peeked)) return VLC_EGENERIC;

    std::unique_ptr<demux_sys_t> sys{new (std::nothrow) demux_sys_t};
    if (!sys) return VLC_ENOMEM;
    sys->stream = demux->s;
    vlc_stream_Control(demux->s, STREAM_CAN_PAUSE, &sys->canPause);
    vlc_stream_Control(demux->s, STREAM_CAN_CONTROL_PACE, &sys->canPace);
    vlc_stream_Control(demux->s, STREAM_GET_PTS_DELAY, &sys->ptsDelay);
    bool canSeek = false;
    vlc_stream_Control(demux->s, STREAM_CAN_SEEK, &canSeek);
    std::uint64_t size = 0;
    const bool file = canSeek && vlc_stream_GetSize(demux->s, &size) == VLC_SUCCESS &&
                      size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    demux->p_sys = sys.get();
    demux->pf_demux = demuxGuarded;
    demux->pf_control = controlGuarded;
    const int opened = file ? openFile(demux, *sys, size) : openStream(demux, *sys);
    if (opened != VLC_SUCCESS) {
        demux->p_sys = nullptr;
        return opened;
    }
    sys.release();
    return VLC_SUCCESS;
}

// And its opening.
int openGuarded(vlc_object_t* object)
{
    try {
        return openDemux(object);
    } catch (const std::bad_alloc&) {
        return VLC_ENOMEM;
    }
}

void closeDemux(vlc_object_t* object)
{
    demux_t* demux = reinterpret_cast<demux_t*>(object);
    delete demux->p_sys;
    demux->p_sys = nullptr;
}

}  // namespace

// clang-format off
vlc_module_begin()
    set_shortname("hxdemux")
    set_description(N_("Camera recordings (HXVS/HXVT)"))
    set_category(CAT_INPUT)
    set_subcategory(SUBCAT_INPUT_DEMUX)
    // Ahead of VLC's elementary stream demuxers, which would take a
    // recording's pictures for raw H.264 and leave the sound out.
    set_capability("demux", 160)
    set_callbacks(openGuarded, closeDemux)
    add_shortcut("hxdemux", "hxvs")
vlc_module_end()
    // clang-format on
