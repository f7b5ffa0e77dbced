// SPDX-License-Identifier: MIT
// What the page hands over and is handed: the slices of the file read for the worker, the worker
// driven and given up on, and what it tells written into files, a ZIP of them, and links.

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

// Whether the worker is handed the file to read itself, where the browser lets it; the tests of the
// page's own reading for the worker turn it off.
let workerReads = true;

// How long the page waits for the worker to start, and then for each word from it or for each
// slice of the file it reads for it: past that the worker is given up, and the page says so.
// A worker speaks every PROGRESS_EVERY ms while it works and after each slice it is handed.
let workerPatience = 60000;

// What goes wrong with the worker itself, as the page says it of the file.
class WorkerFailure extends Error {}
// A report its Stop ended.
class Stopped extends Error {}

// What the worker tells of the members, all its batches (ToldBatch) in the archive's order, each
// member's found by where its batch starts.
class Told {
  constructor() {
    this.batches = [];
    this.starts = new Column(Float64Array);
    this.length = 0;
  }

  add(batch) {
    if (batch.flags.length === 0) {
      return;
    }
    this.batches.push({ flags: batch.flags, size: batch.size, local: batch.local, texts: new Runs(batch.texts),
      body: new Runs(batch.body), central: new Runs(batch.central), blobs: new Map(batch.blobs) });
    this.starts.push(this.length);
    this.length += batch.flags.length;
  }

  // The index-th member's batch and its place there.
  find(index) {
    let low = 0;
    let high = this.starts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.starts.get(middle) <= index) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    return [this.batches[low], index - this.starts.get(low)];
  }

  has(index, flag) {
    const [batch, at] = this.find(index);
    return (batch.flags[at] & flag) !== 0;
  }

  // The size of its data, 0 for a folder and for a member that does not unpack whole.
  size(index) {
    const [batch, at] = this.find(index);
    return batch.size[at];
  }

  // The name its file saves under, or the words for what went wrong.
  text(index) {
    const [batch, at] = this.find(index);
    return batch.texts.text(at);
  }

  localSize(index) {
    const [batch, at] = this.find(index);
    return batch.local[at];
  }

  local(index) {
    const [batch, at] = this.find(index);
    return batch.body.run(at).subarray(0, batch.local[at]);
  }

  central(index) {
    const [batch, at] = this.find(index);
    return batch.central.run(at);
  }

  // Its data kept: a Blob, or its bytes.
  data(index) {
    const [batch, at] = this.find(index);
    return batch.blobs.get(at) ?? batch.body.run(at).subarray(batch.local[at]);
  }

  // Lets go of the records and data of the batches whose files the ZIP holds all, now that it
  // holds them: a batch with a file whose path cannot stand in a ZIP keeps its data.
  letGoOfZipped() {
    for (const batch of this.batches) {
      if (batch.flags.every((flags, at) => (flags & ToldBatch.KEPT) === 0 || batch.local[at] > 0)) {
        batch.body = null;
        batch.blobs = null;
      }
      batch.central = null;
    }
  }

  // What it is in the ZIP before the central records: its local record and its data.
  zipParts(index) {
    const [batch, at] = this.find(index);
    return batch.blobs.has(at) ? [batch.body.run(at), batch.blobs.get(at)] : [batch.body.run(at)];
  }
}

// Adds part to the parts of a Blob: bytes that follow the last part in its buffer join it, so that
// the ZIP of hundreds of thousands of members is made of a few views.
function appendPart(parts, part) {
  const last = parts[parts.length - 1];
  if (part instanceof Uint8Array && last instanceof Uint8Array && last.buffer === part.buffer &&
    last.byteOffset + last.length === part.byteOffset) {
    parts[parts.length - 1] = new Uint8Array(last.buffer, last.byteOffset, last.length + part.length);
  } else if (!(part instanceof Uint8Array) || part.length > 0) {
    parts.push(part);
  }
}

