// SPDX-License-Identifier: MIT
// What is too large for the browser's Blobs: a member or a ZIP streamed to a file the user picks,
// unpacked again by the worker, where the browser lets a page write one, and a plain word where
// it does not. Never a link that saves nothing.

// The most data a page's Blobs may hold, all its links together: what each engine was seen to
// save whole (bench/blob_limit.py, 2026-12-31). Chromium keeps Blobs in a store of bounded size:
// in Chromium 156 a link of 496 MiB saved whole and one of 512 MiB was cancelled with nothing
// saved, while the link showed the whole size; 400 MiB stays clear of that, with the page's other
// Blobs beside. Chromium is told by what only it has: the File System Access API, or its `chrome`
// object where that API is left out. Firefox 153 and WebKitGTK 2.50 saved a member of 4095 MiB
// whole, about the most a header states (its size field has 32 bits), and its ZIP; what they hold
// past 4 GiB, all links together, was not seen, and the page keeps below it.
const IN_CHROMIUM = !IN_WORKER && (typeof window.showSaveFilePicker === "function" || typeof window.chrome === "object");
const BLOB_BOUND = IN_WORKER ? Infinity : IN_CHROMIUM ? 400 * 1024 * 1024 : 4 * 1024 * 1024 * 1024;
const blobRoom = { left: BLOB_BOUND };

// Whether the page can write a file the user picks.
const PICKS_FILES = !IN_WORKER && typeof window.showSaveFilePicker === "function";

// The line that offers a member of the file's (Members.chosen of that one, whose data came to
// size bytes, or which states them where the first unpacking skipped it) that the Blobs cannot
// hold.
function tooLargeOffer(file, member, name, size, skipped) {
  return saveOffer(file, name, size, (task, writer) => unpackInWorker(task, member, Infinity, {
    member: () => {},
    data: (bytes) => writer.write(bytes),
    written: () => writer.written,
  }).then((again) => checkGiven(again, [size], !skipped)));
}

// The line that offers the ZIP of the members (those of members at the places shown, told what
// the worker told of each) whose records after the data, the central ones and the end, are
// closing. Those in the ZIP are chosen again at each save: until then the offer holds no more.
// A member the first unpacking skipped has records with no CRC-32: its local header is written
// as it stands and written over once its data is through, and the central records are the second
// unpacking's.
function zipOffer(file, members, shown, told, closing, name, size) {
  return saveOffer(file, name, size, async (task, writer) => {
    const inZip = [];
    for (let index = 0; index < told.length; ++index) {
      if (told.localSize(index) > 0) {
        inZip.push(index);
      }
    }
    const starts = [];
    const again = await unpackInWorker(task, members.chosen(inZip.map((index) => shown.get(index))), Infinity, {
      member: (index) => {
        starts[index] = writer.position;
        writer.write(told.local(inZip[index]));
      },
      data: (bytes) => writer.write(bytes),
      written: () => writer.written,
    });
    checkGiven(again, inZip.map((index) => told.size(index)));
    inZip.forEach((index, at) => {
      if (again.localSize(at) !== told.localSize(index) || again.central(at).length !== told.central(index).length) {
        throw new Error("changed");
      }
    });
    inZip.forEach((index, at) => writer.write(again.central(at)));
    writer.write(closing[closing.length - 1]);
    inZip.forEach((index, at) => told.has(index, ToldBatch.SKIPPED) && writer.writeAt(starts[at], again.local(at)));
  });
}

// The data unpacked again are what they were the first time, sizes: the file has not changed
// since. A member the first unpacking skipped is held to the size its header states where exact:
// in a ZIP, whose records were made of that size; alone, it may give less (MacBinary's wrapping).
function checkGiven(again, sizes, exact = true) {
  sizes.forEach((size, index) => {
    if (!again.has(index, ToldBatch.GIVEN)) {
      throw new NotSaved(again.text(index));
    }
    if (exact && again.size(index) !== size) {
      throw new Error("changed");
    }
  });
}

// A save that the data itself ends: its words say why.
class NotSaved extends Error {}

// A button "Save NAME (SIZE bytes)…" that streams what write(task, writer) writes, of the file's
// members, to the file
// the user picks, with its own progress and Stop; where the page can write no file, the word
// that says so and where to get it.
function saveOffer(file, name, size, write) {
  const line = element("div", "save", "");
  if (!PICKS_FILES) {
    line.className = "problem";
    line.textContent = `${name} (${number(size)} bytes) is too large for this browser to hand over: ` +
      (IN_CHROMIUM ? "save it in another browser, such as Firefox" : "save it in Chrome or Edge, which write it into a file you pick") +
      ", or convert the archive with the command line tool and unpack it with lhasa.";
    return line;
  }
  const { button, said, begin, end } = savingControls(line, "save", `Save ${name} (${number(size)} bytes)…`, "saved");
  button.addEventListener("click", async () => {
    let handle;
    try {
      handle = await window.showSaveFilePicker({ suggestedName: name });
    } catch (error) {
      return; // The user chose no file.
    }
    const task = begin(file);
    let stream = null;
    try {
      stream = await handle.createWritable();
      const writer = {
        written: Promise.resolve(),
        position: 0,
        write(bytes) {
          this.position += bytes.length;
          this.written = this.written.then(() => stream.write(bytes));
          this.written.catch(() => {});
        },
        // Over bytes already written; the last write of all, as it leaves the file's cursor there.
        writeAt(position, bytes) {
          this.written = this.written.then(() => stream.write({ type: "write", position, data: bytes }));
          this.written.catch(() => {});
        },
      };
      await write(task, writer);
      await writer.written;
      await stream.close();
      said.textContent = ` Saved ${name} whole.`;
    } catch (error) {
      if (stream !== null) {
        await stream.abort().catch(() => {});
      }
      said.textContent = error instanceof Stopped ? ` Stopped: ${name} was not saved.`
        : error instanceof NotSaved ? ` ${error.message}; ${name} was not saved.` : ` The page could not save ${name}.`;
    } finally {
      end();
    }
  });
  return line;
}

// The controls of a save, laid into line: the button of that kind and words, a progress bar and a
// Stop shown only while the save runs, and the words said once it ends (a span of saidKind).
// begin(file) shows them and gives the task for unpackInWorker, its progress on the bar and its
// Stop on the button; end() puts them back.
function savingControls(line, kind, words, saidKind) {
  const button = element("button", kind, words);
  button.type = "button";
  const bar = document.createElement("progress");
  bar.max = 1;
  bar.value = 0;
  bar.hidden = true;
  const stop = element("button", "stop", "Stop");
  stop.type = "button";
  stop.hidden = true;
  const said = element("span", saidKind, "");
  line.append(button, bar, stop, said);
  const begin = (file) => {
    button.disabled = true;
    bar.hidden = false;
    stop.hidden = false;
    said.textContent = "";
    const task = { file, onStop: null, progress: (_, value) => { bar.value = value; } };
    stop.onclick = () => task.onStop && task.onStop();
    return task;
  };
  const end = () => {
    button.disabled = false;
    bar.hidden = true;
    stop.hidden = true;
  };
  return { button, said, begin, end };
}
