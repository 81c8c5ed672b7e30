// hxremux in the browser, for this page and any other: recordings converted
// on the visitor's machine, in a Worker, by the same program as the command
// line. Nothing is sent anywhere.
//
//   import { convert, info } from './converter.js';
//
//   const result = await convert(file, { container: 'mp4' }, (done, total) => ...);
//   // result: { status, messages, blob, name, converted, damaged, stored }
//   const described = await info(file);
//   // described: { status, messages, recording } (hxremux --info's entry)
//
// `file` is a File (or Blob with a name). `container` is 'mp4' (H.264 or
// H.265 with AAC audio, the default), 'mkv' (the A-law audio copied as it
// is) or 'mov'; `audio` is 'aac', 'copy' or 'none' (default: AAC for MP4,
// the A-law copied for MKV and MOV). `status` is hxremux's exit status: 0
// converted, 3 converted but the recording is damaged (the messages say
// where, and the output holds everything before the damage), 1 not
// converted (a file that is no recording, say). `blob` is the output, a
// File named `name`, held on disk in the origin's private file system where
// the browser has one.

export const Status = Object.freeze({ Done: 0, Failure: 1, Usage: 2, Damaged: 3 });

const containers = new Set(['mp4', 'mkv', 'mov']);
const audioModes = new Set(['aac', 'copy', 'none']);

// The output's name, as the command line names it: the recording's name
// with its ".264" or ".265" replaced by the container's extension, else the
// extension added.
export function outputName(recordingName, container) {
  const base = /\.26[45]$/i.test(recordingName) ? recordingName.slice(0, -4) : recordingName;
  return `${base}.${container}`;
}

// Where this page's outputs go in the origin's private file system: a
// folder of its own per page load, so that two tabs never write over each
// other, named with its start time so that later visits can clear the
// folders left behind (see clearOldOutputs).
const sessionFolder = `s-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;

// How long the outputs of a page that was closed stay on disk.
const keepOutputsMs = 24 * 3600 * 1000;

export function isOldOutputFolder(name, now, keepMs = keepOutputsMs) {
  const match = /^s-(\d+)-[a-z0-9]+$/.exec(name);
  return match !== null && now - Number(match[1]) > keepMs;
}

// Removes the outputs left by pages closed long enough ago; outputs of a
// page still open elsewhere are younger and stay.
export async function clearOldOutputs(now = Date.now()) {
  if (!navigator.storage?.getDirectory) return;
  try {
    const root = await navigator.storage.getDirectory();
    const top = await root.getDirectoryHandle('hxremux', { create: true });
    for await (const name of top.keys()) {
      if (isOldOutputFolder(name, now)) await top.removeEntry(name, { recursive: true }).catch(() => {});
    }
  } catch {
    // No private file system here: nothing was left behind either.
  }
}

// A recording's --info entry, named as the page knows the file (the
// program saw it under the Worker's own path).
function describedAs(entry, file) {
  return { ...entry, file: file.name };
}

function runInWorker(request, onProgress, onScanned) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    worker.onmessage = (event) => {
      const reply = event.data;
      if (reply.kind === 'progress') {
        if (onProgress) onProgress(reply.done, reply.total);
        return;
      }
      if (reply.kind === 'scanned') {
        if (onScanned) onScanned(reply.recording);
        return;
      }
      worker.terminate();
      resolve(reply);
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error(event.message || 'the converter could not be started'));
    };
    worker.postMessage(request);
  });
}

export async function convert(file, { container = 'mp4', audio, onRecording } = {}, onProgress) {
  if (!containers.has(container)) throw new TypeError(`unknown container '${container}'`);
  if (audio !== undefined && !audioModes.has(audio)) throw new TypeError(`unknown audio '${audio}'`);
  // The recording's description comes from the conversion's own scan, as
  // soon as it is made: no read of the file of its own.
  let recording = null;
  const scanned = (entry) => {
    recording = describedAs(entry, file);
    if (onRecording) onRecording(recording);
  };
  const reply = await runInWorker(
    { kind: 'convert', file, container, audio, folder: sessionFolder }, onProgress, scanned);
  return {
    status: reply.status,
    messages: reply.messages,
    blob: reply.output ? reply.output.file : null,
    name: reply.output ? reply.output.name : outputName(file.name, container),
    converted: reply.status === Status.Done || reply.status === Status.Damaged,
    damaged: reply.status === Status.Damaged,
    // 'disk' (the origin's private file system) or 'memory' (no such file
    // system here: the output is held in memory).
    stored: reply.output ? (reply.output.onDisk ? 'disk' : 'memory') : null,
    // The converter's own memory (its WebAssembly heap) at the end, in bytes.
    memoryBytes: reply.memoryBytes,
    // Bytes read from the file: its size where it was read once.
    bytesRead: reply.fileBytesRead,
    // What info(file) gives as its `recording`; null where the file could
    // not be scanned (no recording, unreadable).
    recording,
  };
}

export async function info(file) {
  const reply = await runInWorker({ kind: 'info', file });
  let recording = null;
  if (reply.stdout) {
    const entries = JSON.parse(reply.stdout).recordings;
    recording = entries.length > 0 ? describedAs(entries[0], file) : null;
  }
  return { status: reply.status, messages: reply.messages, recording };
}
