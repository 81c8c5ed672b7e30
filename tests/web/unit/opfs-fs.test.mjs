// The output file system over a fake of emscripten's FS and of a
// FileSystemSyncAccessHandle: what FFmpeg's file protocol does to it
// (create, write, seek from each origin, read back, truncate, remove) lands
// in the handle, and nothing but the one file can be made.

import assert from 'node:assert/strict';
import { test } from 'node:test';
import { opfsFileSystem } from '../../../web/opfs-fs.js';

class ErrnoError extends Error {
  constructor(errno) {
    super(`errno ${errno}`);
    this.errno = errno;
  }
}

// Just enough of emscripten's FS for the file system's own calls.
function fakeFS() {
  let nextId = 1;
  return {
    ErrnoError,
    createNode(parent, name, mode) {
      const node = { name, mode, id: nextId++ };
      node.parent = parent ?? node;
      node.mount = parent ? parent.mount : undefined;
      return node;
    },
  };
}

// A sync access handle over a growable byte array.
function fakeAccess() {
  let bytes = new Uint8Array(0);
  return {
    read(view, { at }) {
      const n = Math.max(0, Math.min(view.length, bytes.length - at));
      view.set(bytes.subarray(at, at + n));
      return n;
    },
    write(view, { at }) {
      if (at + view.length > bytes.length) {
        const grown = new Uint8Array(at + view.length);
        grown.set(bytes);
        bytes = grown;
      }
      bytes.set(view, at);
      return view.length;
    },
    getSize: () => bytes.length,
    truncate(size) {
      const kept = new Uint8Array(size);
      kept.set(bytes.subarray(0, size));
      bytes = kept;
    },
    bytes: () => bytes,
  };
}

function mounted() {
  const FS = fakeFS();
  const access = fakeAccess();
  const mount = { opts: { name: 'out.mp4', access } };
  const root = opfsFileSystem(FS).mount(mount);
  root.mount = mount;
  return { root, access };
}

const errnoOf = (f) => {
  try {
    f();
  } catch (e) {
    return e.errno;
  }
  return 0;
};

test('the output is made, written, sought in and read back through the handle', () => {
  const { root, access } = mounted();
  assert.equal(errnoOf(() => root.node_ops.lookup(root, 'out.mp4')), 44, 'nothing before it is made');
  const node = root.node_ops.mknod(root, 'out.mp4', 0o100644);
  assert.equal(root.node_ops.lookup(root, 'out.mp4'), node);
  const stream = { node, position: 0 };
  const heap = new Int8Array([1, 2, 3, 4, 5, 6, 7, 8]);
  assert.equal(node.stream_ops.write(stream, heap, 2, 4, 0), 4);
  assert.equal(node.stream_ops.write(stream, heap, 0, 2, 10), 2);
  assert.deepEqual([...access.bytes()], [3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 1, 2]);
  assert.equal(node.node_ops.getattr(node).size, 12);

  const cases = [[3, 0, 3], [2, 1, 7], [-2, 2, 10], [0, 2, 12]];
  for (const [offset, whence, at] of cases) {
    assert.equal(node.stream_ops.llseek({ node, position: 5 }, offset, whence), at, `${offset} from ${whence}`);
  }
  assert.equal(errnoOf(() => node.stream_ops.llseek({ node, position: 5 }, -6, 1)), 28, 'before the start');
  assert.equal(errnoOf(() => node.stream_ops.llseek({ node, position: 5 }, 0, 9)), 28, 'no such origin');

  const into = new Int8Array(6);
  assert.equal(node.stream_ops.read(stream, into, 1, 5, 9), 3, 'a read past the end is short');
  assert.deepEqual([...into], [0, 0, 1, 2, 0, 0]);

  node.node_ops.setattr(node, { size: 3 });
  assert.deepEqual([...access.bytes()], [3, 4, 5]);
  root.node_ops.unlink(root, 'out.mp4');
  assert.equal(access.getSize(), 0, 'removing it lets its bytes go');
  assert.equal(errnoOf(() => root.node_ops.lookup(root, 'out.mp4')), 44);
});

test('nothing but the output can be made in its folder', () => {
  const { root } = mounted();
  const cases = [
    () => root.node_ops.mknod(root, 'other.mp4', 0o100644),
    () => root.node_ops.mknod(root, 'out.mp4', 0o040755),
    () => root.node_ops.rename(),
    () => root.node_ops.symlink(),
  ];
  for (const [i, attempt] of cases.entries()) assert.equal(errnoOf(attempt), 63, `case ${i}`);
  assert.equal(errnoOf(() => root.node_ops.unlink(root, 'out.mp4')), 44, 'nothing to remove');
});
