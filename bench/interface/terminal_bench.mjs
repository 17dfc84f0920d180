// End-to-end terminal benchmarks in the real program under Xvfb, driven by WebKitWebDriver:
//
//   typing latency: a key pressed (its keydown in the page) to the shell's echo of it drawn on the
//                   screen (the terminal's first render that shows it); median and 99th percentile.
//   cat:            `cat` of a 50 MB text file, from the Enter key to the command's done mark parsed
//                   and the screen drawn after it; seconds and MB/s.
//
// node bench/interface/terminal_bench.mjs [--keys N] [--megabytes M]   (ORVEM_E2E_BIN names the program)
import fs from 'node:fs';
import path from 'node:path';
import { App, makeHome, sleep, startXvfb, waitFor } from '../../tests/e2e/harness.mjs';
import { typeText, waitForInterface, waitForPrompt } from '../../tests/e2e/interface.mjs';
import { catToTheScreen, textFileLines, typingLatency, writeTextFile } from './terminal_measures.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const KEYS = option('keys', 300);
const MEGABYTES = option('megabytes', 50);

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[rank];
}

const x = await startXvfb();
const home = makeHome();
let app;
try {
  app = await App.start({ display: x.display, home });
  const browser = app.browser;
  await waitForInterface(browser);
  await waitForPrompt(browser);
  await sleep(500);

  const latency = (await typingLatency(browser, KEYS)).sort((a, b) => a - b);
  const fmt = (v) => v.toFixed(2);
  console.log(
    `typing latency (key event to echo drawn), ${latency.length} keys: median ${fmt(percentile(latency, 50))} ms, ` +
      `p99 ${fmt(percentile(latency, 99))} ms, max ${fmt(latency[latency.length - 1])} ms`,
  );

  const file = path.join(home.HOME, 'big.txt');
  const bytes = writeTextFile(file, MEGABYTES);
  await waitForPrompt(browser);
  const cat = await catToTheScreen(browser, file, bytes, textFileLines(bytes));
  console.log(
    `cat of ${MEGABYTES} MB to the screen: ${cat.seconds.toFixed(2)} s (${cat.mbPerSecond.toFixed(1)} MB/s), ` +
      `${cat.reached} of ${cat.expected} bytes reached xterm.js` + (cat.lost ? ': OUTPUT WAS LOST' : ''),
  );
  if (cat.lost) process.exitCode = 1;
} finally {
  await app?.stop();
  await x.stop();
  home.remove();
}
