#!/usr/bin/env python3
"""What the hxremux interop tests know about their inputs and read back from
the outputs, independently of hxremux and of the recording maker.

    analyze.py pictures CODEC REC...       one line per picture: "TIME KEY"
    analyze.py audio-records REC            one line per audio record: "TIME SAMPLES"
    analyze.py record-times START GAP_AT GAP_LEN COUNT
    analyze.py spans STARTS_AND_LENGTHS     the time they cover, merged
    analyze.py cut-audio TIMELINE.alaw RECORD_TIMES OUT.alaw
    analyze.py flashes MEDIA                onsets of white pictures, in ms
    analyze.py beeps MEDIA                  onsets of beeps, in ms
    analyze.py describe ffprobe|mediainfo MEDIA   one line per stream
    analyze.py match FLASHES BEEPS TOLERANCE_MS N_FLASHES N_BEEPS
    analyze.py set-timestamp IN OUT video|audio FIRST[..LAST] +MS|-MS|xorBIT
    analyze.py placed TIMES PACKETS [FIRST[..LAST]]...

Times of `pictures` and `audio-records` are milliseconds from the earliest
timestamp of either stream of the recording; several recordings are listed
one after another, each from its own earliest timestamp. KEY is 1
for a picture holding an IDR slice (H.264) or an IRAP slice segment (H.265).

`set-timestamp` copies a recording with the timestamps of some pictures or
audio records changed, and prints the offset of each record it changed.
`placed` checks the pictures of an output against the times they were
recorded at, except the ones named, which need only keep their place.
"""
import json
import math
import struct
import subprocess
import sys


def records(path):
    """(tag, timestamp, payload) of every record up to the end record."""
    for tag, timestamp, payload, _ in located_records(path):
        yield tag, timestamp, payload


def located_records(path):
    """(tag, timestamp, payload, offset) of every record up to the end
    record."""
    data = open(path, 'rb').read()
    if data[:4] not in (b'HXVS', b'HXVT'):
        sys.exit(f'{path}: not a recording')
    pos = 16
    while pos + 16 <= len(data):
        tag = data[pos:pos + 4]
        if tag == b'HXFI':
            return
        length, timestamp = struct.unpack_from('<iI', data, pos + 4)
        payload = data[pos + 16:pos + 16 + length]
        if length < 0 or len(payload) != length:
            sys.exit(f'{path}: record at {pos} does not fit')
        yield tag.decode('latin-1'), timestamp, payload, pos
        pos += 16 + length


def is_key_nal(codec, payload):
    header = payload[4]  # behind the four-byte start code
    if codec == 'h264':
        return header & 0x1F == 5
    return 16 <= (header >> 1) & 0x3F <= 23


def pictures(codec, paths):
    for path in paths:
        recs = list(records(path))
        first = min(t for _, t, _ in recs)
        pics = []  # [time, key], in record order; a new time starts a picture
        for tag, t, payload in recs:
            if tag != 'HXVF':
                continue
            if not pics or pics[-1][0] != t - first:
                pics.append([t - first, False])
            pics[-1][1] |= is_key_nal(codec, payload)
        for t, key in pics:
            print(t, int(key))


def audio_records(path):
    recs = list(records(path))
    first = min(t for _, t, _ in recs)
    for tag, t, payload in recs:
        if tag == 'HXAF':
            print(t - first, len(payload) - 4)


def record_times(start, gap_at, gap_len, count):
    """The audio record times a start and one gap give: records 40 ms apart,
    and the one that would fall at or after the gap, and every later one,
    gap_len later."""
    t, moved = start, False
    for _ in range(count):
        if not moved and t >= gap_at:
            t += gap_len
            moved = True
        print(t)
        t += 40


def spans(path):
    """Lines of "START LENGTH" (ms) as the stretches of time they cover
    together, one "START END" a line: touching and overlapping ones merge."""
    merged = []
    for start, length in sorted(tuple(map(int, line.split())) for line in open(path) if line.strip()):
        if merged and start <= merged[-1][1]:
            merged[-1][1] = max(merged[-1][1], start + length)
        else:
            merged.append([start, start + length])
    for start, end in merged:
        print(start, end)


