/*
 * Words what went wrong with a recording or an output, and writes messages to standard error. A
 * RecordingScan becomes text in two ways: damageFound() gives places as file offsets, while
 * damageInTime() gives them as times on the recording's clock and falls back on damageFound() when
 * there are no pictures to tell a time by. Both take their words for the record where reading
 * stopped from damageInWords(). report() and the FFmpeg log callback share one ShownLine and clear
 * it before they write, so its context must stay valid until setShownLine() replaces it.
 */
#include "remux/messages.h"

#include "mux/ffmpeg.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

ShownLine g_shownLine;

void logAfterShownLine(void* context, int level, const char* format, va_list arguments)
{
    // FFmpeg hands a callback messages of all levels, so the level the program set has to be
    // applied here. Returning before the clear also keeps the shown line on screen when nothing is
    // printed.
    if (level > av_log_get_level()) return;
    // Whether the next piece starts a line, and so takes FFmpeg's "[name @
    // address]" prefix: FFmpeg may write a line in several calls.
    static int startsLine = 1;
    // A piece longer than 1023 bytes is cut to fit: av_log_format_line2 never writes past the size
    // it is given.
    char line[1024];
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &startsLine);
    if (g_shownLine.clear != nullptr) g_shownLine.clear(g_shownLine.context);
    std::fputs(line, stderr);
    std::fflush(stderr);
}

}  // namespace

void report(const std::string& file, const std::string& what)
{
    if (g_shownLine.clear != nullptr) g_shownLine.clear(g_shownLine.context);
    std::fprintf(stderr, "hxremux: %s: %s\n", file.c_str(), what.c_str());
    // Standard error may be buffered (a Windows console): each message is
    // seen as it is said.
    std::fflush(stderr);
}

void setShownLine(ShownLine line)
{
    g_shownLine = line;
}

void sendFfmpegLogThroughMessages()
{
    // FFmpeg has one callback for the whole process: this replaces its default one, and with it
    // the default's own printing and level check.
    av_log_set_callback(logAfterShownLine);
}

bool closeStandardOutput()
{
    // Pushes what std::cout still holds down to stdout first, so that the checks and the fflush
    // below cover it too.
    std::cout.flush();
    bool failed = std::cout.fail() || std::ferror(stdout) != 0;
    // Taken before fflush and fclose, which may overwrite errno with a later reason.
    int error = failed ? errno : 0;
    // When fflush fails, fclose is not tried, so errno is still the flush's own below. After a
    // success stdout is closed, and nothing more can be written to it.
    if (std::fflush(stdout) != 0 || std::fclose(stdout) != 0) {
        failed = true;
        if (error == 0) error = errno;
    }
    if (failed) report("standard output", error != 0 ? std::strerror(error) : "cannot be written");
    return !failed;
}

std::string notARecording(const InputImage& image)
{
    if (image.bytesRead == 0) return "is empty: not a recording";
    return "not a recording: it does not start with HXVS or HXVT";
}

std::string changedWhileRead()
{
    return "changed while it was converted (is it still being recorded?): convert it once it "
           "is complete";
}

std::string cannotCreateIn(const std::string& folder, const std::string& reason)
{
    const std::string where = folder.empty() ? "the current folder" : "the folder " + folder;
    // The reason arrives as text, so it is recognised by comparing it with strerror's wording for
    // each code. A reason worded in any other way falls through to the last return.
    if (reason == std::strerror(ENOENT)) return where + " does not exist";
    if (reason == std::strerror(ENOTDIR)) return folder + " is not a folder";
    for (const int readOnly : {EACCES, EPERM, EROFS}) {
        // A card or share that is read-only, or someone else's folder: the
        // output can still go anywhere else.
        if (reason == std::strerror(readOnly)) {
            return "cannot create a file in " + where + ": " + reason +
                   "; name an output elsewhere with -o";
        }
    }
    // Other reasons, a full disk for one, are passed on as the system words them, without advice.
    return "cannot create a file beside it: " + reason;
}

namespace {

// The short label for DamageFound::kind; damageInWords() gives the full sentence for the same
// value.
const char* damageKind(Damage kind)
{
    switch (kind) {
        case Damage::IncompleteTag:
            return "incomplete tag";
        case Damage::IncompleteHeader:
            return "incomplete record header";
        case Damage::NegativeLength:
            return "negative length";
        case Damage::PayloadPastEnd:
            return "payload past the end";
    }
    return "damaged";
}

}  // namespace

