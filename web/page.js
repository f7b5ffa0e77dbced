// SPDX-License-Identifier: MIT
"use strict";

// The same script runs in the page and in the page's worker, which has no document: the worker
// unpacks the members, the page does all else.
const IN_WORKER = typeof document === "undefined";
// The script's own text, from which the page starts its worker: the page is one file, with no
// other script to load.
const OWN_SCRIPT = IN_WORKER ? null : document.currentScript.textContent;

const search = createSearch();
const results = IN_WORKER ? null : document.getElementById("results");

// How far into a file the page looks for an archive that the headers form, when the tool's start
// gives none: 1 MiB, some 15 times the largest extractor seen, whose archive starts at 66,532.
const LOOK_LIMIT = 1048576;

const number = (value) => value.toLocaleString("en-US");

// The module's answers that are records (step_record.hpp), read in one call.
const record = (module, text) => JSON.parse(module.UTF8ToString(text));

// The name the tool's suggestion gives the plain archive (game.exe: game.lzh, game.lzh:
// game-plain.lzh), by the command line's own rule in the module.
// Asked only once the module has loaded, which every report awaits first.
let loaded = null;
Promise.resolve(search).then((module) => { loaded = module; });
function outputName(name) {
  const module = loaded;
  const bytes = new TextEncoder().encode(name);
  if (bytes.length > module._name_size()) {
    return "archive.lzh";  // no file system holds such a name
  }
  const walk = module._walk_open();
  try {
    module.HEAPU8.set(bytes, module._walk_name(walk));
    return module.UTF8ToString(module._download_name(walk, bytes.length));
  } finally {
    module._walk_close(walk);
  }
}

// The name for the archive from a later start than the tool's: game.exe from 5596 gives
// game-from-5596.lzh, beside the tool's game.lzh.
function laterName(name, start) {
  return outputName(name).replace(/\.lzh$/, `-from-${start}.lzh`);
}

// Lays the bytes of the file from `at`, at most `count`, into the module's buffer; their number.
async function layIn(module, buffer, file, at, count) {
  const bytes = new Uint8Array(await file.slice(at, at + count).arrayBuffer());
  module.HEAPU8.set(bytes, buffer);
  return bytes.length;
}

// -1 when no header passes in the file's first block, else the offset of the archive's start.
async function archiveStart(task) {
  const { module, walk, file } = task;
  // The search's own window, so that the bytes laid in never reach past its buffer.
  return module._search_block(walk, await layIn(module, module._walk_block(walk), file, 0, module._block_size()));
}

// The steps of the module's walk from `at`, as many as one read of the file tells: their records
// (step_record.hpp), each with its place in the file. The walk lays in the most it reads at once
// and asks again where a header reaches past it.
async function stepsFrom(task, at, afterMember) {
  const { module, walk, file } = task;
  const left = file.size - at;
  const buffer = module._walk_header(walk);
  const n = await layIn(module, buffer, file, at, module._read_size());
  const steps = record(module, module._walk_steps_at(walk, n, left, afterMember ? 1 : 0));
  for (const step of steps) {
    step.at = at + step.offset;
    if (step.kind === "member") {
      // The header's bytes, for the worker to unpack the member by without reading them again.
      step.header = module.HEAPU8.slice(buffer + step.offset, buffer + step.offset + step.length);
    }
  }
  return steps;
}

// The members from `start` to the archive's end, a step of the module's walk at a time:
// { members, whole, padding, trailing, following }, and where it is not whole, the problem's words
// and where it stands. Without its zero byte, what follows the members to the file's end, as lhasa
// stops there: padding, the bytes of a transfer's 0x1A padding; trailing, other bytes that are no
// archive. following: where another archive begins right after its zero byte, or null.
async function walkFrom(task, start) {
  const members = [];
  for (let at = start; ;) {
    task.check();
    task.progress(`Reading the headers in ${task.file.name}`, at / task.file.size);
    for (const step of await stepsFrom(task, at, members.length > 0)) {
      if (step.kind === "end") {
        return { members, whole: true, padding: step.padding, trailing: step.trailing,
          following: step.following > 0 ? step.at + step.following : null };
      }
      if (step.kind === "stop") {
        return { members, whole: false, problem: step.problem, at: step.at };
      }
      // PMarc's extractor in front of the members is passed over, as LZH readers do.
      if (step.kind === "member") {
        members.push(step);
      }
      // A header that the bytes laid in do not hold whole is read again from its own place; at
      // the place itself, the file gave fewer bytes than its size says it holds.
      if (step.kind === "needs_more" && step.offset === 0) {
        throw new Error(`${task.file.name} gave fewer bytes than its size`);
      }
      at = step.kind === "needs_more" ? step.at : step.at + step.next;
    }
  }
}

