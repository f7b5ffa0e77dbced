// SPDX-License-Identifier: MIT
// The members saved into a folder the user picks, where the browser lets a page write into one:
// unpacked again by the worker, each written under its path in the ZIP, through a writable that
// puts nothing in place until it is closed whole. A name the folder holds already is left as it
// is, and said.

// Whether the page can write into a folder the user picks (Chromium's File System Access API).
const PICKS_FOLDERS = !IN_WORKER && typeof window.showDirectoryPicker === "function";

// How many of the names passed over the words after a save give; the rest are counted.
const NAMES_SAID = 3;

// The parts of a path the module settled (member_paths.hpp), which never climb: null for one
// with a part that would, or that names no entry, which is then written nowhere.
function splitPath(path) {
  const parts = path.replace(/\/$/, "").split("/");
  return parts.every((part) => part !== "" && part !== "." && part !== ".." && !part.includes("\\")) ? parts : null;
}

// The folder at the path's parts below `top`, made where it is not there yet; each folder asked
// for once, in `made` (path: the promise of its handle), however many files it takes.
function folderAt(top, parts, made) {
  let folder = Promise.resolve(top);
  for (const [index, part] of parts.entries()) {
    const path = parts.slice(0, index + 1).join("/");
    if (!made.has(path)) {
      const parent = folder;
      made.set(path, parent.then((handle) => handle.getDirectoryHandle(part, { create: true })));
    }
    folder = made.get(path);
  }
  return folder;
}

// Whether the folder holds an entry of that name already, a file or a folder.
async function holds(folder, name) {
  try {
    await folder.getFileHandle(name);
    return true;
  } catch (error) {
    if (error.name === "NotFoundError") {
      return false;
    }
    if (error.name === "TypeMismatchError") {
      return true;
    }
    throw error;
  }
}

// How many members' files are made and written at once: each file takes several of the browser's
// round trips to make, open and close, which one at a time came to some 75 small files a second
// in Chromium 156.
const FILES_AT_ONCE = 16;

// The stream (unpackInWorker's) that writes each member into `top` as the worker tells it, each
// member's steps one after another, those of FILES_AT_ONCE members at once: its file is made as it
// begins, written as its data comes, and closed where it unpacked whole, else aborted and taken
// away; { stream, end(), outcome }, the outcome's names each with its member's index.
function folderStream(top) {
  const outcome = { saved: 0, held: [], damaged: [], refused: [] };
  // The members begun and not yet told of, in the archive's order, and those whose steps are not
  // all taken.
  const open = [];
  const live = new Set();
  const made = new Map();
  let running = 0;
  const queued = [];
  const slot = () => {
    if (running < FILES_AT_ONCE) {
      running += 1;
      return Promise.resolve();
    }
    return new Promise((resolve) => queued.push(resolve));
  };
  const free = () => {
    const next = queued.shift();
    if (next === undefined) {
      running -= 1;
    } else {
      next();
    }
  };
  let ended = false;
  const say = (list, entry) => {
    list.push([entry.index, entry.path]);
    entry.said = true;
  };
  // What a member failed to be written leaves: no file at all.
  const drop = async (entry) => {
    const { writable } = entry;
    entry.writable = null;
    if (writable !== null) {
      await writable.abort().catch(() => {});
      await entry.folder.removeEntry(entry.name).catch(() => {});
    }
  };
  const stream = {
    member(index, path) {
      const entry = { index, path, folder: null, name: null, writable: null, said: false, steps: null };
      open.push(entry);
      live.add(entry);
      entry.steps = slot().then(async () => {
        if (ended) {
          return;
        }
        const parts = splitPath(path);
        if (parts === null) {
          say(outcome.refused, entry);
          return;
        }
        try {
          if (path.endsWith("/")) {
            await folderAt(top, parts, made);
            return;
          }
          const folder = await folderAt(top, parts.slice(0, -1), made);
          const name = parts[parts.length - 1];
          if (await holds(folder, name)) {
            say(outcome.held, entry);
            return;
          }
          const handle = await folder.getFileHandle(name, { create: true });
          entry.folder = folder;
          entry.name = name;
          entry.writable = await handle.createWritable();
        } catch (error) {
          // A file where one of its folders would be, or a name the browser will not write.
          say(error.name === "TypeMismatchError" ? outcome.held : outcome.refused, entry);
          if (entry.name !== null) {
            await entry.folder.removeEntry(entry.name).catch(() => {});
          }
        }
      });
    },
    data(bytes) {
      const entry = open[open.length - 1];
      entry.steps = entry.steps.then(async () => {
        // Past a Stop the file misses these bytes: it is no file at all, whatever is told of it.
        if (ended) {
          await drop(entry);
        } else if (entry.writable !== null) {
          await entry.writable.write(bytes).catch(async () => {
            say(outcome.refused, entry);
            await drop(entry);
          });
        }
      });
    },
    told(batch) {
      for (const flags of batch.flags) {
        const entry = open.shift();
        entry.steps = entry.steps.then(async () => {
          if ((flags & ToldBatch.GIVEN) === 0) {
            if (!entry.said) {
              say(outcome.damaged, entry);
            }
            await drop(entry);
          } else if (entry.writable !== null) {
            const { writable } = entry;
            entry.writable = null;
            await writable.close().then(() => { outcome.saved += 1; }, async () => {
              say(outcome.refused, entry);
              await entry.folder.removeEntry(entry.name).catch(() => {});
            });
          }
        }).finally(() => {
          free();
          live.delete(entry);
        });
      }
    },
    // All that the members begun have been given so far, written.
    written: () => Promise.all(Array.from(live, (entry) => entry.steps)),
  };
  // Once the unpacking is over: the steps taken, all of them where it ended whole, else only
  // those at work, and every file not closed whole taken away.
  const end = async (whole) => {
    ended = !whole;
    await stream.written();
    ended = true;
    // One after another: each holds its turn among FILES_AT_ONCE until it is dropped.
    for (const entry of open.splice(0)) {
      await entry.steps;
      await drop(entry);
      free();
    }
  };
  return { stream, end, outcome };
}

