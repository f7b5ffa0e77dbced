// SPDX-License-Identifier: MIT
// The walk through a file's members, driven a read of the file at a time through the module's
// walk (search_export.cpp): where an archive starts, its members, and the later starts the page
// looks on to where the tool's gives none.

// How far into a file the page looks for an archive that the headers form, when the tool's start
// gives none: 1 MiB, some 15 times the largest extractor seen, whose archive starts at 66,532.
const LOOK_LIMIT = 1048576;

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

// A number for each member, in a typed array that doubles as it fills: hundreds of thousands of
// members cost the bytes of their numbers, with no object of each one's own.
class Column {
  constructor(Type, values = null) {
    this.values = values ?? new Type(64);
    this.length = values === null ? 0 : values.length;
  }

  push(value) {
    if (this.length === this.values.length) {
      const more = new this.values.constructor(Math.max(64, this.length * 2));
      more.set(this.values);
      this.values = more;
    }
    this.values[this.length++] = value;
  }

  get(index) {
    return this.values[index];
  }

  // Its numbers alone, in an array of their own for a message.
  taken() {
    return this.values.slice(0, this.length);
  }

  // Gives up the room it has beyond its numbers, once no more come.
  trim() {
    this.values = this.taken();
  }
}

// Bytes for each member one run after another in one buffer that doubles as it fills, each run
// found by where it ends: the bytes of the member's run are appended while it is the last. The
// ends of words, which never come to 4 GiB, fit in 32 bits.
class Runs {
  constructor({ bytes, ends } = { bytes: new Uint8Array(1024), ends: null }, Ends = Float64Array) {
    this.bytes = bytes;
    this.ends = ends === null ? new Column(Ends) : new Column(Ends, ends);
    this.filled = this.ends.length === 0 ? 0 : this.ends.get(this.ends.length - 1);
  }

  get length() {
    return this.ends.length;
  }

  room(count) {
    if (this.filled + count > this.bytes.length) {
      const more = new Uint8Array(Math.max(this.bytes.length * 2, this.filled + count));
      more.set(this.bytes.subarray(0, this.filled));
      this.bytes = more;
    }
  }

  append(bytes) {
    this.room(bytes.length);
    this.bytes.set(bytes, this.filled);
    this.filled += bytes.length;
  }

  appendText(text) {
    this.room(text.length * 3);
    this.filled += Runs.encoder.encodeInto(text, this.bytes.subarray(this.filled)).written;
  }

  // Ends the last run: what is appended after goes into the next.
  close() {
    this.ends.push(this.filled);
  }

  start(index) {
    return index === 0 ? 0 : this.ends.get(index - 1);
  }

  run(index) {
    return this.bytes.subarray(this.start(index), this.ends.get(index));
  }

  text(index) {
    return Runs.decoder.decode(this.run(index));
  }

  trim() {
    this.bytes = this.bytes.slice(0, this.filled);
    this.ends.trim();
  }

  // The runs alone, in arrays of their own for a message.
  taken() {
    return { bytes: this.bytes.slice(0, this.filled), ends: this.ends.taken() };
  }
}
Runs.encoder = new TextEncoder();
// A name that begins with a byte order mark keeps it.
Runs.decoder = new TextDecoder("utf-8", { ignoreBOM: true });

// The members a walk finds, in the archive's order: the numbers of each in columns, its header's
// bytes, and the words of its row (its name, method and time, as UTF-8), each read when its row is
// shown.
class Members {
  constructor() {
    this.at = new Column(Float64Array);
    this.size = new Column(Float64Array);
    this.packed = new Column(Float64Array);
    this.packedThere = new Column(Float64Array);
    this.kinds = new Column(Uint8Array);
    this.headers = new Runs();
    this.words = new Runs(undefined, Uint32Array);
  }

  get length() {
    return this.at.length;
  }

  push(step, header) {
    this.at.push(step.at);
    this.size.push(step.size);
    this.packed.push(step.packed);
    this.packedThere.push(step.packed_there);
    this.kinds.push((step.folder ? Members.FOLDER : 0) | (step.symlink ? Members.SYMLINK : 0));
    this.headers.append(header);
    this.headers.close();
    for (const text of [step.name, step.method, step.time]) {
      this.words.appendText(text);
      this.words.close();
    }
  }

  // Gives up the room of its buffers beyond its members, once the walk has found them all.
  trim() {
    for (const column of [this.at, this.size, this.packed, this.packedThere, this.kinds, this.headers, this.words]) {
      column.trim();
    }
  }

  folder(index) {
    return (this.kinds.get(index) & Members.FOLDER) !== 0;
  }

  symlink(index) {
    return (this.kinds.get(index) & Members.SYMLINK) !== 0;
  }

  name(index) {
    return this.words.text(3 * index);
  }

  // The fields of the index-th member's row.
  row(index) {
    return { name: this.words.text(3 * index), size: this.size.get(index), packed: this.packed.get(index),
      method: this.words.text(3 * index + 1), time: this.words.text(3 * index + 2) };
  }

  // What the worker needs of the members of the indices given, in their order, as one message:
  // where each starts, its header's bytes, the sizes its header states, the packed bytes the file
  // holds of it and whether it is a folder.
  chosen(indices) {
    const chosen = new Members();
    for (const index of indices) {
      chosen.at.push(this.at.get(index));
      chosen.size.push(this.size.get(index));
      chosen.packed.push(this.packed.get(index));
      chosen.packedThere.push(this.packedThere.get(index));
      chosen.kinds.push(this.kinds.get(index));
      chosen.headers.append(this.headers.run(index));
      chosen.headers.close();
    }
    return { at: chosen.at.taken(), size: chosen.size.taken(), packed: chosen.packed.taken(),
      packedThere: chosen.packedThere.taken(), kinds: chosen.kinds.taken(), headers: chosen.headers.taken() };
  }
}
Members.FOLDER = 1;
Members.SYMLINK = 2;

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
// (step_record.hpp), each with its place in the file; its members go into `members` as they come.
// The walk lays in the most it reads at once and asks again where a header reaches past it.
async function stepsFrom(task, at, members) {
  const { module, walk, file } = task;
  const left = file.size - at;
  const buffer = module._walk_header(walk);
  const n = await layIn(module, buffer, file, at, module._read_size());
  const steps = record(module, module._walk_steps_at(walk, n, left, members.length > 0 ? 1 : 0));
  for (const step of steps) {
    step.at = at + step.offset;
    // PMarc's extractor in front of the members is passed over, as LZH readers do. The header's
    // bytes are kept for the worker to unpack the member by without reading them again; taken
    // before any other report's call to the module can move its memory.
    if (step.kind === "member") {
      members.push(step, module.HEAPU8.subarray(buffer + step.offset, buffer + step.offset + step.length));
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
  const members = new Members();
  for (let at = start; ;) {
    task.check();
    task.progress(`Reading the headers in ${task.file.name}`, at / task.file.size);
    for (const step of await stepsFrom(task, at, members)) {
      if (step.kind === "end") {
        members.trim();
        return { members, whole: true, padding: step.padding, trailing: step.trailing,
          following: step.following > 0 ? step.at + step.following : null };
      }
      if (step.kind === "stop") {
        return { members, whole: false, problem: step.problem, at: step.at };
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
