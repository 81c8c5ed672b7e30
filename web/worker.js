// The Worker that runs hxremux's core (hxremux.js and its .wasm) for the
// page: one request, one fresh instance of the program, run with hxremux's
// own arguments on the recording mounted read-only at /in (WORKERFS reads
// the File's bytes as they are asked for, never the whole recording at
// once) and an output folder at /out.
//
// Requests (postMessage):
//   {kind: 'convert', file, container: 'mp4'|'mkv'|'mov', audio?: 'aac'|'copy'|'none',
//    from?, to? (hxremux's --from and --to), folder, id}
//   (the output goes into the private file system's hxremux/FOLDER/ID/)
//   {kind: 'info', file}
// Replies: {kind: 'output', folder, id} once the output's file is made in
// the origin's private file system (hxremux/FOLDER/ID/NAME: what the page
// removes if it stops the conversion), {kind: 'progress', done, total}
// while converting (bytes of the recording's read, and of a second where
// one is needed), {kind: 'scanned', recording} once it has been read (its
// --info entry), then
//   {kind: 'done', status, messages, output?: {file, name}, stdout?}
// `status` is hxremux's exit status (0 done, 1 failed, 2 usage, 3 damaged:
// converted, with what was kept); `messages` its lines on standard error,
// the recording and the output named as the page shows them.

import createHxremux from './hxremux.js';
import { opfsFileSystem } from './opfs-fs.js';
import { outputName } from './converter.js';

// Where the output is written: a file of the origin's private file system
// when the browser lets a Worker write one (a few GB take no memory), else
// emscripten's memory file system, whose bytes become a Blob at the end.
async function openOutput(folderName, folderId, name) {
  try {
    if (!navigator.storage?.getDirectory) return null;
    const root = await navigator.storage.getDirectory();
    const top = await root.getDirectoryHandle('hxremux', { create: true });
    const session = await top.getDirectoryHandle(folderName, { create: true });
    // A folder per conversion, named by the page (which can then remove it
    // however early it stops the conversion): two recordings of the same
    // name (from two folders of a card) make two outputs of the same name,
    // and the first must stay as it was while the second is written.
    const folder = await session.getDirectoryHandle(folderId, { create: true });
    const handle = await folder.getFileHandle(name, { create: true });
    if (!handle.createSyncAccessHandle) return null;
    const access = await handle.createSyncAccessHandle();
    return { session, folderId, handle, access };
  } catch {
    return null;
  }
}

// WORKERFS's read, with two changes for large recordings.
//
// Reading a File from a Worker costs a round trip to the browser for each
// read, whatever its size: 2 MiB reads come at about 70 MB/s in Chromium,
// 8 MiB ones at about 170 MB/s. So the File is read 8 MiB at a time, and the
// program's reads (4 MiB from where a record starts, which may be a little
// before the end of the read before) are served from the last two such
// reads, each byte read from the File once per walk.
//
// The Worker is busy in one long call for the whole conversion, and the
// garbage collector, which frees the buffer of each read, gets to run only
// when the Worker allocates on its own heap, which copying bytes into the
// program's memory hardly does: a recording of a few hundred MB would leave
// as much behind until the end. Some short-lived garbage of its own after
// each read from the File makes it collect the buffers as it goes.
const readAheadBytes = 8 << 20;
let nudgeObjects = null;
// Bytes read from the File in this run: the page's tests hold it to the
// recording's size (one read), or twice that where a second read was needed.
let fileBytesRead = 0;

function chunkHolding(node, position) {
  const held = node.readAhead || (node.readAhead = []);
  const hit = held.find((c) => position >= c.start && position < c.start + c.bytes.length);
  if (hit) return hit;
  const bytes = new FileReaderSync().readAsArrayBuffer(node.contents.slice(position, position + readAheadBytes));
  const chunk = { start: position, bytes: new Uint8Array(bytes) };
  fileBytesRead += chunk.bytes.length;
  held.push(chunk);
  if (held.length > 2) held.shift();
  nudgeObjects = new Array(1 << 20).fill(position);
  return chunk;
}

function readAhead(stream, buffer, offset, length, position) {
  const node = stream.node;
  if (position >= node.size) return 0;
  const count = Math.min(length, node.size - position);
  let done = 0;
  while (done < count) {
    const chunk = chunkHolding(node, position + done);
    const from = position + done - chunk.start;
    const n = Math.min(count - done, chunk.bytes.length - from);
    buffer.set(chunk.bytes.subarray(from, from + n), offset + done);
    done += n;
  }
  return count;
}

