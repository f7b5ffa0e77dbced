"use strict";

const search = createSearch();
const results = document.getElementById("results");

// As the README's loop names them: the last extension replaced by .lzh, or .lzh added.
function outputName(name) {
  const dot = name.lastIndexOf(".");
  return (dot > 0 ? name.slice(0, dot) : name) + ".lzh";
}

// -1 when no header passes in the file's first block, else the offset of the archive's start.
async function archiveStart(file) {
  const module = await search;
  // The search's own window, so that the bytes laid in never reach past its buffer.
  const head = new Uint8Array(await file.slice(0, module._block_size()).arrayBuffer());
  const block = module._block_buffer();
  module.HEAPU8.set(head, block);
  return module._search_block(head.length);
}

function element(tag, className, text) {
  const made = document.createElement(tag);
  made.className = className;
  made.textContent = text;
  return made;
}

// The tool's own words for the file, and the plain archive to download when there is one.
async function report(file) {
  const item = document.createElement("li");
  // The tool's words do not always name the file; among several, the item must.
  item.append(element("strong", "file", file.name));
  const say = (...lines) => item.append(element("samp", "messages", lines.join("\n")));
  if (file.size === 0) {
    item.append(element("span", "note", `${file.name} is empty: there is nothing to convert`));
    return item;
  }
  let start;
  try {
    start = await archiveStart(file);
  } catch (error) {
    say(`Can't read ${file.name}`);
    return item;
  }
  if (start < 0) {
    say(`${file.name} isn't an LHARChive`);
  } else if (start === 0) {
    say("This file is already an LHARChive", "No conversion is nessessary");
  } else {
    const output = outputName(file.name);
    say(`${file.name} --> ${output}`);
    // A slice of the file, not a copy of it: a file of any size is offered at once.
    const download = element("a", "download", `Download ${output}`);
    download.href = URL.createObjectURL(file.slice(start, file.size, "application/octet-stream"));
    download.download = output;
    item.append(" ", download);
  }
  return item;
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
