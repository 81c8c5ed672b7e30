import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { convert, isOldOutputFolder, outputName } from '../../../web/converter.js';

test('outputs are named as the command line names them', () => {
  const cases = [
    ['rec.264', 'mp4', 'rec.mp4'], ['rec.265', 'mkv', 'rec.mkv'], ['a.b.264', 'mov', 'a.b.mov'],
    ['rec', 'mp4', 'rec.mp4'], ['rec.264.bak', 'mp4', 'rec.264.bak.mp4'], ['.264', 'mp4', '.mp4'],
    ['rec.h264', 'mkv', 'rec.h264.mkv'], ['REC.264', 'mp4', 'REC.mp4'], ['Cam 1.2.265', 'mkv', 'Cam 1.2.mkv'],
  ];
  for (const [name, container, out] of cases) assert.equal(outputName(name, container), out, name);
});

test('outputs are named as in the table hxremux and hxremux-all are tested against', () => {
  const table = new URL('../../fixtures/output_names.txt', import.meta.url);
  const rows = readFileSync(table, 'utf8').split('\n').filter((l) => l !== '' && !l.startsWith('#'));
  assert.ok(rows.length > 10);
  for (const row of rows) {
    const [name, container, out] = row.split('\t');
    assert.equal(outputName(name, container), out, name);
  }
});

test('only folders of pages closed more than a day ago are cleared', () => {
  const day = 24 * 3600 * 1000;
  const now = 1_800_000_000_000;
  const cases = [
    [`s-${now - day - 1}-abc123`, true], [`s-${now - day}-abc123`, false], [`s-${now}-x`, false],
    [`s-${now - 2 * day}-ABC`, false], ['other', false], [`s-${now - 2 * day}`, false],
    [`x-s-${now - 2 * day}-a`, false],
  ];
  for (const [name, old] of cases) assert.equal(isOldOutputFolder(name, now), old, name);
});

test('unknown containers and audio are refused before any work', async () => {
  const file = { name: 'rec.264' };
  await assert.rejects(convert(file, { container: 'avi' }), TypeError);
  await assert.rejects(convert(file, { container: 'mp4', audio: 'mp3' }), TypeError);
});
