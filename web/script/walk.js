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
