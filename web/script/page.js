// SPDX-License-Identifier: MIT
// The page's drawing and choosing: the files picked or dropped, each one's report with its own
// progress and Stop, the lists of members and the offers.

function element(tag, className, text) {
  const made = document.createElement(tag);
  made.className = className;
  made.textContent = text;
  return made;
}

// The progress bar, shown once the members' unpacking has taken a second.
const SHOW_PROGRESS_AFTER = 1000;

// One report's own state from its start to its end: its walk in the module (its buffers and its
// last answer, which no other report touches), its row of progress with its own Stop, and what
// its Stop ends. The row shows once the report has taken a second.
class Task {
  constructor(module, file) {
    this.module = module;
    this.file = file;
    this.walk = module._walk_open();
    this.stopped = false;
    this.onStop = null;
    this.row = element("div", "working", "");
    this.row.hidden = true;
    Task.count += 1;
    this.bar = document.createElement("progress");
    this.bar.id = `progress-${Task.count}`;
    this.bar.max = 1;
    this.bar.value = 0;
    this.label = element("label", "working-on", `Reading the headers in ${file.name}`);
    this.label.htmlFor = this.bar.id;
    const stop = element("button", "stop", "Stop");
    stop.type = "button";
    stop.addEventListener("click", () => this.stop());
    this.row.append(this.label, this.bar, stop);
    document.getElementById("working").append(this.row);
    this.shown = setTimeout(() => { this.row.hidden = false; }, SHOW_PROGRESS_AFTER);
  }

  // Throws Stopped once the report's Stop was pressed: the walk asks before each step.
  check() {
    if (this.stopped) {
      throw new Stopped();
    }
  }

  stop() {
    this.stopped = true;
    if (this.onStop !== null) {
      this.onStop();
    }
  }

  progress(words, value) {
    this.label.textContent = words;
    this.bar.value = value;
  }

  close() {
    clearTimeout(this.shown);
    this.row.remove();
    this.module._walk_close(this.walk);
  }
}
Task.count = 0;

// The members' files after what stands before them, where there are any, and the ZIP of them all,
// named after the archive's own download.
async function appendFiles(parent, task, members, archiveName) {
  const { file } = task;
  const { list, zip } = await memberFiles(task, members);
  // The ZIP first: above a long list it stands where it is seen.
  if (typeof zip === "function") {
    parent.append(zip((archiveName || outputName(file.name)).replace(/\.lzh$/, ".zip")));
  } else if (zip !== null) {
    const name = (archiveName || outputName(file.name)).replace(/\.lzh$/, ".zip");
    const line = element("div", "zip", "");
    const link = element("a", "zip", `Download all as ${name}`);
    link.href = URL.createObjectURL(zip);
    link.download = name;
    line.append(link, ` (${number(zip.size)} bytes)`);
    parent.append(line);
  }
  // Beside the ZIP, where the browser can write into a folder: the same paths, saved as files.
  if (zip !== null && PICKS_FOLDERS) {
    parent.append(folderOffer(file, members));
  }
  if (list !== null) {
    parent.append(list);
  }
}

// What ends a whole archive when it is no zero byte: the padding or the other bytes after its members.
function appendPadding(parent, walk) {
  if (walk.padding > 0) {
    parent.append(element("p", "note", `After the members come ${number(walk.padding)} bytes that are no archive ` +
      "(0x1A padding)."));
  }
  if (walk.trailing > 0) {
    parent.append(element("p", "note", `After the members come ${number(walk.trailing)} bytes that are no archive: ` +
      "no member's header reads there, and LZH readers stop before them."));
  }
}

// The archives that begin right after a whole archive's zero byte, one after another, each offered
// as the archive from its start, its members' files and their ZIP beside it. One whose headers
// form no archive is no archive: nothing of it is offered.
async function offerFollowing(parent, task, walk) {
  const { file } = task;
  for (let next = walk; next.following !== null && next.following !== undefined;) {
    const start = next.following;
    next = await walkFrom(task, start);
    if (!next.whole) {
      return;
    }
    const name = laterName(file.name, start);
    const offer = element("div", "offer", "");
    offer.append(element("p", "", `After its zero byte, another archive begins at ${number(start)}:`),
      memberTable(next.members), downloadLink(file, start, `Download ${name}, the archive from ${number(start)}`, name));
    await appendFiles(offer, task, next.members, name);
    appendPadding(offer, next);
    parent.append(offer);
  }
}

// How many members a list shows at once: a list of hundreds of thousands is shown in parts.
const LIST_PART = 1000;

// The container, the first LIST_PART of its total items made into it by make(index), and where
// there are more, a button after it that shows the next part: only the items shown are made.
function inParts(container, total, make, noun) {
  const shown = document.createDocumentFragment();
  shown.append(container);
  const more = element("button", "more", "");
  more.type = "button";
  let count = 0;
  const next = () => {
    const end = Math.min(total, count + LIST_PART);
    for (; count < end; ++count) {
      make(count);
    }
    more.textContent = `Show ${number(Math.min(LIST_PART, total - count))} more of the ${number(total)} ${noun}`;
    more.hidden = count === total;
  };
  more.addEventListener("click", next);
  next();
  if (total > LIST_PART) {
    shown.append(more);
  }
  return shown;
}

