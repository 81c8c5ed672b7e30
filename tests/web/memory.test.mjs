// A recording of 1 GB, made for the test and removed after,
// chosen on the page and converted to MP4: the memory of the renderer
// process, where the page and its Worker run, stays under 300 MB all along
// (the recording is read through a window, the output written to the
// private file system), and the file its save button gives is the Linux
// hxremux's, byte for byte.
//
// The memory limited is the process's own (private) memory, resident:
// RssAnon + RssShmem, what Chromium's task manager calls its footprint. The
// pages of Chromium's code it shares with the other processes (RssFile,
// about 120 MB) are printed with the total but not counted.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  chromiumPath, launch, loadPuppeteer, onPath, openPage, requireAll, settings, sha256,
} from './browser.mjs';
import { startServer } from './server.mjs';

const s = settings();
const puppeteer = await loadPuppeteer();
requireAll([
  ['Chromium (/usr/bin/chromium)', existsSync(chromiumPath)],
  ['puppeteer-core (npm ci in tests/web)', puppeteer !== null],
  [`the Linux hxremux (${s.hxremux})`, existsSync(s.hxremux)],
  ['ffmpeg', onPath('ffmpeg')],
  ['python3', onPath('python3')],
  [`the built page (${s.site}/hxremux.wasm)`, existsSync(join(s.site, 'hxremux.wasm'))],
]);

const recordingBytes = Number(process.env.HXWEB_MEMORY_MB || 1000) * 1000 * 1000;
const limitBytes = 300 * 1024 * 1024;

let work;
let server;
let browser;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'hxremux-web-memory-'));
  // 20 s of 720p H.264 repeated on a rising clock, with a tone (as the benchmark's).
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=1280x720:rate=25',
    '-vf', 'noise=alls=12:allf=t', '-t', '20', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-x264-params', 'keyint=50:min-keyint=50:scenecut=0', '-b:v', '1800k', '-maxrate', '1800k',
    '-bufsize', '3600k', '-f', 'h264', 'clip.h264'], { cwd: work });
  execFileSync('python3', [join(s.source, 'bench', 'make_real_recording.py'), 'clip.h264', 'big.264',
    String(recordingBytes)], { cwd: work, stdio: 'ignore' });
  rmSync(join(work, 'clip.h264'));
  // The page gives its output no date; a recording without a file time
  // gives the Linux output none either.
  utimesSync(join(work, 'big.264'), 0, 0);
  execFileSync(s.hxremux, ['-q', '-y', '-o', 'big.mp4', 'big.264'], { cwd: work });
  server = await startServer(s.site, null);
  browser = await launch(puppeteer);
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The resident memory of each of the browser's renderer processes, by pid:
// {rss, own}, `own` without the pages of files it shares.
function rendererMemory(browserPid) {
  const result = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (!cmdline.includes('--type=renderer')) continue;
      const status = readFileSync(`/proc/${entry}/status`, 'utf8');
      const ppid = Number(/^PPid:\s+(\d+)/m.exec(status)[1]);
      const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024;
      const memory = { rss: kb('VmRSS'), own: kb('RssAnon') + kb('RssShmem') };
      if (ppid === browserPid || isDescendant(Number(entry), browserPid)) result.set(Number(entry), memory);
    } catch {
      // The process ended while it was read.
    }
  }
  return result;
}

function isDescendant(pid, ancestor) {
  for (let p = pid, i = 0; p > 1 && i < 20; ++i) {
    if (p === ancestor) return true;
    try {
      p = Number(/^PPid:\s+(\d+)/m.exec(readFileSync(`/proc/${p}/status`, 'utf8'))[1]);
    } catch {
      return false;
    }
  }
  return false;
}

test(`a recording of ${recordingBytes / 1e6} MB converts with the page under 300 MB, to the Linux hxremux's bytes`, async () => {
  const downloads = join(work, 'downloads');
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  const { page, errors } = await openPage(browser, server.url);
  const browserPid = browser.process().pid;
  let peak = 0;
  let peakRss = 0;
  const sampler = setInterval(() => {
    for (const { rss, own } of rendererMemory(browserPid).values()) {
      peak = Math.max(peak, own);
      peakRss = Math.max(peakRss, rss);
    }
  }, 100);
  const started = Date.now();
  try {
    await (await page.$('#files')).uploadFile(join(work, 'big.264'));
    await page.waitForFunction(() => document.body.dataset.idle === 'true' &&
      document.querySelector('#results > li') !== null, { timeout: 900_000, polling: 500 });
    const seconds = (Date.now() - started) / 1000;
    clearInterval(sampler);
    const state = await page.$eval('#results > li', (li) => li.className);
    assert.equal(state, 'state-done');
    console.log(`# converted ${recordingBytes / 1e6} MB in ${seconds.toFixed(1)} s; ` +
      `largest renderer process: ${(peak / 2 ** 20).toFixed(0)} MiB of its own, ` +
      `${(peakRss / 2 ** 20).toFixed(0)} MiB resident with shared code`);
    assert.ok(peak > 0, 'no renderer process was measured');
    assert.ok(peak < limitBytes, `the renderer process reached ${(peak / 2 ** 20).toFixed(0)} MiB`);

    await page.click('#results > li a.download');
    const saved = join(downloads, 'big.mp4');
    const deadline = Date.now() + 120_000;
    const nativeSize = statSync(join(work, 'big.mp4')).size;
    while (Date.now() < deadline && !(existsSync(saved) && statSync(saved).size === nativeSize)) {
      await new Promise((r) => setTimeout(r, 250));
    }
    assert.ok(existsSync(saved), 'the save button gave no file');
    assert.equal(sha256(saved), sha256(join(work, 'big.mp4')), 'saved bytes');
    assert.deepEqual(errors, []);
  } finally {
    clearInterval(sampler);
    await page.close();
  }
});
