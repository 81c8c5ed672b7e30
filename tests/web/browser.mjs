// What the page's tests share: their prerequisites (skipped when missing,
// failed under CI=true), Debian's Chromium or Firefox ESR (HXWEB_BROWSER:
// chromium, the default, or firefox) driven by puppeteer-core, and the
// recordings with the Linux hxremux's outputs of them.

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = dirname(fileURLToPath(import.meta.url));
export const chromiumPath = process.env.HXWEB_CHROMIUM || '/usr/bin/chromium';
export const browserName = process.env.HXWEB_BROWSER || 'chromium';
export const firefox = browserName === 'firefox';
export const browserPath = firefox ? (process.env.HXWEB_FIREFOX || '/usr/bin/firefox-esr') : chromiumPath;
export const browserLabel = firefox ? `Firefox ESR (${browserPath})` : `Chromium (${browserPath})`;

// Ends the test run as skipped (77), or failed under CI=true, when
// something it needs is missing.
export function requireAll(needs) {
  for (const [what, present] of needs) {
    if (present) continue;
    if (process.env.CI === 'true') {
      console.log(`FAIL: ${what} is missing (bash scripts/setup.sh --test, then build the dev preset)`);
      process.exit(1);
    }
    console.log(`SKIP: ${what} is missing (bash scripts/setup.sh --test, then build the dev preset)`);
    process.exit(77);
  }
}

// Whether `tool` is a command on PATH.
export function onPath(tool) {
  try {
    execFileSync('sh', ['-c', `command -v "$0"`, tool], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

export function settings() {
  const s = {
    site: process.env.HXWEB_SITE,
    hxremux: process.env.HXWEB_HXREMUX,
    makeRecording: process.env.HXWEB_MAKE_RECORDING,
    source: process.env.HXWEB_SOURCE,
    out: process.env.HXWEB_OUT,
  };
  for (const [k, v] of Object.entries(s)) {
    if (!v) throw new Error(`HXWEB_${k.toUpperCase()} is not set (the tests are run by CTest)`);
  }
  mkdirSync(s.out, { recursive: true });
  return s;
}

export async function loadPuppeteer() {
  try {
    return (await import('puppeteer-core')).default;
  } catch {
    return null;
  }
}

export function sha256(path) {
  return createHash('sha256').update(readFileSync(path)).digest('hex');
}

// The headless browser, bounded: the launch and every wait have time
// limits, and the caller closes it in a finally block. Firefox is driven
// through WebDriver BiDi; `firefoxPrefs` are its preferences, as
// `extraArgs` are Chromium's switches.
export async function launch(puppeteer, extraArgs = [], firefoxPrefs = {}) {
  if (firefox) {
    return puppeteer.launch({
      browser: 'firefox',
      executablePath: browserPath,
      headless: true,
      timeout: 60_000,
      protocolTimeout: 600_000,
      extraPrefsFirefox: { 'media.autoplay.default': 0, ...firefoxPrefs },
    });
  }
  return puppeteer.launch({
    executablePath: chromiumPath,
    headless: true,
    timeout: 60_000,
    protocolTimeout: 600_000,
    args: ['--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required',
      '--no-first-run', '--disable-extensions', '--disable-background-networking', ...extraArgs],
  });
}

// Opens the page and records every request that leaves the test's server:
// the page must fetch nothing from anywhere else.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  const foreign = [];
  const errors = [];
  page.on('request', (request) => {
    const u = request.url();
    if (!u.startsWith(url) && !u.startsWith('blob:') && !u.startsWith('data:')) foreign.push(u);
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.goto(url, { waitUntil: 'load', timeout: 60_000 });
  // The tests' own helper in the page: the hex SHA-256 of a Blob.
  await page.evaluate(() => {
    window.testSha256 = async (blob) => {
      const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
      return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
    };
  });
  return { page, foreign, errors };
}

// The recordings and the Linux hxremux's outputs (make_recordings.sh).
export function makeRecordings(s, folder) {
  execFileSync('bash', [join(here, 'make_recordings.sh'), folder, s.hxremux, s.makeRecording, s.source],
    { stdio: ['ignore', 'inherit', 'inherit'] });
}

export function reference(folder, name, container) {
  const base = join(folder, `${name}.${container}`);
  const status = Number(readFileSync(`${base}.status`, 'utf8').trim());
  const messages = readFileSync(`${base}.err`, 'utf8').split('\n').filter((l) => l !== '');
  return { status, messages, sha256: existsSync(base) ? sha256(base) : null };
}
