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

// Each member's data unpacked by lhasa's decoders and checked by its size and CRC-16, told to the
// page a member at a time, in the archive's order: { data, fileName, marked } for a file that
// unpacks whole (marked: its name is marked to keep it apart from another member's), { problem }
// for one that does not, and for each file given and each folder the ZIP's records of it
// ({ local, central }), as it stands in the ZIP of them all. Each member comes as
// { at, header, size, packed, packed_there, folder }: where it starts, its header's bytes as the
// walk read them, the sizes its header states and the packed bytes the file holds of it. The
// progress counts the data against the sizes stated; a member that the file's end cuts short
// counts the packed bytes there instead, since its data stops short of its size. The data of the
// members given together may come to room bytes: a member's whose data would pass it is not
// kept, told as { tooLarge: its size, fileName, marked } with its ZIP records. Where streaming,
// no data is kept: each member is told by { kind: "member", index } as it begins, its data a
// piece at a time as { kind: "data", bytes }, for the page to write to a file.
async function unpackMembers(module, members, room, streaming, reader, file) {
  const unpacking = module._unpacking_open();
  const cut = (member) => member.packed_there < member.packed;
  const total = members.reduce((sum, member) => sum + (cut(member) ? member.packed_there : member.size), 0);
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
    // how far it came before the wait.
    module.readPacked = async (out, at, n, unpacked) => {
      done = counted + (unpackingCut ? packedGiven : unpacked);
      toldAt = 0;
      tell();
      const given = await readSlice(module, at, n, out);
      packedGiven += given;
      done = counted + (unpackingCut ? packedGiven : unpacked);
      return given;
    };
  }
  // The data comes a piece in the module's memory at a time, DATA_PIECE bytes but at a member's
  // end, each copied once: into a Blob, or into the bytes of a file within one piece, or into the
  // bytes handed to the page where streaming.
  let pieces = [];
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
    } else if (!dropped) {
      pieces.push(n === DATA_PIECE ? new Blob([piece]) : piece.slice());
    }
    done = counted + (unpackingCut ? packedGiven : memberSize);
    tell();
  };
  const unpack = reader !== null ? (...numbers) => module._unpack_member(...numbers)
    : (...numbers) => module.ccall("unpack_member", "number", ["number", "number", "number", "number", "number"],
      numbers, { async: true });
  let offset = 0;
  // What is told of the members goes to the page a batch at a time, one message for many.
  let batch = [];
  let sentAt = Date.now();
  const send = () => {
    postMessage({ kind: "members", members: batch });
    batch = [];
    sentAt = Date.now();
  };
  // Every member named first: the paths are settled among them all.
  for (const member of members) {
    module.HEAPU8.set(member.header, module._unpacking_header(unpacking));
    module._unpacking_name(unpacking, member.header.length);
  }
  for (const [index, member] of members.entries()) {
    if (streaming) {
      postMessage({ kind: "member", index });
    }
    module.HEAPU8.set(member.header, module._unpacking_header(unpacking));
    unpackingCut = cut(member);
    packedGiven = 0;
    const answer = JSON.parse(module.UTF8ToString(await unpack(unpacking, member.header.length, member.at, offset, index)));
    const told = {};
    if (answer.given) {
      // No records where its path cannot stand in a ZIP: it is left out of the ZIP.
      if (answer.local > 0) {
        const at = module._unpacking_zip_bytes(unpacking);
        const records = module.HEAPU8.slice(at, at + answer.local + answer.central);
        told.local = records.subarray(0, answer.local);
        told.central = records.subarray(answer.local);
        offset += answer.local + answer.size;
      }
      if (!member.folder && (dropped || streaming)) {
        told.tooLarge = memberSize;
        told.fileName = answer.file_name;
        told.marked = answer.marked;
      } else if (!member.folder) {
        kept += memberSize;
        // A file within one piece comes as its bytes, which cost the browser no Blob of their
        // own until its link is shown: hundreds of thousands of small files come cheaply.
        told.data = pieces.length === 0 ? new Uint8Array(0) : pieces.length === 1 && !(pieces[0] instanceof Blob)
          ? pieces[0] : new Blob(pieces, { type: "application/octet-stream" });
        told.fileName = answer.file_name;
        told.marked = answer.marked;
      }
    } else {
      told.problem = answer.problem;
    }
    pieces = [];
    memberSize = 0;
    dropped = false;
    // A member that gives less than it states counts as done all the same.
    counted += cut(member) ? member.packed_there : member.size;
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
