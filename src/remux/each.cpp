#include "remux/each.h"

#include "platform/output_file.h"
#include "platform/paths.h"
#include "remux/messages.h"
#include "remux/recording_file.h"
#include "remux/remux.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 on every system; std::filesystem takes them as such only
// through char8_t.
fs::path pathOf(const std::string& utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool isRecordingName(const std::string& name)
{
    const auto endsWith = [&](const char* ext) {
        return name.size() > 4 && name.compare(name.size() - 4, 4, ext) == 0;
    };
    return endsWith(".264") || endsWith(".265");
}

// The recordings under `folder`, as paths relative to it, sorted. Links are
// not followed and only regular files count, as in hxremux-all.
bool findRecordings(const std::string& folder, std::vector<std::string>& found, std::string& reason)
{
    std::error_code error;
    fs::recursive_directory_iterator it(pathOf(folder), error);
    const fs::recursive_directory_iterator end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
        const fs::path& path = it->path();
        if (!isRecordingName(utf8Of(path.filename()))) continue;
        found.push_back(utf8Of(path.lexically_relative(pathOf(folder))));
    }
    if (error) {
        reason = error.message();
        return false;
    }
    std::sort(found.begin(), found.end());
    return true;
}

// The output's name for a recording: its own name, ".264" or ".265"
// replaced by the container's extension.
std::string outputName(const std::string& recording, Container container)
{
    return defaultOutputFor(recording, container);
}

// Whether an earlier run converted `job` already: its output is there, no
// older than the recording. Outputs are put in place only once complete, so
// one that exists is whole; an older one was made from an earlier recording
// of the same name, and is refused as any existing file is (-y replaces it).
// An output has its recording's time of modification: on a file system
// that keeps times more coarsely than the recording's (FAT keeps them to
// two seconds, rounded down), it is up to that much older.
bool alreadyConverted(const EachJob& job)
{
    std::error_code error;
    const fs::path output = pathOf(job.output);
    if (!fs::is_regular_file(output, error)) return false;
    const auto made = fs::last_write_time(output, error);
    if (error) return false;
    const auto recorded = fs::last_write_time(pathOf(job.recording), error);
    return !error && made + std::chrono::seconds(2) >= recorded;
}

// Whether the file starts as a camera's recording does. One that cannot
// be read is taken for one: its conversion says why it cannot be read.
bool looksLikeRecording(const std::string& path)
{
    RecordingFile file;
    std::string reason;
    return !openRecording(path, file, reason) || fileTagAccepted(file.header);
}

bool createFoldersFor(const std::string& output, std::string& reason)
{
    const std::string folder = folderOf(output);
    if (folder.empty()) return true;
    std::error_code error;
    fs::create_directories(pathOf(folder), error);
    if (error) reason = error.message();
    return !error;
}

const char* outcomeWord(int status)
{
    switch (status) {
        case kStatusDone:
            return "converted";
        case kStatusDamaged:
            return "converted, damaged";
        default:
            return "failed";
    }
}

}  // namespace

bool planEach(const std::vector<std::string>& words, const std::string& outputFolder,
              Container container, std::vector<EachJob>& jobs)
{
    for (const std::string& word : words) {
        if (!isFolder(word)) {
            const std::size_t cut = lastSeparator(word);
            const std::string name = cut == std::string::npos ? word : word.substr(cut + 1);
            jobs.push_back({word, outputFolder.empty()
                                      ? outputName(word, container)
                                      : joinPath(outputFolder, outputName(name, container))});
            continue;
        }
        std::vector<std::string> found;
        std::string reason;
        if (!findRecordings(word, found, reason)) {
            report(word, "cannot read the folder: " + reason);
            return false;
        }
        for (const std::string& relative : found) {
            const std::string recording = joinPath(word, relative);
            jobs.push_back({recording,
                            outputFolder.empty()
                                ? outputName(recording, container)
                                : joinPath(outputFolder, outputName(relative, container)),
                            true});
        }
    }
    return true;
}

int remuxEach(const Options& options)
{
    std::vector<EachJob> jobs;
    if (!planEach(options.recordings, options.output, options.container, jobs))
        return kStatusFailure;

    // Two recordings that would write the same file (cam/a.264 and
    // cam/a.265) are refused before anything is written.
    // (A file found in a folder that is no recording writes nothing.)
    std::vector<bool> recording(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i)
        recording[i] = !jobs[i].inFolder || looksLikeRecording(jobs[i].recording);
    std::map<std::string, std::string> firstFor;
    bool clash = false;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const EachJob& job = jobs[i];
        if (!recording[i]) continue;
        const auto [it, added] = firstFor.emplace(job.output, job.recording);
        if (added) continue;
        report(job.recording, "would be written to " + job.output + ", as " + it->second +
                                  " is: convert one of them on its own with -o");
        clash = true;
    }
    if (clash) return kStatusFailure;

    int converted = 0, damaged = 0, failed = 0, skipped = 0;
    std::size_t recordings = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const EachJob& job = jobs[i];
        // A raw stream or any other file named like a recording, found in a
        // folder, is no recording to convert: it is passed over, as files
        // named otherwise are, but said, since its name is a recording's.
        if (!recording[i]) {
            std::fprintf(stderr, "hxremux: %s: not a camera recording: skipped\n",
                         job.recording.c_str());
            std::fflush(stderr);
            continue;
        }
        ++recordings;
        // A recording whose output is there and up to date is done: a run
        // over a card or dropped files converts only what is not.
        if (!options.overwrite && alreadyConverted(job)) {
            // What a run that died over it left is cleaned all the same.
            removeAbandonedOf(job.output);
            ++skipped;
            std::fprintf(stderr, "hxremux: %s -> %s: already converted: skipped\n",
                         job.recording.c_str(), job.output.c_str());
            std::fflush(stderr);
            continue;
        }
        int status = kStatusFailure;
        std::string reason;
        // Under -o, the mirrored folders are made as needed; beside the
        // recordings, a missing folder is the recording's, which loading it
        // reports.
        if (!options.output.empty() && !createFoldersFor(job.output, reason)) {
            report(job.output, "cannot create its folder: " + reason);
        } else {
            Options one = options;
            one.each = false;
            one.recordings = {job.recording};
            one.output = job.output;
            status = remuxRecordings(one);
        }
        if (status == kStatusDone || status == kStatusDamaged) ++converted;
        if (status == kStatusDamaged) ++damaged;
        if (status != kStatusDone && status != kStatusDamaged) ++failed;
        std::fprintf(stderr, "hxremux: %s -> %s: %s\n", job.recording.c_str(), job.output.c_str(),
                     outcomeWord(status));
        std::fflush(stderr);
    }
    std::string already;
    if (skipped > 0) already = " (" + std::to_string(skipped) + " already were)";
    std::fprintf(stderr, "hxremux: %d of %zu recordings converted%s, %d damaged, %d failed\n",
                 converted, recordings, already.c_str(), damaged, failed);
    if (failed > 0) return kStatusFailure;
    return damaged > 0 ? kStatusDamaged : kStatusDone;
}
