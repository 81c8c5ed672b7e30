#include "timing/timestamp_rules.h"

#include "common/timestamps.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace {

using Held = std::deque<StampedRecord>;

std::int32_t plus(std::int32_t timestamp, std::int64_t ms)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(timestamp) +
                                     static_cast<std::uint32_t>(ms));
}

// Whether `next` leaves `previous`: it steps back by more than kOutlierMs,
// or comes more than kOutlierMs after `previous` ends.
bool leaves(const StampedRecord& previous, const StampedRecord& next)
{
    const std::int64_t step = wrappingDifference(next.timestamp, previous.timestamp);
    return step < -kOutlierMs || step > std::int64_t{kOutlierMs} + previous.lengthMs;
}

// The media of records [begin, end): pictures last a picture step each.
std::int64_t mediaMs(const OutlierFilter& f, Held::const_iterator begin, Held::const_iterator end)
{
    if (f.video) return std::distance(begin, end) * std::int64_t{f.pictureStep};
    std::int64_t ms = 0;
    for (auto r = begin; r != end; ++r) ms += r->lengthMs;
    return ms;
}

// Whether records [begin, end) are short enough to be a run of outliers.
bool shortEnough(const OutlierFilter& f, Held::const_iterator begin, Held::const_iterator end)
{
    const auto n = static_cast<std::size_t>(std::distance(begin, end));
    if (n > kLongestHeldRun) return false;
    return n <= kOutlierRunRecords || mediaMs(f, begin, end) <= kOutlierRunMs;
}

// Whether `next` leaves `previous` forward: more than kOutlierMs after it
// ends.
bool jumpsForward(const StampedRecord& previous, const StampedRecord& next)
{
    return wrappingDifference(next.timestamp, previous.timestamp) >
           std::int64_t{kOutlierMs} + previous.lengthMs;
}

// Whether the other stream jumps forward from about `from` to about `to`
// too: among the records it holds, or as its last jump taken at its word.
bool otherJumps(const OutlierFilter* other, std::int32_t from, std::int32_t to)
{
    if (other == nullptr) return false;
    const auto near = [](std::int32_t a, std::int32_t b) {
        return std::abs(std::int64_t{wrappingDifference(a, b)}) <= kJointStepMs;
    };
    const auto same = [&](const StampedRecord& a, const StampedRecord& b) {
        return jumpsForward(a, b) && near(a.timestamp, from) && near(b.timestamp, to);
    };
    if (other->jumped && near(other->jumpFrom, from) && near(other->jumpTo, to)) return true;
    const Held& held = other->held;
    if (!held.empty() && other->anchored && same(other->before, held.front())) return true;
    for (std::size_t i = 1; i < held.size(); ++i) {
        if (same(held[i - 1], held[i])) return true;
    }
    return false;
}

// Whether `next` leaving `previous` is the camera's pause: a jump forward
// that the other stream makes too.
bool jointPause(const StampedRecord& previous, const StampedRecord& next,
                const OutlierFilter* other)
{
    return jumpsForward(previous, next) && otherJumps(other, previous.timestamp, next.timestamp);
}

void takeAtItsWord(OutlierFilter& f, const StampedRecord& r, std::vector<StampDecision>& out)
{
    out.push_back({r, r.timestamp, Placement::Own});
    if (f.anchored && jumpsForward(f.before, r)) {
        f.jumped = true;
        f.jumpFrom = f.before.timestamp;
        f.jumpTo = r.timestamp;
    }
    if (f.video && f.anchored) {
        const std::int32_t step = wrappingDifference(r.timestamp, f.before.timestamp);
        if (step > 0 && step <= kOutlierMs) f.pictureStep = step;
    }
    if (f.anchored && !leaves(f.before, r)) {
        ++f.stretchRecords;
        f.stretchAudioMs += r.lengthMs;
    } else {
        f.stretchRecords = 1;
        f.stretchAudioMs = r.lengthMs;
    }
    f.before = r;
    f.anchored = true;
}