// The first place from `from` on, below LOOK_LIMIT, from which the headers form an archive:
// { start, walk }, or null. The file is looked through a stretch at a time; each stretch starts 2
// bytes before the last one ended, since a header's "-" stands 2 bytes into it.
async function firstArchiveFrom(task, from) {
  const { module, walk: handle, file } = task;
  const end = Math.min(file.size, LOOK_LIMIT);
  for (let stretch = from; stretch < end;) {
    const n = await layIn(module, module._walk_stretch(handle), file, stretch, module._read_size());
    for (let found = module._next_header(handle, n, 0); found >= 0 && stretch + found < end;
      found = module._next_header(handle, n, found + 1)) {
      const walk = await walkFrom(task, stretch + found);
      if (walk.whole) {
        return { start: stretch + found, walk };
      }
    }
    if (stretch + n >= file.size) {
      break;
    }
    stretch += n - 2;
  }
  return null;
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  made.className = className;
  made.textContent = text;
  return made;
}

// The worker's part. The worker asks the page for the file's bytes a slice at a time (the page
// reads them with Blob.slice: WebKitGTK's workers cannot read a File the page hands them), and a
// member's data is laid aside as Blobs of DATA_PIECE bytes as it comes: the worker holds a few MiB
// whatever the archive's size, beyond the Blobs of the data given.
const DATA_PIECE = 4194304;
// How often, at most, the worker says how far it has come: every PROGRESS_EVERY milliseconds.
const PROGRESS_EVERY = 100;

// The slice that the worker waits for from the page: what to do with its bytes.
let sliceTaken = null;
// The buffer the last slice came in, kept with where it stands in the file: a later read within
// it (the next small member's packed bytes) is laid in from there, with no word to the page. At
// the next read past it, it goes back to the page for the page to fill again, so that one buffer
// carries every slice where the browser can fill a buffer of its own, rather than one more
// ArrayBuffer a slice piling up in the worker until the collector comes round.
let lastSlice = { at: 0, length: 0, bytes: null, atEnd: false };
// The least the worker asks the page for at once: many small members come in one slice.
const LEAST_READ = 262144;

// Lays the count bytes of the file from `at` (fewer only at its end), from the page, into the
// module's memory at `out`; their number.
function readSlice(module, at, count, out) {
  const { at: from, length, bytes, atEnd } = lastSlice;
  if (bytes !== null && at >= from && (at + count <= from + length || (atEnd && at <= from + length))) {
    const given = Math.min(count, from + length - at);
    module.HEAPU8.set(new Uint8Array(bytes, at - from, given), out);
    return Promise.resolve(given);
  }
  return new Promise((resolve) => {
    const asked = Math.max(count, LEAST_READ);
    sliceTaken = ({ bytes: filled, length: read }) => {
      lastSlice = { at, length: read, bytes: filled, atEnd: read < asked };
      const given = Math.min(count, read);
      module.HEAPU8.set(new Uint8Array(filled, 0, given), out);
      resolve(given);
    };
    lastSlice = { at: 0, length: 0, bytes: null, atEnd: false };
    postMessage({ kind: "read", at, count: asked, buffer: bytes }, bytes === null ? [] : [bytes]);
  });
}

