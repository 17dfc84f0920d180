// End-to-end editor benchmarks in the real program under Xvfb, driven by WebKitWebDriver:
//
//   typing latency: a key pressed (its keydown in the page) to the frame that shows the typed glyph
//                   (the first animation frame after the editor's text node holds it, plus the task
//                   after that frame, when it has been painted); median and 99th percentile. Measured
//                   in a 10,000-line plain-text file and in a 10,000-line C file with clangd attached.
//   memory:         the program and its web processes (proportional set size, smaps_rollup) before
//                   any file is open and with the 10,000-line files open.
//
// node bench/editor/editor_bench.mjs [--keys N] [--lines L]   (ORVEM_E2E_BIN names the program)
import fs from 'node:fs';
import path from 'node:path';
import { App, descendantsOf, makeHome, sleep, startXvfb, waitFor } from '../../tests/e2e/harness.mjs';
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
        const t0 = performance.now();
        const line = view.state.doc.lineAt(view.state.selection.main.head).number;
        m.pending = { t0, line, length: view.state.doc.line(line).length };
        const check = () => {
          // The glyph is in the document and the editor has written its line's DOM.
          const pending = m.pending;
          if (!pending || pending.t0 !== t0) return;
          const now = view.state.doc.line(pending.line);
          if (now.length > pending.length) {
            requestAnimationFrame(() =>
              setTimeout(() => {
                m.samples.push(performance.now() - t0);
                m.pending = null;
              }, 0),
            );
          } else requestAnimationFrame(check);
        };
        // Let the key reach the editor first.
        setTimeout(check, 0);
      },
      true,
    );
  }, file);
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  for (let i = 0; i < count; i++) {
    if (i > 0 && i % 40 === 0) {
      // A new line every 40 keys, so the line never grows long.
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
  return samples.sort((a, b) => a - b);
}

const x = await startXvfb();
const home = makeHome();
const peers = path.resolve(import.meta.dirname, '../../tests/integration/lsp/peers/node_modules/.bin');
fs.writeFileSync(path.join(home.HOME, '.profile'), `export PATH="${peers}:$PATH"\n`);
let app;
try {
  app = await App.start({ display: x.display, home });
  const browser = app.browser;
  await waitForInterface(browser);
  await sleep(1500);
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
  const fmt = (v) => v.toFixed(2);
  const t = await typingLatency(browser, txt, KEYS);
  console.log(`typing latency in the ${LINES}-line text file, ${t.length} keys: median ${fmt(percentile(t, 50))} ms, p99 ${fmt(percentile(t, 99))} ms, max ${fmt(t[t.length - 1])} ms`);

  const proj = path.join(home.HOME, 'proj');
  fs.mkdirSync(proj);
  fs.writeFileSync(path.join(proj, 'compile_flags.txt'), '-std=c11\n');
  const c = path.join(proj, 'big.c');
  fs.writeFileSync(c, cSource(LINES));
  await open(browser, c);
  const ready = await waitFor(() => browser.execute((p) => window.__orvemEditor.server(p), c), { timeout: 60000, what: 'a server state' }).catch(() => null);
  await waitFor(() => browser.execute((p) => window.__orvemEditor.server(p) === 'ready', c), { timeout: 60000, what: 'clangd ready' }).catch(() => null);
  await sleep(3000);
  const withC = memory(app.pid);
  console.log(
    `memory with the text file and a ${LINES}-line C file open: program ${mb(withC.program)} MB, web processes ${mb(withC.web)} MB, ` +
      `total ${mb(withC.program + withC.web)} MB; language servers ${mb(withC.servers)} MB (clangd ${ready ?? 'absent'})`,
  );
  const tc = await typingLatency(browser, c, KEYS);
  console.log(`typing latency in the ${LINES}-line C file with clangd, ${tc.length} keys: median ${fmt(percentile(tc, 50))} ms, p99 ${fmt(percentile(tc, 99))} ms, max ${fmt(tc[tc.length - 1])} ms`);
} finally {
  await app?.stop();
  await x.stop();
  home.remove();
}