// The held records, which left `before` and came back with `after`, placed
// between the two.
void placeBetween(OutlierFilter& f, const StampedRecord& after, std::vector<StampDecision>& out)
{
    const auto n = static_cast<std::int64_t>(f.held.size());
    const std::int64_t span = wrappingDifference(after.timestamp, f.before.timestamp);
    std::int32_t next = plus(f.before.timestamp, f.before.lengthMs);
    std::int64_t k = 0;
    for (const StampedRecord& r : f.held) {
        ++k;
        // Pictures share the span out; audio follows on, as it was heard.
        const std::int32_t time =
            f.video ? plus(f.before.timestamp, std::max<std::int64_t>(span, 0) * k / (n + 1))
                    : next;
        next = plus(time, r.lengthMs);
        out.push_back({r, time, Placement::Between});
    }
    f.held.clear();
}

// The held records, which left `before` and never came back before the
// stream's end, placed after it.
void placeAfter(OutlierFilter& f, std::vector<StampDecision>& out)
{
    std::int32_t next = plus(f.before.timestamp, f.video ? f.pictureStep : f.before.lengthMs);
    for (const StampedRecord& r : f.held) {
        out.push_back({r, next, Placement::After});
        next = plus(next, f.video ? f.pictureStep : r.lengthMs);
    }
    f.held.clear();
}

// Whether `r`, behind the held records, agrees with `before` again: no
// further from it than the held run's media allows.
bool comesBack(const OutlierFilter& f, const StampedRecord& r)
{
    const std::int64_t step = wrappingDifference(r.timestamp, f.before.timestamp);
    return step >= -kOutlierMs &&
           step <= kOutlierMs + f.before.lengthMs + mediaMs(f, f.held.begin(), f.held.end());
}

void addAnchored(OutlierFilter& f, const StampedRecord& r, std::vector<StampDecision>& out)
{
    if (f.held.empty()) {
        if (!leaves(f.before, r)) {
            takeAtItsWord(f, r, out);
            return;
        }
        f.held.push_back(r);
    } else if (comesBack(f, r)) {
        placeBetween(f, r, out);
        takeAtItsWord(f, r, out);
        return;
    } else {
        f.held.push_back(r);
    }
    if (shortEnough(f, f.held.begin(), f.held.end())) return;
    // The stream stayed away for longer than a run of outliers can: it
    // really moved. Its first record there is taken at its word, and the
    // ones after it are looked at again from there.
    Held rest;
    rest.swap(f.held);
    takeAtItsWord(f, rest.front(), out);
    rest.pop_front();
    for (const StampedRecord& again : rest) addAnchored(f, again, out);
}

// Anchors the stream at held record `at`: the records before it are placed
// before it when they are few enough to be outliers, and are otherwise
// taken at their word; the ones after it are looked at from there.
void anchorAt(OutlierFilter& f, std::size_t at, std::vector<StampDecision>& out)
{
    Held rest;
    rest.swap(f.held);
    const auto first = rest.begin() + static_cast<std::ptrdiff_t>(at);
    if (at > 0 && shortEnough(f, rest.begin(), first)) {
        std::vector<StampDecision> placed;
        std::int32_t time = first->timestamp;
        for (auto r = first; r != rest.begin();) {
            --r;
            time = plus(time, -(f.video ? std::int64_t{f.pictureStep} : std::int64_t{r->lengthMs}));
            placed.push_back({*r, time, Placement::Before});
        }
        out.insert(out.end(), placed.rbegin(), placed.rend());
        rest.erase(rest.begin(), first);
    }
    takeAtItsWord(f, rest.front(), out);
    rest.pop_front();
    for (const StampedRecord& again : rest) addAnchored(f, again, out);
}

