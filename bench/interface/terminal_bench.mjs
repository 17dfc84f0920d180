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
import { typingLatency, writeTextFile } from './terminal_measures.mjs';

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

// Lines of 76 base64 characters, like a log or a dump: plain text the terminal has to lay out.
async function catThroughput(browser, file, bytes) {
  await browser.execute(() => {
    const term = window.__orvemDebug.workspace.activePane.term;
    const m = (window.__cat = { t0: 0, done: 0, drawn: 0 });
    document.addEventListener('keydown', (e) => e.key === 'Enter' && !m.t0 && (m.t0 = performance.now()), true);
    // Seen before the pane's own handler, which still gets it (false passes it on).
    term.parser.registerOscHandler(133, (data) => {
      if (m.t0 && !m.done && data.startsWith('D')) m.done = performance.now();
      return false;
    });
    term.onRender(() => {
      if (m.done && !m.drawn) m.drawn = performance.now();
    });
  });
  const wall0 = Date.now();
  await typeText(browser, `cat ${file}\n`);
  const r = await waitFor(() => browser.execute(() => (window.__cat.drawn ? window.__cat : null)), {
    timeout: 600000,
    interval: 200,
    what: 'cat to finish',
  });
  const dropped = await browser.execute(() =>
    [...document.querySelectorAll('.xterm-rows > div')].some((d) => d.textContent.includes('dropped output due to backpressure')),
  );
  const seconds = (r.drawn - r.t0) / 1000;
  return { seconds, mbPerSecond: bytes / 1024 / 1024 / seconds, wallSeconds: (Date.now() - wall0) / 1000, dropped };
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
  const cat = await catThroughput(browser, file, bytes);
  console.log(
    `cat of ${MEGABYTES} MB to the screen: ${cat.seconds.toFixed(2)} s (${cat.mbPerSecond.toFixed(1)} MB/s)` +
      (cat.dropped ? ', output was dropped by the back end' : ''),
  );
} finally {
  await app?.stop();
  await x.stop();
  home.remove();
}
