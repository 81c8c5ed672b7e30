#pragma once

// The output is written under a temporary name beside it and put in place
// only when complete, so that a failed or interrupted run leaves nothing
// under the output's name.
//
// The temporary file ".NAME.XXXXXX.part" is held for the whole run so that
// other runs can tell it is alive. On POSIX systems it is held under an
// exclusive flock(): a temporary file of that pattern that can be locked
// belongs to no live run (one killed outright, or by a power cut) and is
// removed by the next run over the same output, or by the batch script
// (`flock -n`). On Windows it is held open with the right to delete and
// rename it, shared with no other handle that would: a leftover is one that
// can be deleted, and the run puts its own in place through that handle.

#include <cstddef>
#include <cstdint>
#include <string>

struct PendingOutput {
    std::string finalPath;
    std::string temporaryPath;  // empty until created
    // The temporary file, open: a locked descriptor (POSIX) or a HANDLE
    // (Windows); -1 when none.
    std::intptr_t held = -1;
    // POSIX: a second descriptor of the same file for reading it back (the
    // MP4 index moved to the front), opened on the first read; -1 when none.
    std::intptr_t readBack = -1;
    std::int64_t writebackFrom = 0;  // where the writing begun by startWriteback ends
    // The times the output gets as it is put in place, in nanoseconds since
    // 1970-01-01 00:00 UTC: its recording's, as `cp -p` keeps them, so that
    // a folder of outputs sorts by time as the recordings do. None without
    // `timed`, and none in the page, whose outputs the browser saves.
    bool timed = false;
    std::int64_t modifiedNs = 0, accessedNs = 0;
};

// The muxer writes the temporary file through what this run holds (see
// writeHeldAt) rather than opening it again by name: the file written is
// then the one locked, whatever happens to its name meanwhile, and on
// Windows the handle that will rename it may keep deletion and renaming to
// itself.

// Removes the abandoned (lockable) temporary files of the same output, then
// creates and locks the hidden temporary file ".NAME.XXXXXX.part" in the
// output's folder; on failure returns the system's reason.
bool createTemporary(PendingOutput& out, std::string& reason);

// Removes the abandoned temporary files of the output `path` (those of runs
// that died), as createTemporary does before it makes its own: for a run
// that finds its output made already and writes nothing.
void removeAbandonedOf(const std::string& path);

// Whether the run holds its temporary file open, for writeHeldAt: in the
// page the output is written by its name.
inline bool holdsTemporary(const PendingOutput& out)
{
    return out.held != -1;
}

// Writes all `size` bytes at `offset` of the held temporary file: 0, or the
// system's reason as an errno value (ENOSPC for a full device).
int writeHeldAt(const PendingOutput& out, const std::uint8_t* data, std::size_t size,
                std::int64_t offset);

// Reads up to `size` bytes at `offset` of the held temporary file: the count
// (0 at its end), or minus an errno value.
std::int64_t readHeldAt(PendingOutput& out, std::uint8_t* data, std::size_t size,
                        std::int64_t offset);

// Gives the temporary file its times (where `timed`; a file system that
// cannot take them leaves the time of writing, which is no failure),
// flushes it to the device and puts it in place, then flushes the folder. Without `overwrite`,
// never over a file that exists, as far as the file system can promise it (see README.md, "Where
// the output is put in place"). On failure returns the reason and leaves nothing under the output's
// name, but for one case: with `overwrite`, the output has replaced an earlier file when its folder
// fails to flush, and stays (the earlier file is gone).
bool commitOutput(PendingOutput& out, bool overwrite, std::string& reason);

// Has the device start writing what was written so far, without waiting
// for it, so that the flush that puts the output in place has little left
// to wait for: the writing overlaps the rest of the conversion. Where the
// system cannot, nothing.
void startWriteback(PendingOutput& out);

// Removes the temporary file, if there is one.
void discardOutput(PendingOutput& out);

// Removes the temporary file if the process is interrupted, then ends it.
// POSIX: on SIGINT, SIGTERM, SIGHUP and SIGQUIT, ending it by that signal; a
// signal ignored when the program started (nohup) stays ignored. A file-size
// limit (SIGXFSZ) makes the write fail with EFBIG instead of ending the
// process, so that the ordinary failure path reports it and removes the
// temporary file. Windows: on Ctrl-C, Ctrl-Break, closing the console, and
// logging off or shutting down, ending it with STATUS_CONTROL_C_EXIT.
void removeOnInterrupt(const PendingOutput& out);

// Whether `entry` is a temporary file name of the output `name`:
// ".NAME." then six characters then ".part".
inline bool isTemporaryOf(const std::string& entry, const std::string& name)
{
    const std::string prefix = "." + name + ".";
    const std::string suffix = ".part";
    return entry.size() == prefix.size() + 6 + suffix.size() &&
           entry.compare(0, prefix.size(), prefix) == 0 &&
           entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0;
}