// Each member's data unpacked by lhasa's decoders and checked by its size and CRC-16, told to the
// page a member at a time, in the archive's order: { data, fileName } for a file that unpacks
// whole, { problem } for one that does not, and for each file given and each folder the ZIP's
// records of it ({ local, central }), as it stands in the ZIP of them all. Each member comes as
// { at, header, size }: where it starts, its header's bytes as the walk read them, and the size
// its header states, which the progress counts the data against.
async function unpackMembers(module, members) {
  const unpacking = module._unpacking_open();
  const total = members.reduce((sum, member) => sum + member.size, 0);
  let done = 0;
  let toldAt = 0;
  // Said while the data comes as well: a slice of well-packed bytes may unpack for seconds, and
  // the page gives up on a worker that stays silent.
  const tell = () => {
    if (Date.now() - toldAt >= PROGRESS_EVERY) {
      toldAt = Date.now();
      postMessage({ kind: "progress", done, total, heap: module.HEAPU8.length });
    }
  };
  // Said before each slice is asked for too: the worker waits for it, and the page is to show
  // how far it came before the wait.
  module.readPacked = async (out, at, n) => {
    toldAt = 0;
    tell();
    return readSlice(module, at, n, out);
  };
  // One buffer, filled and copied into a Blob (which copies it) whenever it is full.
  let pieces = [];
  const gathered = new Uint8Array(DATA_PIECE);
  let filled = 0;
  module.takeData = (data, n) => {
    for (let at = data; at < data + n;) {
      const count = Math.min(data + n - at, DATA_PIECE - filled);
      gathered.set(module.HEAPU8.subarray(at, at + count), filled);
      filled += count;
      at += count;
      if (filled === DATA_PIECE) {
        pieces.push(new Blob([gathered]));
        filled = 0;
      }
    }
    done += n;
    tell();
  };
  let offset = 0;
  let counted = 0;
  // What is told of the members goes to the page a batch at a time, one message for many.
  let batch = [];
  let sentAt = Date.now();
  const send = () => {
    postMessage({ kind: "members", members: batch });
    batch = [];
    sentAt = Date.now();
  };
  for (const member of members) {
    module.HEAPU8.set(member.header, module._unpacking_header(unpacking));
    const answer = JSON.parse(module.UTF8ToString(await module.ccall("unpack_member", "number",
      ["number", "number", "number", "number"], [unpacking, member.header.length, member.at, offset], { async: true })));
    const told = {};
    if (answer.given) {
      const at = module._unpacking_zip_bytes(unpacking);
      const records = module.HEAPU8.slice(at, at + answer.local + answer.central);
      told.local = records.subarray(0, answer.local);
      told.central = records.subarray(answer.local);
      if (!member.folder) {
        // A file within one piece comes as its bytes, which cost the browser no Blob of their
        // own until its link is shown: hundreds of thousands of small files come cheaply.
        told.data = pieces.length === 0 ? gathered.slice(0, filled)
          : new Blob([...pieces, gathered.subarray(0, filled)], { type: "application/octet-stream" });
        told.fileName = answer.file_name;
      }
      offset += answer.local + answer.size;
    } else {
      told.problem = answer.problem;
    }
    pieces = [];
    filled = 0;
    // A member that gives less than it states counts as done all the same.
    counted += member.size;
    done = counted;
    batch.push(told);
    if (Date.now() - sentAt >= PROGRESS_EVERY) {
      send();
    }
  }
  module._unpacking_close(unpacking);
  send();
  postMessage({ kind: "done" });
}

if (IN_WORKER) {
  self.onmessage = async (event) => {
    if (event.data.kind === "slice") {
      sliceTaken(event.data);
      return;
    }
    try {
      await unpackMembers(await search, event.data.members);
    } catch (error) {
      postMessage({ kind: "failed" });
    }
  };
  // The page hands over the members once the worker has its module: until then it cannot tell a
  // worker that starts slowly from one that never starts.
  Promise.resolve(search).then(() => postMessage({ kind: "ready" }), () => postMessage({ kind: "failed" }));
}

// The page's part: the worker started from the page's own script, as a blob: URL (the page's
// policy allows a worker from there and from nowhere else).
let workerSource = null;

// The most the worker asks for at once: the module's buffer of packed bytes.
const SLICE_SIZE = 262144;

// Whether the browser reads a Blob into a buffer it is given, by a BYOB reader of its stream:
// Chromium and Firefox do; WebKitGTK 2.50's Blob streams are no byte streams.
const FILLS_BUFFERS = !IN_WORKER && (() => {
  try {
    new Blob().stream().getReader({ mode: "byob" }).releaseLock();
    return true;
  } catch (error) {
    return false;
  }
})();

// How long one read of a slice's stream may take before the page reads that slice the other way.
// In Chromium 156 a read was seen to wait for ever, once in a few thousand slices, while
// arrayBuffer() of the same slices never did.
let fillPatience = 2000;

