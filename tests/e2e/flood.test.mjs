// A terminal given more output than it can show at once: `cat` of a large file reaches xterm.js whole,
// byte for byte, while the program waits for the page; and a flood (`yes` for 20 s, part of it while
// the page's script is busy) does not eat memory: the program, its web process and its network
// process stay under fixed bounds, and the terminal answers at once when the flood ends. The figures
// are printed for the record.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { commandOf, descendantsOf, sleep, waitFor } from './harness.mjs';
import { chord, screenRows, startAtPrompt, stopAll, typeText, waitForRow } from './interface.mjs';

const FLOOD_MS = 20000;
const BUSY_MS = 6000;
// Growth over the figures taken before the flood. Without flow control the program grew by about
// 150 MB in these 20 s (+76 MB in the shortest run seen) and the terminal did not answer for minutes:
// the program's growth and the time to answer are the bounds that fault breaks. The web process's
// peak depends on when its collector runs: output carried in evaluated scripts peaked at +140 to
// +460 MB, carried as user messages at +108 to +349 MB, and +75 to +84 MB since xterm.js's scroll
// event is made once per parse (checked on its own below), so its peak is only held under a ceiling a
// runaway would pass; what the page keeps once the flood is over is the bound: it must come back down.
const PROGRAM_GROWTH_MB = 64;
const WEB_PEAK_GROWTH_MB = 600;
const WEB_SETTLED_GROWTH_MB = 200;
const NETWORK_GROWTH_MB = 32;
// Ctrl+C skips the output queued in the program; what remains is what the page holds (about 1 MiB of
// `yes`, whose lines count against its budget), parsed in a fraction of a second (0.5 to 2.5 s seen
// on a loaded machine). Without flow control the answer did not come within two minutes.
const ANSWER_SLACK_MS = 15000;

