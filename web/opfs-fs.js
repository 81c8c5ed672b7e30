// A file system for emscripten with a single file in it, whose bytes live in
// a file of the origin's private file system (OPFS), written and read
// through its FileSystemSyncAccessHandle: the output of a conversion goes to
// disk as FFmpeg writes it, seeks included (the MP4 index is written last,
// then moved to the front), and never has to fit in memory.
//
//   FS.mount(opfsFileSystem(FS), {name, access}, '/out')
//
// makes /out/NAME that file. Nothing else can be created in the folder:
// the conversion writes its output under its own name there. A write the
// browser refuses for want of storage (its quota) fails as a full disk
// does (ENOSPC), and sets `full` in the mount's options for the page to say.

const S_IFDIR = 0o040000;
const S_IFREG = 0o100000;
const SEEK_SET = 0;
const SEEK_CUR = 1;
const SEEK_END = 2;
// emscripten's errno values (those of WASI), which its FS.ErrnoError takes.
const errno = { EINVAL: 28, ENOENT: 44, ENOSPC: 51, EPERM: 63 };

export function opfsFileSystem(FS) {
  const fail = (code) => new FS.ErrnoError(errno[code]);

  const attributes = (node, size) => {
    const time = new Date(node.timestamp);
    return {
      dev: 1, ino: node.id, mode: node.mode, nlink: 1, uid: 0, gid: 0, rdev: 0,
      size, atime: time, mtime: time, ctime: time, blksize: 4096,
      blocks: Math.ceil(size / 4096),
    };
  };

  const fileStreamOps = {
    read(stream, buffer, offset, length, position) {
      const { access } = stream.node.mount.opts;
      return access.read(buffer.subarray(offset, offset + length), { at: position });
    },
    write(stream, buffer, offset, length, position) {
      const { opts } = stream.node.mount;
      let written;
      try {
        written = opts.access.write(buffer.subarray(offset, offset + length), { at: position });
      } catch (e) {
        if (e?.name !== 'QuotaExceededError') throw e;
        opts.full = true;
        throw fail('ENOSPC');
      }
      stream.node.timestamp = Date.now();
      return written;
    },
    llseek(stream, offset, whence) {
      let position = offset;
      if (whence === SEEK_CUR) position += stream.position;
      else if (whence === SEEK_END) position += stream.node.mount.opts.access.getSize();
      else if (whence !== SEEK_SET) throw fail('EINVAL');
      if (position < 0) throw fail('EINVAL');
      return position;
    },
  };

  const fileNodeOps = {
    getattr(node) {
      return attributes(node, node.mount.opts.access.getSize());
    },
    setattr(node, attr) {
      if (attr.mode !== undefined) node.mode = attr.mode;
      if (attr.timestamp !== undefined) node.timestamp = attr.timestamp;
      if (attr.size !== undefined) node.mount.opts.access.truncate(attr.size);
    },
  };

  const makeFile = (parent, name, mode) => {
    const node = FS.createNode(parent, name, S_IFREG | (mode & 0o777), 0);
    node.node_ops = fileNodeOps;
    node.stream_ops = fileStreamOps;
    node.timestamp = Date.now();
    parent.contents.set(name, node);
    return node;
  };

  const folderNodeOps = {
    getattr(node) {
      return attributes(node, 4096);
    },
    setattr(node, attr) {
      if (attr.mode !== undefined) node.mode = attr.mode;
      if (attr.timestamp !== undefined) node.timestamp = attr.timestamp;
    },
    lookup(parent, name) {
      const node = parent.contents.get(name);
      if (!node) throw fail('ENOENT');
      return node;
    },
    mknod(parent, name, mode) {
      if (name !== parent.mount.opts.name || (mode & S_IFREG) !== S_IFREG) throw fail('EPERM');
      return makeFile(parent, name, mode);
    },
    unlink(parent, name) {
      if (!parent.contents.has(name)) throw fail('ENOENT');
      // The file itself is the page's to remove: its bytes go now.
      parent.mount.opts.access.truncate(0);
      parent.contents.delete(name);
    },
    rename() {
      throw fail('EPERM');
    },
    rmdir() {
      throw fail('EPERM');
    },
    readdir(node) {
      return ['.', '..', ...node.contents.keys()];
    },
    symlink() {
      throw fail('EPERM');
    },
  };

  return {
    mount(mount) {
      const root = FS.createNode(null, '/', S_IFDIR | 0o777, 0);
      root.node_ops = folderNodeOps;
      root.stream_ops = {};
      root.timestamp = Date.now();
      root.contents = new Map();
      return root;
    },
  };
}
