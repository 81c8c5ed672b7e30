// The built page in headless Chromium or Firefox ESR (HXWEB_BROWSER),
// served from 127.0.0.1: recordings
// converted through the module's interface and through the page's own
// controls (choosing files, dropping them) give the bytes, exit statuses
// and messages of the Linux hxremux; its --info matches; the MP4 plays in
// the page's <video>; nothing is fetched from anywhere else. A screenshot
// of the page after its conversions goes to HXWEB_OUT.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  browserLabel, browserPath, firefox, launch, loadPuppeteer, makeRecordings, onPath, openPage,
  reference, requireAll, settings,
} from './browser.mjs';
import { startServer } from './server.mjs';

const s = settings();
const puppeteer = await loadPuppeteer();
requireAll([
  [browserLabel, existsSync(browserPath)],
  ['puppeteer-core (npm ci in tests/web)', puppeteer !== null],
  [`the Linux hxremux (${s.hxremux})`, existsSync(s.hxremux)],
  [`make_recording (${s.makeRecording})`, existsSync(s.makeRecording)],
  ['ffmpeg (with libx264 and libx265, for the recordings)', onPath('ffmpeg')],
  [`the built page (${s.site}/hxremux.wasm)`, existsSync(join(s.site, 'hxremux.wasm'))],
]);

const recordings = [
  ['sample', 'sample.264'],
  ['sync', 'sync.264'],
  ['noise', 'noise.264'],
  ['hevc', 'hevc.265'],
  ['slices', 'slices.264'],
  ['vfr', 'vfr.264'],
  ['damaged', 'damaged.264'],
  ['notes', 'notes.264'],
];

let work;
let server;
let browser;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'hxremux-web-'));
  makeRecordings(s, work);
  server = await startServer(s.site, work);
  browser = await launch(puppeteer);
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('the module converts each recording as the Linux hxremux does, byte for byte', async () => {
  const { page, foreign, errors } = await openPage(browser, server.url);
  try {
    for (const [name, file] of recordings) {
      for (const container of ['mp4', 'mkv']) {
        const got = await page.evaluate(async (fileName, chosen) => {
          const hash = window.testSha256;
          const { convert } = await import('./converter.js');
          const bytes = await (await fetch(`/fixtures/${fileName}`)).blob();
          let calls = 0;
          let last = 0;
          let backwards = false;
          const result = await convert(new File([bytes], fileName), { container: chosen }, (done, total) => {
            calls += 1;
            backwards = backwards || done < last || done > total;
            last = done;
          });
          return {
            status: result.status,
            messages: result.messages,
            name: result.name,
            stored: result.stored,
            sha256: result.blob ? await hash(result.blob) : null,
            calls,
            backwards,
          };
        }, file, container);
        const want = reference(work, name, container);
        const what = `${file} to ${container}`;
        assert.deepEqual(got.messages, want.messages, `${what}: messages`);
        assert.equal(got.status, want.status, `${what}: status`);
        assert.equal(got.sha256, want.sha256, `${what}: bytes`);
        if (want.sha256) {
          assert.equal(got.name, `${name}.${container}`, `${what}: name`);
          assert.equal(got.stored, 'disk', `${what}: written to the private file system`);
          assert.ok(got.calls > 0 && !got.backwards, `${what}: progress went forward`);
        }
      }
    }
    assert.deepEqual(foreign, [], 'requests outside the page\'s server');
    assert.deepEqual(errors, [], 'errors in the page');
  } finally {
    await page.close();
  }
});

// The files of the origin's private file system, other tests' outputs among
// them; run in the page.
const listPrivateFiles = async () => {
  const files = [];
  const walk = async (folder, path) => {
    for await (const [name, handle] of folder.entries()) {
      if (handle.kind === 'directory') await walk(handle, `${path}${name}/`);
      else files.push(`${path}${name}`);
    }
  };
  await walk(await navigator.storage.getDirectory(), '');
  return files;
};

