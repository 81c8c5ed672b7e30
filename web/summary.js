// hxremux --info's description of a recording, in words for the page's
// visitors: how long, what picture, whether there is sound, where something
// is missing.

export function formatDuration(seconds) {
  if (seconds === null || seconds === undefined) return 'no pictures or sound';
  const total = Math.round(seconds);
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
  if (outliers > 0 || r.damage) {
    lines.push('Damaged: what was lost, and where, is said below once it is converted.');
  }
  return lines;
}
