// git_panel_snapshot called from the page of the real program (under Xvfb), against a bare
// `git status` with the same flags and the same index state (git may not write the index in either:
// GIT_OPTIONAL_LOCKS=0, as the program runs git), on a repository of 50,000 files with 2,000 modified
// and 2,000 untracked. The two are interleaved, each run's order swapped. Goal: the call within 1.1
// times the bare run plus 10 ms.
//
// node bench/git/snapshot_page_bench.mjs [--files N] [--modified M] [--untracked U] [--runs R]
// (ORVEM_E2E_BIN names the program; bench/git/run_snapshot_page builds it and runs this)
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { App, makeHome, startXvfb, trustFolders } from '../../tests/e2e/harness.mjs';
import { buildRepo } from './big_repo.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const FILES = option('files', 50000);
const MODIFIED = option('modified', 2000);
const UNTRACKED = option('untracked', 2000);
const RUNS = option('runs', 21);
// The status the snapshot is built on, as the program asks a git of 2.35 or newer for it
// (src/modules/git/status.cpp).
const STATUS = ['status', '--porcelain=v2', '--branch', '-z', '--untracked-files=all', '--show-stash'];

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const fmt = (v) => v.toFixed(1);

const x = await startXvfb();
const home = makeHome();
let app;
try {
  const env = { PATH: process.env.PATH, HOME: home.HOME, LANG: 'C.UTF-8', GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 'b', GIT_AUTHOR_EMAIL: 'b@example.com', GIT_COMMITTER_NAME: 'b', GIT_COMMITTER_EMAIL: 'b@example.com' };
  const repo = path.join(home.HOME, 'big');
  const t0 = Date.now();
  buildRepo(repo, env, { files: FILES, modified: MODIFIED, untracked: UNTRACKED });
  console.log(`repository of ${FILES} files, ${MODIFIED} modified, ${UNTRACKED} untracked, built in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

  // The user's own repository: trusted, so git runs as it does for them.
  trustFolders(home, [repo]);
  app = await App.start({ display: x.display, home });
  const browser = app.browser;
  const bare = () => {
    const t = performance.now();
    execFileSync('git', STATUS, { cwd: repo, env: { ...env, GIT_OPTIONAL_LOCKS: '0', LC_ALL: 'C' }, maxBuffer: 1 << 28 });
    return performance.now() - t;
  };
  const call = () =>
    browser.executeAsync((root, done) => {
      const t = performance.now();
      window.__ORVEM__.invoke('git_panel_snapshot', { cwd: root }).then(
        (s) => { const e = performance.now(); const z = window.__zzs[window.__zzs.length - 1]; window.__log = (window.__log || []).concat([[Math.round(z.fetchDone - t), Math.round(window.__zd[0] - t), window.__zd[1], Math.round(z.replyIn - t), z.parse, Math.round(e - t)].join(' ')]); done({ ms: e - t, entries: s?.status?.changedFiles?.length ?? -1 }); },
        (e) => done({ ms: -1, error: String(e) }),
      );
    }, repo);

  // Warm the file-system caches, the program's availability answer and the page.
  for (let r = 0; r < 3; r++) {
    bare();
    const c = await call();
    if (c.ms < 0) throw new Error(`git_panel_snapshot failed: ${c.error}`);
  }
  const bareMs = [];
  const callMs = [];
  let entries = 0;
  for (let r = 0; r < RUNS; r++) {
    const first = r % 2 === 0;
    if (first) bareMs.push(bare());
    const c = await call();
    if (c.ms < 0) throw new Error(`git_panel_snapshot failed: ${c.error}`);
    callMs.push(c.ms);
    entries = c.entries;
    if (!first) bareMs.push(bare());
  }
  const b = median(bareMs);
  const s = median(callMs);
  const goal = b * 1.1 + 10;
  console.log(`entries ${entries}, runs ${RUNS}`);
  console.log(`bare git ${STATUS.join(' ')}   median ${fmt(b)} ms (min ${fmt(Math.min(...bareMs))})`);
  console.log(`git_panel_snapshot through the page  median ${fmt(s)} ms (min ${fmt(Math.min(...callMs))}), ${(s / b).toFixed(2)}x`);
  console.log((await browser.execute(() => window.__log.slice(-8))).join('\n'));
  console.log(`goal <= ${fmt(goal)} ms: ${s <= goal ? 'met' : 'MISSED'}`);
} finally {
  await app?.stop();
  await x.stop();
  home.remove();
}