// A browser whose storage for the page fills up while it writes (its quota
// set just above what the page already uses): the conversion fails in
// words about the browser's storage, not as a fault of the program, and
// leaves nothing of the output in the private file system.
// Chromium alone lets a test set a site's quota (its DevTools protocol).
test('a full browser storage is said as such, and leaves no output behind',
  { skip: firefox && 'a quota can be set only through Chromium\'s DevTools protocol' }, async () => {
  const { page } = await openPage(browser, server.url);
  const cdp = await page.createCDPSession();
  const origin = new URL(server.url).origin;
  try {
    const used = await page.evaluate(async () => (await navigator.storage.estimate()).usage);
    await cdp.send('Storage.overrideQuotaForOrigin', { origin, quotaSize: used + 20_000 });
    await page.evaluate(`window.listPrivateFiles = ${listPrivateFiles.toString()}`);
    const got = await page.evaluate(async () => {
      const before = await window.listPrivateFiles();
      const { convert } = await import('./converter.js');
      const bytes = await (await fetch('/fixtures/sync.264')).blob();
      const result = await convert(new File([bytes], 'sync.264'), { container: 'mkv' });
      const files = (await window.listPrivateFiles()).filter((f) => !before.includes(f));
      return { status: result.status, messages: result.messages, files };
    });
    assert.equal(got.status, 1, got.messages.join('\n'));
    assert.ok(got.messages.some((m) => m.startsWith('hxremux: sync.mkv: cannot ') &&
      m.endsWith(': No space left on device')), got.messages.join('\n'));
    assert.ok(got.messages.some((m) => m.startsWith("hxremux: sync.264: the browser's storage for this page is full")),
      got.messages.join('\n'));
    assert.deepEqual(got.files, [], 'outputs left in the private file system');
  } finally {
    await cdp.send('Storage.overrideQuotaForOrigin', { origin });
    await page.close();
  }
});


// A conversion stopped as it reads ends its Worker and leaves nothing in
// the private file system; one removed once saved gives its storage back
// and its file can no longer be read.
test('a stopped conversion and a removed output leave nothing behind', async () => {
  const { page, errors } = await openPage(browser, server.url);
  try {
    await page.evaluate(`window.listPrivateFiles = ${listPrivateFiles.toString()}`);
    const got = await page.evaluate(async () => {
      const { convert, removeOutput } = await import('./converter.js');
      const bytes = await (await fetch('/fixtures/sync.264')).blob();
      const before = await window.listPrivateFiles();
      const added = async () => (await window.listPrivateFiles()).filter((f) => !before.includes(f));

      const controller = new AbortController();
      let progress = 0;
      const stopped = await convert(new File([bytes], 'sync.264'), { container: 'mp4', signal: controller.signal },
        () => { progress += 1; controller.abort(); });
      const afterStop = await added();

      const done = await convert(new File([bytes], 'sync.264'), { container: 'mp4' });
      const kept = await added();
      await removeOutput(done);
      const afterRemove = await added();
      let readable = true;
      try {
        await done.blob.arrayBuffer();
      } catch {
        readable = false;
      }
      return { stopped: stopped.stopped, converted: stopped.converted, progress, afterStop,
        status: done.status, kept, afterRemove, readable };
    });
    assert.equal(got.stopped, true);
    assert.equal(got.converted, false);
    assert.ok(got.progress >= 1, 'stopped on its first progress');
    assert.deepEqual(got.afterStop, [], 'left by the stopped conversion');
    assert.equal(got.status, 0);
    assert.equal(got.kept.length, 1, `kept: ${got.kept}`);
    assert.ok(got.kept[0].endsWith('/sync.mp4'));
    assert.deepEqual(got.afterRemove, [], 'left after removeOutput');
    assert.equal(got.readable, false, 'the removed output can still be read');
    assert.deepEqual(errors, [], 'errors in the page');
  } finally {
    await page.close();
  }
});

