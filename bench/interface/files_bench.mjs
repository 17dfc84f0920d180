// The file tree on a large project, in the real program under Xvfb, driven by WebKitWebDriver:
//
//   open root:    the Linux source tree's root shown in the files panel, from the request to the rows
//                 drawn (two animation frames after the folder's entries are in the tree);
//   expand:       a folder of 5,000 entries (made beside the Linux tree, in a git repository so that
//                 the ignore decorations are worked out) and the Linux tree's largest folder
//                 (arch/arm/boot/dts), from the click to the rows drawn;
//   scroll:       the 5,000-entry folder scrolled a page per frame from top to bottom; the time of
//                 each frame and of the page's own work in it (drawing the rows and laying them
//                 out), median and 99th percentile, and the most rows in the page at once;
//   memory:       the program and its web process (resident) with those folders open.
//
// node bench/interface/files_bench.mjs [--runs N]   (ORVEM_E2E_BIN names the program; ORVEM_BENCH_DIR
// where the trees live, /var/tmp/orvem-fs-bench by default)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { App, commandOf, descendantsOf, makeHome, startXvfb, waitFor } from '../../tests/e2e/harness.mjs';
import { chord, waitForInterface, waitForPrompt } from '../../tests/e2e/interface.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const RUNS = (() => {
  const i = args.indexOf('--runs');
  return i >= 0 ? Number(args[i + 1]) : 7;
})();
const BASE = process.env.ORVEM_BENCH_DIR || '/var/tmp/orvem-fs-bench';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};
const rssMb = (pid) => {
  try {
    return Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
  } catch {
    return 0;
  }
};

function wideTree() {
  const root = path.join(BASE, 'files-wide');
  const many = path.join(root, 'many');
  if (!fs.existsSync(path.join(root, '.git'))) {
    fs.rmSync(root, { recursive: true, force: true });
    fs.mkdirSync(many, { recursive: true });
    fs.writeFileSync(path.join(root, '.gitignore'), '*.o\n');
    for (let i = 0; i < 5000; i++) fs.writeFileSync(path.join(many, `entry-${String(i).padStart(5, '0')}.${i % 10 === 0 ? 'o' : 'c'}`), '');
    execFileSync('git', ['init', '-q', root]);
  }
  return { root, many };
}

// In the page: time from `act` to the tree's rows drawn after it.
async function timed(browser, act, arg) {
  return browser.executeAsync(
    (act, arg, done) => {
      const panel = window.__orvemFilesPanel;
      const t0 = performance.now();
      const p = act === 'open' ? panel.showFolder(arg) : panel.expandPath(arg);
      p.then(() =>
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const s = panel.stats();
            done({ ms: performance.now() - t0, rows: s.rows, drawn: s.drawn });
          }),
        ),
      );
    },
    act,
    arg,
  );
}

async function main() {
  const linux = execFileSync(path.join(here, '../fs_search/prepare_tree'), { encoding: 'utf8' }).trim();
  const dts = path.join(linux, 'arch/arm/boot/dts');
  const wide = wideTree();
  const x = await startXvfb();
  const home = makeHome();
  const app = await App.start({ display: x.display, home });
  const { browser } = app;
  try {
    await waitForInterface(browser);
    await waitForPrompt(browser);
    // Both trees are allowed, as the person would after the panel asks, so they are watched too.
    await app.ok('workspace_authorize', { path: linux });
    await app.ok('workspace_authorize', { path: wide.root });
    await chord(browser, ['ctrl', 'shift'], 'e');
    await waitFor(() => browser.execute(() => Boolean(window.__orvemFilesPanel)), { what: 'the files panel' });

    const opens = [];
    const expandsWide = [];
    const expandsDts = [];
    const openDts = async () => {
      for (const sub of ['arch', 'arch/arm', 'arch/arm/boot']) await timed(browser, 'expand', path.join(linux, sub));
      return timed(browser, 'expand', dts);
    };
    for (let i = 0; i < RUNS; i++) {
      opens.push(await timed(browser, 'open', linux));
      expandsDts.push(await openDts());
      await timed(browser, 'open', wide.root);
      expandsWide.push(await timed(browser, 'expand', wide.many));
    }

    // The back end's share of an expansion: fs_read_dir of the folder alone, answered in the page.
    const reads = await browser.executeAsync(async (dir, runs, done) => {
      const out = [];
      for (let i = 0; i < runs; i++) {
        const t = performance.now();
        await window.__ORVEM__.invoke('fs_read_dir', { path: dir, showHidden: false, gitDecorations: true });
        out.push(performance.now() - t);
      }
      done(out);
    }, wide.many, RUNS);

    // Scrolling the wide folder (it is open in the wide tree now), a page per frame.
    const scroll = await browser.executeAsync((done) => {
      const list = document.querySelector('.files-tree');
      const frames = [];
      const work = [];
      let most = 0;
      list.scrollTop = 0;
      let last = performance.now();
      const step = () => {
        const now = performance.now();
        frames.push(now - last);
        last = now;
        most = Math.max(most, list.querySelectorAll('.vlist-row:not([hidden])').length);
        if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return done({ frames: frames.slice(1), work, most, height: list.clientHeight });
        // The page's own part of a frame: the rows drawn for the new place and laid out.
        const t = performance.now();
        list.scrollTop += list.clientHeight;
        window.__orvemFilesPanel.drawNow();
        work.push(performance.now() - t);
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });

    // Memory with the Linux tree open down to arch/arm/boot/dts.
    await timed(browser, 'open', linux);
    await openDts();
    await new Promise((r) => setTimeout(r, 2000));
    const web = descendantsOf(app.pid).filter((p) => (commandOf(p)[0] ?? '').endsWith('WebKitWebProcess'));
    const mem = { program: rssMb(app.pid), web: web.reduce((s, p) => s + rssMb(p), 0) };

    const fmt = (xs) => `median ${median(xs.map((r) => r.ms)).toFixed(1)} ms, max ${Math.max(...xs.map((r) => r.ms)).toFixed(1)} ms`;
    console.log(`runs: ${RUNS} (first run has a cold page, later ones a warm one)`);
    console.log(`open the Linux tree's root (${opens[0].rows} rows): ${fmt(opens)}; rows in the page ${opens[0].drawn}`);
    console.log(`expand arch/arm/boot/dts (${expandsDts[0].rows} rows shown): ${fmt(expandsDts)}; rows in the page ${expandsDts[0].drawn}`);
    console.log(`expand a folder of 5,000 entries (${expandsWide[0].rows} rows shown): ${fmt(expandsWide)}; rows in the page ${expandsWide[0].drawn}`);
    console.log(`  of which fs_read_dir of the 5,000 entries with git decorations, alone: median ${median(reads).toFixed(1)} ms`);
    console.log(`scroll 5,000 rows a page per frame: ${scroll.frames.length} frames, median ${median(scroll.frames).toFixed(1)} ms, p99 ${pct(scroll.frames, 99).toFixed(1)} ms; at most ${scroll.most} rows in the page (list ${scroll.height}px high)`);
    console.log(`  drawing and laying out each page's rows: median ${median(scroll.work).toFixed(2)} ms, p99 ${pct(scroll.work, 99).toFixed(2)} ms`);
    console.log(`memory with the Linux tree open down to arch/arm/boot/dts: program ${mem.program.toFixed(0)} MB, web process ${mem.web.toFixed(0)} MB`);
  } finally {
    await app.stop();
    await x.stop();
    home.remove();
  }
}

main().catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
