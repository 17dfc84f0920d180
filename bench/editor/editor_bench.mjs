// End-to-end editor benchmarks in the real program under Xvfb, driven by WebKitWebDriver:
//
//   typing latency: a key pressed (its keydown in the page) to the frame that shows the typed glyph
//                   (the first animation frame after the editor wrote it into its DOM, and the task
//                   after that frame, once it is painted); also key to DOM alone. Median and 99th
//                   percentile, in a 10,000-line plain-text file and a 10,000-line C file with clangd.
//   memory:         the program and its web processes (proportional set size, smaps_rollup) before
//                   any file is open and with the 10,000-line files open.
//
// node bench/editor/editor_bench.mjs [--keys N] [--lines L]   (ORVEM_E2E_BIN names the program)
import fs from 'node:fs';
import path from 'node:path';
import { App, descendantsOf, makeHome, sleep, startXvfb, trustFolders, waitFor } from '../../tests/e2e/harness.mjs';
import { typeText, waitForInterface } from '../../tests/e2e/interface.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const KEYS = option('keys', 300);
const LINES = option('lines', 10000);

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  const rank = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[rank];
}

function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

function commOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// The program and its web processes; language servers are counted apart.
function memory(pid) {
  const parts = { program: pssKb(pid), web: 0, servers: 0 };
  for (const p of descendantsOf(pid)) {
    const name = commOf(p);
    if (/^WebKit/.test(name)) parts.web += pssKb(p);
    else parts.servers += pssKb(p);
  }
  return parts;
}

const mb = (kb) => (kb / 1024).toFixed(0);

function cSource(lines) {
  const out = ['#include <stdio.h>', ''];
  for (let i = 0; out.length < lines - 2; i++) {
    out.push(`static int f${i}(int a, int b) {`, `  int s = a * ${i} + b; /* ${'x'.repeat(i % 40)} */`, '  return s;', '}');
  }
  out.push('int main(void) { return f1(1, 2); }', '');
  return out.slice(0, lines).join('\n');
}

function plainText(lines) {
  const out = [];
  for (let i = 0; i < lines; i++) out.push(`${i}: the quick brown fox jumps over the lazy dog ${'.'.repeat(i % 50)}`);
  return out.join('\n') + '\n';
}

async function open(browser, file) {
  await browser.execute((p) => void window.__orvemDebug.workbench.open({ kind: 'file', path: p, line: 5000 }), file);
  await waitFor(() => browser.execute((p) => !!window.__orvemEditor?.view(p), file), { what: `${file} open`, timeout: 30000 });
}

async function typingLatency(browser, file, count) {
  await browser.execute((p) => {
    const view = window.__orvemEditor.view(p);
    view.focus();
    const m = (window.__bench = { samples: [], pending: null });
    document.addEventListener(
      'keydown',
      (e) => {
        if (e.key.length !== 1) return;
        const line = view.state.doc.lineAt(view.state.selection.main.head).number;
        m.pending = { t0: performance.now(), line, length: view.state.doc.line(line).length, dom: 0 };
      },
      true,
    );
    // The editor has written the glyph into its DOM; the frame after that shows it.
    new MutationObserver(() => {
      const pending = m.pending;
      if (!pending || pending.dom) return;
      if (view.state.doc.line(pending.line).length <= pending.length) return;
      pending.dom = performance.now();
      requestAnimationFrame(() =>
        setTimeout(() => {
          m.samples.push({ dom: pending.dom - pending.t0, shown: performance.now() - pending.t0 });
          if (m.pending === pending) m.pending = null;
        }, 0),
      );
    }).observe(view.contentDOM, { childList: true, characterData: true, subtree: true });
  }, file);
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  for (let i = 0; i < count; i++) {
    if (i > 0 && i % 40 === 0) {
      // Escape first: an open completion list would take the Enter.
      await browser.action('key').down('\uE00C').up('\uE00C').down('\uE007').up('\uE007').perform();
      await sleep(20);
    }
    await typeText(browser, letters[i % letters.length]);
    await waitFor(() => browser.execute((n) => window.__bench.samples.length > n, i), { interval: 5, what: `glyph ${i}` });
  }
  // Completion popups close; nothing is saved.
  await browser.action('key').down('\uE00C').up('\uE00C').perform();
  const samples = await browser.execute(() => window.__bench.samples);
  return { dom: samples.map((x) => x.dom).sort((a, b) => a - b), shown: samples.map((x) => x.shown).sort((a, b) => a - b) };
}

