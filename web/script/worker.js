// SPDX-License-Identifier: MIT
// The worker's unpacking: the members' packed bytes asked of the page a slice at a time, unpacked
// by the module, and their data told back as it comes, with the ZIP's records of each.

// The worker's part. The worker asks the page for the file's bytes a slice at a time (the page
// reads them with Blob.slice: WebKitGTK's workers cannot read a File the page hands them), and a
// member's data is laid aside as Blobs of DATA_PIECE bytes as it comes: the worker holds a few MiB
// whatever the archive's size, beyond the Blobs of the data given.
const DATA_PIECE = 4194304;
// How often, at most, the worker says how far it has come: every PROGRESS_EVERY milliseconds.
const PROGRESS_EVERY = 100;

// The slices asked of the page and not yet come, by the id each request carries: what to do with
// each one's bytes. The page may answer them in any order.
const sliceTaken = new Map();
let lastId = 0;
// The buffer the last slice came in, kept with where it stands in the file: a later read within
// it (the next small member's packed bytes) is laid in from there, with no word to the page. At
// the next read past it, it goes back to the page for the page to fill again, so that a buffer or
// two carry every slice where the browser can fill a buffer of its own, rather than one more
// ArrayBuffer a slice piling up in the worker until the collector comes round.
let lastSlice = { at: 0, length: 0, bytes: null, atEnd: false };
// The slice after the last one, asked for as soon as that one came, so that the decoder finds it
// there rather than waiting for the page's reading: { at, count, coming }, or null.
let ahead = null;
// A buffer for the next request to take back to the page.
let spare = null;
// The least the worker asks the page for at once: many small members come in one slice.
const LEAST_READ = 262144;

// Asks the page for the count bytes of the file from `at`: the promise of { bytes, length }.
function askSlice(at, count) {
  lastId += 1;
  const id = lastId;
  const coming = new Promise((resolve) => sliceTaken.set(id, resolve));
  const buffer = spare;
  spare = null;
  postMessage({ kind: "read", id, at, count, buffer }, buffer === null ? [] : [buffer]);
  return { at, count, coming };
}

// Lays the count bytes of the file from `at` (fewer only at its end) into the module's memory at
// `out` from the last slice, where it holds them: their number; else -1.
function fromLastSlice(module, at, count, out) {
  const { at: from, length, bytes, atEnd } = lastSlice;
  if (bytes !== null && at >= from && (at + count <= from + length || (atEnd && at <= from + length))) {
    const given = Math.min(count, from + length - at);
    module.HEAPU8.set(new Uint8Array(bytes, at - from, given), out);
    return given;
  }
  return -1;
}

// The same, read by the worker itself where a slice must be read.
function readSliceHere(module, reader, file, at, count, out) {
  const given = fromLastSlice(module, at, count, out);
  if (given >= 0) {
    return given;
  }
  const wanted = Math.max(count, LEAST_READ);
  const bytes = reader.readAsArrayBuffer(file.slice(at, at + wanted));
  lastSlice = { at, length: bytes.byteLength, bytes, atEnd: bytes.byteLength < wanted };
  return fromLastSlice(module, at, count, out);
}

// The same, from the page.
async function readSlice(module, at, count, out) {
  const laid = fromLastSlice(module, at, count, out);
  if (laid >= 0) {
    return laid;
  }
  const { bytes } = lastSlice;
  const wanted = Math.max(count, LEAST_READ);
  let slice = ahead;
  ahead = null;
  if (slice !== null && !(at >= slice.at && at + count <= slice.at + slice.count)) {
    // Not the bytes wanted (a read from inside the last slice that runs past it): its buffer
    // comes back as the spare.
    slice.coming.then(({ bytes: unused }) => { spare = spare || unused; });
    slice = null;
  }
  if (bytes !== null) {
    spare = bytes;
  }
  lastSlice = { at: 0, length: 0, bytes: null, atEnd: false };
  slice = slice || askSlice(at, wanted);
  const { bytes: filled, length: read } = await slice.coming;
  lastSlice = { at: slice.at, length: read, bytes: filled, atEnd: read < slice.count };
  if (!lastSlice.atEnd) {
    ahead = askSlice(slice.at + read, slice.count);
  }
  const given = Math.max(0, Math.min(count, slice.at + read - at));
  if (given > 0) {
    module.HEAPU8.set(new Uint8Array(filled, at - slice.at, given), out);
  }
  return given;
}

