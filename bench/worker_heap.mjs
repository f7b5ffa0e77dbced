// SPDX-License-Identifier: MIT
// For bench/web: the JavaScript heap of the page and of its workers in a Chromium that chromedriver
// started, read over the DevTools protocol at its debugger address (Runtime.getHeapUsage: the
// heap's objects, and the backing stores of its ArrayBuffers). It
// prints one line of JSON every 50 ms until its standard input closes:
// {"t": ms since start, "page": {...}, "workers": [{...}, ...]}, each {...} the heap usage in bytes.
// With --when-asked, one line of the page's for each line read from its standard input instead,
// so that a test reads the heaps at the points it chooses; a line "collect" has the page's garbage
// collected first, so that what the page holds is read without what it has let go.
//
//     node worker_heap.mjs http://localhost:PORT [--when-asked]
// puppeteer-core comes from the page tests' `npm ci` in tests/web.
import { createRequire } from "node:module";
import { createInterface } from "node:readline";

const require = createRequire(new URL("../tests/web/package.json", import.meta.url));
const puppeteer = require("puppeteer-core");

const browser = await puppeteer.connect({ browserURL: process.argv[2], defaultViewport: null });
let open = true;
if (!process.argv.includes("--when-asked")) {
  process.stdin.on("end", () => { open = false; });
  process.stdin.resume();
}
const started = Date.now();

async function usage(client) {
  try {
    return await client.send("Runtime.getHeapUsage");
  } catch (error) {
    return null;  // a worker that ended between the listing and the question
  }
}

async function sample(collect = false) {
  const pages = (await browser.pages()).filter((page) => page.url().startsWith("file:"));
  for (const page of pages) {
    if (collect) {
      await page._client().send("HeapProfiler.collectGarbage");
    }
    const workers = await Promise.all(page.workers().map((worker) => usage(worker.client)));
    const line = { t: Date.now() - started, page: await usage(page._client()), workers: workers.filter(Boolean) };
    process.stdout.write(JSON.stringify(line) + "\n");
  }
  return pages.length;
}

if (process.argv.includes("--when-asked")) {
  for await (const line of createInterface({ input: process.stdin })) {
    if ((await sample(line === "collect")) === 0) {
      process.stdout.write(JSON.stringify({ t: Date.now() - started, page: null, workers: [] }) + "\n");
    }
  }
} else {
  while (open) {
    await sample();
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
await browser.disconnect();