// Gives at most one entry for each kind of damage, however many records have it: the count goes
// into the words, and the first place comes from front(). So a count above zero needs at least one
// entry in its list.
std::vector<DamageFound> damageFound(const RecordingScan& scan)
{
    std::vector<DamageFound> found;
    if (scan.cutRecords > 0) {
        // Named at the record whose length was wrong, not where the walk found out.
        const CutRecord& c = scan.cutRecordList.front();
        const std::string first =
            " at offset " + std::to_string(c.offset) + " (" + std::to_string(c.length) + " bytes)";
        // The two flags that close each entry are recordsAfterKept and recordsStopFitting, in that
        // order.
        found.push_back(
            {c.offset, "wrong length",
             scan.cutRecords == 1
                 ? "the record" + first + " has a wrong length: it was cut to " +
                       std::to_string(c.kept) + " bytes, where a record inside it starts"
                 : std::to_string(scan.cutRecords) + " records have wrong lengths, the first" +
                       first + ": each was cut where a record inside it starts",
             true, false});
    }
    if (scan.unknownTags > 0) {
        found.push_back({scan.unknownTagOffsets.front(), "unknown tags",
                         std::to_string(scan.unknownTags) +
                             " unknown tags where records should start, the first at offset " +
                             std::to_string(scan.unknownTagOffsets.front()),
                         false, false});
    }
    if (scan.damage) {
        found.push_back({scan.damage->offset, damageKind(scan.damage->kind),
                         damageInWords(*scan.damage), false, true});
    }
    return found;
}

namespace {

// Limits how many outliers get a line of their own; outlierLines() sums up the others in one more
// line.
constexpr std::size_t kOutliersNamed = 5;

// A distance in seconds as people say it: whole seconds from ten on, else
// to a tenth.
std::string secondsInWords(std::int64_t ms)
{
    // Expects no negative distance; the callers pass an absolute value or a gap of at least 1000
    // ms. Both branches round to the nearest: 12600 ms gives (12600 + 500) / 1000 = "13 s", and
    // 2345 ms gives 23 tenths, "2.3 s".
    if (ms >= 10000) return std::to_string((ms + 500) / 1000) + " s";
    const std::int64_t tenths = (ms + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

const char* placementInWords(Placement placement)
{
    switch (placement) {
        case Placement::Between:
            return "placed between them";
        case Placement::After:
            return "placed after the one before it";
        case Placement::Before:
            return "placed before the one after it";
        case Placement::Own:
            break;
    }
    return "kept where it is";
}

}  // namespace

std::string clockTime(std::int64_t ms)
{
    // A time before the start is shown as 0:00.
    const long long seconds = ms < 0 ? 0 : static_cast<long long>(ms / 1000);
    // 3723000 ms is 3723 s: h is 1, m is 62 % 60 = 2 and s is 3, shown as "1:02:03". Below an hour
    // the minutes are not padded: 185 s is "3:05".
    const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    char text[32];
    if (h > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
    }
    return text;
}

std::string clockTimeMs(std::int64_t ms)
{
    char fraction[8];
    // Negative times are held at zero here as in clockTime(), so the two halves agree: "0:00.000".
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms < 0 ? 0 : ms % 1000));
    return clockTime(ms) + fraction;
}

namespace {

// A place in the recording's time, in words: " at 3:05", with the file's
// offset where asked.
std::string atTime(std::int64_t ms, std::int64_t offset, bool offsets)
{
    std::string at = " at " + clockTime(ms);
    if (offsets) at += " (offset " + std::to_string(offset) + ")";
    return at;
}

std::vector<std::string> outlierLines(const RecordingScan& scan, const RecordingClock& clock,
                                      bool offsets)
{
    std::vector<std::string> lines;
    for (const TimestampOutlier& o : scan.outlierList) {
        if (lines.size() == kOutliersNamed) break;
        // Widened to 64 bits before std::abs, so that the lowest value of a narrower type still
        // has a positive counterpart.
        const std::int64_t away =
            std::abs(std::int64_t{wrappingDifference(o.timestamp, o.placedAt)});
        const std::optional<std::int64_t> t = timeInRecording(scan, clock, o.pictures, o.placedAt);
        // An outlier whose time cannot be told is placed by its offset, even when offsets were not
        // asked for.
        const std::string at =
            t ? atTime(*t, o.offset, offsets) : " at offset " + std::to_string(o.offset);
        lines.push_back(std::string(o.video ? "the picture" : "the audio record") + at +
                        " is stamped " + secondsInWords(away) +
                        " away from its neighbours: " + placementInWords(o.placement));
    }
    // Counted from the scan's total, not from the list: with 12 outliers and 5 lines written, the
    // last line speaks of 7 more.
    const std::int64_t rest = scan.outliers - static_cast<std::int64_t>(lines.size());
    if (rest > 0) {
        lines.push_back(std::to_string(rest) +
                        (rest == 1 ? " more record is" : " more records are") +
                        " stamped more than a second away from their neighbours: each takes its "
                        "time from them");
    }
    return lines;
}

std::string cutRecordLine(const RecordingScan& scan, std::int64_t t, const std::string& output,
                          bool offsets)
{
    const CutRecord& c = scan.cutRecordList.front();
    const std::string at = atTime(t, c.offset, offsets);
    if (scan.cutRecords == 1) {
        return "damaged: a record" + at +
               " had a wrong length: it was cut where a record inside it starts; the records "
               "after it are in " +
               output;
    }
    return "damaged: " + std::to_string(scan.cutRecords) + " records had wrong lengths, the first" +
           at + ": each was cut where a record inside it starts; the records after them are in " +
           output;
}

std::string unknownTagsLine(const RecordingScan& scan, const RecordingClock& clock, std::int64_t t,
                            const std::string& output, bool offsets)
{
    // The unreadable run the first place is in ends where a picture begins
    // again, if one does: its length is the time between the pictures
    // around it.
    const std::int64_t pictures = scan.unknownTagPictures.front();
    // With 40 pictures before the bad data, the 41st is the first one after it, and it exists only
    // if pictureTimes holds at least 41.
    const std::int64_t after = pictures + 1;
    const bool picturesAfter = after <= static_cast<std::int64_t>(scan.pictureTimes.size());
    // Tags with the same number of pictures before them have no picture between them and count as
    // one place: 40, 40, 90 makes two places, worded as "in 1 more place". The start value -1
    // matches no picture count.
    std::size_t places = 0;
    std::int64_t last = -1;
    for (std::int64_t p : scan.unknownTagPictures) {
        if (p != last) ++places;
        last = p;
    }
    std::string line =
        "damaged: unreadable data" + atTime(t, scan.unknownTagOffsets.front(), offsets);
    if (!picturesAfter) return line + ": everything before it is in " + output;
    // If the last picture before is at 185000 ms and the next at 189400 ms, the message says that
    // 4.4 s of the recording are gone.
    const std::optional<std::int64_t> resumed = timeAfterPictures(scan, clock, after);
    // Said where a second or more is gone: pictures are a few tens of ms apart.
    if (resumed && *resumed - t >= 1000)
        line += ", " + secondsInWords(*resumed - t) + " of the recording";
    if (places > 1) {
        line += ", and in " + std::to_string(places - 1) +
                (places == 2 ? " more place" : " more places");
    }
    return line + ": skipped; the records after it are in " + output;
}

std::string stopLine(const DamagedRecord& d, std::int64_t t, const std::string& output,
                     bool offsets)
{
    // A negative length is a broken record, with the file perhaps going on after it; the other
    // kinds mean that the file ended too soon, hence the different cause given.
    std::string line =
        d.kind == Damage::NegativeLength
            ? "damaged: the recording cannot be read past " + clockTime(t) +
                  " (a record there is broken)"
            : "damaged: the recording stops early, at " + clockTime(t) +
                  " (the card was removed or the camera lost power while it recorded)";
    line += ": everything before is in " + output;
    if (offsets) line += "; in the file: " + damageInWords(d);
    return line;
}

}  // namespace