// What the worker tells of a batch of its members, in the archive's order, one message for
// many: for each its flags (GIVEN, for a file that unpacks whole or a folder, KEPT where its data
// is held, TOO_LARGE where it is not, SKIPPED where it was not even unpacked, MARKED where its
// name is marked to keep it apart from another member's), the size of its data (the size its
// header states where skipped), one text (the name its file saves under, or the words
// for what went wrong with it) and two runs of bytes: its ZIP local record and its data after it,
// as they stand in the ZIP of them all, and its central record (no records where its path cannot
// stand in a ZIP). A file of more than one piece comes as a Blob of its own (BLOB), in blobs by
// its place in the batch; the data of the others come in the batch's bytes, one buffer for many,
// with no Blob of their own: hundreds of thousands of small files come cheaply.
class ToldBatch {
  constructor() {
    this.flags = new Column(Uint8Array);
    this.size = new Column(Float64Array);
    this.local = new Column(Uint32Array);
    this.texts = new Runs(undefined, Uint32Array);
    this.body = new Runs();
    this.central = new Runs();
    this.blobs = [];
  }

  get length() {
    return this.flags.length;
  }

  // The member's numbers and text, after its bytes are appended to the runs.
  close(flags, size, local, text) {
    this.flags.push(flags);
    this.size.push(size);
    this.local.push(local);
    this.texts.appendText(text);
    for (const runs of [this.texts, this.body, this.central]) {
      runs.close();
    }
  }

  taken() {
    return { flags: this.flags.taken(), size: this.size.taken(), local: this.local.taken(), texts: this.texts.taken(),
      body: this.body.taken(), central: this.central.taken(), blobs: this.blobs };
  }
}
ToldBatch.GIVEN = 1;
ToldBatch.KEPT = 2;
ToldBatch.TOO_LARGE = 4;
ToldBatch.MARKED = 8;
ToldBatch.BLOB = 16;
ToldBatch.SKIPPED = 32;