def cut_audio(timeline_path, times_path, out_path):
    """Each record's 320 samples are those of the timeline (sample 0 at time
    0) at the record's time: what a microphone heard then."""
    timeline = open(timeline_path, 'rb').read()
    out = bytearray()
    for line in open(times_path):
        start = int(line) * 8
        chunk = timeline[start:start + 320]
        if start < 0 or len(chunk) != 320:
            sys.exit(f'record time {line.strip()} is outside the timeline')
        out += chunk
    open(out_path, 'wb').write(out)


def ffprobe_frames(args):
    out = subprocess.run(['ffprobe', '-v', 'error', '-of', 'json'] + args,
                         check=True, capture_output=True).stdout
    return json.loads(out).get('frames', [])


def flashes(path):
    """The time of each picture of the file's first video stream that is
    bright after one that is dark (mean luma across 128)."""
    # The movie source reads the file's own timestamps.
    frames = ffprobe_frames(['-f', 'lavfi', f'movie={path},signalstats',
                             '-show_entries', 'frame=pts_time:frame_tags=lavfi.signalstats.YAVG'])
    if not frames:
        sys.exit(f'{path}: no pictures decoded')
    dark = True
    for frame in frames:
        bright = float(frame['tags']['lavfi.signalstats.YAVG']) > 128
        if bright and dark:
            print(round(float(frame['pts_time']) * 1000))
        dark = not bright


def beeps(path):
    """The time of each sample of the file's first audio stream beyond a
    quarter of full scale with no such sample in the 50 ms before it. Each
    sample's time comes from its own decoded frame, so a gap between frames
    is a gap in time."""
    frames = ffprobe_frames(['-select_streams', 'a:0', '-show_entries',
                             'frame=pts_time,nb_samples', path])
    rate = int(json.loads(subprocess.run(
        ['ffprobe', '-v', 'error', '-of', 'json', '-select_streams', 'a:0',
         '-show_entries', 'stream=sample_rate', path],
        check=True, capture_output=True).stdout)['streams'][0]['sample_rate'])
    pcm = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-map', '0:a:0', '-ac', '1',
                          '-f', 's16le', '-'], check=True, capture_output=True).stdout
    samples = struct.unpack(f'<{len(pcm) // 2}h', pcm)
    total = sum(int(f['nb_samples']) for f in frames)
    if not frames or total != len(samples):
        sys.exit(f'{path}: {total} samples in {len(frames)} frames, {len(samples)} decoded')
    pos = 0
    last_loud = -math.inf
    for frame in frames:
        n = int(frame['nb_samples'])
        for i in range(n):
            if abs(samples[pos + i]) > 8192:
                t = float(frame['pts_time']) + i / rate
                if t - last_loud >= 0.05:
                    print(round(t * 1000))
                last_loud = t
        pos += n


def describe(tool, path):
    """One line per stream, as TOOL reads PATH: "video CODEC WIDTHxHEIGHT" or
    "audio CODEC RATE CHANNELS"."""
    if tool == 'ffprobe':
        out = subprocess.run(['ffprobe', '-v', 'error', '-of', 'json', '-show_entries',
                              'stream=codec_type,codec_name,width,height,sample_rate,channels',
                              path], check=True, capture_output=True).stdout
        for s in json.loads(out)['streams']:
            if s['codec_type'] == 'video':
                print(f"video {s['codec_name']} {s['width']}x{s['height']}")
            else:
                print(f"{s['codec_type']} {s['codec_name']} {s.get('sample_rate')} {s.get('channels')}")
    elif tool == 'mediainfo':
        out = subprocess.run(['mediainfo', '--Output=JSON', path],
                             check=True, capture_output=True).stdout
        for t in json.loads(out)['media']['track']:
            codec = t.get('Format', '?')
            if t['@type'] == 'Video':
                print(f"video {codec} {t.get('Width')}x{t.get('Height')}")
            elif t['@type'] == 'Audio':
                # A-law is a profile of what MediaInfo calls ADPCM.
                if codec == 'ADPCM' and t.get('Format_Profile'):
                    codec += '/' + t['Format_Profile']
                print(f"audio {codec} {t.get('SamplingRate')} {t.get('Channels')}")
            elif t['@type'] != 'General':
                print(f"{t['@type'].lower()} {codec}")
    else:
        sys.exit(f'no tool {tool}')