function latencyLine(what, r) {
  const fmt = (v) => v.toFixed(1);
  return (
    `typing latency in ${what}, ${r.shown.length} keys: key to glyph shown median ${fmt(percentile(r.shown, 50))} ms, ` +
    `p99 ${fmt(percentile(r.shown, 99))} ms (key to glyph in the DOM: median ${fmt(percentile(r.dom, 50))} ms, p99 ${fmt(percentile(r.dom, 99))} ms)`
  );
}

const x = await startXvfb();
const home = makeHome();
const peers = path.resolve(import.meta.dirname, '../../tests/integration/lsp/peers/node_modules/.bin');
fs.writeFileSync(path.join(home.HOME, '.profile'), `export PATH="${peers}:$PATH"\n`);
// The files are the user's own: language servers start for them.
trustFolders(home, [home.HOME]);
let app;
try {
  app = await App.start({ display: x.display, home });
  const browser = app.browser;
  await waitForInterface(browser);
  await sleep(1500);
  // How often the page gets a frame when nothing happens: the floor under "shown" below.
  const frames = await browser.executeAsync((done) => {
    const t = [];
    const step = (now) => {
      t.push(now);
      if (t.length < 61) requestAnimationFrame(step);
      else done(t.slice(1).map((v, i) => v - t[i]).sort((a, b) => a - b));
    };
    requestAnimationFrame(step);
  });
  console.log(`idle animation-frame interval: median ${frames[30].toFixed(1)} ms, max ${frames[frames.length - 1].toFixed(1)} ms`);
  const before = memory(app.pid);
  console.log(`memory with no file open: program ${mb(before.program)} MB, web processes ${mb(before.web)} MB, total ${mb(before.program + before.web)} MB`);

  const txt = path.join(home.HOME, 'big.txt');
  fs.writeFileSync(txt, plainText(LINES));
  await open(browser, txt);
  await sleep(1500);
  const withText = memory(app.pid);
  console.log(
    `memory with a ${LINES}-line text file open: program ${mb(withText.program)} MB, web processes ${mb(withText.web)} MB, ` +
      `total ${mb(withText.program + withText.web)} MB`,
  );

  const proj = path.join(home.HOME, 'proj');
  fs.mkdirSync(proj);
  fs.writeFileSync(path.join(proj, 'compile_flags.txt'), '-std=c11\n');
  const c = path.join(proj, 'big.c');
  fs.writeFileSync(c, cSource(LINES));
  await open(browser, c);
  await waitFor(() => browser.execute((p) => window.__orvemEditor.server(p) === 'ready', c), { timeout: 60000, what: 'clangd ready' }).catch(() => null);
  const ready = await browser.execute((p) => window.__orvemEditor.server(p), c);
  await sleep(3000);
  const withC = memory(app.pid);
  console.log(
    `memory with the text file and a ${LINES}-line C file open: program ${mb(withC.program)} MB, web processes ${mb(withC.web)} MB, ` +
      `total ${mb(withC.program + withC.web)} MB; language servers ${mb(withC.servers)} MB (clangd ${ready ?? 'absent'})`,
  );
  // Typing comes after the memory figures, so that they hold no garbage of its making.
  await open(browser, txt);
  console.log(latencyLine(`the ${LINES}-line text file`, await typingLatency(browser, txt, KEYS)));
  await open(browser, c);
  console.log(latencyLine(`the ${LINES}-line C file with clangd`, await typingLatency(browser, c, KEYS)));
} finally {
  await app?.stop();
  await x.stop();
  home.remove();
}
