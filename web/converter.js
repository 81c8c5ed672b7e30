// hxremux in the browser, for this page and any other: recordings converted
// on the visitor's machine, in a Worker, by the same program as the command
// line. Nothing is sent anywhere.
//
//   import { convert, info } from './converter.js';
//
//   const result = await convert(file, { container: 'mp4', signal }, (done, total) => ...);
//   // result: { status, messages, blob, name, converted, damaged, stored, stopped }
//   await removeOutput(result);  // once saved: its storage is given back
//   const described = await info(file);
//   // described: { status, messages, recording } (hxremux --info's entry)
//
// `file` is a File (or Blob with a name). `container` is 'mp4' (H.264 or
// H.265 with AAC audio, the default), 'mkv' (the A-law audio copied as it
// is) or 'mov'; `audio` is 'aac', 'copy' or 'none' (default: AAC for MP4,
// the A-law copied for MKV and MOV). `from` and `to`, where given, cut the
// output as hxremux's --from and --to do: texts such as '90', '12.5' or
// '1:30' (a text hxremux does not take gives status 2 and its message).
// `status` is hxremux's exit status: 0
// converted, 3 converted but the recording is damaged (the messages say
// where, and the output holds everything before the damage), 1 not
// converted (a file that is no recording, say). `blob` is the output, a
// File named `name`, held on disk in the origin's private file system where
// the browser has one. An AbortSignal `signal` stops the conversion: its
// Worker is ended, what it wrote removed, and the result has `stopped` set
// (status null, nothing converted).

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

// Removes an output's folder in the origin's private file system. A
// Worker just ended may still hold the file open for a moment (the
// browser lets its handle go after the Worker): the removal is tried again
// for up to two seconds.
async function removeOutputFolder(folder, id) {
  for (let attempt = 0; attempt < 40; ++attempt) {
    try {
      const root = await navigator.storage.getDirectory();
      const session = await (await root.getDirectoryHandle('hxremux')).getDirectoryHandle(folder);
      await session.removeEntry(id, { recursive: true });
      return;
    } catch (e) {
      if (e?.name === 'NotFoundError') return;  // already gone
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

// A name of its own for a conversion's output folder (randomUUID is there
// only for a secure page, where the private file system is too).
function conversionId() {
  if (globalThis.crypto?.randomUUID) return crypto.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

// The reply of a conversion stopped by its AbortSignal.
const stoppedReply = { kind: 'done', status: null, stopped: true, messages: [], output: null };

function runInWorker(request, onProgress, onScanned, signal) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      resolve(stoppedReply);
      return;
    }
    const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
    let output = null;
    let stopped = false;
    const stop = () => {
      // The Worker is ended where it stands, and what it wrote goes with it:
      // the folder the page named for it, also where the Worker made it and
      // had not yet said so.
      stopped = true;
      worker.terminate();
      const made = output ?? (request.id && navigator.storage?.getDirectory ? request : null);
      const removed = made ? removeOutputFolder(made.folder, made.id) : Promise.resolve();
      removed.then(() => resolve(stoppedReply));
    };
    signal?.addEventListener('abort', stop, { once: true });
    worker.onmessage = (event) => {
      if (stopped) return;
      const reply = event.data;
      if (reply.kind === 'output') {
        output = reply;
        return;
      }
      if (reply.kind === 'progress') {
        if (onProgress) onProgress(reply.done, reply.total);
        return;
      }
      if (reply.kind === 'scanned') {
        if (onScanned) onScanned(reply.recording);
        return;
      }
      worker.terminate();
      signal?.removeEventListener('abort', stop);
      resolve({ ...reply, location: output });
    };
    worker.onerror = (event) => {
      worker.terminate();
      signal?.removeEventListener('abort', stop);
      reject(new Error(event.message || 'the converter could not be started'));
    };
    worker.postMessage(request);
  });
}

export async function convert(file, { container = 'mp4', audio, from, to, onRecording, signal } = {}, onProgress) {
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
    { kind: 'convert', file, container, audio, from, to, folder: sessionFolder, id: conversionId() },
    onProgress, scanned, signal);
  return {
    // Stopped by `signal`: nothing was made, and nothing is left behind.
    stopped: Boolean(reply.stopped),
    status: reply.status,
    messages: reply.messages,
    blob: reply.output ? reply.output.file : null,
    name: reply.output ? reply.output.name : outputName(file.name, container),
    converted: reply.status === Status.Done || reply.status === Status.Damaged,
    damaged: reply.status === Status.Damaged,
    // 'disk' (the origin's private file system) or 'memory' (no such file
    // system here: the output is held in memory).
    stored: reply.output ? (reply.output.onDisk ? 'disk' : 'memory') : null,
    // Where the output is kept in the private file system, for removeOutput.
    location: reply.output?.onDisk ? reply.location : null,
    // The converter's own memory (its WebAssembly heap) at the end, in bytes.
    memoryBytes: reply.memoryBytes,
    // Bytes read from the file: its size where it was read once.
    bytesRead: reply.fileBytesRead,
    // What info(file) gives as its `recording`; null where the file could
    // not be scanned (no recording, unreadable).
    recording,
  };
}

// Removes a conversion's output from the origin's private file system
// (once saved, or when the visitor asks): its `blob` can no longer be read.
// An output held in memory goes with the last reference to its blob.
export async function removeOutput(result) {
  if (result.location) await removeOutputFolder(result.location.folder, result.location.id);
}

// How much of the browser's storage this page's origin uses, in bytes (what
// the outputs kept take, mostly); null where the browser does not say.
export async function storageUsed() {
  try {
    return (await navigator.storage.estimate()).usage ?? null;
  } catch {
    return null;
  }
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
