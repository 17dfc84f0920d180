// The git panel in the real program under Xvfb, on a repository of 50,000 files with 2,000 changes:
//
//   change to panel:  a file written on disk (by this script) to the panel showing it, through the
//                     directory watch, the snapshot and the drawing of the list; median and max.
//   refresh:          the refresh button to the panel drawn again (snapshot and drawing); median.
//   typing:           key-to-echo latency in the terminal while the panel refreshes back to back,
//                     against the same measure with the panel idle.
//
// node bench/git/panel_ui_bench.mjs [--files N] [--changes M] [--keys K] [--runs R]
// (ORVEM_E2E_BIN names the program; bench/git/run_panel builds it and runs this)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { App, makeHome, sleep, startXvfb, trustFolders, waitFor } from '../../tests/e2e/harness.mjs';
import { chord, run, typeText, waitForInterface, waitForPrompt } from '../../tests/e2e/interface.mjs';
import { buildRepo } from './big_repo.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const FILES = option('files', 50000);
const CHANGES = option('changes', 2000);
const KEYS = option('keys', 200);
const RUNS = option('runs', 15);

const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
const fmt = (v) => v.toFixed(1);
const summary = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return `median ${fmt(pct(s, 50))} ms, p90 ${fmt(pct(s, 90))} ms, max ${fmt(s[s.length - 1])} ms (${s.length} samples)`;
};

async function typingLatency(browser, count) {
  await browser.execute(() => {
    const term = window.__orvemDebug.workspace.activePane.term;
    const m = (window.__bench = { samples: [], pending: null });
    if (!window.__benchHooked) {
      window.__benchHooked = true;
      document.addEventListener('keydown', (e) => {
        if (e.key.length === 1 && window.__bench) window.__bench.pending = { t0: performance.now(), x: term.buffer.active.cursorX };
      }, true);
      term.onRender(() => {
        const b = window.__bench;
        if (b?.pending && term.buffer.active.cursorX > b.pending.x) {
          b.samples.push(performance.now() - b.pending.t0);
          b.pending = null;
        }
      });
    }
    return m.samples.length;
  });
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  for (let i = 0; i < count; i++) {
    if (i > 0 && i % 40 === 0) {
      await browser.action('key').down('\uE009').down('u').up('u').up('\uE009').perform();
      await sleep(30);
    }
    await typeText(browser, letters[i % letters.length]);
    await waitFor(() => browser.execute((n) => window.__bench.samples.length > n, i), { interval: 5, what: `echo ${i}` });
  }
  await browser.action('key').down('\uE009').down('u').up('u').up('\uE009').perform();
  return browser.execute(() => window.__bench.samples);
}

const x = await startXvfb();
const home = makeHome();
let app;
try {
  const env = { PATH: process.env.PATH, HOME: home.HOME, LANG: 'C.UTF-8', GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'b', GIT_AUTHOR_EMAIL: 'b@example.com', GIT_COMMITTER_NAME: 'b', GIT_COMMITTER_EMAIL: 'b@example.com' };
  const repo = path.join(home.HOME, 'big');
  const t0 = Date.now();
  buildRepo(repo, env, { files: FILES, modified: CHANGES });
  console.log(`repository of ${FILES} files with ${CHANGES} changes built in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  trustFolders(home, [repo]);
  app = await App.start({ display: x.display, home });
  const browser = app.browser;
  await waitForInterface(browser);
  await waitForPrompt(browser);
  await run(browser, `cd ${repo}`);
  await chord(browser, ['ctrl', 'shift'], 'g');
  await waitFor(() => browser.execute((n) => Number(document.querySelector('.git-panel')?.dataset.changes) === n, CHANGES), {
    timeout: 60000,
    what: 'the panel to list the changes',
  });
  await browser.execute(() => window.__orvemDebug.workspace.activePane.focus());
  await sleep(1000);

  // Change on disk to the panel showing it.
  const changeSamples = [];
  for (let r = 0; r < RUNS; r++) {
    const want = CHANGES + r + 1;
    await browser.execute(() => {
      const panel = document.querySelector('.git-panel');
      window.__seen = null;
      new MutationObserver((_, obs) => {
        window.__seen = { at: Date.now(), changes: Number(panel.dataset.changes) };
        if (window.__seen.changes !== window.__want) return;
        obs.disconnect();
      }).observe(panel, { attributes: true, attributeFilter: ['data-changes'] });
    });
    await browser.execute((n) => (window.__want = n), want);
    const start = Date.now();
    fs.writeFileSync(path.join(repo, `new-${r}.txt`), 'new\n');
    const seen = await waitFor(() => browser.execute((n) => (window.__seen?.changes === n ? window.__seen : null), want), { timeout: 30000, interval: 10, what: `change ${r}` });
    changeSamples.push(seen.at - start);
    await sleep(300);
  }
  console.log(`change on disk to updated panel: ${summary(changeSamples)}`);

  // The refresh button to the panel drawn again.
  const refreshSamples = [];
  for (let r = 0; r < RUNS; r++) {
    const ms = await browser.executeAsync((done) => {
      const panel = document.querySelector('.git-panel');
      const before = panel.dataset.loaded;
      const t = performance.now();
      const obs = new MutationObserver(() => {
        if (panel.dataset.loaded !== before) {
          obs.disconnect();
          requestAnimationFrame(() => done(performance.now() - t));
        }
      });
      obs.observe(panel, { attributes: true, attributeFilter: ['data-loaded'] });
      panel.querySelector('[data-action="refresh"]').click();
    });
    refreshSamples.push(ms);
  }
  console.log(`refresh (snapshot and drawing): ${summary(refreshSamples)}`);

  // Where the refresh's time goes: git's own status run, and the snapshot command without drawing.
  const rawSamples = [];
  const snapSamples = [];
  for (let r = 0; r < RUNS; r++) {
    const t = performance.now();
    execFileSync('git', ['status', '--porcelain=v2', '--branch', '-z', '--untracked-files=all'], { cwd: repo, env: { ...env, GIT_OPTIONAL_LOCKS: '0' }, maxBuffer: 1 << 28 });
    rawSamples.push(performance.now() - t);
    snapSamples.push(
      await browser.executeAsync((root, done) => {
        const t0 = performance.now();
        window.__ORVEM__.invoke('git_panel_snapshot', { cwd: root }).then(() => done(performance.now() - t0));
      }, repo),
    );
  }
  console.log(`  of which: bare git status ${summary(rawSamples)}`);
  console.log(`            git_panel_snapshot call ${summary(snapSamples)}`);

  // Typing, idle and then with the panel refreshing back to back.
  const idle = await typingLatency(browser, KEYS);
  console.log(`typing, panel idle: ${summary(idle)}`);
  const refreshes = await browser.execute(() => {
    const panel = document.querySelector('.git-panel');
    window.__refreshes = 0;
    window.__storm = setInterval(() => panel.querySelector('[data-action="refresh"]').click(), 20);
    window.__stormObs = new MutationObserver(() => window.__refreshes++);
    window.__stormObs.observe(panel, { attributes: true, attributeFilter: ['data-loaded'] });
    return 0;
  });
  void refreshes;
  const busy = await typingLatency(browser, KEYS);
  const done = await browser.execute(() => {
    clearInterval(window.__storm);
    window.__stormObs.disconnect();
    return window.__refreshes;
  });
  console.log(`typing, panel refreshing back to back (${done} refreshes meanwhile): ${summary(busy)}`);
} finally {
  await app?.stop();
  await x.stop();
  home.remove();
}
