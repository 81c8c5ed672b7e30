#pragma once

// A recording played: its pictures and audio records one at a time, on the
// clock hxremux gives them, for a player's demuxer (the GStreamer plugin,
// the VLC module). The walk, the salvage of damaged records, the timestamp
// rules and the audio's placement are hxremux's own; nothing here knows a
// player.
//
// Two ways in:
// - A file a player can read anywhere (openPlayer, nextPacket, seekPlayer):
//   opened at once, from its first seconds (the one-read walk's look-ahead
//   decides the streams) and its last records (the length); it plays from
//   the start through the one-read walk, as a stream does. The whole file
//   is scanned only where that is needed: for a seek (which then goes on
//   from the key picture by the scan's decisions), and where the walk
//   cannot decide as it reads.
// - A stream read once in order (openStreamPlayer and nextPacket, or
//   playStream): a pipe, a network source. Each packet is handed on as soon
//   as the timestamp rules have decided its time, a few seconds of the
//   recording behind the read, by the one-read walk hxremux writes a pipe
//   with.
//
// Times are milliseconds on the output's clock (zero is the recording's
// first record); audio is A-law, 8000 Hz, one channel, on a sample clock.

#include "common/input_image.h"
#include "recording/read_window.h"
#include "recording/recording.h"
#include "timing/audio_timing.h"
#include "timing/timeline.h"
#include "timing/video_stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr std::int64_t kPlayerAudioRate = 8000;

// Where the player's bytes come from: `read` gives `count` bytes at
// `offset` (fewer only at the end), or -1 on an error. A stream's `read` is
// called for the bytes that follow those before, whatever `offset` says.
struct PlayerInput {
    std::int64_t (*read)(void* context, std::uint8_t* into, std::int64_t count,
                         std::int64_t offset) = nullptr;
    void* context = nullptr;
    std::int64_t size = 0;  // a file's size; ignored for a stream
};

// The recording's streams.
struct PlayerStreams {
    bool video = false;  // pictures, with a key picture and a known codec
    VideoCodec codec = VideoCodec::Unknown;
    // The first parameter set of each kind, in record order: NAL units
    // without start codes (the codec's caps may carry them).
    std::vector<NalBytes> parameterSets;
    bool audio = false;  // A-law samples
    // The end of the last picture or audio; -1 for a stream. A file's, from
    // its last records at the opening, is exact once the play has reached
    // its end or a seek has scanned it: a player reads it again then.
    std::int64_t durationMs = -1;
};

// Something wrong with the recording, where it is: for a player's warnings.
struct PlayerNote {
    std::int64_t offset = 0;  // in the file
    std::string text;         // a sentence, naming the offset and the time where known
};

struct PlayPacket {
    bool video = false;
    // A picture: one access unit in Annex B (each NAL unit behind
    // 00 00 00 01), its time, its time on screen, whether it is a key picture.
    // Audio: A-law bytes starting at sample `startSample` of the sample clock
    // (any silence the audio's placement puts before a record is already in
    // them, so packets follow each other without gaps unless `discont`).
    const std::uint8_t* data = nullptr;  // valid until the next call on the player
    std::int64_t size = 0;
    std::int64_t ptsMs = 0;       // a picture's
    std::int64_t durationMs = 0;  // a picture's
    bool key = false;
    std::int64_t startSample = 0;  // audio's
    bool discont = false;          // audio: the sample clock jumps to startSample here
    std::int64_t offset = 0;       // the record it came from, in the file
};

struct PlayerState;  // the walk, the scan and what is held between calls

struct Player {
    PlayerStreams streams;
    // What the scan found wrong, in file order: one note per place (a record
    // cut short or stamped away from its neighbours, a stretch of bytes that
    // are no record, where the records stop fitting); past 20, one note says
    // how many more. A player posts each. Known once the whole file has been
    // read: at the play's end, or after a seek (a file's scan); the list is
    // the same whichever tells it first.
    std::vector<PlayerNote> notes;
    std::unique_ptr<PlayerState> state;

    Player();
    ~Player();
    Player(Player&&) noexcept;
    Player& operator=(Player&&) noexcept;
};

enum class PlayerOpen : std::uint8_t {
    Ok,
    NotARecording,  // the file tag is not a recording's
    Unreadable,     // a read failed
    Empty,          // neither pictures nor audio
};

// The sizes a seek without the whole file's scan works with. The defaults
// suit recordings on a card; tests and the fuzz target make them small, so
// that a small file takes the paths a large one does.
struct PlayerSeekSizes {
    // Files from this size on are seeked in at once; a smaller one is read
    // whole at its first seek, which takes no longer than a seek at once.
    std::int64_t atOnceFrom = std::int64_t{8} << 20;
    // Bytes read at each probe of the search, and at most, where a probe
    // falls within one large picture's record and reads on.
    std::int64_t probeBytes = std::int64_t{64} << 10;
    std::int64_t longestProbeBytes = std::int64_t{4} << 20;
};