function rssMb(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

function processesNamed(root, name) {
  return descendantsOf(root).filter((p) => (commandOf(p)[0] ?? '').endsWith(name));
}

function sample(app) {
  const sum = (pids) => pids.reduce((s, p) => s + rssMb(p), 0);
  return {
    program: rssMb(app.pid),
    web: sum(processesNamed(app.pid, 'WebKitWebProcess')),
    network: sum(processesNamed(app.pid, 'WebKitNetworkProcess')),
  };
}

const fmt = (s) => `program ${s.program.toFixed(0)} MB, web ${s.web.toFixed(0)} MB, network ${s.network.toFixed(0)} MB`;

describe('a flood of terminal output', () => {
  let x, home, app, browser;

  before(async () => {
    ({ x, home, app, browser } = await startAtPrompt());
  });

  after(() => stopAll({ x, home, app }));

  it('shows every byte of cat of a file far larger than what waits for the page', async () => {
    // 1,200,000 numbered lines, 19 MB: past the program's output queue (4 MiB) and the page's budget.
    const lines = 1200000;
    let text = '';
    for (let i = 1; i <= lines; i++) text += `${String(i).padStart(7, '0')} numbered line\n`;
    const file = path.join(home.HOME, 'numbered.txt');
    fs.writeFileSync(file, text);
    // What xterm.js is given while cat runs, kept in the page and summed up there; and when it was
    // given, when frames began and when the rows were drawn.
    await browser.execute(() => {
      const term = window.__orvemDebug.workspace.activePane.term;
      const write = term.write.bind(term);
      window.__written = [];
      window.__times = { writes: [], draws: [], frames: [] };
      const frame = () => {
        if (!window.__written) return;
        window.__times.frames.push(performance.now());
        requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      term.write = (data, cb) => {
        if (window.__written) {
          window.__written.push(typeof data === 'string' ? new TextEncoder().encode(data) : data.slice());
          window.__times.writes.push([performance.now(), data.length]);
        }
        return write(data, cb);
      };
      term.onRender(() => window.__written && window.__times.draws.push(performance.now()));
    });
    await typeText(browser, `cat ${file}; echo cat-done-$((6*7))\n`);
    // A generous ceiling: the time is the page's pace at drawing 19 MB, which a loaded machine slows.
    await waitFor(async () => (await screenRows(browser)).includes('cat-done-42'), { timeout: 180000, interval: 200, what: 'cat to end' });
    const got = await browser.execute((first, last) => {
      const parts = window.__written;
      window.__written = null;
      window.__times.writes = window.__times.writes.filter(([, n]) => n >= 64 * 1024).map(([t]) => t);
      const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of parts) {
        all.set(p, at);
        at += p.length;
      }
      const find = (needle, from) => {
        const n = new TextEncoder().encode(needle);
        outer: for (let i = from; i + n.length <= all.length; i++) {
          for (let j = 0; j < n.length; j++) if (all[i + j] !== n[j]) continue outer;
          return i;
        }
        return -1;
      };
      const start = find(first, 0);
      const end = find(last, Math.max(start, 0));
      if (start < 0 || end < 0) return { start, end };
      // FNV-1a, 32 bits.
      let h = 0x811c9dc5;
      for (let i = start; i < end + last.length; i++) h = Math.imul(h ^ all[i], 0x01000193) >>> 0;
      return { start, end, length: end + last.length - start, hash: h };
    }, '0000001 numbered line\r\n', `${String(lines).padStart(7, '0')} numbered line\r\n`);
    const expected = Buffer.from(text.replaceAll('\n', '\r\n'));
    let h = 0x811c9dc5;
    for (const b of expected) h = Math.imul(h ^ b, 0x01000193) >>> 0;
    assert.ok(got.start >= 0 && got.end >= 0, `first and last line reached xterm.js (${JSON.stringify(got)})`);
    assert.equal(got.length, expected.length, 'every byte reached xterm.js');
    assert.equal(got.hash, h, 'in order and unchanged');
    assert.ok((await screenRows(browser)).includes(`${String(lines).padStart(7, '0')} numbered line`), 'the last line is shown');
    // While the output poured in, the rows were drawn, but not at every frame: drawn at most every
    // other frame, a frame between the first and the last large write drew about half the time.
    const { writes, draws, frames } = await browser.execute(() => window.__times);
    const during = frames.filter((t) => t > writes[0] && t < writes.at(-1));
    const drew = during.slice(1).map((t, i) => draws.some((d) => d >= during[i] && d < t));
    const drawing = drew.filter(Boolean).length;
    console.log(`frames while cat poured: ${drew.length}, ${drawing} of them drew`);
    assert.ok(drew.length >= 8 && drawing >= 3, `the rows were drawn while the output came (${drawing} of ${drew.length} frames)`);
    assert.ok(drawing <= drew.length * 0.7, `not every frame drew (${drawing} of ${drew.length})`);
  });

  it('keeps the scroll bar at the output and leaves no trace of old lines in the recycled scrollback', async () => {
    // 12,000 long lines with a combining accent, wide characters and a curly underline fill the
    // scrollback (10,000 lines) and are recycled by the 12,000 short plain lines that follow.
    let text = '';
    for (let i = 1; i <= 12000; i++) text += `long ${i} cafe\u0301 \u6f22\u5b57 \x1b[4:3mcurly\x1b[0m ${'x'.repeat(60)}\n`;
    for (let i = 1; i <= 12000; i++) text += `plain ${i}\n`;
    const file = path.join(home.HOME, 'recycled.txt');
    fs.writeFileSync(file, text);
    // Scroll events the page's listeners get, and the writes they came in: one event per write at
    // most, not one per line, and the last one says where the view ended.
    await browser.execute(() => {
      const term = window.__orvemDebug.workspace.activePane.term;
      const m = (window.__scrolls = { events: 0, writes: 0, last: null });
      const listener = term.onScroll((position) => {
        m.events++;
        m.last = position;
      });
      const write = term.write;
      term.write = (data, cb) => {
        m.writes++;
        return write.call(term, data, cb);
      };
      window.__unwatchScrolls = () => {
        listener.dispose();
        term.write = write;
      };
    });
    await typeText(browser, `clear; cat ${file}; echo recycled-$((6*7))\n`);
    await waitForRow(browser, 'recycled-42', 'the recycled output to end');
    const scrolls = await browser.execute(() => {
      window.__unwatchScrolls();
      return { ...window.__scrolls, viewportY: window.__orvemDebug.workspace.activePane.term.buffer.active.viewportY };
    });
    assert.ok(scrolls.events > 0 && scrolls.events <= scrolls.writes + 2, `one scroll event per write at most (${JSON.stringify(scrolls)})`);
    assert.equal(scrolls.last, scrolls.viewportY, 'the last scroll event gives where the view is');
    const scrollBar = () =>
      browser.execute(() => {
        const pane = window.__orvemDebug.workspace.activePane;
        const slider = pane.el.querySelector('.xterm-scrollable-element .scrollbar.vertical .slider');
        const track = slider?.parentElement;
        const buf = pane.term.buffer.active;
        return slider && track
          ? { sliderBottom: slider.offsetTop + slider.offsetHeight, trackHeight: track.clientHeight, viewportY: buf.viewportY, baseY: buf.baseY }
          : null;
      });
    const atEnd = await scrollBar();
    assert.ok(atEnd, 'the scroll bar is found');
    assert.equal(atEnd.viewportY, atEnd.baseY, 'the view follows the output');
    assert.ok(atEnd.trackHeight - atEnd.sliderBottom <= 2, `the scroll bar is at the end (${JSON.stringify(atEnd)})`);
    // Shift+Page Up moves the view and its bar up by a page, not by what scrolled past meanwhile.
    await chord(browser, ['shift'], '\uE00E');
    const paged = await waitFor(async () => {
      const s = await scrollBar();
      return s.viewportY < s.baseY ? s : null;
    }, { what: 'the view to page up' });
    assert.ok(paged.baseY - paged.viewportY < 60, `paged up by about a screen (${JSON.stringify(paged)})`);
    assert.ok(paged.sliderBottom < atEnd.sliderBottom, 'the bar moved up with the view');

    const lines = await browser.execute(() => {
      const term = window.__orvemDebug.workspace.activePane.term;
      const buf = term.buffer.active;
      const out = [];
      for (let y = 0; y < buf.length; y++) {
        const line = buf.getLine(y);
        const text = line.translateToString(true);
        if (!text.startsWith('plain ')) continue;
        let marked = 0;
        for (let x = 0; x < term.cols; x++) {
          const cell = line.getCell(x);
          if (cell.isUnderline() || cell.getWidth() !== 1 || cell.getChars().length > 1) marked++;
        }
        out.push({ text, marked });
      }
      return out;
    });
    assert.ok(lines.length > 9000, `the scrollback holds the plain lines (${lines.length})`);
    const first = Number(lines[0].text.slice(6));
    const wrong = lines.filter((l, i) => l.text !== `plain ${first + i}` || l.marked !== 0);
    assert.deepEqual(wrong.slice(0, 5), [], 'every recycled line holds its own text and nothing else');
    await typeText(browser, 'clear\n');
  });

  it('keeps memory bounded, also while the page is busy, and the terminal answers at once after it', async () => {
    assert.ok(processesNamed(app.pid, 'WebKitWebProcess').length > 0, 'the web process is found');
    let baselineMs;
    const answerTime = async (word) => {
      const asked = Date.now();
      await typeText(browser, `echo ${word}-$((6*7))\n`);
      await waitFor(async () => (await screenRows(browser)).includes(`${word}-42`), {
        timeout: baselineMs === undefined ? 30000 : baselineMs + ANSWER_SLACK_MS,
        interval: 50,
        what: `the terminal to answer ${word}`,
      });
      return Date.now() - asked;
    };
    baselineMs = await answerTime('calm');
    const base = sample(app);
    const peak = { ...base };
    await typeText(browser, 'yes\n');
    await waitForRow(browser, 'y', 'the flood to show');
    const started = Date.now();
    let busyDone = false;
    while (Date.now() - started < FLOOD_MS) {
      if (!busyDone && Date.now() - started > FLOOD_MS / 2) {
        // A long task in the page: nothing is consumed meanwhile.
        await browser.execute((ms) => {
          setTimeout(() => {
            const end = Date.now() + ms;
            while (Date.now() < end) {}
          }, 0);
        }, BUSY_MS);
        busyDone = true;
      }
      const s = sample(app);
      for (const k of Object.keys(peak)) peak[k] = Math.max(peak[k], s[k]);
      await sleep(250);
    }
    await chord(browser, ['ctrl'], 'c');
    console.log(`before the flood: ${fmt(base)}\npeak during it:   ${fmt(peak)}`);
    const answeredMs = await answerTime('flood-over');
    console.log(`answered after ${answeredMs} ms (${baselineMs} ms before the flood)`);
    const settled = await waitFor(
      () => {
        const s = sample(app);
        return s.web - base.web < WEB_SETTLED_GROWTH_MB ? s : null;
      },
      { timeout: 20000, interval: 500, what: 'the web process to give memory back' },
    ).catch(() => sample(app));
    console.log(`settled:          ${fmt(settled)}`);

    assert.ok(answeredMs < baselineMs + ANSWER_SLACK_MS, `answered after ${answeredMs} ms`);
    assert.ok(peak.program - base.program < PROGRAM_GROWTH_MB, `program grew ${(peak.program - base.program).toFixed(0)} MB`);
    assert.ok(peak.web - base.web < WEB_PEAK_GROWTH_MB, `web process grew ${(peak.web - base.web).toFixed(0)} MB`);
    assert.ok(
      settled.web - base.web < WEB_SETTLED_GROWTH_MB,
      `web process kept ${(settled.web - base.web).toFixed(0)} MB`,
    );
    assert.ok(
      peak.network - base.network < NETWORK_GROWTH_MB,
      `network process grew ${(peak.network - base.network).toFixed(0)} MB`,
    );
  });
});