def match(flashes_path, beeps_path, tolerance, n_flashes, n_beeps):
    found_flashes = [int(x) for x in open(flashes_path).read().split()]
    found_beeps = [int(x) for x in open(beeps_path).read().split()]
    problems = []
    if len(found_flashes) != n_flashes:
        problems.append(f'{len(found_flashes)} flashes found, {n_flashes} put in: {found_flashes}')
    if len(found_beeps) != n_beeps:
        problems.append(f'{len(found_beeps)} beeps found, {n_beeps} put in: {found_beeps}')
    for b in found_beeps:
        nearest = min(found_flashes, key=lambda f: abs(f - b), default=None)
        if nearest is None or abs(nearest - b) > tolerance:
            problems.append(f'beep at {b} ms: nearest flash at {nearest} ms')
    if problems:
        sys.exit('\n'.join(problems))


def index_range(text):
    """"N" or "FIRST..LAST" (inclusive) as a range."""
    first, _, last = text.partition('..')
    return range(int(first), int(last or first) + 1)


def set_timestamp(in_path, out_path, stream, which, change):
    """Changes the timestamps of the pictures (video) or audio records (audio)
    numbered `which` from 0 in file order: by +MS or -MS, or by flipping bit
    BIT (xorBIT). A picture is every video record of it: consecutive video
    records that share a timestamp, as the cameras write a picture's NAL
    units, so all of them change together."""
    data = bytearray(open(in_path, 'rb').read())
    chosen = index_range(which)
    if change.startswith('xor'):
        bit = int(change[3:])
        def new_time(t):
            return t ^ (1 << bit)
    else:
        delta = int(change)
        def new_time(t):
            return (t + delta) & 0xFFFFFFFF
    tag = {'video': 'HXVF', 'audio': 'HXAF'}[stream]
    number, previous, changed = -1, None, []
    for record_tag, t, _, pos in located_records(in_path):
        if record_tag != tag:
            continue
        if stream == 'audio' or t != previous:
            number += 1
        previous = t
        if number in chosen:
            struct.pack_into('<I', data, pos + 8, new_time(t))
            changed.append(pos)
    if number < chosen[-1]:
        sys.exit(f'{in_path}: {number + 1} {stream} units, none numbered {chosen[-1]}')
    open(out_path, 'wb').write(data)
    for pos in changed:
        print(pos)


def placed(times_path, packets_path, exceptions):
    """Every picture is in the output (PACKETS: "TIME KEY" lines) in its
    order, at its time in TIMES (one a line), except those numbered in
    `exceptions`, which need only fall between the pictures around them."""
    expected = [int(line) for line in open(times_path) if line.strip()]
    found = [int(line.split()[0]) for line in open(packets_path) if line.strip()]
    loose = set()
    for text in exceptions:
        loose.update(index_range(text))
    problems = []
    if len(found) != len(expected):
        problems.append(f'{len(found)} pictures, {len(expected)} recorded')
    for i, (want, got) in enumerate(zip(expected, found)):
        if i not in loose and got != want:
            problems.append(f'picture {i} at {got} ms, recorded at {want} ms')
        if i > 0 and got <= found[i - 1]:
            problems.append(f'picture {i} at {got} ms, not after picture {i - 1} at {found[i - 1]} ms')
    if problems:
        sys.exit('\n'.join(problems[:10] + ([f'and {len(problems) - 10} more'] if len(problems) > 10 else [])))


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == 'pictures':
        pictures(args[0], args[1:])
    elif cmd == 'audio-records':
        audio_records(args[0])
    elif cmd == 'record-times':
        record_times(*map(int, args))
    elif cmd == 'spans':
        spans(args[0])
    elif cmd == 'cut-audio':
        cut_audio(*args)
    elif cmd == 'flashes':
        flashes(args[0])
    elif cmd == 'beeps':
        beeps(args[0])
    elif cmd == 'describe':
        describe(args[0], args[1])
    elif cmd == 'match':
        match(args[0], args[1], int(args[2]), int(args[3]), int(args[4]))
    elif cmd == 'set-timestamp':
        set_timestamp(*args)
    elif cmd == 'placed':
        placed(args[0], args[1], args[2:])
    else:
        sys.exit(f'unknown command {cmd}')


if __name__ == '__main__':
    main()