// The slice's count bytes (fewer only at the file's end) read into buffer from its start:
// { bytes, length }, bytes the ArrayBuffer that holds them now, since each read of the stream
// moves the buffer's memory into a new ArrayBuffer object; null where a read outwaits its patience.
async function fillBuffer(slice, count, buffer) {
  const reader = slice.stream().getReader({ mode: "byob" });
  let bytes = buffer;
  let length = 0;
  while (length < count) {
    let timer = null;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, fillPatience, null); });
    const read = await Promise.race([reader.read(new Uint8Array(bytes, length, count - length)), late]);
    clearTimeout(timer);
    if (read === null) {
      reader.cancel().catch(() => {});
      return null;
    }
    bytes = read.value.buffer;
    if (read.done) {
      break;
    }
    length += read.value.byteLength;
  }
  reader.releaseLock();
  return { bytes, length };
}

// The count bytes of the file from `at` (fewer only at its end) for the worker: { bytes, length },
// bytes the ArrayBuffer they stand in from its start. Read into the buffer the worker handed back
// where the browser can, so that the worker is handed no new ArrayBuffer for each slice; elsewhere
// into a new one.
async function fillSlice(file, at, count, buffer) {
  const slice = file.slice(at, at + count);
  if (FILLS_BUFFERS && typeof slice.stream === "function") {
    const fits = buffer !== null && buffer.byteLength >= count;
    const filled = await fillBuffer(slice, count, fits ? buffer : new ArrayBuffer(Math.max(count, SLICE_SIZE)));
    if (filled !== null) {
      return filled;
    }
  }
  const bytes = await slice.arrayBuffer();
  return { bytes, length: bytes.byteLength };
}

// The progress bar, shown once the members' unpacking has taken a second.
const SHOW_PROGRESS_AFTER = 1000;
// How long the page waits for the worker to start, and then for each word from it or for each
// slice of the file it reads for it: past that the worker is given up, and the page says so.
// A worker speaks every PROGRESS_EVERY ms while it works and after each slice it is handed.
let workerPatience = 60000;

// What goes wrong with the worker itself, as the page says it of the file.
class WorkerFailure extends Error {}
// A report its Stop ended.
class Stopped extends Error {}

// One report's own state from its start to its end: its walk in the module (its buffers and its
// last answer, which no other report touches), its row of progress with its own Stop, and what
// its Stop ends. The row shows once the report has taken a second.
class Task {
  constructor(module, file) {
    this.module = module;
    this.file = file;
    this.walk = module._walk_open();
    this.stopped = false;
    this.onStop = null;
    this.row = element("div", "working", "");
    this.row.hidden = true;
    Task.count += 1;
    this.bar = document.createElement("progress");
    this.bar.id = `progress-${Task.count}`;
    this.bar.max = 1;
    this.bar.value = 0;
    this.label = element("label", "working-on", `Reading the headers in ${file.name}`);
    this.label.htmlFor = this.bar.id;
    const stop = element("button", "stop", "Stop");
    stop.type = "button";
    stop.addEventListener("click", () => this.stop());
    this.row.append(this.label, this.bar, stop);
    document.getElementById("working").append(this.row);
    this.shown = setTimeout(() => { this.row.hidden = false; }, SHOW_PROGRESS_AFTER);
  }

  // Throws Stopped once the report's Stop was pressed: the walk asks before each step.
  check() {
    if (this.stopped) {
      throw new Stopped();
    }
  }

  stop() {
    this.stopped = true;
    if (this.onStop !== null) {
      this.onStop();
    }
  }

  progress(words, value) {
    this.label.textContent = words;
    this.bar.value = value;
  }

  close() {
    clearTimeout(this.shown);
    this.row.remove();
    this.module._walk_close(this.walk);
  }
}
Task.count = 0;