test('info() describes each recording as hxremux --info does', async () => {
  const { page } = await openPage(browser, server.url);
  try {
    for (const [, file] of recordings) {
      let native;
      let nativeStatus = 0;
      try {
        native = execFileSync(s.hxremux, ['--info', file], { cwd: work, stdio: ['ignore', 'pipe', 'ignore'] });
      } catch (e) {
        native = e.stdout;
        nativeStatus = e.status;
      }
      const got = await page.evaluate(async (fileName) => {
        const { info } = await import('./converter.js');
        const bytes = await (await fetch(`/fixtures/${fileName}`)).blob();
        return info(new File([bytes], fileName));
      }, file);
      assert.equal(got.status, nativeStatus, `${file}: status`);
      const entries = JSON.parse(native.toString()).recordings;
      assert.deepEqual(got.recording, entries.length > 0 ? entries[0] : null, `${file}: description`);

      // A conversion describes the recording from its own scan, the same
      // way, once it has been read.
      // As JSON: WebDriver BiDi (Firefox) hands back objects only a few
      // levels deep, and the descriptions in the events lie deeper.
      const converted = JSON.parse(await page.evaluate(async (fileName) => {
        const { convert } = await import('./converter.js');
        const bytes = await (await fetch(`/fixtures/${fileName}`)).blob();
        const events = [];
        const result = await convert(new File([bytes], fileName), {
          container: 'mkv',
          onRecording: (recording) => events.push({ recording }),
        }, (done, total) => events.push({ done, total }));
        return JSON.stringify({ recording: result.recording, converted: result.converted, bytesRead: result.bytesRead, events });
      }, file));
      assert.deepEqual(converted.recording, got.recording, `${file}: description by convert()`);
      const heard = converted.events.findIndex((e) => 'recording' in e);
      if (got.recording === null) {
        assert.equal(heard, -1, `${file}: described though not scanned`);
        continue;
      }
      assert.deepEqual(converted.events[heard].recording, got.recording, `${file}: onRecording`);
      // Progress covers the one read, which scans and writes; a second
      // read, where the timestamps need one, comes after the description,
      // from half of twice the size to the end.
      const size = got.recording.size;
      const before = converted.events.slice(0, heard);
      const after = converted.events.slice(heard + 1);
      assert.ok(before.every((e) => e.total === size && e.done <= size), `${file}: read progress`);
      assert.ok(after.every((e) => e.total === 2 * size && e.done >= size), `${file}: second read`);
      if (converted.converted) {
        const last = after.length > 0 ? after.at(-1) : before.at(-1);
        assert.equal(last.done, last.total, `${file}: progress to the end`);
      }
      // What the Worker took from the File: each byte once, twice only
      // where the progress showed a second read.
      assert.equal(converted.bytesRead, after.length > 0 ? 2 * size : size, `${file}: bytes read from the File`);
    }
  } finally {
    await page.close();
  }
});

// The results the page shows: each entry's state, status line, messages
// and the SHA-256 of what its save link holds.
async function shownResults(page) {
  await page.waitForFunction(() => document.body.dataset.idle === 'true', { timeout: 300_000 });
  return page.evaluate(async () => {
    const hash = window.testSha256;
    const entries = [];
    for (const item of document.querySelectorAll('#results > li')) {
      const link = item.querySelector('a.download');
      entries.push({
        name: item.querySelector('.name').textContent,
        state: item.className,
        status: item.querySelector('.status').textContent,
        summary: [...item.querySelectorAll('.summary li')].map((li) => li.textContent),
        messages: item.querySelector('.messages').hidden ? [] : item.querySelector('.messages').textContent.split('\n'),
        saved: link ? link.download : null,
        sha256: link ? await hash(await (await fetch(link.href)).blob()) : null,
        video: Boolean(item.querySelector('video')),
      });
    }
    return entries;
  });
}

const stateOf = (status) => ({ 0: 'state-done', 3: 'state-damaged' }[status] ?? 'state-failed');

