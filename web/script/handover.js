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

// How long the page waits for the worker to start, and then for each word from it or for each
// slice of the file it reads for it: past that the worker is given up, and the page says so.
// A worker speaks every PROGRESS_EVERY ms while it works and after each slice it is handed.
let workerPatience = 60000;

// What goes wrong with the worker itself, as the page says it of the file.
class WorkerFailure extends Error {}
// A report its Stop ended.
class Stopped extends Error {}

// What the worker tells of the members, in the archive's order; rejected where the page cannot read
// the file (an Error), the worker cannot start, fails or falls silent (a WorkerFailure), or the
// report's Stop ends it (Stopped), which ends the worker and all it held at once. The worker keeps
// at most room bytes of data as Blobs; a stream (save.js) takes the data as it comes instead:
// stream.member(index, path) and stream.data(bytes) as the worker tells them, stream.told(results)
// where it has one, with what is told of each member right after its data, and stream.written(),
// the promise of all written so far, which the next slice waits for, so that the data wait in no
// pile.
function unpackInWorker(task, members, room = Infinity, stream = null) {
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
        worker.postMessage({ kind: "members", room, streaming: stream !== null,
          members: members.map(({ at, header, size, packed, packed_there, folder }) =>
            ({ at, header, size, packed, packed_there, folder })) });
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
              asker.postMessage({ kind: "slice", bytes, length }, [bytes]);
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
        message.members.forEach((member) => told.push(member));
        if (stream !== null && stream.told) {
          stream.told(message.members);
        }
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
  const shown = members.filter((m) => !m.symlink);
  const told = await unpackInWorker(task, shown, blobRoom.left);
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
      given += result.data === undefined && result.tooLarge === undefined ? 0 : 1;
      result.size = result.tooLarge ?? (result.data === undefined ? 0 : result.data.size ?? result.data.length);
      blobRoom.left -= result.data === undefined ? 0 : result.size;
    }
    if (result.local !== undefined) {
      parts.push(result.local, ...(result.data === undefined ? [] : [result.data]));
      central.push(result.central);
      offset += result.local.length + (member.folder ? 0 : result.size);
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
    if (result.tooLarge !== undefined) {
      entry.append(tooLargeOffer(task.file, [member], [result], result.fileName, result.size));
    } else if (result.data !== undefined) {
      const link = element("a", "member", member.name);
      link.href = URL.createObjectURL(result.data instanceof Blob ? result.data
        : new Blob([result.data], { type: "application/octet-stream" }));
      link.download = result.fileName;
      // The file's own size: a file that MacLHA wrapped in MacBinary is smaller than its member.
      // A name marked to keep it apart from another member's is said.
      entry.append(link, ` (${number(result.size)} bytes${result.marked ? `, saved as ${result.fileName}` : ""})`);
    } else {
      entry.className = "problem";
      entry.textContent = result.problem;
    }
    list.append(entry);
  }, "files");
  const zipSize = offset + centralSize + endSize;
  if (given > 0 && (entries.some(([, result]) => result.tooLarge !== undefined) || zipSize > BLOB_BOUND)) {
    return { list: shownList, zip: (name) => zipOffer(task.file, shown, told, [...central, end], name, zipSize) };
  }
  return { list: shownList, zip: given > 0 ? new Blob([...parts, ...central, end], { type: "application/zip" }) : null };
}

// A slice of the file, not a copy of it: a file of any size is offered at once.
function downloadLink(file, start, words, name) {
  const output = name || outputName(file.name);
  const link = element("a", "download", words || `Download ${output}`);
  link.href = URL.createObjectURL(file.slice(start, file.size, "application/octet-stream"));
  link.download = output;
  return link;
}
