// Times what a VLC user waits for: from libvlc_media_player_play to the
// first picture displayed, then either the first picture displayed after a
// seek to PERCENT of the length (libvlc_media_player_set_position, what
// VLC's slider does), or one second of playing.
//
//     vlc_open FILE [PERCENT]
//
// Pictures go to memory (libvlc's video callbacks, I420, nothing drawn) at
// the times VLC's clock displays them, sound to a callback that drops it.
// Prints
//
//     demux NAME          the demux module VLC chose (from its log)
//     open SECONDS        play to the first picture displayed
//     demux-chosen SECONDS  play to VLC's choice of the demux module (its
//                         own start before: threads, modules loaded)
//     second SECONDS      play to the picture displayed a second after the
//                         first (25 pictures later: the recordings' rate)
//     time SECONDS        play until the player's time passed 1 s (what
//                         --stop-time=1 waits for); VLC takes it from the
//                         demuxer every quarter of a second or so, and a
//                         demuxer may tell it in coarser steps
//     seek PERCENT SECONDS      set_position (once the opening's buffering
//                               has ended) to the first picture displayed
//                               after VLC's buffering at the new place
//     seek-buffered PERCENT SECONDS  set_position to the buffering's end
//     seek-any PERCENT SECONDS  set_position to the first picture displayed
//                               after it at all (one from before the flush
//                               may be displayed first)
//     length MS           the length the player reported
//
// VLC refuses to run as root: run it as another user, the module's folder
// in VLC_PLUGIN_PATH.

#include <vlc/vlc.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The recordings' picture rate: a second of pictures.
constexpr int kPicturesASecond = 25;
constexpr auto kTimeout = std::chrono::seconds(60);

double between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string demux;
    Clock::time_point demuxChosen;
    bool failed = false;
    // Pictures displayed since play.
    int pictures = 0;
    Clock::time_point firstPicture;
    Clock::time_point secondPicture;  // kPicturesASecond after the first
    bool timePassedSecond = false;
    Clock::time_point timeSecond;
    // The seek: asked, VLC's buffering after it done (the decoders flushed
    // before it), a picture displayed after that.
    bool seeking = false;
    bool buffered = false;
    int bufferings = 0;  // the ends of VLC's buffering, the opening's first
    Clock::time_point bufferedAt;
    bool anyAfterSeek = false;
    Clock::time_point anyPicture;
    bool seekDone = false;
    Clock::time_point seekPicture;

    // Unused planes of the pictures VLC copies its own into.
    std::vector<unsigned char> planes;
};

unsigned align(unsigned value, unsigned to)
{
    return (value + to - 1) / to * to;
}

unsigned setupVideo(void** opaque, char* chroma, unsigned* width, unsigned* height,
                    unsigned* pitches, unsigned* lines)
{
    State& state = *static_cast<State*>(*opaque);
    // The decoder's own format: no conversion on the way.
    std::memcpy(chroma, "I420", 4);
    pitches[0] = align(*width, 32);
    pitches[1] = pitches[2] = pitches[0] / 2;
    lines[0] = align(*height, 16);
    lines[1] = lines[2] = lines[0] / 2;
    std::lock_guard<std::mutex> lock(state.mutex);
    state.planes.assign(static_cast<std::size_t>(pitches[0]) * lines[0] * 2, 0);
    return 1;
}

void* lockPicture(void* opaque, void** planes)
{
    State& state = *static_cast<State*>(opaque);
    unsigned char* base = state.planes.data();
    const std::size_t luma = state.planes.size() / 2;
    planes[0] = base;
    planes[1] = base + luma;
    planes[2] = base + luma + luma / 4;
    return nullptr;
}

void unlockPicture(void*, void*, void* const*) {}

void displayed(void* opaque, void*)
{
    const auto now = Clock::now();
    State& state = *static_cast<State*>(opaque);
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.pictures;
    if (state.pictures == 1) state.firstPicture = now;
    if (state.pictures == 1 + kPicturesASecond) state.secondPicture = now;
    if (state.seeking && !state.anyAfterSeek) {
        state.anyAfterSeek = true;
        state.anyPicture = now;
    }
    if (state.seeking && state.buffered && !state.seekDone) {
        state.seekDone = true;
        state.seekPicture = now;
    }
    state.changed.notify_all();
}

void playSound(void*, const void*, unsigned, int64_t) {}

int setupSound(void**, char* format, unsigned*, unsigned*)
{
    // At the stream's own rate and channels, in the decoder's samples.
    std::memcpy(format, "S16N", 4);
    return 0;
}

void event(const libvlc_event_t* e, void* opaque)
{
    State& state = *static_cast<State*>(opaque);
    std::lock_guard<std::mutex> lock(state.mutex);
    if (e->type == libvlc_MediaPlayerTimeChanged) {
        if (!state.timePassedSecond && e->u.media_player_time_changed.new_time >= 1000) {
            state.timePassedSecond = true;
            state.timeSecond = Clock::now();
        }
    } else {
        state.failed = true;
    }
    state.changed.notify_all();
}

