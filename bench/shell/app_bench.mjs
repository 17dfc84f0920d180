// The program as a whole: IPC round trip through the page, channel throughput into the page, time
// from start to the main window's first paint, and resident memory idle with one window.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { App, BIN, descendantsOf, makeHome, sleep, startXvfb, stopProcess } from '../../tests/e2e/harness.mjs';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];

function rssKiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
// Proportional set size: shared pages (the WebKit libraries all three processes map) counted once.
function pssKiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
const comm = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

// Starts the program as a user would (no automation) and waits for its log line of the first paint.
async function firstPaint(display, { idleMemory = false } = {}) {
  const home = makeHome();
  const t0 = Date.now();
  const proc = spawn(BIN, [], {
    env: {
      PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: display, HOME: home.HOME,
      XDG_DATA_HOME: home.XDG_DATA_HOME, XDG_CONFIG_HOME: home.XDG_CONFIG_HOME,
      XDG_STATE_HOME: home.XDG_STATE_HOME, XDG_CACHE_HOME: home.XDG_CACHE_HOME,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  const painted = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no first paint within 30 s:\n' + out)), 30000);
    proc.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/first paint of window main (\d+) ms after start/);
      if (m) {
        clearTimeout(timer);
        resolve({ logged: Number(m[1]), wall: Date.now() - t0 });
      }
    });
  });
  let memory = null;
  if (idleMemory) {
    await sleep(5000);
    const kids = descendantsOf(proc.pid).filter((p) => comm(p).startsWith('WebKit'));
    memory = {
      appKiB: rssKiB(proc.pid),
      webkit: kids.map((p) => ({ name: comm(p), kib: rssKiB(p), pssKiB: pssKiB(p) })),
    };
    memory.totalKiB = memory.appKiB + memory.webkit.reduce((s, k) => s + k.kib, 0);
    memory.totalPssKiB = pssKiB(proc.pid) + memory.webkit.reduce((s, k) => s + k.pssKiB, 0);
  }
  await stopProcess(proc);
  home.remove();
  return { ...painted, memory };
}

// Round trips of `cmd`, one call after the other from the page. The page's clock counts whole
// milliseconds only, so each round trip is taken on the host instead: the time from one call's
// arrival to the next one's is the reply's way back, the page's handling and the next call's way in.
async function roundTrips(app, cmd, args, n = 1000) {
  const wall = await app.browser.executeAsync(
    async (cmd, args, n, done) => {
      const { invoke } = window.__ORVEM__;
      for (let i = 0; i < 100; i++) await invoke(cmd, args);
      await invoke('orvem_test_call_times');
      const t = performance.now();
      for (let i = 0; i <= n; i++) await invoke(cmd, args);
      done(performance.now() - t);
    },
    cmd,
    args,
    n,
  );
  const arrivals = await app.ok('orvem_test_call_times');
  // The first arrival is the asking call itself.
  const calls = arrivals.slice(1);
  const gaps = [];
  for (let i = 1; i < calls.length; i++) gaps.push((calls[i] - calls[i - 1]) / 1000);
  return { gaps, meanFromPage: wall / (n + 1) };
}

async function throughput(app, { size, count, raw }) {
  return app.browser.executeAsync(
    (size, count, raw, done) => {
      const { invoke, Channel } = window.__ORVEM__;
      const ch = new Channel();
      let got = 0;
      let bytes = 0;
      const t = performance.now();
      ch.onmessage = (m) => {
        got++;
        bytes += raw ? m.length : 0;
        if (got === count) done({ ms: performance.now() - t, bytes, count });
      };
      invoke('orvem_test_stream', { channel: ch, count, raw, size });
    },
    size,
    count,
    raw,
  );
}

const x = await startXvfb();
try {
  const report = {};
  const paints = [];
  for (let i = 0; i < 5; i++) paints.push(await firstPaint(x.display, { idleMemory: i === 4 }));
  report.firstPaintMs = {
    medianLogged: median(paints.map((p) => p.logged)),
    runsLogged: paints.map((p) => p.logged),
    medianWall: median(paints.map((p) => p.wall)),
  };
  report.idleMemory = paints[4].memory;

  const home = makeHome();
  const app = await App.start({ display: x.display, home });
  try {
    await app.show();
    await sleep(1000);
    report.roundTripMs = {};
    for (const [label, cmd, args] of [
      ['transport (test echo)', 'orvem_test_echo', {}],
      ['facility (plugin:app|version)', 'plugin:app|version', {}],
      ['command (get_launch_dir)', 'get_launch_dir', {}],
    ]) {
      const { gaps, meanFromPage } = await roundTrips(app, cmd, args);
      report.roundTripMs[label] = {
        median: +median(gaps).toFixed(3),
        p99: +pct(gaps, 99).toFixed(3),
        calls: gaps.length,
        meanSeenByPage: +meanFromPage.toFixed(3),
      };
    }
    report.channel = {};
    for (const [label, size, count] of [
      ['raw 64 KiB chunks', 65536, 800],
      ['raw 4 KiB chunks', 4096, 12800],
    ]) {
      const r = await throughput(app, { size, count, raw: true });
      report.channel[label] = { MBps: +((r.bytes / (1024 * 1024)) / (r.ms / 1000)).toFixed(1), MiB: r.bytes / 1048576, ms: Math.round(r.ms) };
    }
    const small = await throughput(app, { size: 0, count: 100000, raw: false });
    report.channel['JSON messages'] = { perSecond: Math.round(small.count / (small.ms / 1000)), count: small.count, ms: Math.round(small.ms) };
  } finally {
    await app.stop();
    home.remove();
  }
  console.log(JSON.stringify(report, null, 2));
} finally {
  await x.stop();
}