// The held records' stretch from `settled` on keeps to itself for longer
// than a run of outliers: the stream is anchored at the earliest record
// from which every record taken at its word keeps to the one before, the
// others being outliers between them (records before the stretch that
// agree with it, across a few outliers, are no outliers themselves).
void settleStart(OutlierFilter& f, std::size_t settled, std::vector<StampDecision>& out,
                 const OutlierFilter* other)
{
    for (std::size_t at = 0; at < settled; ++at) {
        if (at > 0 &&
            !shortEnough(f, f.held.begin(), f.held.begin() + static_cast<std::ptrdiff_t>(at))) {
            continue;
        }
        OutlierFilter trial = f;
        std::vector<StampDecision> decided;
        anchorAt(trial, at, decided);
        // The records taken at their word keep to each other all along.
        bool kept = true;
        const StampDecision* previous = nullptr;
        for (const StampDecision& d : decided) {
            if (d.placement != Placement::Own) continue;
            kept = kept && (previous == nullptr || !leaves(previous->record, d.record) ||
                            jointPause(previous->record, d.record, other));
            previous = &d;
        }
        if (kept) {
            f = std::move(trial);
            out.insert(out.end(), decided.begin(), decided.end());
            return;
        }
    }
    anchorAt(f, settled, out);
}

// Where the last stretch of held records that keep to each other starts.
std::size_t lastStretch(const Held& held)
{
    std::size_t start = 0;
    for (std::size_t i = 1; i < held.size(); ++i) {
        if (leaves(held[i - 1], held[i])) start = i;
    }
    return start;
}

}  // namespace

std::int64_t jointStepWindowEnd(const ClockStep& step, const std::vector<std::int32_t>& times)
{
    auto k = static_cast<std::size_t>(step.index);
    while (k < times.size() && wrappingDifference(times[k], step.to) <= kJointStepWindowMs) ++k;
    return static_cast<std::int64_t>(k);
}

void addStamp(OutlierFilter& f, const StampedRecord& r, std::vector<StampDecision>& out,
              const OutlierFilter* other)
{
    if (f.anchored) {
        addAnchored(f, r, out);
        return;
    }
    // The stream's first records: nothing before them to go by. They are
    // held until a stretch that keeps to itself is longer than a run of
    // outliers can be; what came before that stretch, if short, is outliers.
    f.held.push_back(r);
    const std::size_t start = lastStretch(f.held);
    const auto stretch = f.held.begin() + static_cast<std::ptrdiff_t>(start);
    if (!shortEnough(f, stretch, f.held.end())) {
        settleStart(f, start, out, other);
    } else if (f.held.size() > kLongestHeldRun) {
        anchorAt(f, 0, out);
    }
}

void finishStamps(OutlierFilter& f, std::vector<StampDecision>& out, const OutlierFilter* other)
{
    if (!f.anchored && !f.held.empty()) anchorAt(f, 0, out);
    while (!f.held.empty()) {
        const std::int64_t stretchMs =
            f.video ? f.stretchRecords * std::int64_t{f.pictureStep} : f.stretchAudioMs;
        if (f.stretchRecords > static_cast<std::int64_t>(kOutlierRunRecords) &&
            stretchMs > kOutlierRunMs && !jointPause(f.before, f.held.front(), other)) {
            placeAfter(f, out);
            return;
        }
        // Too short a stretch to go by: the first held record is taken at
        // its word, and the ones after it are looked at from there.
        Held rest;
        rest.swap(f.held);
        takeAtItsWord(f, rest.front(), out);
        rest.pop_front();
        for (const StampedRecord& r : rest) addAnchored(f, r, out);
    }
}