// From VLC's debug messages: the demux module it chose, and the end of its
// buffering after a seek (which flushed the decoders and the pictures
// waiting for display before it began).
void logged(void* opaque, int, const libvlc_log_t*, const char* format, va_list args)
{
    State& state = *static_cast<State*>(opaque);
    if (std::strncmp(format, "Stream buffering done", 21) == 0) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(state.mutex);
        ++state.bufferings;
        state.changed.notify_all();
        if (state.seeking && !state.buffered) {
            state.buffered = true;
            state.bufferedAt = now;
        }
        return;
    }
    if (std::strncmp(format, "using ", 6) != 0) return;
    char text[256];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    const char* prefix = "using demux module \"";
    if (std::strncmp(text, prefix, std::strlen(prefix)) != 0) return;
    std::string name = text + std::strlen(prefix);
    name = name.substr(0, name.find('"'));
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.demux.empty()) {
        state.demux = name;
        state.demuxChosen = now;
    }
}

// Waits until `done` holds; false on an error or after the timeout.
template <typename Done>
bool waitFor(State& state, Done done)
{
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.changed.wait_for(lock, kTimeout, [&] { return state.failed || done(); }) &&
           !state.failed;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vlc_open FILE [PERCENT]\n");
        return 2;
    }
    const bool seek = argc == 3;
    const double percent = seek ? std::atof(argv[2]) : 0.0;
    const char* const options[] = {"--no-video-title-show",    "--no-osd",   "--no-spu",
                                   "--no-sub-autodetect-file", "--no-stats", "--no-xlib"};
    libvlc_instance_t* vlc =
        libvlc_new(static_cast<int>(sizeof options / sizeof options[0]), options);
    if (vlc == nullptr) {
        std::fprintf(stderr, "vlc_open: libvlc did not start\n");
        return 1;
    }
    State state;
    libvlc_log_set(vlc, logged, &state);
    libvlc_media_t* media = libvlc_media_new_path(vlc, argv[1]);
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    libvlc_media_release(media);
    libvlc_video_set_callbacks(player, lockPicture, unlockPicture, displayed, &state);
    libvlc_video_set_format_callbacks(player, setupVideo, nullptr);
    libvlc_audio_set_callbacks(player, playSound, nullptr, nullptr, nullptr, nullptr, &state);
    libvlc_audio_set_format_callbacks(player, setupSound, nullptr);
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(player);
    for (const libvlc_event_type_t type :
         {libvlc_MediaPlayerTimeChanged, libvlc_MediaPlayerEncounteredError,
          libvlc_MediaPlayerEndReached}) {
        libvlc_event_attach(events, type, event, &state);
    }

    int status = 0;
    const auto start = Clock::now();
    libvlc_media_player_play(player);
    if (!waitFor(state, [&] { return state.pictures > 0; })) {
        std::fprintf(stderr, "vlc_open: no picture from %s\n", argv[1]);
        status = 1;
    } else {
        std::lock_guard<std::mutex> lock(state.mutex);
        std::printf("demux %s\n", state.demux.empty() ? "?" : state.demux.c_str());
        std::printf("open %.3f\n", between(start, state.firstPicture));
        if (!state.demux.empty()) {
            std::printf("demux-chosen %.3f\n", between(start, state.demuxChosen));
        }
    }
    const libvlc_time_t length = libvlc_media_player_get_length(player);
    if (status == 0 && seek) {
        // The seek once the opening's buffering has ended: the end of the
        // buffering that follows is the seek's.
        if (!waitFor(state, [&] { return state.bufferings > 0; })) {
            std::fprintf(stderr, "vlc_open: the opening's buffering did not end\n");
            status = 1;
        } else if (length <= 0) {
            std::fprintf(stderr, "vlc_open: no length to seek in\n");
            status = 1;
        } else {
            Clock::time_point asked;
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                state.seeking = true;
                asked = Clock::now();
            }
            libvlc_media_player_set_position(player, static_cast<float>(percent / 100.0));
            if (!waitFor(state, [&] { return state.seekDone; })) {
                std::fprintf(stderr, "vlc_open: no picture after the seek to %s %%\n", argv[2]);
                status = 1;
            } else {
                std::lock_guard<std::mutex> lock(state.mutex);
                std::printf("seek %s %.3f\n", argv[2], between(asked, state.seekPicture));
                std::printf("seek-any %s %.3f\n", argv[2], between(asked, state.anyPicture));
                std::printf("seek-buffered %s %.3f\n", argv[2], between(asked, state.bufferedAt));
            }
        }
    } else if (status == 0) {
        if (!waitFor(state,
                     [&] { return state.timePassedSecond && state.pictures > kPicturesASecond; })) {
            std::fprintf(stderr, "vlc_open: %s did not play a second\n", argv[1]);
            status = 1;
        } else {
            std::lock_guard<std::mutex> lock(state.mutex);
            std::printf("second %.3f\n", between(start, state.secondPicture));
            std::printf("time %.3f\n", between(start, state.timeSecond));
        }
    }
    std::printf("length %lld\n", static_cast<long long>(length));
    std::fflush(stdout);
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    libvlc_log_unset(vlc);
    libvlc_release(vlc);
    return status;
}
