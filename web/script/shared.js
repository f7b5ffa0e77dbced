// SPDX-License-Identifier: MIT
// The page's script, in the page and in its worker: which of the two it runs in, the compiled
// module, and what every room of the script uses.

"use strict";

// The same script runs in the page and in the page's worker, which has no document: the worker
// unpacks the members, the page does all else.
const IN_WORKER = typeof document === "undefined";
// The script's own text, from which the page starts its worker: the page is one file, with no
// other script to load.
const OWN_SCRIPT = IN_WORKER ? null : document.currentScript.textContent;

const search = createSearch();
const results = IN_WORKER ? null : document.getElementById("results");

const number = (value) => value.toLocaleString("en-US");

// The module's answers that are records (step_record.hpp), read in one call.
const record = (module, text) => JSON.parse(module.UTF8ToString(text));
