// The page: recordings chosen or dropped are converted one after the other,
// each in its own Worker, with a list entry each: its progress, its summary
// (hxremux --info's description, from the conversion's own scan), its
// messages, the result to play and to save. The converter is converter.js,
// which other pages can use too.

import { clearOldOutputs, convert, removeOutput, storageUsed } from './converter.js';
import { damagePending, damageSettled, describeRecording } from './summary.js';

const results = document.getElementById('results');
const empty = document.getElementById('empty');
const drop = document.getElementById('drop');
const filesInput = document.getElementById('files');
const folderInput = document.getElementById('folder');
const storage = document.getElementById('storage');
const tally = document.getElementById('tally');
const saveAllLine = document.getElementById('save-all-line');
const saveAll = document.getElementById('save-all');
const saveAllStatus = document.getElementById('save-all-status');
// The outputs on the page, for Save all: {name, blob}, in the list's order.
const outputs = [];
const counts = { converted: 0, damaged: 0, failed: 0, stopped: 0 };

const recordingName = /\.26[45]$/i;
const queue = [];
let running = false;

function chosenContainer() {
  return document.querySelector('input[name="format"]:checked').value;
}

// The part to convert, as hxremux's --from and --to take it: what is typed,
// or nothing for an empty field. hxremux judges the text itself, and its
// message says what it takes.
function chosenPart() {
  const text = (id) => document.getElementById(id).value.trim() || undefined;
  return { from: text('from'), to: text('to') };
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// What the page keeps in the browser's storage, said under the results.
async function showStorage() {
  const used = await storageUsed();
  if (used === null) return;
  storage.hidden = false;
  storage.textContent = `The converted files take ${(used / 1e6).toFixed(1)} MB of this ` +
    'browser\'s storage for this page: remove each once it is saved (or they go on a visit a day later).';
}

// How the recordings went, in one line above the list, and Save all where
// there are two outputs or more.
function showTally() {
  const done = counts.converted + counts.failed + counts.stopped;
  const parts = [`${counts.converted} converted`];
  if (counts.damaged > 0) parts.push(`${counts.damaged} of them damaged`);
  if (counts.failed > 0) parts.push(`${counts.failed} not converted`);
  if (counts.stopped > 0) parts.push(`${counts.stopped} stopped`);
  tally.hidden = false;
  tally.textContent = `${done} ${done === 1 ? 'recording' : 'recordings'}: ${parts.join(', ')}.`;
  saveAllLine.hidden = outputs.length < 2;
  saveAll.textContent = `Save all ${outputs.length}`;
}

// Whether the folder already holds a file or folder of that name.
async function inFolder(folder, name) {
  try {
    await folder.getFileHandle(name);
    return true;
  } catch (error) {
    // A folder of that name is taken as well; only "not found" is free.
    return error.name !== 'NotFoundError';
  }
}

// Saves every output on the page: into a folder the visitor picks where the
// browser lets a page write one, else as downloads one after another.
async function saveEverything() {
  if (window.showDirectoryPicker) {
    let folder;
    try {
      folder = await window.showDirectoryPicker({ mode: 'readwrite' });
    } catch {
      return;  // the visitor chose no folder
    }
    // A name already in the folder, or already saved in this batch (two
    // recordings of the same name from two folders of a card), gives a file
    // of its own, "NAME (2).mp4", as a browser's downloads would: nothing
    // there is written over.
    let saved = 0;
    saveAllStatus.textContent = '';
    try {
      for (const { name, blob } of outputs) {
        let saveAs = name;
        for (let n = 2; await inFolder(folder, saveAs); ++n) {
          saveAs = name.replace(/(\.[^.]*)?$/, (ext) => ` (${n})${ext}`);
        }
        const handle = await folder.getFileHandle(saveAs, { create: true });
        await blob.stream().pipeTo(await handle.createWritable());
        ++saved;
      }
      saveAllStatus.textContent = `${saved} saved.`;
    } catch (error) {
      saveAllStatus.textContent =
        `Saving stopped after ${saved} of ${outputs.length}: ${error.message || error.name}.`;
    }
    return;
  }
  for (const { link } of outputs) {
    link.click();
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}
saveAll.addEventListener('click', () => saveEverything());

// One list entry per recording, filled in as its conversion goes.
function addEntry(file, container, part) {
  empty.hidden = true;
  const item = element('li', 'state-waiting');
  const name = element('p', 'name', file.webkitRelativePath || file.name);
  const bar = element('progress');
  bar.max = 1;
  bar.value = 0;
  const barId = `bar-${results.children.length}`;
  bar.id = barId;
  const barLabel = element('label', 'status', 'Waiting…');
  barLabel.htmlFor = barId;
  const summary = element('ul', 'summary');
  const messages = element('pre', 'messages');
  messages.hidden = true;
  const outcome = element('div', 'outcome');
  const controller = new AbortController();
  const stop = element('button', 'stop', 'Stop');
  stop.type = 'button';
  stop.setAttribute('aria-label', `Stop converting ${name.textContent}`);
  stop.addEventListener('click', () => controller.abort());
  item.append(name, barLabel, bar, stop, summary, messages, outcome);
  results.append(item);
  item.scrollIntoView({ block: 'nearest' });
  return { file, container, part, item, bar, barLabel, stop, summary, messages, outcome, controller };
}

function showMessages(entry, lines) {
  if (lines.length === 0) return;
  entry.messages.textContent = lines.join('\n');
  entry.messages.hidden = false;
}

async function work(entry) {
  const { file, container, part, item, bar, barLabel, stop, summary, outcome } = entry;
  item.className = 'state-running';
  barLabel.textContent = 'Reading…';
  // One conversion reads the recording once, writing as it reads (twice
  // where its timestamps need it: the bar then covers both); the summary
  // comes once it has been read.
  const result = await convert(file, {
    container,
    ...part,
    signal: entry.controller.signal,
    onRecording: (recording) => {
      for (const line of describeRecording(recording)) summary.append(element('li', '', line));
    },
  }, (done, total) => {
    bar.value = total > 0 ? done / total : 1;
    barLabel.textContent = `Converting… ${Math.floor(bar.value * 100)} %`;
  });
  stop.remove();
  // The summary's damage line pointed at messages still to come: the
  // conversion has ended, so they are below now, or will never be.
  for (const line of summary.children) {
    if (line.textContent === damagePending) line.textContent = damageSettled(result.stopped);
  }
  if (result.stopped) {
    counts.stopped += 1;
    showTally();
    item.className = 'state-stopped';
    bar.hidden = true;
    barLabel.textContent = 'Stopped: nothing was kept.';
    return;
  }
  bar.value = 1;
  showMessages(entry, result.messages);
  if (!result.converted) {
    counts.failed += 1;
    showTally();
    item.className = 'state-failed';
    // Not a recording, or unreadable, or one that cannot be converted:
    // the messages say why.
    if (!result.recording) bar.hidden = true;
    barLabel.textContent = 'Not converted.';
    return;
  }
  item.className = result.damaged ? 'state-damaged' : 'state-done';
  barLabel.textContent = result.damaged
    ? 'Converted, but the recording is damaged: the file holds what could be saved.'
    : 'Converted.';
  const url = URL.createObjectURL(result.blob);
  if (container === 'mp4') {
    const video = element('video');
    video.controls = true;
    video.preload = 'metadata';
    video.src = url;
    video.setAttribute('aria-label', `${result.name}, converted`);
    outcome.append(video);
  }
  const save = element('a', 'download', `Save ${result.name}`);
  save.href = url;
  save.download = result.name;
  // Where a saved file goes is the browser's to say: its downloads.
  const where = element('span', 'where', ' (to your Downloads folder)');
  const remove = element('button', 'remove', 'Remove');
  remove.type = 'button';
  remove.setAttribute('aria-label', `Remove ${result.name} from this page`);
  const saved = { name: result.name, blob: result.blob, link: save };
  outputs.push(saved);
  counts.converted += 1;
  if (result.damaged) counts.damaged += 1;
  remove.addEventListener('click', async () => {
    outputs.splice(outputs.indexOf(saved), 1);
    showTally();
    URL.revokeObjectURL(url);
    outcome.replaceChildren(element('p', 'removed', `${result.name} removed from this page.`));
    await removeOutput(result);
    await showStorage();
  });
  outcome.append(save, where, remove);
  showTally();
  await showStorage();
}

async function runQueue() {
  if (running) return;
  running = true;
  while (queue.length > 0) {
    const entry = queue.shift();
    try {
      await work(entry);
    } catch (e) {
      entry.stop.remove();
      counts.failed += 1;
      showTally();
      entry.item.className = 'state-failed';
      entry.barLabel.textContent = 'Not converted.';
      showMessages(entry, [String(e)]);
    }
  }
  running = false;
  document.body.dataset.idle = 'true';
}

function add(files, fromFolder) {
  const container = chosenContainer();
  const part = chosenPart();
  for (const file of files) {
    // In a folder, only the recordings; a file chosen by itself is tried
    // whatever its name, and said to be no recording if it is not.
    if (fromFolder && !recordingName.test(file.name)) continue;
    queue.push(addEntry(file, container, part));
  }
  document.body.dataset.idle = 'false';
  runQueue();
}

// The files under a dropped folder, depth first, in name order.
async function filesUnder(entry) {
  if (entry.isFile) return [await new Promise((resolve, reject) => entry.file(resolve, reject))];
  const reader = entry.createReader();
  const children = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    children.push(...batch);
  }
  children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const files = [];
  for (const child of children) files.push(...(await filesUnder(child)));
  return files;
}

filesInput.addEventListener('change', () => {
  add([...filesInput.files], false);
  filesInput.value = '';
});
folderInput.addEventListener('change', () => {
  add([...folderInput.files].sort((a, b) => (a.webkitRelativePath < b.webkitRelativePath ? -1 : 1)), true);
  folderInput.value = '';
});
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', async (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const items = [...event.dataTransfer.items].filter((i) => i.kind === 'file');
  const entries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
  const direct = items.map((i) => i.getAsFile());
  for (let i = 0; i < items.length; ++i) {
    if (entries[i] && entries[i].isDirectory) {
      add(await filesUnder(entries[i]), true);
    } else if (direct[i]) {
      add([direct[i]], false);
    }
  }
});

document.body.dataset.idle = 'true';
clearOldOutputs();
