// SPDX-License-Identifier: MIT
// What is too large for the browser's Blobs: a member or a ZIP streamed to a file the user picks,
// unpacked again by the worker, where the browser lets a page write one, and a plain word where
// it does not. Never a link that saves nothing.

// The most data a page's Blobs may hold, all its links together. Chromium keeps Blobs in a store
// of bounded size: in Chromium 156 a download of 448 MiB of them completed, one of 512 MiB was
// cancelled with nothing saved while its link showed the whole size; 400 MiB stays clear of that.
// Chromium is told by what only it has: the File System Access API, or its `chrome` object where
// that API is left out. WebKitGTK saved 512 MiB and Firefox 1 GiB whole: no bound is known there.
const BLOB_BOUND = !IN_WORKER && (typeof window.showSaveFilePicker === "function" || typeof window.chrome === "object")
  ? 400 * 1024 * 1024 : Infinity;
const blobRoom = { left: BLOB_BOUND };

// Whether the page can write a file the user picks.
const PICKS_FILES = !IN_WORKER && typeof window.showSaveFilePicker === "function";

// The line that offers a member of the file's (Members.chosen of that one, whose data came to
// size bytes) that the Blobs cannot hold.
function tooLargeOffer(file, member, name, size) {
  return saveOffer(file, name, size, (task, writer) => unpackInWorker(task, member, Infinity, {
    member: () => {},
    data: (bytes) => writer.write(bytes),
    written: () => writer.written,
  }).then((again) => checkGiven(again, [size])));
}

// The line that offers the ZIP of the members (those of members at the places shown, told what
// the worker told of each) whose records after the data, the central ones and the end, are
// closing. Those in the ZIP are chosen again at each save: until then the offer holds no more.
function zipOffer(file, members, shown, told, closing, name, size) {
  return saveOffer(file, name, size, async (task, writer) => {
    const inZip = [];
    for (let index = 0; index < told.length; ++index) {
      if (told.localSize(index) > 0) {
        inZip.push(index);
      }
    }
    const again = await unpackInWorker(task, members.chosen(inZip.map((index) => shown.get(index))), Infinity, {
      member: (index) => writer.write(told.local(inZip[index])),
      data: (bytes) => writer.write(bytes),
      written: () => writer.written,
    });
    checkGiven(again, inZip.map((index) => told.size(index)));
    closing.forEach((bytes) => writer.write(bytes));
  });
}

// The data unpacked again are what they were the first time, sizes: the file has not changed
// since.
function checkGiven(again, sizes) {
  sizes.forEach((size, index) => {
    if (!again.has(index, ToldBatch.GIVEN) || again.size(index) !== size) {
      throw new Error("changed");
    }
  });
}

// A button "Save NAME (SIZE bytes)…" that streams what write(task, writer) writes, of the file's
// members, to the file
// the user picks, with its own progress and Stop; where the page can write no file, the word
// that says so and where to get it.
function saveOffer(file, name, size, write) {
  const line = element("div", "save", "");
  if (!PICKS_FILES) {
    line.className = "problem";
    line.textContent = `${name} (${number(size)} bytes) is too large for this browser to hand over: ` +
      "save it in another browser, such as Firefox, or convert the archive with the command line tool " +
      "and unpack it with lhasa.";
    return line;
  }
  const button = element("button", "save", `Save ${name} (${number(size)} bytes)…`);
  button.type = "button";
  const bar = document.createElement("progress");
  bar.max = 1;
  bar.value = 0;
  bar.hidden = true;
  const stop = element("button", "stop", "Stop");
  stop.type = "button";
  stop.hidden = true;
  const said = element("span", "saved", "");
  line.append(button, bar, stop, said);
  button.addEventListener("click", async () => {
    let handle;
    try {
      handle = await window.showSaveFilePicker({ suggestedName: name });
    } catch (error) {
      return; // The user chose no file.
    }
    button.disabled = true;
    bar.hidden = false;
    stop.hidden = false;
    said.textContent = "";
    const task = { file, onStop: null, progress: (words, value) => { bar.value = value; } };
    stop.onclick = () => task.onStop && task.onStop();
    let stream = null;
    try {
      stream = await handle.createWritable();
      const writer = {
        written: Promise.resolve(),
        write(bytes) {
          this.written = this.written.then(() => stream.write(bytes));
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
        : ` The page could not save ${name}.`;
    } finally {
      button.disabled = false;
      bar.hidden = true;
      stop.hidden = true;
    }
  });
  return line;
}