// Opens a recording that can be read anywhere, at once (see above).
PlayerOpen openPlayer(Player& player, const PlayerInput& input,
                      const PlayerSeekSizes& seekSizes = {});

enum class PlayStep : std::uint8_t { Packet, End, Error };

// The next packet in file order: pictures with rising times, audio records
// with rising samples. Error: a read failed (the file went away).
PlayStep nextPacket(Player& player, PlayPacket& packet);

// Goes to the last key picture at or before `timeMs` (the first key picture
// where none is before it): the walk goes on from there as from the start,
// the next picture that picture (audio records that follow it in the file
// may come before it: a picture is handed on once the next one gives its
// duration), the first audio packet `discont` and the one heard at that
// picture's time, even where it lies before the picture in the file.
// Returns that picture's time.
std::int64_t seekPlayer(Player& player, std::int64_t timeMs);

// Where the next packet comes from in the file, for a player's position.
std::int64_t playerOffset(const Player& player);

// Whether the one-read walk a file's play followed since the opening or the
// last seek ended unable to decide as the whole file does (a step back or a
// clock change that only records far past its look-ahead tell). The packets
// it handed on until then lie where its look-ahead placed them; the play
// goes on from the whole file's scan after them, so that each packet is
// handed on once, but those before may lie otherwise than a seek, which
// places by the scan, puts them.
bool playerWalkUndecided(const Player& player);

// A stream: walked once in order, each packet handed to `packet` as its
// time is decided (in the order the pictures and audio records come in the
// file); `streams` is told the streams first, once they are decided, and
// `note` each thing found wrong, as a file's notes, once the walk has
// ended. A handler that returns false ends the walk
// (a player that stopped).
struct StreamHandlers {
    void (*streams)(void* context, const PlayerStreams& streams) = nullptr;
    bool (*packet)(void* context, const PlayPacket& packet) = nullptr;
    void (*note)(void* context, const PlayerNote& note) = nullptr;
    void* context = nullptr;
};

enum class StreamEnd : std::uint8_t {
    Done,           // every packet handed on
    Stopped,        // a handler said stop
    NotARecording,  // the file tag is not a recording's
    Unreadable,     // a read failed
    // The recording's start did not say enough within the look-ahead (audio
    // that first appears minutes in, seconds of damage at the start): a
    // stream cannot be read again to place it. Its packets are handed on
    // as far as they were decided.
    Undecidable,
};

StreamEnd playStream(const PlayerInput& input, const StreamHandlers& handlers);

// The same a packet at a time, for a player that asks for packets in its
// own thread (no thread of the walk's own): opens the stream and reads as
// far as the look-ahead needs to decide its streams (`player.streams`,
// without a length). Done: nextPacket then hands on each packet as its
// time is decided, in the order the records come, until End (or Error: a
// read failed); seekPlayer cannot be used. Anything else: the stream
// cannot be played (Undecidable: neither pictures nor audio were found in
// the look-ahead; `player.notes` say what was wrong).
StreamEnd openStreamPlayer(Player& player, const PlayerInput& input);

// A stream its caller feeds, walked on the caller's own thread (a GStreamer
// element's chain function, which hands in each buffer as it comes):
// `input.read` returns kReadLater where none of the bytes asked for has
// come yet, and 0 once the stream has ended. nextFed then returns Later and
// is called again once more has come; it returns Streams once, when
// `player.streams` are decided, then a Packet at a time (as nextPacket
// does), and End, where streamPlayerEnd says how the stream ended and
// `notes` what the walk found wrong.
enum class FedStep : std::uint8_t { Later, Streams, Packet, End };
void startFedStream(Player& player, const PlayerInput& input);
FedStep nextFed(Player& player, PlayPacket& packet);
// After Later: how many bytes more the step waits for at least (a record's
// rest, a header), so that a caller handed small pieces need not step again
// before they have come.
std::int64_t fedBytesWanted(const Player& player);

// After nextPacket's (or nextFed's) End: Done where every packet was handed on,
// Undecidable where the look-ahead was not enough (a stream that starts
// after it was left out); `player.notes` are then filled in.
StreamEnd streamPlayerEnd(const Player& player);

// Whether `bytes` (a file's first bytes) begin like a recording: a known
// file tag, and a video, audio or end record right behind the header (so
// that raw H.264 is not taken for one). `count` may be short.
bool looksLikeRecording(const std::uint8_t* bytes, std::int64_t count);
