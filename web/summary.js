// hxremux --info's description of a recording, in words for the page's
// visitors: how long, what picture, whether there is sound, where something
// is missing.

// Whole seconds, rounded down: what the page's player, every other player
// and hxremux's own line when a conversion is done show for the same file
// (2:03.9 is 2:03 in all of them). The length is in milliseconds first, so
// that 4.0 read as 3.9999999 is not a second short.
export function formatDuration(seconds) {
  if (seconds === null || seconds === undefined) return 'no pictures or sound';
  const total = Math.floor(Math.round(seconds * 1000) / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

const codecNames = { h264: 'H.264', hevc: 'H.265' };

function gapInWords(gap) {
  const what = gap.stream === 'video' ? 'picture' : 'sound';
  return `${(gap.length / 1000).toFixed(1)} s without ${what}`;
}

// The lines the page shows under a recording's name.
export function describeRecording(r) {
  const lines = [];
  lines.push(`Lasts ${formatDuration(r.duration_s)}.`);
  if (r.video.pictures > 0) {
    // The codec in brackets: what a visitor asks a player about, if anything.
    const codec = codecNames[r.video.codec] ?? 'unknown format';
    const size = r.video.width > 0 ? `${r.video.width}×${r.video.height}` : 'size unknown';
    lines.push(`Picture: ${size} (${codec}).`);
  } else {
    lines.push('No picture.');
  }
  lines.push(r.audio.samples > 0
    ? `Sound: ${formatDuration(r.audio.samples / r.audio.sample_rate)}.`
    : 'No sound.');
  if (r.gaps.length > 0) {
    const shown = r.gaps.slice(0, 3).map(gapInWords).join('; ');
    const more = r.gaps.length > 3 ? `; and ${r.gaps.length - 3} more` : '';
    lines.push(`${r.gaps.length === 1 ? 'A gap' : `${r.gaps.length} gaps`}: ${shown}${more}.`);
  }
  // What was lost, and where in the recording's time, is the conversion's
  // own message, shown under the summary: said once, there.
  const outliers = r.timestamp_outliers?.count ?? 0;
  if (outliers > 0 || r.damage) lines.push(damagePending);
  return lines;
}

// The damage line while the conversion runs, and what it becomes once the
// conversion has ended: its messages are below by then (or, stopped, there
// are none to come).
export const damagePending = 'Damaged: what was lost, and where, is said below once it is converted.';
export function damageSettled(stopped) {
  return stopped ? 'Damaged.' : 'Damaged: what was lost, and where, is said below.';
}