// The names the words give of a list of [index, path], the first NAMES_SAID of them in the
// archive's order and how many more.
function someNames(list) {
  const more = list.length - NAMES_SAID;
  const first = list.slice().sort(([one], [other]) => one - other).slice(0, NAMES_SAID);
  return first.map(([, path]) => path).join(", ") + (more > 0 ? ` and ${number(more)} more` : "");
}

// What a save into the folder came to, in the page's words.
function folderWords(folderName, outcome, error) {
  const files = (count) => `${number(count)} file${count === 1 ? "" : "s"}`;
  const words = [error === null ? ` Saved ${files(outcome.saved)} into ${folderName}.`
    : error instanceof Stopped ? ` Stopped: ${folderName} holds the ${files(outcome.saved)} saved before the Stop, ` +
      "and no file half written."
    : ` The page could not save all the files into ${folderName}: it holds the ${files(outcome.saved)} saved ` +
      "before, and no file half written."];
  if (outcome.held.length > 0) {
    words.push(`Left as they were, since ${folderName} holds them already: ${someNames(outcome.held)}.`);
  }
  if (outcome.damaged.length > 0) {
    words.push(`Not saved, since they do not unpack whole: ${someNames(outcome.damaged)}.`);
  }
  if (outcome.refused.length > 0) {
    words.push(`Not saved, since the browser would not write them: ${someNames(outcome.refused)}.`);
  }
  return words.join(" ");
}

// A button "Save all into a folder…" that writes every member of the file's given (all those
// of members shown, the folders among them) into the folder the user picks, with its own progress
// and Stop. They are chosen again at each save: until then the offer holds no more.
function folderOffer(file, members) {
  const line = element("div", "folder", "");
  const controls = savingControls(line, "folder", "Save all into a folder…", "folder-saved");
  controls.button.addEventListener("click", async () => {
    let top;
    try {
      top = await window.showDirectoryPicker({ mode: "readwrite" });
    } catch (error) {
      return; // The user chose no folder.
    }
    const task = controls.begin(file);
    const { stream, end, outcome } = folderStream(top);
    let failure = null;
    try {
      const shown = [];
      for (let index = 0; index < members.length; ++index) {
        if (!members.symlink(index)) {
          shown.push(index);
        }
      }
      await unpackInWorker(task, members.chosen(shown), Infinity, stream);
    } catch (error) {
      failure = error;
    }
    await end(failure === null);
    controls.said.textContent = folderWords(top.name, outcome, failure);
    controls.end();
  });
  return line;
}
