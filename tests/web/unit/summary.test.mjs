import assert from 'node:assert/strict';
import { test } from 'node:test';
import { damagePending, damageSettled, describeRecording, formatDuration } from '../../../web/summary.js';

test('durations read as clock times', () => {
  const cases = [
    // Rounded down, as players and hxremux's done line show a length.
    [0, '0:00'], [0.4, '0:00'], [0.999, '0:00'], [59.6, '0:59'], [61, '1:01'],
    [123.96, '2:03'], [4.000000000000001, '0:04'], [3.9999999999, '0:04'],
    [3599.9, '59:59'], [3600, '1:00:00'], [36_061, '10:01:01'], [null, 'no pictures or sound'],
  ];
  for (const [seconds, text] of cases) assert.equal(formatDuration(seconds), text, `${seconds}`);
});

// A description as hxremux --info gives it, changed by `change`.
function recording(change = {}) {
  return {
    file: 'a.264', size: 1000, file_tag: 'HXVS', duration_field: 4, duration_s: 4.04,
    video: { codec: 'h264', width: 1920, height: 1080, pictures: 101, key_pictures: 5,
      first_timestamp: 1000, last_timestamp: 5000 },
    audio: { codec: 'pcm_alaw', sample_rate: 8000, channels: 1, records: 100, samples: 32000,
      first_timestamp: 1000, last_timestamp: 4960 },
    gaps: [], unknown_tags: { count: 0, offsets: [] }, end_record_offset: 990,
    cut_records: { count: 0, records: [] }, timestamp_outliers: { count: 0, records: [] },
    unused_bytes: 0, damage: null,
    ...change,
  };
}

test('a recording is described in words: length, video, sound, gaps, damage', () => {
  const gap = (stream, length) => ({ stream, from: 0, to: length, length });
  const cases = [
    [{}, ['Lasts 0:04.', 'Picture: 1920×1080 (H.264).', 'Sound: 0:04.']],
    [{ video: { ...recording().video, codec: 'hevc', width: 640, height: 360 } },
      ['Lasts 0:04.', 'Picture: 640×360 (H.265).', 'Sound: 0:04.']],
    [{ video: { ...recording().video, pictures: 0 }, audio: { ...recording().audio, samples: 0 } },
      ['Lasts 0:04.', 'No picture.', 'No sound.']],
    [{ gaps: [gap('video', 1250)] }, ['Lasts 0:04.', 'Picture: 1920×1080 (H.264).',
      'Sound: 0:04.', 'A gap: 1.3 s without picture.']],
    [{ gaps: [gap('audio', 600), gap('video', 100), gap('audio', 2000), gap('video', 40)] },
      ['Lasts 0:04.', 'Picture: 1920×1080 (H.264).', 'Sound: 0:04.',
        '4 gaps: 0.6 s without sound; 0.1 s without picture; 2.0 s without sound; and 1 more.']],
  ];
  for (const [change, lines] of cases) assert.deepEqual(describeRecording(recording(change)), lines);
});

test('damage is told once, by the conversion\'s own message', () => {
  const damaged = 'Damaged: what was lost, and where, is said below once it is converted.';
  const damage = { offset: 82364, kind: 'payload past the end',
    description: 'a record of 62 bytes runs past the end of the file (15 bytes follow) at offset 82364' };
  const outlier = { stream: 'audio', offset: 4096, timestamp: 1049576, placed_at: 1040 };
  const outliers = { count: 3, records: [outlier] };
  const cases = [
    [{ damage }, damaged],
    [{ timestamp_outliers: outliers }, damaged],
    [{ damage, timestamp_outliers: outliers }, damaged],
    [{ timestamp_outliers: { count: 0, records: [] } }, 'Sound: 0:04.'],
  ];
  for (const [change, last] of cases) {
    const lines = describeRecording(recording(change));
    assert.equal(lines.at(-1), last);
    assert.equal(lines.filter((l) => l.startsWith('Damaged')).length, last === damaged ? 1 : 0);
  }
});

test('the damage line stops promising messages once the conversion has ended', () => {
  assert.ok(damagePending.includes('once it is converted'));
  for (const stopped of [false, true]) {
    const settled = damageSettled(stopped);
    assert.ok(settled.startsWith('Damaged'), settled);
    assert.ok(!settled.includes('once it is converted'), settled);
    assert.equal(settled.includes('said below'), !stopped, `stopped ${stopped}: ${settled}`);
  }
});