// Each member's data unpacked by lhasa's decoders and checked by its size and CRC-16, told to the
// page a batch of members at a time (ToldBatch), in the archive's order, with the ZIP's records of
// each file given and each folder. The members come as Members.chosen gives them: where each
// starts, its header's bytes as the walk read them, the sizes its header states and the packed
// bytes the file holds of it. The progress counts the data against the sizes stated; a member
// that the file's end cuts short counts the packed bytes there instead, since its data stops short
// of its size. The data of the members given together may come to room bytes: a member's whose
// data would pass it is not kept, told TOO_LARGE with its size and its ZIP records; SKIPPED where it
// was not unpacked at all, its header stating more than room, its records holding a CRC-32 of 0. Where
// streaming, no data is kept: each member is told by { kind: "member", index, path } (its path in
// the ZIP) as it begins, its data a piece at a time as { kind: "data", bytes }, for the page to
// write to a file, and its batch right after its data.
async function unpackMembers(module, members, room, streaming, reader, file) {
  const unpacking = module._unpacking_open();
  const count = members.at.length;
  const headers = new Runs(members.headers);
  const cut = (index) => members.packedThere[index] < members.packed[index];
  const stated = (index) => (cut(index) ? members.packedThere[index] : members.size[index]);
  let total = 0;
  for (let index = 0; index < count; ++index) {
    total += stated(index);
  }
  // What is done: the members before the one unpacked (counted), and of that one its data so far,
  // or the packed bytes given of a member that the file's end cuts short (packedGiven).
  let done = 0;
  let counted = 0;
  let packedGiven = 0;
  let unpackingCut = false;
  let toldAt = 0;
  // Said while the data comes as well: a slice of well-packed bytes may unpack for seconds, and
  // the page gives up on a worker that stays silent.
  const tell = () => {
    if (Date.now() - toldAt >= PROGRESS_EVERY) {
      toldAt = Date.now();
      postMessage({ kind: "progress", done, total, heap: module.HEAPU8.length });
    }
  };
  if (reader !== null) {
    // Read here, at once: the module runs straight through.
    module.readPacked = (out, at, n, unpacked) => {
      let given;
      try {
        given = readSliceHere(module, reader, file, at, n, out);
      } catch (error) {
        throw new UnreadableFile();
      }
      packedGiven += given;
      done = counted + (unpackingCut ? packedGiven : unpacked);
      tell();
      return given;
    };
  } else {
    // Said before each slice is asked for too: the worker waits for it, and the page is to show
    // how far it came before the wait. Not where the bytes stand in the last slice, as a small
    // member's do: a word for each of hundreds of thousands of members was a pile of messages
    // that the page read more slowly than they came.
    module.readPacked = async (out, at, n, unpacked) => {
      const { at: from, length, bytes } = lastSlice;
      if (bytes === null || at < from || at + n > from + length) {
        toldAt = 0;
      }
      done = counted + (unpackingCut ? packedGiven : unpacked);
      tell();
      const given = await readSlice(module, at, n, out);
      packedGiven += given;
      done = counted + (unpackingCut ? packedGiven : unpacked);
      return given;
    };
  }
  // The data comes a piece in the module's memory at a time, DATA_PIECE bytes but at a member's
  // end, each copied once: into a Blob, into the batch's bytes (a file within one piece, whose
  // piece stays in the module's memory until the next member is unpacked), or into the bytes
  // handed to the page where streaming.
  let pieces = [];
  // The member's last piece, short of DATA_PIECE: where it stands in the module's memory.
  let last = null;
  const lastBytes = () => (last === null ? new Uint8Array(0) : module.HEAPU8.subarray(last[0], last[0] + last[1]));
  let kept = 0;
  let memberSize = 0;
  let dropped = false;
  module.takeData = (data, n) => {
    memberSize += n;
    if (!streaming && !dropped && kept + memberSize > room) {
      dropped = true;
      pieces = [];
    }
    const piece = module.HEAPU8.subarray(data, data + n);
    if (streaming) {
      const bytes = piece.slice();
      postMessage({ kind: "data", bytes }, [bytes.buffer]);
    } else if (!dropped && n === DATA_PIECE) {
      pieces.push(new Blob([piece]));
    } else if (!dropped) {
      last = [data, n];
    }
    done = counted + (unpackingCut ? packedGiven : memberSize);
    tell();
  };
  const unpack = reader !== null ? (...numbers) => module._unpack_member(...numbers)
    : (...numbers) => module.ccall("unpack_member", "number", ["number", "number", "number", "number", "number", "number"],
      numbers, { async: true });
  let offset = 0;
  // What is told of the members goes to the page a batch at a time, one message for many.
  let batch = new ToldBatch();
  let sentAt = Date.now();
  const send = () => {
    const taken = batch.taken();
    postMessage({ kind: "members", batch: taken }, [taken.flags, taken.size, taken.local, taken.texts.bytes,
      taken.texts.ends, taken.body.bytes, taken.body.ends, taken.central.bytes, taken.central.ends].map((a) => a.buffer));
    batch = new ToldBatch();
    sentAt = Date.now();
  };
  // Every member named first: the paths are settled among them all.
  for (let index = 0; index < count; ++index) {
    const header = headers.run(index);
    module.HEAPU8.set(header, module._unpacking_header(unpacking));
    module._unpacking_name(unpacking, header.length);
  }
  for (let index = 0; index < count; ++index) {
    if (streaming) {
      postMessage({ kind: "member", index, path: module.UTF8ToString(module._unpacking_path(unpacking, index)) });
    }
    const header = headers.run(index);
    const folder = (members.kinds[index] & Members.FOLDER) !== 0;
    module.HEAPU8.set(header, module._unpacking_header(unpacking));
    unpackingCut = cut(index);
    packedGiven = 0;
    // A file whose header states more than the room left is not unpacked here at all: its data
    // could not be kept, and a few KiB may state 4 GiB, which take a minute to unpack. It is told
    // as too large at once, by the size it states (save.js unpacks it when it is saved).
    const skip = !streaming && !folder && !cut(index) && members.size[index] > room - kept;
    const answer = JSON.parse(module.UTF8ToString(await unpack(unpacking, header.length, members.at[index], offset, index,
      skip ? 1 : 0)));
    let flags = 0;
    let size = 0;
    let text = "";
    if (answer.given) {
      flags = ToldBatch.GIVEN;
      if (answer.local > 0) {
        const at = module._unpacking_zip_bytes(unpacking);
        batch.body.append(module.HEAPU8.subarray(at, at + answer.local));
        batch.central.append(module.HEAPU8.subarray(at + answer.local, at + answer.local + answer.central));
        offset += answer.local + answer.size;
      }
      if (!folder) {
        size = answer.skipped ? answer.size : memberSize;
        text = answer.file_name;
        flags |= answer.marked ? ToldBatch.MARKED : 0;
      }
      if (!folder && (dropped || streaming || answer.skipped)) {
        flags |= ToldBatch.TOO_LARGE | (answer.skipped ? ToldBatch.SKIPPED : 0);
      } else if (!folder && pieces.length === 0) {
        kept += memberSize;
        flags |= ToldBatch.KEPT;
        batch.body.append(lastBytes());
      } else if (!folder) {
        kept += memberSize;
        flags |= ToldBatch.KEPT | ToldBatch.BLOB;
        batch.blobs.push([batch.length, new Blob([...pieces, lastBytes()], { type: "application/octet-stream" })]);
      }
    } else {
      text = answer.problem;
    }
    batch.close(flags, size, answer.local ?? 0, text);
    pieces = [];
    last = null;
    memberSize = 0;
    dropped = false;
    // A member that gives less than it states counts as done all the same.
    counted += stated(index);
    done = counted;
    // Where streaming, the page is told at once: it keeps or drops the file it wrote by it.
    if (streaming || Date.now() - sentAt >= PROGRESS_EVERY) {
      send();
    }
  }
  module._unpacking_close(unpacking);
  send();
  postMessage({ kind: "done" });
}

