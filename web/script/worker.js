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
// no data is kept: each member is told by { kind: "member", index, path } (its path in the ZIP)
// as it begins, its data a piece at a time as { kind: "data", bytes }, for the page to write to
// a file, and what is told of it right after its data.
async function unpackMembers(module, members, room, streaming) {
  const unpacking = module._unpacking_open();
  const cut = (member) => member.packed_there < member.packed;
  const total = members.reduce((sum, member) => sum + (cut(member) ? member.packed_there : member.size), 0);
  let done = 0;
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
  // Said before each slice is asked for too: the worker waits for it, and the page is to show
  // how far it came before the wait.
  module.readPacked = async (out, at, n) => {
    toldAt = 0;
    tell();
    const given = await readSlice(module, at, n, out);
    done += unpackingCut ? given : 0;
    return given;
  };
  // One buffer, filled and copied into a Blob (which copies it) whenever it is full, or handed to
  // the page whenever it is full where streaming.
  let pieces = [];
  const gathered = new Uint8Array(DATA_PIECE);
  let filled = 0;
  let kept = 0;
  let memberSize = 0;
  let dropped = false;
  const pass = () => {
    const bytes = gathered.slice(0, filled);
    postMessage({ kind: "data", bytes }, [bytes.buffer]);
    filled = 0;
  };
  module.takeData = (data, n) => {
    memberSize += n;
    if (!streaming && !dropped && kept + memberSize > room) {
      dropped = true;
      pieces = [];
      filled = 0;
    }
    for (let at = data; !dropped && at < data + n;) {
      const count = Math.min(data + n - at, DATA_PIECE - filled);
      gathered.set(module.HEAPU8.subarray(at, at + count), filled);
      filled += count;
      at += count;
      if (filled === DATA_PIECE && streaming) {
        pass();
      } else if (filled === DATA_PIECE) {
        pieces.push(new Blob([gathered]));
        filled = 0;
      }
    }
    done += unpackingCut ? 0 : n;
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
  // Every member named first: the paths are settled among them all.
  for (const member of members) {
    module.HEAPU8.set(member.header, module._unpacking_header(unpacking));
    module._unpacking_name(unpacking, member.header.length);
  }
  for (const [index, member] of members.entries()) {
    if (streaming) {
      postMessage({ kind: "member", index, path: module.UTF8ToString(module._unpacking_path(unpacking, index)) });
    }
    module.HEAPU8.set(member.header, module._unpacking_header(unpacking));
    unpackingCut = cut(member);
    const answer = JSON.parse(module.UTF8ToString(await module.ccall("unpack_member", "number",
      ["number", "number", "number", "number", "number"], [unpacking, member.header.length, member.at, offset, index],
      { async: true })));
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
      if (streaming && filled > 0) {
        pass();
      }
      if (!member.folder && (dropped || streaming)) {
        told.tooLarge = memberSize;
        told.fileName = answer.file_name;
        told.marked = answer.marked;
      } else if (!member.folder) {
        kept += memberSize;
        // A file within one piece comes as its bytes, which cost the browser no Blob of their
        // own until its link is shown: hundreds of thousands of small files come cheaply.
        told.data = pieces.length === 0 ? gathered.slice(0, filled)
          : new Blob([...pieces, gathered.subarray(0, filled)], { type: "application/octet-stream" });
        told.fileName = answer.file_name;
        told.marked = answer.marked;
      }
    } else {
      told.problem = answer.problem;
    }
    pieces = [];
    filled = 0;
    memberSize = 0;
    dropped = false;
    // A member that gives less than it states counts as done all the same.
    counted += cut(member) ? member.packed_there : member.size;
    done = counted;
    batch.push(told);
    // Where streaming, the page is told at once: it keeps or drops the file it wrote by it.
    if (streaming || Date.now() - sentAt >= PROGRESS_EVERY) {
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
      const { members, room, streaming } = event.data;
      await unpackMembers(await search, members, room, streaming);
    } catch (error) {
      postMessage({ kind: "failed" });
    }
  };
  // The page hands over the members once the worker has its module: until then it cannot tell a
  // worker that starts slowly from one that never starts.
  Promise.resolve(search).then(() => postMessage({ kind: "ready" }), () => postMessage({ kind: "failed" }));
}
