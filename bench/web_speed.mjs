#!/usr/bin/env node
// Benchmark: the web page's conversion against the native hxremux's, on the
// benchmark's real recordings (20 s of 720p libx264 repeated on a rising
// clock, as bench/run.py makes them), in Debian's headless Chromium.
//
//   node bench/web_speed.mjs [--mb 185[,1000]] [--runs N] [--native PATH] [--site DIR]
//
// Needs the web build (cmake --workflow --preset web, or its configure and
// build steps) and a native hxremux: by default build/release/hxremux
// (cmake --workflow --preset release), else build/dev/hxremux. For each
// size and container (MP4 with AAC, MKV with the A-law copied) it prints
// medians of wall time after one warm-up round: the native run, the page's
// conversion through converter.js (from its call to its result, the output
// written to the origin's private file system), their ratio, and the
// renderer's largest own memory. Prints figures; asserts nothing about
// time. The outputs are compared byte for byte all the same.

import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { launch, loadPuppeteer, openPage, sha256 } from '../tests/web/browser.mjs';
import { startServer } from '../tests/web/server.mjs';

const root = join(import.meta.dirname ?? new URL('.', import.meta.url).pathname, '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const sizes = option('--mb', '185').split(',').map(Number);
const runs = Number(option('--runs', '3'));
const site = option('--site', join(root, 'build', 'web'));
// Run from a folder of its own: a path given relative to here is made whole.
const nativeGiven = option('--native', [join(root, 'build', 'release', 'hxremux'), join(root, 'build', 'dev', 'hxremux')]
  .find((p) => existsSync(p)));
const native = nativeGiven && resolve(nativeGiven);
if (!native || !existsSync(native)) throw new Error('no native hxremux: cmake --workflow --preset release');
if (!existsSync(join(site, 'hxremux.wasm'))) throw new Error(`no web build in ${site}: cmake --workflow --preset web`);
const puppeteer = await loadPuppeteer();
if (!puppeteer) throw new Error('puppeteer-core is missing: bash scripts/setup.sh --test');

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

function ownMemory(browserPid) {
  let peak = 0;
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      if (!readFileSync(`/proc/${e}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const status = readFileSync(`/proc/${e}/status`, 'utf8');
      const kb = (f) => Number(new RegExp(`^${f}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024;
      peak = Math.max(peak, kb('RssAnon') + kb('RssShmem'));
    } catch {
      // Ended while read.
    }
  }
  void browserPid;
  return peak;
}

const work = mkdtempSync(join(tmpdir(), 'hxremux-web-bench-'));
const server = await startServer(site, null);
const browser = await launch(puppeteer);
try {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=1280x720:rate=25',
    '-vf', 'noise=alls=12:allf=t', '-t', '20', '-c:v', 'libx264', '-preset', 'ultrafast',
    '-x264-params', 'keyint=50:min-keyint=50:scenecut=0', '-b:v', '1800k', '-maxrate', '1800k',
    '-bufsize', '3600k', '-f', 'h264', 'clip.h264'], { cwd: work });
  console.log(`native: ${native}; Chromium headless; ${runs} runs after a warm-up, medians\n`);
  console.log('| recording | output | native s | page s | page / native | renderer own memory MiB | same bytes |');
  console.log('|---|---|---|---|---|---|---|');
  for (const mb of sizes) {
    const rec = `real-${mb}.264`;
    execFileSync('python3', [join(root, 'bench', 'make_real_recording.py'), 'clip.h264', rec, String(mb * 1e6)],
      { cwd: work, stdio: 'ignore' });
    for (const container of ['mp4', 'mkv']) {
      const nativeTimes = [];
      for (let i = 0; i <= runs; ++i) {
        const start = process.hrtime.bigint();
        const r = spawnSync(native, ['-q', '-y', '-o', `native.${container}`, rec], { cwd: work });
        if (r.status !== 0) throw new Error(`native hxremux failed: ${r.stderr}`);
        if (i > 0) nativeTimes.push(Number(process.hrtime.bigint() - start) / 1e9);
      }
      const pageTimes = [];
      let peak = 0;
      let same = 'not compared';
      const { page } = await openPage(browser, server.url);
      try {
        await page.evaluate(() => {
          const input = document.createElement('input');
          input.type = 'file';
          input.id = 'bench-input';
          input.setAttribute('aria-label', 'benchmark recording');
          document.body.append(input);
        });
        await (await page.$('#bench-input')).uploadFile(join(work, rec));
        for (let i = 0; i <= runs; ++i) {
          const sampler = setInterval(() => { peak = Math.max(peak, ownMemory(browser.process().pid)); }, 200);
          const got = await page.evaluate(async (chosen) => {
            const { convert } = await import('./converter.js');
            const start = performance.now();
            const result = await convert(document.getElementById('bench-input').files[0], { container: chosen });
            const seconds = (performance.now() - start) / 1000;
            window.benchResult = result;
            return { seconds, status: result.status };
          }, container);
          clearInterval(sampler);
          // Hashed in the page once its memory is measured: the hash reads the whole output.
          if (i === runs) {
            got.sha256 = await page.evaluate(async () => (window.benchResult.blob.size < 400e6
              ? window.testSha256(window.benchResult.blob) : null));
          }
          if (got.status !== 0) throw new Error(`the page's conversion ended with status ${got.status}`);
          if (i > 0) pageTimes.push(got.seconds);
          if (got.sha256) same = got.sha256 === sha256(join(work, `native.${container}`)) ? 'yes' : 'NO';
        }
      } finally {
        await page.close();
      }
      const n = median(nativeTimes);
      const p = median(pageTimes);
      console.log(`| ${mb} MB | ${container} | ${n.toFixed(2)} | ${p.toFixed(2)} | ${(p / n).toFixed(2)} | ` +
        `${(peak / 2 ** 20).toFixed(0)} | ${same} |`);
    }
    rmSync(join(work, rec));
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}
