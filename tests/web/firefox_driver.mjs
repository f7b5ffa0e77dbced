// SPDX-License-Identifier: MIT
// Firefox for the page's tests: the system's Firefox, headless, driven over WebDriver BiDi by
// puppeteer-core, which downloads no browser. It takes one request a line on its standard input,
// as JSON, and answers each with one line on its standard output: {"value": ...} or
// {"error": "..."}. Elements are handed over as {"element": N}, N a number of its own, and
// named by N in a request. Firefox starts once; each "open" gives a new page in a context of
// its own, with nothing kept from the one before, and "close" closes it.
//
//     node firefox_driver.mjs FIREFOX PROFILE_DIR DOWNLOADS_DIR
import { createInterface } from "node:readline";
import puppeteer from "puppeteer-core";

const [firefox, profile, downloads] = process.argv.slice(2);

// Kept before the page's own scripts run: every Blob handed to URL.createObjectURL, by its URL,
// so that a download link's bytes can be read back. The page's policy forbids fetching blob:
// URLs, and rightly so.
function keepBlobs() {
  const kept = new Map();
  const create = URL.createObjectURL;
  URL.createObjectURL = function (object) {
    const url = create.call(URL, object);
    kept.set(url, object);
    return url;
  };
  Object.defineProperty(window, "__keptBlobs", { value: kept });
}

const browser = await puppeteer.launch({
  browser: "firefox",
  executablePath: firefox,
  userDataDir: profile,
  headless: true,
  timeout: 60000,
  // Firefox saves a download without asking; here into a directory of the tests' own.
  extraPrefsFirefox: { "browser.download.folderList": 2, "browser.download.dir": downloads },
});
let context, page;
// What the page asks for, and what its console shows and what it throws.
let requests, shown;
let elements;
function hand(handle) {
  elements.push(handle);
  return { element: elements.length - 1 };
}
function take(value) {
  if (value !== null && typeof value === "object" && "element" in value) return elements[value.element];
  return value;
}

// Selenium's ways of finding, as CSS selectors.
const selector = {
  "id": (v) => `#${v}`,
  "class name": (v) => `.${v}`,
  "tag name": (v) => v,
  "css selector": (v) => v,
};

const KEYS = { "\ue004": "Tab" };

const handlers = {
  async open() {
    context = await browser.createBrowserContext();
    page = await context.newPage();
    await page.evaluateOnNewDocument(keepBlobs);
    requests = [];
    shown = [];
    elements = [];
    page.on("request", (request) => requests.push(request.url()));
    page.on("console", (message) => shown.push(`${message.type()}: ${message.text()}`));
    page.on("pageerror", (error) => shown.push(`error: ${error.message}`));
  },
  async close() {
    await context.close();
    context = page = undefined;
  },
  async get({ url }) {
    // The page's list of elements starts anew.
    elements.length = 0;
    await page.goto(url, { waitUntil: "load" });
  },
  async find({ parent, by, value }) {
    const root = parent === null ? page : elements[parent.element];
    return (await root.$$(selector[by](value))).map(hand);
  },
  async active() {
    return hand(await page.evaluateHandle(() => document.activeElement));
  },
  async attribute({ element, name }) {
    // As Selenium's get_attribute: the property where the element has one, else the attribute.
    return await elements[element].evaluate((e, n) => (n in e ? e[n] : e.getAttribute(n)), name);
  },
  async click({ element }) {
    await elements[element].click();
  },
  async sendKeys({ element, text }) {
    const handle = elements[element];
    if (await handle.evaluate((e) => e instanceof HTMLInputElement && e.type === "file")) {
      await handle.uploadFile(...text.split("\n"));
      return;
    }
    await handle.focus();
    for (const key of text) {
      if (KEYS[key]) await page.keyboard.press(KEYS[key]);
      else await page.keyboard.type(key);
    }
  },
  async execute({ script, args }) {
    // The script is a function's body, as Selenium's execute_script takes it.
    const body = new Function(script);
    return await page.evaluate(body, ...args.map(take));
  },
  async viewport({ width, height }) {
    await page.setViewport({ width, height, deviceScaleFactor: 2 });
  },
  async blob({ element }) {
    // The bytes of the Blob behind the link, as base64.
    return await elements[element].evaluate(
      (link) =>
        new Promise((resolve, reject) => {
          const blob = window.__keptBlobs.get(link.href);
          if (!blob) return reject(new Error(`no Blob was made for ${link.href}`));
          const reader = new FileReader();
          reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(",") + 1));
          reader.onerror = () => reject(reader.error);
          reader.readAsDataURL(blob);
        }),
    );
  },
  async requests() {
    return requests;
  },
  async console() {
    return shown;
  },
};

const lines = createInterface({ input: process.stdin });
process.stdout.write(JSON.stringify({ value: await browser.version() }) + "\n");
for await (const line of lines) {
  const request = JSON.parse(line);
  if (request.op === "quit") break;
  let answer;
  try {
    answer = { value: (await handlers[request.op](request)) ?? null };
  } catch (error) {
    answer = { error: String(error?.message ?? error) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
}
await browser.close();
