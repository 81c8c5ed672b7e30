#pragma once

// Progress on standard error, for a terminal and work that takes a while:
// "hxremux: REC: N%", the recording being read and how far its read has come
// (a second read, where one is needed, from 50% to 100%), on one line
// that is rewritten in place. While it is shown, report() clears it before
// any message, so that no message is glued to it.

#include <chrono>
#include <cstdint>
#include <string>

struct RecordingFile;
struct RecordingScan;

struct Progress {
    bool wanted = false;  // standard error is a terminal and -q was not given
    std::string name;     // the recording being read
    std::int64_t total = 0, done = 0, nextCheck = 0;
    bool shown = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::milliseconds delay = progressDelay();
    // Called every few MiB read, whether or not progress is shown: the
    // output run starts its file's writeback there. Not called on the page.
    struct Step {
        void (*call)(void* context) = nullptr;
        void* context = nullptr;
    } everyStep;

    Progress();
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A recording of `bytes` bytes starts to be scanned (the first of its
    // `reads`: once), or read a second time to be written.
    void startScan(const std::string& recording, std::int64_t bytes, int reads);
    void startWrite(const std::string& recording, std::int64_t bytes);
    // A recording has been read and scanned, before the output is finished:
    // the web page shows what it holds (hxremux --info's description of it) while
    // it is converted; a terminal shows nothing more.
    void scanned(const RecordingFile& file, const RecordingScan& scan);
    void advance(std::int64_t bytes);
    static void advanceBy(void* self, std::int64_t bytes);
    // Wipes the line, if shown.
    void clear();

    // How long work goes on before progress is shown: a second. The
    // environment variable HXREMUX_PROGRESS_DELAY_MS (digits only) sets
    // another, so that tests can see the line without a second's work.
    static std::chrono::milliseconds progressDelay();
};