async function run(request) {
  const stdout = [];
  const stderr = [];
  const file = request.file;
  fileBytesRead = 0;
  const outName = request.kind === 'convert' ? outputName(file.name, request.container) : '';
  let exitStatus = null;
  let aborted = null;
  const module = await createHxremux({
    print: (line) => stdout.push(line),
    printErr: (line) => stderr.push(line),
    onExit: (status) => { exitStatus = status; },
    onAbort: (what) => { aborted = String(what); },
    hxremuxProgress: (done, total) => postMessage({ kind: 'progress', done, total }),
    hxremuxScanned: (json) => postMessage({ kind: 'scanned', recording: JSON.parse(json) }),
  });
  // Opened once the program is there: a program that cannot be loaded
  // leaves no file behind.
  const disk = request.kind === 'convert' ? await openOutput(request.folder, request.id, outName) : null;
  if (disk) postMessage({ kind: 'output', folder: request.folder, id: disk.folderId });
  const { FS, WORKERFS } = module;
  WORKERFS.stream_ops.read = readAhead;
  FS.mkdir('/in');
  FS.mount(WORKERFS, { files: [file] }, '/in');
  FS.mkdir('/out');
  const outMount = disk ? { name: outName, access: disk.access, full: false } : null;
  if (disk) FS.mount(opfsFileSystem(FS), outMount, '/out');

  const inPath = `/in/${file.name}`;
  const outPath = `/out/${outName}`;
  const args = request.kind === 'info'
    ? ['--info', '--', inPath]
    : ['-q', '-y', '-o', outPath, ...(request.audio ? ['--audio', request.audio] : []),
      ...(request.from !== undefined ? ['--from', String(request.from)] : []),
      ...(request.to !== undefined ? ['--to', String(request.to)] : []), '--', inPath];

  let outFile = null;
  try {
    module.callMain(args);
  } catch (e) {
    // exit() unwinds by throwing; anything else is a fault of the program.
    if (exitStatus === null && aborted === null) aborted = String(e);
  }
  if (exitStatus === null && aborted === null) exitStatus = 0;
  const status = aborted !== null ? 1 : exitStatus;
  if (aborted !== null) stderr.push(`hxremux: ${file.name}: the conversion stopped: ${aborted}`);

  const converted = request.kind === 'convert' && (status === 0 || status === 3);
  if (outMount?.full) {
    // The program's own line says "No space left on device": in a browser
    // that is the storage it gives the page.
    const written = disk.access.getSize();
    stderr.push(`hxremux: ${file.name}: the browser's storage for this page is full: it held ` +
      `${megabytes(written)} of the output, which needs about ${megabytes(file.size)} ` +
      '(the size of the recording): free some in the browser\'s settings (site data) and ' +
      'convert it again');
  }
  if (disk) {
    disk.access.flush();
    disk.access.close();
    if (converted) {
      // The bytes stay on disk: a File made of a File refers to it.
      outFile = new File([await disk.handle.getFile()], outName, { type: mimeOf(request.container) });
    } else {
      await disk.session.removeEntry(disk.folderId, { recursive: true }).catch(() => {});
    }
  } else if (converted) {
    const bytes = FS.readFile(outPath);
    outFile = new File([bytes], outName, { type: mimeOf(request.container) });
  }

  const shown = (line) => line.split(inPath).join(file.name).split(outPath).join(outName);
  return {
    kind: 'done',
    status,
    messages: stderr.map(shown),
    stdout: stdout.join('\n'),
    output: outFile ? { file: outFile, name: outName, onDisk: Boolean(disk) } : null,
    // How large the program's memory grew: the page's tests watch it.
    memoryBytes: module.HEAPU8.length,
    fileBytesRead,
  };
}

function megabytes(bytes) {
  const mb = bytes / 1e6;
  return `${mb < 10 ? mb.toFixed(1) : Math.round(mb)} MB`;
}

function mimeOf(container) {
  return { mp4: 'video/mp4', mov: 'video/quicktime', mkv: 'video/x-matroska' }[container];
}

self.onmessage = async (event) => {
  let reply;
  try {
    reply = await run(event.data);
  } catch (e) {
    reply = { kind: 'done', status: 1, messages: [`hxremux: ${event.data.file?.name}: ${e}`], output: null };
  }
  postMessage(reply);
};
