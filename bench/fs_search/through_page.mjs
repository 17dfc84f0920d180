// Project search and large writes as the interface makes them: fs_grep called from the page of the
// real program (under Xvfb, driven by WebKitWebDriver) on the kernel source tree, beside the same
// search in process (bench_fs_search --grep) and rg, rounds interleaved; and how long a 10 MiB
// fs_write_file holds the program's main thread (the longest gap in a heartbeat there, against the
// same heartbeat around an empty write).
//
// node bench/fs_search/through_page.mjs TREE [runs] [--only grep|write]
//   ORVEM_E2E_BIN: the program; ORVEM_FS_BENCH: bench_fs_search (the in-process column)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, makeHome, startXvfb } from '../../tests/e2e/harness.mjs';

const argv = process.argv.slice(2);
const onlyAt = argv.indexOf('--only');
const ONLY = onlyAt >= 0 ? argv.splice(onlyAt, 2)[1] : null;
const [tree, runsArg] = argv;
if (!tree) throw new Error('usage: through_page.mjs TREE [runs] [--only grep|write]');
const RUNS = Math.max(1, Number(runsArg ?? 5));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const col = (v, w = 9) => String(v).padStart(w);

// The same cases as the in-process benchmark.
const CASES = [
  { name: 'grep rare word (kthread_should_park)', pattern: 'kthread_should_park', ci: false, rg: ['kthread_should_park'] },
  { name: 'grep -i literal (HRTIMER_FORWARD_NOW)', pattern: 'HRTIMER_FORWARD_NOW', ci: true, rg: ['-i', 'HRTIMER_FORWARD_NOW'] },
  { name: 'grep regex (\\bsched_\\w+_timeout\\b)', pattern: '\\bsched_\\w+_timeout\\b', ci: false, rg: ['\\bsched_\\w+_timeout\\b'] },
];

const IN_PROCESS = process.env.ORVEM_FS_BENCH;

function inProcess(c) {
  if (!IN_PROCESS) return { ms: NaN, n: 0 };
  const r = spawnSync(IN_PROCESS, ['--grep', tree, c.pattern, ...(c.ci ? ['-i'] : [])], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`bench_fs_search: ${r.stderr}`);
  const [ms, n] = r.stdout.trim().split(' ').map(Number);
  return { ms, n };
}

function rg(args) {
  const t = process.hrtime.bigint();
  const r = spawnSync('/usr/bin/rg', ['--no-config', '-n', ...args], { cwd: tree, stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 1 << 28, encoding: 'utf8' });
  const ms = Number(process.hrtime.bigint() - t) / 1e6;
  return { ms, n: r.stdout.split('\n').length - 1 };
}

// One call from the page: the time from invoke to the resolved value, and the reply's size as JSON.
async function pageGrep(browser, c) {
  return browser.executeAsync(
    (pattern, root, ci, done) => {
      const t = performance.now();
      window.__ORVEM__
        .invoke('fs_grep', { pattern, root, caseInsensitive: ci, maxResults: 2000 })
        .then((r) => done({ ms: performance.now() - t, n: r.hits.length, bytes: JSON.stringify(r).length }))
        .catch((e) => done({ error: String(e) }));
    },
    c.pattern,
    tree,
    c.ci,
  );
}

// Writes `mib` MiB through fs_write_file while a heartbeat on the program's main thread (a test-only
// command) notes the longest the thread was held: by the call's body, its parsing and the command.
async function writeHold(browser, file, mib) {
  return browser.executeAsync(
    async (file, mib, done) => {
      const content = mib ? 'x'.repeat(mib * 1048576 - 1) + '\n' : '';
      const invoke = window.__ORVEM__.invoke;
      await invoke('orvem_test_main_thread_watch', { on: true });
      const t = performance.now();
      await invoke('fs_write_file', { path: file, content });
      const ms = performance.now() - t;
      const watch = await invoke('orvem_test_main_thread_watch', { on: false });
      done({ ms, longest: watch.longestMs });
    },
    file,
    mib,
  );
}

const x = await startXvfb();
const home = makeHome();
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'orvem-write-bench-'));
let app;
try {
  app = await App.start({ display: x.display, home });
  await app.ok('workspace_authorize', { path: tree });
  await app.ok('workspace_authorize', { path: scratch });
  console.log(`runs: ${RUNS}, load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  if (ONLY !== 'write') {
    console.log(`${'fs_grep'.padEnd(42)}${col('page ms')}${col('proc ms')}${col('rg ms')}${col('page/rg')}${col('proc/rg')}${col('hits', 6)}${col('rg n', 6)}${col('reply')}`);
  }
  for (const c of ONLY === 'write' ? [] : CASES) {
    await pageGrep(app.browser, c); // warm every side
    inProcess(c);
    rg(c.rg);
    const page = [];
    const proc = [];
    const peer = [];
    let last = null;
    let peerN = 0;
    for (let i = 0; i < RUNS; i++) {
      last = await pageGrep(app.browser, c);
      if (last.error) throw new Error(`${c.name}: ${last.error}`);
      page.push(last.ms);
      proc.push(inProcess(c).ms);
      const r = rg(c.rg);
      peer.push(r.ms);
      peerN = r.n;
    }
    const [a, b, p] = [median(page), median(proc), median(peer)];
    console.log(`${c.name.padEnd(42)}${col(a.toFixed(1))}${col(b.toFixed(1))}${col(p.toFixed(1))}${col((a / p).toFixed(2))}${col((b / p).toFixed(2))}` +
      `${col(last.n, 6)}${col(peerN, 6)}${col(`${(last.bytes / 1024).toFixed(1)}K`)}`);
  }
  const holds = [];
  const idle = [];
  for (let i = 0; i < (ONLY === 'grep' ? 0 : RUNS); i++) {
    holds.push(await writeHold(app.browser, path.join(scratch, 'big.txt'), 10));
    idle.push(await writeHold(app.browser, path.join(scratch, 'small.txt'), 0));
  }
  const worst = (xs) => Math.max(...xs).toFixed(1);
  if (holds.length) {
    console.log(`fs_write_file of 10 MiB: call ${median(holds.map((h) => h.ms)).toFixed(1)} ms; the main thread held at most ` +
      `${median(holds.map((h) => h.longest)).toFixed(1)} ms at once (median of ${RUNS}, worst ${worst(holds.map((h) => h.longest))}); ` +
      `an empty write: ${median(idle.map((h) => h.longest)).toFixed(1)} ms (worst ${worst(idle.map((h) => h.longest))})`);
  }
  console.log(`load average at end ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} finally {
  await app?.stop();
  await x.stop();
  home.remove();
  fs.rmSync(scratch, { recursive: true, force: true });
}