// What the worker tells of the members, in the archive's order; rejected where the page cannot read
// the file (an Error), the worker cannot start, fails or falls silent (a WorkerFailure), or the
// report's Stop ends it (Stopped), which ends the worker and all it held at once.
function unpackInWorker(task, members) {
  const { file } = task;
  task.progress(`Unpacking the files in ${file.name}`, 0);
  return new Promise((resolve, reject) => {
    let worker = null;
    let patience = null;
    let started = false;
    const told = [];
    let settled = false;
    const finish = (settle, value) => {
      // A read that fails after the end must not hide the bar of the next file's unpacking.
      if (settled) {
        return;
      }
      settled = true;
      clearTimeout(patience);
      task.onStop = null;
      if (worker !== null) {
        worker.onmessage = null;
        worker.onerror = null;
        worker.terminate();
      }
      worker = null;
      settle(value);
    };
    const fail = (words) => finish(reject, new WorkerFailure(words));
    task.onStop = () => finish(reject, new Stopped());
    const wait = () => {
      clearTimeout(patience);
      patience = setTimeout(() => fail(started
        ? `The worker that unpacks the files in ${file.name} stopped answering; they are not given.`
        : `The page could not start the worker that unpacks the files in ${file.name}; they are not given.`),
      workerPatience);
    };
    try {
      workerSource = workerSource || URL.createObjectURL(new Blob([OWN_SCRIPT], { type: "text/javascript" }));
      worker = new Worker(workerSource);
    } catch (error) {
      fail(`The page could not start the worker that unpacks the files in ${file.name}; they are not given.`);
      return;
    }
    wait();
    worker.onmessage = (event) => {
      const message = event.data;
      wait();
      if (message.kind === "ready") {
        started = true;
        worker.postMessage({ kind: "members",
          members: members.map(({ at, header, size, folder }) => ({ at, header, size, folder })) });
      } else if (message.kind === "read") {
        const asker = worker;
        fillSlice(file, message.at, message.count, message.buffer || null).then(
          ({ bytes, length }) => {
            if (worker === asker) {
              wait();
              asker.postMessage({ kind: "slice", bytes, length }, [bytes]);
            }
          },
          () => finish(reject, new Error(`the page could not read ${file.name}`)));
      } else if (message.kind === "progress") {
        task.progress(`Unpacking the files in ${file.name}`, message.total > 0 ? message.done / message.total : 1);
        workerMemory.heap = Math.max(workerMemory.heap, message.heap);
      } else if (message.kind === "members") {
        message.members.forEach((member) => told.push(member));
      } else if (message.kind === "done") {
        finish(resolve, told);
      } else {
        fail(`The worker that unpacks the files in ${file.name} failed; they are not given.`);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      fail(started ? `The worker that unpacks the files in ${file.name} failed; they are not given.`
        : `The page could not start the worker that unpacks the files in ${file.name}; they are not given.`);
    };
  });
}

// The most the worker's WebAssembly memory came to, in bytes, for bench/web.
const workerMemory = { heap: 0 };

// A link for each member that unpacks whole, the words for what went wrong with each that does
// not; and the ZIP of the folders and the files given, in the archive's order. { list, zip }, list
// null when the members are all folders, zip null when no file is given.
async function memberFiles(task, members) {
  const { module } = task;
  const shown = members.filter((m) => !m.symlink);
  const told = await unpackInWorker(task, shown);
  const list = element("ul", "files", "");
  const entries = [];
  const parts = [];
  const central = [];
  let offset = 0;
  let given = 0;
  for (const [index, member] of shown.entries()) {
    const result = told[index];
    if (!member.folder) {
      entries.push([member, result]);
      given += result.data === undefined ? 0 : 1;
      result.size = result.data === undefined ? 0 : result.data.size ?? result.data.length;
    }
    if (result.local !== undefined) {
      parts.push(result.local, ...(result.data === undefined ? [] : [result.data]));
      central.push(result.central);
      offset += result.local.length + (result.data === undefined ? 0 : result.size);
    }
  }
  if (entries.length === 0) {
    return { list: null, zip: null };
  }
  const centralSize = central.reduce((sum, record) => sum + record.length, 0);
  const endSize = module._zip_end(task.walk, central.length, offset, centralSize);
  const end = module.HEAPU8.slice(module._walk_zip_bytes(task.walk), module._walk_zip_bytes(task.walk) + endSize);
  const shownList = inParts(list, entries, ([member, result]) => {
    const entry = document.createElement("li");
    if (result.data !== undefined) {
      const link = element("a", "member", member.name);
      link.href = URL.createObjectURL(result.data instanceof Blob ? result.data
        : new Blob([result.data], { type: "application/octet-stream" }));
      link.download = result.fileName;
      // The file's own size: a file that MacLHA wrapped in MacBinary is smaller than its member.
      entry.append(link, ` (${number(result.size)} bytes)`);
    } else {
      entry.className = "problem";
      entry.textContent = result.problem;
    }
    list.append(entry);
  }, "files");
  return { list: shownList, zip: given > 0 ? new Blob([...parts, ...central, end], { type: "application/zip" }) : null };
}

// The members' files after what stands before them, where there are any, and the ZIP of them all,
// named after the archive's own download.
async function appendFiles(parent, task, members, archiveName) {
  const { file } = task;
  const { list, zip } = await memberFiles(task, members);
  // The ZIP first: above a long list it stands where it is seen.
  if (zip !== null) {
    const name = (archiveName || outputName(file.name)).replace(/\.lzh$/, ".zip");
    const line = element("div", "zip", "");
    const link = element("a", "zip", `Download all as ${name}`);
    link.href = URL.createObjectURL(zip);
    link.download = name;
    line.append(link, ` (${number(zip.size)} bytes)`);
    parent.append(line);
  }
  if (list !== null) {
    parent.append(list);
  }
}

// What ends a whole archive when it is no zero byte: the padding or the other bytes after its members.
function appendPadding(parent, walk) {
  if (walk.padding > 0) {
    parent.append(element("p", "note", `After the members come ${number(walk.padding)} bytes that are no archive ` +
      "(0x1A padding)."));
  }
  if (walk.trailing > 0) {
    parent.append(element("p", "note", `After the members come ${number(walk.trailing)} bytes that are no archive: ` +
      "no member's header reads there, and LZH readers stop before them."));
  }
}

// The archives that begin right after a whole archive's zero byte, one after another, each offered
// as the archive from its start, its members' files and their ZIP beside it. One whose headers
// form no archive is no archive: nothing of it is offered.
async function offerFollowing(parent, task, walk) {
  const { file } = task;
  for (let next = walk; next.following !== null && next.following !== undefined;) {
    const start = next.following;
    next = await walkFrom(task, start);
    if (!next.whole) {
      return;
    }
    const name = laterName(file.name, start);
    const offer = element("div", "offer", "");
    offer.append(element("p", "", `After its zero byte, another archive begins at ${number(start)}:`),
      memberTable(next.members), downloadLink(file, start, `Download ${name}, the archive from ${number(start)}`, name));
    await appendFiles(offer, task, next.members, name);
    appendPadding(offer, next);
    parent.append(offer);
  }
}

// How many members a list shows at once: a list of hundreds of thousands is shown in parts.
const LIST_PART = 1000;

// The container, the first LIST_PART items made into it by make(item), and where there are more,
// a button after it that shows the next part.
function inParts(container, items, make, noun) {
  const shown = document.createDocumentFragment();
  shown.append(container);
  const more = element("button", "more", "");
  more.type = "button";
  let count = 0;
  const next = () => {
    const end = Math.min(items.length, count + LIST_PART);
    for (; count < end; ++count) {
      make(items[count]);
    }
    more.textContent = `Show ${number(Math.min(LIST_PART, items.length - count))} more of the ${number(items.length)} ${noun}`;
    more.hidden = count === items.length;
  };
  more.addEventListener("click", next);
  next();
  if (items.length > LIST_PART) {
    shown.append(more);
  }
  return shown;
}

function memberTable(members) {
  const table = element("table", "members", "");
  const titles = ["Name", "Size", "Packed", "Method", "Date"];
  const head = table.createTHead().insertRow();
  for (const title of titles) {
    head.append(element("th", "", title));
  }
  const body = table.createTBody();
  return inParts(table, members, (member) => {
    const row = body.insertRow();
    for (const [index, [value, className]] of [[member.name, "name"], [number(member.size), "size"],
      [number(member.packed), "size"], [member.method, ""], [member.time, ""]].entries()) {
      const cell = element("td", className, value);
      // On a narrow screen, where the fields stand under the name, each says what it is.
      cell.dataset.label = titles[index];
      row.append(cell);
    }
  }, "members");
}

// A slice of the file, not a copy of it: a file of any size is offered at once.
function downloadLink(file, start, words, name) {
  const output = name || outputName(file.name);
  const link = element("a", "download", words || `Download ${output}`);
  link.href = URL.createObjectURL(file.slice(start, file.size, "application/octet-stream"));
  link.download = output;
  return link;
}

// Where the headers from the tool's start form no archive: the note that says so, the tool's own
// output after it, then the first later start from which they do, saved under a name of its own.
async function offerLaterStart(item, task, start, walk) {
  const { file } = task;
  item.append(element("p", "note", `The headers from ${number(start)} do not form an archive: ` +
    `the header at ${number(walk.at)} ${walk.problem}.`));
  if (start > 0) {
    item.append(downloadLink(file, start, `Download ${outputName(file.name)}, as the tool writes it`));
  }
  const later = await firstArchiveFrom(task, start + 1);
  if (later === null) {
    item.append(element("p", "note",
      `Nor do they from any later start in the first ${number(Math.min(file.size, LOOK_LIMIT))} bytes.`));
    return;
  }
  const offer = element("div", "offer", "");
  offer.append(element("p", "", `They do from ${number(later.start)}:`), memberTable(later.walk.members),
    downloadLink(file, later.start, `Download ${laterName(file.name, later.start)}, the archive from ` +
      `${number(later.start)}`, laterName(file.name, later.start)));
  await appendFiles(offer, task, later.walk.members, laterName(file.name, later.start));
  appendPadding(offer, later.walk);
  item.append(offer);
  await offerFollowing(item, task, later.walk);
}

// Where the tool's window holds no archive, the first start in the rest of the file, set apart.
async function offerPastTheWindow(item, task, window) {
  const { file } = task;
  const found = await firstArchiveFrom(task, 0);
  if (found === null) {
    item.append(element("p", "note",
      `Nor does the page find one in the first ${number(Math.min(file.size, LOOK_LIMIT))} bytes.`));
    return;
  }
  const where = found.start >= window ? `past the ${number(window)} bytes the tool searches`
    : `whose first header reaches past the ${number(window)} bytes the tool searches`;
  const offer = element("div", "offer", "");
  offer.append(element("p", "", `The page found an archive at ${number(found.start)}, ${where}.`),
    memberTable(found.walk.members), downloadLink(file, found.start));
  await appendFiles(offer, task, found.walk.members);
  appendPadding(offer, found.walk);
  item.append(offer);
  await offerFollowing(item, task, found.walk);
}

// The tool's own words for the file, then what the page reads of the headers, and the plain
// archive to download when there is one.
async function report(file) {
  const item = document.createElement("li");
  // The tool's words do not always name the file; among several, the item must.
  item.append(element("strong", "file", file.name));
  const say = (...lines) => item.append(element("samp", "messages", lines.join("\n")));
  if (file.size === 0) {
    item.append(element("span", "note", `${file.name} is empty: there is nothing to convert`));
    return item;
  }
  const task = new Task(await search, file);
  try {
    await readFile(item, task, say);
  } finally {
    task.close();
  }
  return item;
}

// The tool's words, then the page's, for the file the task reads.
async function readFile(item, task, say) {
  const { file } = task;
  let start;
  try {
    start = await archiveStart(task);
  } catch (error) {
    say(`Can't read ${file.name}`);
    return;
  }
  if (start < 0) {
    say(`${file.name} isn't an LHARChive`);
  } else if (start === 0) {
    say("This file is already an LHARChive", "No conversion is nessessary");
  } else {
    say(`${file.name} --> ${outputName(file.name)}`);
  }
  try {
    if (start < 0) {
      await offerPastTheWindow(item, task, task.module._block_size());
      return;
    }
    const walk = await walkFrom(task, start);
    if (walk.whole) {
      item.append(memberTable(walk.members));
    }
    if (start > 0 && walk.whole) {
      item.append(downloadLink(file, start));
    }
    if (walk.whole) {
      await appendFiles(item, task, walk.members);
      appendPadding(item, walk);
      await offerFollowing(item, task, walk);
    }
    if (!walk.whole) {
      await offerLaterStart(item, task, start, walk);
    }
  } catch (error) {
    const words = error instanceof Stopped ? `Stopped: the page read no further in ${file.name}.`
      : error instanceof WorkerFailure ? error.message : `The page could not read on in ${file.name}.`;
    item.append(element("p", "note", words));
  }
}

// One item a file, in the order given; each is complete before it enters the live region, and
// comes into view, below the fold as it may be on a small screen.
async function convertFiles(files) {
  for (const file of Array.from(files)) {
    const item = await report(file);
    results.append(item);
    item.scrollIntoView({ block: "nearest" });
  }
}

if (!IN_WORKER) {
  const picker = document.getElementById("files");
  picker.addEventListener("change", async () => {
    await convertFiles(picker.files);
    picker.value = "";
  });

  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    document.body.classList.remove("dragging");
    convertFiles(event.dataTransfer.files);
  });
}