std::vector<std::string> damageInTime(const RecordingScan& scan, const RecordingClock& clock,
                                      const std::string& output, bool offsets)
{
    std::vector<std::string> lines = outlierLines(scan, clock, offsets);
    // Asking for the time after zero pictures tests whether the recording has any time to go by.
    // The outlier lines are already in and stay first either way.
    if (!timeAfterPictures(scan, clock, 0)) {
        // No pictures to tell a time by: the places in the file.
        for (const DamageFound& d : damageFound(scan)) {
            // Only cut records set recordsAfterKept, so their count alone decides between "it" and
            // "them".
            const char* where = !d.recordsAfterKept    ? "; everything before it is in "
                                : scan.cutRecords == 1 ? "; the records after it are in "
                                                       : "; the records after them are in ";
            lines.push_back("damaged: " + d.words + where + output);
        }
        return lines;
    }
    // A place whose time cannot be told is given as 0:00.
    const auto timeAfter = [&](std::int64_t pictures) {
        return timeAfterPictures(scan, clock, pictures).value_or(0);
    };
    // The list of picture counts is checked as well as the total, because front() on an empty list
    // is undefined; without a place, the line is left out.
    if (scan.cutRecords > 0 && !scan.cutRecordPictures.empty()) {
        lines.push_back(
            cutRecordLine(scan, timeAfter(scan.cutRecordPictures.front()), output, offsets));
    }
    if (scan.unknownTags > 0 && !scan.unknownTagPictures.empty()) {
        lines.push_back(unknownTagsLine(scan, clock, timeAfter(scan.unknownTagPictures.front()),
                                        output, offsets));
    }
    if (scan.damage)
        lines.push_back(stopLine(*scan.damage, timeAfter(scan.damagePictures), output, offsets));
    return lines;
}

// Returns a phrase without file name or full stop, since callers put it inside longer sentences. A
// length of 5000 with 1200 bytes following at offset 88000 reads "a record of 5000 bytes runs past
// the end of the file (1200 bytes follow) at offset 88000".
std::string damageInWords(const DamagedRecord& d)
{
    const std::string at = " at offset " + std::to_string(d.offset);
    switch (d.kind) {
        case Damage::IncompleteTag:
            return "the file ends inside a record tag" + at;
        case Damage::IncompleteHeader:
            return "the file ends inside a record header" + at;
        case Damage::NegativeLength:
            return "a record has a negative length (" + std::to_string(d.length) + ")" + at;
        case Damage::PayloadPastEnd:
            return "a record of " + std::to_string(d.length) +
                   " bytes runs past the end of the file (" + std::to_string(d.following) +
                   " bytes follow)" + at;
    }
    return "damaged" + at;
}
