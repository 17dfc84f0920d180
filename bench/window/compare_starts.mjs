// Start to first paint and to content of several builds of the program, started in turn (so that
// the machine's load falls on each alike): wall-clock and CPU time (user + system of the program
// and its web processes) at the first paint, median and spread over --rounds rounds.
//
// node bench/window/compare_starts.mjs [--rounds N] LABEL=BINARY[=VAR=VALUE] ...
//   (VAR=VALUE: one more environment variable for that build, such as WEBKIT_DISABLE_DMABUF_RENDERER=0)
//   (environment variables given to this script, such as WEBKIT_DISABLE_DMABUF_RENDERER, are passed on)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import { descendantsOf, makeHome, sleep, startXvfb, stopProcess } from '../../tests/e2e/harness.mjs';

const args = process.argv.slice(2);
const r = args.indexOf('--rounds');
const ROUNDS = r >= 0 ? Number(args.splice(r, 2)[1]) : 7;
const builds = args.map((a) => a.split('='));
const PASSED = Object.fromEntries(
  ['WEBKIT_DISABLE_DMABUF_RENDERER', 'WEBKIT_DISABLE_COMPOSITING_MODE'].filter((k) => process.env[k] !== undefined).map((k) => [k, process.env[k]]),
);
const read = (f) => {
  try {
    return fs.readFileSync(f, 'utf8');
  } catch {
    return '';
  }
};
const cpuMs = (pid) =>
  [pid, ...descendantsOf(pid).filter((p) => read(`/proc/${p}/comm`).startsWith('WebKit'))].reduce((sum, p) => {
    const s = read(`/proc/${p}/stat`);
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return sum + (Number(f[11] ?? 0) + Number(f[12] ?? 0)) * 10;
  }, 0);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function start(x, bin, extra) {
  const home = makeHome();
  const t0 = performance.now();
  const proc = spawn(bin, [], {
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: x.busAddress, HOME: home.HOME,
      XDG_DATA_HOME: home.XDG_DATA_HOME, XDG_CONFIG_HOME: home.XDG_CONFIG_HOME, XDG_STATE_HOME: home.XDG_STATE_HOME,
      XDG_CACHE_HOME: home.XDG_CACHE_HOME, ...PASSED, ...extra },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let out = '';
  const res = { paint: null, cpu: null, content: null };
  proc.stdout.on('data', (d) => {
    out += d;
    const now = performance.now() - t0;
    if (res.paint === null && /first paint of window main/.test(out)) {
      res.paint = now;
      res.cpu = cpuMs(proc.pid);
    }
    if (res.content === null && /terminal content drawn/.test(out)) res.content = now;
  });
  const end = Date.now() + 30000;
  while (Date.now() < end && (res.paint === null || (res.content === null && Date.now() < end - 25000))) await sleep(10);
  await stopProcess(proc);
  for (let i = 0; i < 10; i++) {
    try {
      home.remove();
      break;
    } catch {
      await sleep(200);
    }
  }
  return res;
}

const x = await startXvfb();
const results = Object.fromEntries(builds.map(([l]) => [l, []]));
try {
  console.log(`rounds ${ROUNDS}, load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}${Object.keys(PASSED).length ? `, ${JSON.stringify(PASSED)}` : ''}`);
  for (let i = 0; i < ROUNDS; i++) for (const [label, bin, k, v] of builds) results[label].push(await start(x, bin, k ? { [k]: v } : {}));
} finally {
  await x.stop();
}
const fmt = (xs) => {
  const v = xs.filter((n) => n !== null);
  return v.length ? `${median(v).toFixed(0)} (${Math.min(...v).toFixed(0)}-${Math.max(...v).toFixed(0)})` : '-';
};
console.log(`load average at end ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
console.log('| build | first paint, ms | CPU to first paint, ms | content, ms |\n|---|---|---|---|');
for (const [label] of builds) {
  const rs = results[label];
  console.log(`| ${label} | ${fmt(rs.map((q) => q.paint))} | ${fmt(rs.map((q) => q.cpu))} | ${fmt(rs.map((q) => q.content))} |`);
}