test('recordings chosen on the page convert to MP4 that plays, and say when damaged or no recording', async () => {
  const { page, foreign, errors } = await openPage(browser, server.url);
  try {
    const chosen = ['sync', 'damaged', 'notes', 'hevc'];
    const input = await page.$('#files');
    await input.uploadFile(...chosen.map((n) => join(work, recordings.find(([r]) => r === n)[1])));
    const shown = await shownResults(page);
    assert.equal(shown.length, chosen.length);
    for (const [i, name] of chosen.entries()) {
      const want = reference(work, name, 'mp4');
      const entry = shown[i];
      assert.equal(entry.state, stateOf(want.status), `${name}: state (${entry.status})`);
      assert.deepEqual(entry.messages, want.messages, `${name}: messages`);
      assert.equal(entry.sha256, want.sha256, `${name}: saved bytes`);
      assert.equal(entry.video, want.sha256 !== null, `${name}: a player`);
      if (want.sha256) {
        assert.equal(entry.saved, `${name}.mp4`);
        assert.ok(entry.summary.some((line) => line.startsWith('Lasts ')), `${name}: summary ${entry.summary}`);
      }
    }
    assert.ok(shown[1].summary.some((l) => l.startsWith('Damaged: ')), 'the damage is told');
    // Once converted, the damage line no longer promises messages to come:
    // they are there.
    assert.ok(!shown[1].summary.some((l) => l.includes('once it is converted')), `${shown[1].summary}`);

    // The converted sync.mp4 plays past 80 % of its length without an error.
    const played = await page.evaluate(async () => {
      const video = document.querySelector('#results > li video');
      video.muted = true;
      if (video.readyState < 1) await new Promise((r) => video.addEventListener('loadedmetadata', r, { once: true }));
      const duration = video.duration;
      await video.play();
      const deadline = Date.now() + 60_000;
      while (!video.ended && video.currentTime < 0.8 * duration && !video.error && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 100));
      }
      return { duration, time: video.currentTime, ended: video.ended, error: video.error ? video.error.message || video.error.code : null,
        width: video.videoWidth, height: video.videoHeight };
    });
    assert.equal(played.error, null, 'the video element reported an error');
    assert.ok(played.duration > 3.5, `duration ${played.duration}`);
    assert.ok(played.ended || played.time >= 0.8 * played.duration, `played to ${played.time} of ${played.duration}`);
    assert.deepEqual([played.width, played.height], [160, 120]);
    // The summary's length is the one the player shows: whole seconds,
    // rounded down.
    const shownLength = Math.floor(played.duration);
    const lasts = `Lasts ${Math.floor(shownLength / 60)}:${String(shownLength % 60).padStart(2, '0')}.`;
    assert.ok(shown[0].summary.includes(lasts), `${lasts} in ${shown[0].summary}`);

    await page.screenshot({ path: join(s.out, 'page-after-conversions.png'), fullPage: true });

    // Each output says where saving puts it, and can be removed from the
    // page: its link and player go, and the storage line is shown.
    const removed = await page.evaluate(async () => {
      const item = document.querySelector('#results > li');
      const where = item.querySelector('.where')?.textContent;
      item.querySelector('button.remove').click();
      const deadline = Date.now() + 10_000;
      while (!item.querySelector('.removed') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 200));
      return { where, link: Boolean(item.querySelector('a.download')), video: Boolean(item.querySelector('video')),
        said: item.querySelector('.removed')?.textContent, storage: document.getElementById('storage').textContent };
    });
    assert.equal(removed.where, ' (to your Downloads folder)');
    assert.equal(removed.link, false);
    assert.equal(removed.video, false);
    assert.match(removed.said, /^\S+\.mp4 removed from this page\.$/);
    assert.match(removed.storage, /^The converted files take [0-9.]+ MB of this browser's storage/);
    assert.deepEqual(foreign, []);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('recordings dropped on the page convert to MKV with the A-law copied when MKV is chosen', async () => {
  const { page, errors } = await openPage(browser, server.url);
  try {
    await page.click('input[name="format"][value="mkv"]');
    const dropped = ['hevc', 'vfr', 'sample'];
    await page.evaluate(async (files) => {
      const transfer = new DataTransfer();
      for (const f of files) {
        const bytes = await (await fetch(`/fixtures/${f}`)).blob();
        transfer.items.add(new File([bytes], f));
      }
      const target = document.getElementById('drop');
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, dropped.map((n) => recordings.find(([r]) => r === n)[1]));
    const shown = await shownResults(page);
    assert.equal(shown.length, dropped.length);
    for (const [i, name] of dropped.entries()) {
      const want = reference(work, name, 'mkv');
      assert.equal(shown[i].state, 'state-done', `${name}: ${shown[i].status}`);
      assert.equal(shown[i].saved, `${name}.mkv`);
      assert.equal(shown[i].sha256, want.sha256, `${name}: saved bytes`);
      assert.equal(shown[i].video, false, 'no player for MKV');
    }
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('a part typed in From and To converts only that part, as hxremux --from and --to do', async () => {
  const { page, errors } = await openPage(browser, server.url);
  try {
    await page.type('#from', '2.5');
    await page.type('#to', '3.5');
    const input = await page.$('#files');
    await input.uploadFile(join(work, 'sample.264'));
    const [entry] = await shownResults(page);
    const want = reference(join(work, 'cut'), 'sample', 'mp4');
    assert.equal(want.status, 0);
    assert.equal(entry.state, 'state-done', entry.status);
    assert.equal(entry.saved, 'sample.mp4');
    assert.equal(entry.sha256, want.sha256, 'the same bytes as hxremux --from 2.5 --to 3.5');
    // Where the part really starts: the video is copied.
    assert.deepEqual(entry.messages, want.messages);
    assert.ok(want.messages.some((m) => m.includes('starts at 0:02.000')), `${want.messages}`);
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

// WebDriver BiDi's input.setFiles refuses a folder (Firefox: "File error: Is
// directory"), so only Chromium can choose one for the page in a test.
test('a folder chosen on the page converts its recordings, and only those, in name order',
  { skip: firefox && 'WebDriver BiDi cannot choose a folder in a file input' }, async () => {
  const folder = join(work, 'card');
  mkdirSync(join(folder, 'b'), { recursive: true });
  copyFileSync(join(work, 'sample.264'), join(folder, 'sample.264'));
  copyFileSync(join(work, 'hevc.265'), join(folder, 'b', 'hevc.265'));
  copyFileSync(join(work, 'vfr.264'), join(folder, 'a-vfr.264'));
  // The same name in another folder: two outputs named sample.mp4, each its own.
  copyFileSync(join(work, 'sync.264'), join(folder, 'b', 'sample.264'));
  writeFileSync(join(folder, 'index.txt'), 'not a recording, and not named as one\n');
  const { page, errors } = await openPage(browser, server.url);
  try {
    await (await page.$('#folder')).uploadFile(folder);
    const shown = await shownResults(page);
    assert.deepEqual(shown.map((e) => e.name),
      ['card/a-vfr.264', 'card/b/hevc.265', 'card/b/sample.264', 'card/sample.264']);
    for (const [i, name] of ['vfr', 'hevc', 'sync', 'sample'].entries()) {
      assert.equal(shown[i].state, 'state-done', `${name}: ${shown[i].status}`);
      assert.equal(shown[i].sha256, reference(work, name, 'mp4').sha256, `${name}: saved bytes`);
    }

    // The line above the list counts them; Save all writes every output
    // into the folder the visitor picks (here a folder of the private file
    // system stands in for the picker's). A sample.mp4 already there is
    // kept: both samples get names of their own. A write that fails stops
    // the saving and says so.
    const saved = await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      const folder = await root.getDirectoryHandle('saved-by-test', { create: true });
      const before = await (await folder.getFileHandle('sample.mp4', { create: true })).createWritable();
      await before.write('the visitor\'s own file');
      await before.close();
      window.showDirectoryPicker = async () => folder;
      const status = document.getElementById('save-all-status');
      document.getElementById('save-all').click();
      const deadline = Date.now() + 30_000;
      while (status.textContent === '' && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 100));
      }
      const files = {};
      for await (const [name, handle] of folder.entries()) {
        const file = await handle.getFile();
        files[name] = name === 'sample.mp4' ? await file.text() : await window.testSha256(file);
      }
      const said = status.textContent;
      // A folder that refuses the second file (a full disk).
      const full = await root.getDirectoryHandle('full-by-test', { create: true });
      window.showDirectoryPicker = async () => ({
        getFileHandle: async (name, options) => {
          if (options && options.create && name === 'hevc.mp4') {
            throw new DOMException('no space left', 'QuotaExceededError');
          }
          return full.getFileHandle(name, options);
        },
      });
      status.textContent = '';
      document.getElementById('save-all').click();
      while (status.textContent === '' && Date.now() < deadline + 30_000) {
        await new Promise((r) => setTimeout(r, 100));
      }
      await root.removeEntry('saved-by-test', { recursive: true });
      await root.removeEntry('full-by-test', { recursive: true });
      return { files, said, failed: status.textContent,
        tally: document.getElementById('tally').textContent,
        button: document.getElementById('save-all').textContent };
    });
    assert.equal(saved.tally, '4 recordings: 4 converted.');
    assert.equal(saved.button, 'Save all 4');
    assert.equal(saved.said, '4 saved.');
    assert.deepEqual(saved.files, {
      'a-vfr.mp4': shown[0].sha256, 'hevc.mp4': shown[1].sha256,
      'sample.mp4': 'the visitor\'s own file',
      'sample (2).mp4': shown[2].sha256, 'sample (3).mp4': shown[3].sha256,
    });
    assert.equal(saved.failed, 'Saving stopped after 1 of 4: no space left.');
    assert.deepEqual(errors, []);
  } finally {
    await page.close();
  }
});

test('where the page has no private file system (not a secure site), outputs are held in memory, same bytes', async () => {
  // The same server, under a name the browser does not count as secure.
  const insecure = await launch(puppeteer, ['--host-resolver-rules=MAP hxremux.test 127.0.0.1'],
    { 'network.dns.localDomains': 'hxremux.test' });
  try {
    const url = server.url.replace('127.0.0.1', 'hxremux.test');
    const page = await insecure.newPage();
    await page.goto(url, { waitUntil: 'load', timeout: 60_000 });
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    for (const [name, file, container] of [['sample', 'sample.264', 'mp4'], ['sync', 'sync.264', 'mkv']]) {
      const got = await page.evaluate(async (fileName, chosen) => {
        const { convert } = await import('./converter.js');
        const bytes = await (await fetch(`/fixtures/${fileName}`)).blob();
        const result = await convert(new File([bytes], fileName), { container: chosen });
        const dataUrl = await new Promise((resolve) => {
          const reader = new FileReader();
          reader.onload = () => resolve(reader.result);
          reader.readAsDataURL(result.blob);
        });
        return { status: result.status, stored: result.stored, base64: dataUrl.split(',')[1] };
      }, file, container);
      assert.equal(got.status, 0);
      assert.equal(got.stored, 'memory');
      const hash = createHash('sha256').update(Buffer.from(got.base64, 'base64')).digest('hex');
      assert.equal(hash, reference(work, name, container).sha256, `${file} to ${container}: bytes`);
    }
  } finally {
    await insecure.close();
  }
});

test('the controls are labelled and reachable with the keyboard', async () => {
  const { page } = await openPage(browser, server.url);
  try {
    // A label of its own, or for a button its own words.
    const unlabelled = await page.evaluate(() => [...document.querySelectorAll('input, button, select')]
      .filter((e) => (e.labels === null || e.labels.length === 0) &&
        !(e.tagName === 'BUTTON' && e.textContent.trim() !== ''))
      .map((e) => e.outerHTML));
    assert.deepEqual(unlabelled, []);
    const reached = [];
    for (let i = 0; i < 6; ++i) {
      await page.keyboard.press('Tab');
      reached.push(await page.evaluate(() => document.activeElement.id || document.activeElement.value));
    }
    assert.ok(reached.includes('files') && reached.includes('folder'), `Tab reaches ${reached}`);
    // At 200 % zoom (half the width) nothing needs sideways scrolling.
    await page.setViewport({ width: 640, height: 800, deviceScaleFactor: 2 });
    const wide = await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
    assert.equal(wide, false);
  } finally {
    await page.close();
  }
});