// A read of the file that the browser refused, in the worker's own reading.
class UnreadableFile extends Error {}

// A reader of the file in the worker, where the browser lets the worker read it: the page hands
// over the file it was given (not where it streams, which waits for each slice to be written),
// and a first read tells (WebKitGTK refuses it from a page opened from the disk); else null.
function fileReader(file) {
  if (file === null || file === undefined || typeof FileReaderSync !== "function") {
    return null;
  }
  try {
    const reader = new FileReaderSync();
    reader.readAsArrayBuffer(file.slice(0, 1));
    return reader;
  } catch (error) {
    return null;
  }
}

// The module that waits for the page's slices, built only where it is needed.
let relayed = null;
function relayedSearch() {
  relayed = relayed || createSearchRelayed();
  return relayed;
}

if (IN_WORKER) {
  self.onmessage = async (event) => {
    if (event.data.kind === "slice") {
      const taken = sliceTaken.get(event.data.id);
      sliceTaken.delete(event.data.id);
      taken(event.data);
      return;
    }
    try {
      const { members, room, streaming, file } = event.data;
      const reader = fileReader(file);
      await unpackMembers(reader !== null ? await search : await relayedSearch(), members, room, streaming, reader, file);
    } catch (error) {
      postMessage({ kind: error instanceof UnreadableFile ? "unreadable" : "failed" });
    }
  };
  // The page hands over the members once the worker has its module: until then it cannot tell a
  // worker that starts slowly from one that never starts.
  Promise.resolve(search).then(() => postMessage({ kind: "ready" }), () => postMessage({ kind: "failed" }));
}