// What the worker tells of the members (a Told), in the archive's order; rejected where the page cannot read
// the file (an Error), the worker cannot start, fails or falls silent (a WorkerFailure), or the
// report's Stop ends it (Stopped), which ends the worker and all it held at once. The worker keeps
// at most room bytes of data as Blobs; a stream (save.js) takes the data as it comes instead:
// stream.member(index, path) and stream.data(bytes) as the worker tells them, stream.told(batch)
// where it has one, with the ToldBatch of each member right after its data, and stream.written(),
// the promise of all written so far, which the next slice waits for, so that the data wait in no
// pile.
function unpackInWorker(task, members, room = Infinity, stream = null) {
  const { file } = task;
  task.progress(`Unpacking the files in ${file.name}`, 0);
  return new Promise((resolve, reject) => {
    let worker = null;
    let patience = null;
    let started = false;
    const told = new Told();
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
        // The file itself, for the worker to read where the browser lets it; a stream waits for
        // each slice to be written, and so asks the page for it.
        worker.postMessage({ kind: "members", room, streaming: stream !== null,
          file: workerReads && stream === null && file instanceof Blob ? file : null, members });
      } else if (message.kind === "read") {
        const asker = worker;
        // While the page writes what the worker gave, the worker is not the one that is silent.
        if (stream !== null) {
          clearTimeout(patience);
        }
        (stream === null ? Promise.resolve() : stream.written()).then(
          () => {
            if (worker === asker) {
              wait();
            }
            return fillSlice(file, message.at, message.count, message.buffer || null);
          },
          (error) => { finish(reject, error); return new Promise(() => {}); }).then(
          ({ bytes, length }) => {
            if (worker === asker) {
              wait();
              asker.postMessage({ kind: "slice", id: message.id, bytes, length }, [bytes]);
            }
          },
          () => finish(reject, new Error(`the page could not read ${file.name}`)));
      } else if (message.kind === "progress") {
        task.progress(`Unpacking the files in ${file.name}`, message.total > 0 ? message.done / message.total : 1);
        workerMemory.heap = Math.max(workerMemory.heap, message.heap);
      } else if (message.kind === "member" && stream !== null) {
        stream.member(message.index, message.path);
      } else if (message.kind === "data" && stream !== null) {
        stream.data(message.bytes);
      } else if (message.kind === "members") {
        told.add(message.batch);
        if (stream !== null && stream.told) {
          stream.told(message.batch);
        }
      } else if (message.kind === "unreadable") {
        finish(reject, new Error(`the page could not read ${file.name}`));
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
// null when the members are all folders, zip null when no file is given; where the Blobs cannot
// hold what a link would hand over, a way to save it (save.js) stands in for the link: zip is then
// a function of the ZIP's name that makes it.
async function memberFiles(task, members) {
  const { module } = task;
  // The members shown, by their places among all, and the files among them, by their places there,
  // with where each file's data stands in the ZIP.
  const shown = new Column(Uint32Array);
  for (let index = 0; index < members.length; ++index) {
    if (!members.symlink(index)) {
      shown.push(index);
    }
  }
  shown.trim();
  const told = await unpackInWorker(task, members.chosen(shown.taken()), blobRoom.left);
  const list = element("ul", "files", "");
  const entries = new Column(Uint32Array);
  const inZipAt = new Column(Float64Array);
  const parts = [];
  const central = [];
  let offset = 0;
  let centralSize = 0;
  let inZip = 0;
  let given = 0;
  let tooLarge = false;
  for (let index = 0; index < shown.length; ++index) {
    const folder = members.folder(shown.get(index));
    const local = told.localSize(index);
    if (!folder) {
      entries.push(index);
      inZipAt.push(local > 0 ? offset + local : -1);
      given += told.has(index, ToldBatch.KEPT | ToldBatch.TOO_LARGE) ? 1 : 0;
      tooLarge = tooLarge || told.has(index, ToldBatch.TOO_LARGE);
      blobRoom.left -= told.has(index, ToldBatch.KEPT) ? told.size(index) : 0;
    }
    if (local > 0) {
      told.zipParts(index).forEach((part) => appendPart(parts, part));
      appendPart(central, told.central(index));
      centralSize += told.central(index).length;
      inZip += 1;
      offset += local + (folder ? 0 : told.size(index));
    }
  }
  if (entries.length === 0) {
    return { list: null, zip: null };
  }
  const endSize = module._zip_end(task.walk, inZip, offset, centralSize);
  const end = module.HEAPU8.slice(module._walk_zip_bytes(task.walk), module._walk_zip_bytes(task.walk) + endSize);
  const zipSize = offset + centralSize + endSize;
  const saved = given > 0 && (tooLarge || zipSize > BLOB_BOUND);
  const zip = given > 0 && !saved ? new Blob([...parts, ...central, end], { type: "application/zip" }) : null;
  // The ZIP's records after the data, for its save; left to the collector where it is a Blob.
  const closing = saved ? [...central, end] : null;
  entries.trim();
  inZipAt.trim();
  // Once the ZIP holds them, a file's link hands over the ZIP's slice of its data: the page lets
  // go of the bytes it was told.
  if (zip !== null) {
    told.letGoOfZipped();
  }
  const shownList = inParts(list, entries.length, (entryIndex) => {
    const index = entries.get(entryIndex);
    const entry = document.createElement("li");
    if (told.has(index, ToldBatch.TOO_LARGE)) {
      entry.append(tooLargeOffer(task.file, members.chosen([shown.get(index)]), told.text(index), told.size(index),
        told.has(index, ToldBatch.SKIPPED)));
    } else if (told.has(index, ToldBatch.KEPT)) {
      const at = inZipAt.get(entryIndex);
      const data = zip !== null && at >= 0 ? zip.slice(at, at + told.size(index), "application/octet-stream")
        : told.data(index);
      const link = element("a", "member", members.name(shown.get(index)));
      link.href = URL.createObjectURL(data instanceof Blob ? data : new Blob([data], { type: "application/octet-stream" }));
      link.download = told.text(index);
      // The file's own size: a file that MacLHA wrapped in MacBinary is smaller than its member.
      // A name marked to keep it apart from another member's is said.
      entry.append(link, ` (${number(told.size(index))} bytes${told.has(index, ToldBatch.MARKED)
        ? `, saved as ${told.text(index)}` : ""})`);
    } else {
      entry.className = "problem";
      entry.textContent = told.text(index);
    }
    list.append(entry);
  }, "files");
  if (saved) {
    return { list: shownList, zip: (name) => zipOffer(task.file, members, shown, told, closing, name, zipSize) };
  }
  return { list: shownList, zip };
}

// A slice of the file, not a copy of it: a file of any size is offered at once.
function downloadLink(file, start, words, name) {
  const output = name || outputName(file.name);
  const link = element("a", "download", words || `Download ${output}`);
  link.href = URL.createObjectURL(file.slice(start, file.size, "application/octet-stream"));
  link.download = output;
  return link;
}
