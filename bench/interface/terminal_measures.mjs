// Measures of the real window's terminal shared by the benchmarks: a text file for `cat`, `cat` of it
// to the screen with every byte counted into xterm.js, and the time from a key in the page to its echo
// drawn.
import crypto from 'node:crypto';
import fs from 'node:fs';
import { sleep, waitFor } from '../../tests/e2e/harness.mjs';
import { typeText } from '../../tests/e2e/interface.mjs';

// A file of base64 lines (76 characters each) of `megabytes` MiB; returns its size in bytes (its lines
// are textFileLines(bytes)).
export function writeTextFile(file, megabytes) {
  const fd = fs.openSync(file, 'w');
  const chunkLines = 8192;
  let written = 0;
  const total = megabytes * 1024 * 1024;
  while (written < total) {
    const text = crypto.randomBytes(57 * chunkLines).toString('base64').replace(/(.{76})/g, '$1\n');
    const buf = Buffer.from(text.slice(0, Math.min(text.length, total - written)));
    fs.writeSync(fd, buf);
    written += buf.length;
  }
  fs.closeSync(fd);
  return written;
}

// `cat` of `file` (`bytes` long, `lines` lines) in the active terminal: from the Enter key to the
// command's done mark parsed and the screen drawn after it. Every byte written into xterm.js meanwhile
// is counted: a run where less than the file (with the terminal's CR before each LF) reached it lost
// output, and its figure means nothing.
export async function catToTheScreen(browser, file, bytes, lines) {
  await browser.execute(() => {
    const term = window.__orvemDebug.workspace.activePane.term;
    const m = (window.__cat = { t0: 0, done: 0, drawn: 0, reached: 0 });
    document.addEventListener('keydown', (e) => e.key === 'Enter' && !m.t0 && (m.t0 = performance.now()), true);
    if (!term.__countedWrite) {
      const write = term.write.bind(term);
      term.__countedWrite = true;
      term.write = (data, cb) => {
        if (window.__cat.t0 && !window.__cat.done) window.__cat.reached += data.length;
        return write(data, cb);
      };
    }
    // Seen before the pane's own handler, which still gets it (false passes it on).
    term.parser.registerOscHandler(133, (data) => {
      if (m.t0 && !m.done && data.startsWith('D')) m.done = performance.now();
      return false;
    });
    term.onRender(() => m.done && !m.drawn && (m.drawn = performance.now()));
  });
  await typeText(browser, `cat ${file}\n`);
  const r = await waitFor(() => browser.execute(() => (window.__cat.drawn ? window.__cat : null)), {
    timeout: 600000,
    interval: 100,
    what: 'cat to finish',
  });
  const seconds = (r.drawn - r.t0) / 1000;
  return { seconds, mbPerSecond: bytes / 1048576 / seconds, reached: r.reached, expected: bytes + lines, lost: r.reached < bytes + lines };
}

export const textFileLines = (bytes) => Math.floor(bytes / 77);

// Milliseconds from each of `count` typed letters to its echo drawn in the active terminal, in the
// order typed. With `jitter`, a random pause of 5-25 ms follows each echo, so keys do not arrive in
// step with frames.
export async function typingLatency(browser, count, { jitter = false } = {}) {
  await browser.execute(() => {
    const term = window.__orvemDebug.workspace.activePane.term;
    const m = (window.__bench = { samples: [], pending: null });
    document.addEventListener(
      'keydown',
      (e) => {
        if (e.key.length === 1) m.pending = { t0: performance.now(), x: term.buffer.active.cursorX };
      },
      true,
    );
    // The echo is drawn when a render leaves the cursor past where it was at the key press.
    term.onRender(() => {
      if (m.pending && term.buffer.active.cursorX > m.pending.x) {
        m.samples.push(performance.now() - m.pending.t0);
        m.pending = null;
      }
    });
  });
  // Ctrl+U empties the line, so it never wraps.
  const clearLine = () => browser.action('key').down('\uE009').down('u').up('u').up('\uE009').perform();
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  for (let i = 0; i < count; i++) {
    if (i > 0 && i % 40 === 0) {
      await clearLine();
      await sleep(30);
    }
    await typeText(browser, letters[i % letters.length]);
    await waitFor(() => browser.execute((n) => window.__bench.samples.length > n, i), { interval: 5, what: `echo ${i}` });
    if (jitter) await sleep(5 + Math.random() * 20);
  }
  await clearLine();
  return browser.execute(() => window.__bench.samples);
}