function memberTable(members) {
  const table = element("table", "members", "");
  const titles = ["Name", "Size", "Packed", "Method", "Date"];
  const head = table.createTHead().insertRow();
  for (const title of titles) {
    head.append(element("th", "", title));
  }
  const body = table.createTBody();
  return inParts(table, members.length, (index) => {
    const member = members.row(index);
    const row = body.insertRow();
    for (const [index, [value, className]] of [[member.name, "name"], [number(member.size), "size"],
      [number(member.packed), "size"], [member.method, ""], [member.time, ""]].entries()) {
      const cell = element("td", className, value);
      // On a narrow screen, where the fields stand under the name, each says what it is.
      cell.dataset.label = titles[index];
      row.append(cell);
    }
  }, "members");
}

// Where the headers from the tool's start form no archive: the note that says so, the tool's own
// output after it, then the first later start from which they do, saved under a name of its own.
async function offerLaterStart(item, task, start, walk) {
  const { file } = task;
  item.append(element("p", "note", `The headers from ${number(start)} do not form an archive: ` +
    `the header at ${number(walk.at)} ${walk.problem}.`));
  if (start > 0) {
    item.append(downloadLink(file, start, `Download ${outputName(file.name)}, as the tool writes it`));
  }
  const later = await firstArchiveFrom(task, start + 1);
  if (later === null) {
    item.append(element("p", "note",
      `Nor do they from any later start in the first ${number(Math.min(file.size, LOOK_LIMIT))} bytes.`));
    return;
  }
  const offer = element("div", "offer", "");
  offer.append(element("p", "", `They do from ${number(later.start)}:`), memberTable(later.walk.members),
    downloadLink(file, later.start, `Download ${laterName(file.name, later.start)}, the archive from ` +
      `${number(later.start)}`, laterName(file.name, later.start)));
  await appendFiles(offer, task, later.walk.members, laterName(file.name, later.start));
  appendPadding(offer, later.walk);
  item.append(offer);
  await offerFollowing(item, task, later.walk);
}

// Where the tool's window holds no archive, the first start in the rest of the file, set apart.
async function offerPastTheWindow(item, task, window) {
  const { file } = task;
  const found = await firstArchiveFrom(task, 0);
  if (found === null) {
    item.append(element("p", "note",
      `Nor does the page find one in the first ${number(Math.min(file.size, LOOK_LIMIT))} bytes.`));
    return;
  }
  const where = found.start >= window ? `past the ${number(window)} bytes the tool searches`
    : `whose first header reaches past the ${number(window)} bytes the tool searches`;
  const offer = element("div", "offer", "");
  offer.append(element("p", "", `The page found an archive at ${number(found.start)}, ${where}.`),
    memberTable(found.walk.members), downloadLink(file, found.start));
  await appendFiles(offer, task, found.walk.members);
  appendPadding(offer, found.walk);
  item.append(offer);
  await offerFollowing(item, task, found.walk);
}

// The tool's own words for the file, then what the page reads of the headers, and the plain
// archive to download when there is one.
async function report(file) {
  const item = document.createElement("li");
  // The tool's words do not always name the file; among several, the item must.
  item.append(element("strong", "file", file.name));
  const say = (...lines) => item.append(element("samp", "messages", lines.join("\n")));
  if (file.size === 0) {
    item.append(element("span", "note", `${file.name} is empty: there is nothing to convert`));
    return item;
  }
  const task = new Task(await search, file);
  try {
    await readFile(item, task, say);
  } finally {
    task.close();
  }
  return item;
}

// The tool's words, then the page's, for the file the task reads.
async function readFile(item, task, say) {
  const { file } = task;
  let start;
  try {
    start = await archiveStart(task);
  } catch (error) {
    say(`Can't read ${file.name}`);
    return;
  }
  if (start < 0) {
    say(`${file.name} isn't an LHARChive`);
  } else if (start === 0) {
    say("This file is already an LHARChive", "No conversion is nessessary");
  } else {
    say(`${file.name} --> ${outputName(file.name)}`);
  }
  try {
    if (start < 0) {
      await offerPastTheWindow(item, task, task.module._block_size());
      return;
    }
    const walk = await walkFrom(task, start);
    if (walk.whole) {
      item.append(memberTable(walk.members));
    }
    if (start > 0 && walk.whole) {
      item.append(downloadLink(file, start));
    }
    if (walk.whole) {
      await appendFiles(item, task, walk.members);
      appendPadding(item, walk);
      await offerFollowing(item, task, walk);
    }
    if (!walk.whole) {
      await offerLaterStart(item, task, start, walk);
    }
  } catch (error) {
    const words = error instanceof Stopped ? `Stopped: the page read no further in ${file.name}.`
      : error instanceof WorkerFailure ? error.message : `The page could not read on in ${file.name}.`;
    item.append(element("p", "note", words));
  }
}

// One item a file, in the order given; each is complete before it enters the live region, and
// comes into view, below the fold as it may be on a small screen.
async function convertFiles(files) {
  for (const file of Array.from(files)) {
    const item = await report(file);
    results.append(item);
    item.scrollIntoView({ block: "nearest" });
  }
}

if (!IN_WORKER) {
  const picker = document.getElementById("files");
  picker.addEventListener("change", async () => {
    await convertFiles(picker.files);
    picker.value = "";
  });

  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    document.body.classList.remove("dragging");
    convertFiles(event.dataTransfer.files);
  });
}