ClockChanges decideClockChanges(const std::vector<ClockStep>& videoSteps,
                                const std::vector<ClockStep>& audioSteps,
                                const std::vector<std::int32_t>& videoTimes,
                                const std::vector<std::int32_t>& audioTimes,
                                const std::vector<std::int32_t>& videoPlaces,
                                const std::vector<std::int32_t>& audioPlaces)
{
    ClockChanges changes;
    const std::vector<ClockStep>* steps[2] = {&videoSteps, &audioSteps};
    const std::vector<std::int32_t>* times[2] = {&videoTimes, &audioTimes};
    const std::vector<std::int32_t>* places[2] = {&videoPlaces, &audioPlaces};
    std::vector<std::int64_t>* lists[2] = {&changes.video, &changes.audio};
    std::vector<bool> matched[2] = {std::vector<bool>(videoSteps.size()),
                                    std::vector<bool>(audioSteps.size())};
    std::size_t next[2] = {0, 0};
    const auto near = [](std::int32_t a, std::int32_t b) {
        return std::abs(std::int64_t{wrappingDifference(a, b)}) <= kJointStepMs;
    };
    const auto add = [&](int s, std::int64_t at) {
        std::vector<std::int64_t>& list = *lists[s];
        list.push_back(list.empty() ? at : std::max(at, list.back()));
    };
    // The steps in file order.
    for (;;) {
        int s = 0;
        if (next[0] >= videoSteps.size()) {
            s = 1;
        } else if (next[1] < audioSteps.size() &&
                   audioSteps[next[1]].offset < videoSteps[next[0]].offset) {
            s = 1;
        }
        if (next[s] >= steps[s]->size()) break;
        const std::size_t i = next[s]++;
        if (matched[s][i]) continue;
        matched[s][i] = true;
        const ClockStep& step = (*steps[s])[i];
        const std::vector<std::int32_t>& own = *times[s];
        const int o = 1 - s;
        // The window: the other stream's records that come among this
        // stream's records from `low` to `high`.
        std::int64_t low = step.index;
        while (low > 0 && low <= static_cast<std::int64_t>(own.size()) &&
               wrappingDifference(step.from, own[static_cast<std::size_t>(low - 1)]) <=
                   kJointStepWindowMs) {
            --low;
        }
        const std::int64_t high = jointStepWindowEnd(step, own);
        const auto inWindow = [&](std::int64_t place) { return place >= low && place <= high; };
        // This stream's time where a record of the other's comes behind the
        // step: the step's new time, and the time that passed since.
        const auto ownTimeAt = [&](std::int64_t place) {
            if (own.empty()) return step.to;
            const std::int64_t k = std::clamp<std::int64_t>(
                place - 1, step.index, static_cast<std::int64_t>(own.size()) - 1);
            return k < step.index ? step.to : own[static_cast<std::size_t>(k)];
        };
        // The other stream's step in the window nearest to this one that
        // leaves the same time for this stream's new clock: one clock
        // change.
        const std::vector<ClockStep>& others = *steps[o];
        std::optional<std::size_t> partner;
        std::int64_t partnerDistance = 0;
        // A stream's steps come in file order: their places rise.
        const auto first = std::lower_bound(
            others.begin(), others.end(), low,
            [](const ClockStep& c, std::int64_t place) { return c.otherBefore < place; });
        for (auto j = static_cast<std::size_t>(first - others.begin());
             j < others.size() && others[j].otherBefore <= high; ++j) {
            const ClockStep& other = others[j];
            if (matched[o][j] || !near(other.from, step.from) ||
                !near(other.to, ownTimeAt(other.otherBefore))) {
                continue;
            }
            const std::int64_t distance = std::abs(other.index - step.otherBefore);
            if (!partner || distance < partnerDistance) {
                partner = j;
                partnerDistance = distance;
            }
        }
        if (partner) {
            matched[o][*partner] = true;
            add(s, step.index);
            add(o, others[*partner].index);
            continue;
        }
        // No partner: a clock change where the other stream has no record
        // in the window behind this one to disagree, or its next record is
        // on the new clock already; otherwise this stream stepped alone.
        const std::vector<std::int32_t>& otherTimes = *times[o];
        const std::vector<std::int32_t>& otherPlaces = *places[o];
        if (step.otherBefore < static_cast<std::int64_t>(otherTimes.size())) {
            const auto j = static_cast<std::size_t>(step.otherBefore);
            const std::int64_t place = j < otherPlaces.size() ? otherPlaces[j] : step.index + 1;
            if (inWindow(place) && !near(otherTimes[j], ownTimeAt(place))) continue;
        }
        add(s, step.index);
        add(o,
            std::min<std::int64_t>(step.otherBefore, static_cast<std::int64_t>(otherTimes.size())));
    }
    // Each list in the order of the changes: a stream's own steps come in
    // its order, but a partner's may not.
    for (std::vector<std::int64_t>* list : lists) {
        for (std::size_t k = 1; k < list->size(); ++k) {
            (*list)[k] = std::max((*list)[k], (*list)[k - 1]);
        }
    }
    return changes;
}
