// The program's own channel against the best way the bare web view takes bytes, in interleaved rounds:
//
//   channel   `cat` of a text file in a terminal session of the real program (dash, no integration),
//             its output carried on an onData channel of the page's API to a handler that stands in
//             for the terminal: busy for bytes / rate on the page's main thread, then consumed through
//             a promise, as the terminal's write callback does (flow control as the program runs it)
//   probe     bench_transport_probe in the same mode and with the same stand-in parser, in a bare web
//             view on its own X server (the floor: message, script or call, see probe.cpp)
//   pty       the same probe's pty mode: cat in a pseudo-terminal read by a reader that does nothing
//             else, with no web view and no parser, the ceiling any terminal's channel has here;
//             measured once per round, not per parser rate
//
// Each figure is the median over the rounds: MB/s from the first byte asked for to the last one taken,
// and the CPU time of every process involved (the program or probe and its WebKit processes) per MB.
// A second table sets the channel beside the best floor fed by the pseudo-terminal: the floor's CPU
// plus the pty reader's, at the lower of the two rates.
//
//   node bench/transport/channel.mjs [--rounds N] [--megabytes M] [--rates 0,50] [--floors message,script] [--pty yes]
//   CHANNEL_VERBOSE=1 prints every round's figures
//   ORVEM_E2E_BIN: the program; ORVEM_TRANSPORT_PROBE: bench_transport_probe
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, BIN, descendantsOf, makeHome, startXvfb, waitFor } from '../../tests/e2e/harness.mjs';
import { waitForInterface } from '../../tests/e2e/interface.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const ROUNDS = Number(option('rounds', 5));
const MEGABYTES = Number(option('megabytes', 50));
const RATES = String(option('rates', '0,50')).split(',').map(Number);
const FLOORS = String(option('floors', 'message,script')).split(',');
const PTY = option('pty', 'yes') !== 'no';
const PROBE = process.env.ORVEM_TRANSPORT_PROBE;

const readText = (file) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
};

// CPU seconds (user + system) of a process and its WebKit processes.
function cpuSeconds(pid) {
  let ticks = 0;
  for (const p of [pid, ...descendantsOf(pid).filter((q) => readText(`/proc/${q}/comm`).startsWith('WebKit'))]) {
    const stat = readText(`/proc/${p}/stat`);
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    ticks += Number(f[11] ?? 0) + Number(f[12] ?? 0);
  }
  return ticks / 100;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// Lines of text as cat of a log gives.
function writeFile(file, megabytes) {
  const line = 'The quick brown fox jumps over the lazy dog 0123456789 ~!@#$%^&*()_+ {}[]|;:,.<>?\n';
  const block = line.repeat(Math.floor((1 << 20) / line.length));
  const fd = fs.openSync(file, 'w');
  for (let i = 0; i < megabytes; i++) fs.writeSync(fd, block);
  fs.closeSync(fd);
}

async function channelRound(app, file, rate) {
  const cpu0 = cpuSeconds(app.pid);
  const r = await app.browser.executeAsync(
    (file, rate, done) => {
      const { invoke, Channel } = window.__ORVEM__;
      let bytes = 0;
      let counting = false;
      let t0 = 0;
      const data = new Channel((b) => {
        if (counting) bytes += b.length;
        if (rate) {
          const until = performance.now() + b.length / (rate * 1000);
          while (performance.now() < until) {}
        }
        return Promise.resolve();
      });
      const exit = new Channel(() => {
        const ms = performance.now() - t0;
        data.close();
        exit.close();
        done({ ms, bytes });
      });
      invoke('pty_open', { cols: 96, rows: 27, shell: '/usr/bin/dash', onData: data, onExit: exit }).then(
        (opened) =>
          // The prompt first, so that only cat's output is counted.
          setTimeout(() => {
            counting = true;
            t0 = performance.now();
            invoke('pty_write', new TextEncoder().encode(`exec cat '${file}'\n`), { headers: { 'x-pty-id': String(opened.id) } });
          }, 300),
        (e) => done({ error: String(e) }),
      );
    },
    file,
    rate,
  );
  if (r.error) throw new Error(r.error);
  return { mb: r.bytes / 1e6, ms: r.ms, cpu: cpuSeconds(app.pid) - cpu0 };
}

function probeRound(x, mode, rate) {
  const out = execFileSync(PROBE, [mode, String(MEGABYTES), String(rate)], {
    env: { ...process.env, DISPLAY: x.display },
    encoding: 'utf8',
    timeout: 300000,
  });
  // "mode N MiB wall W ms cpu web A s network B s ui C s"
  const m = out.match(/(\S+) MiB wall (\d+) ms cpu web ([\d.]+) s network ([\d.]+) s ui ([\d.]+) s/);
  if (!m) throw new Error(`probe: ${out}`);
  return { mb: (Number(m[1]) * 1048576) / 1e6, ms: Number(m[2]), cpu: Number(m[3]) + Number(m[4]) + Number(m[5]) };
}

const x = await startXvfb();
const home = makeHome();
const file = path.join(home.HOME, 'lines.txt');
writeFile(file, MEGABYTES);
let app;
const results = {};
const add = (key, r) => {
  (results[key] ??= []).push(r);
  if (process.env.CHANNEL_VERBOSE) console.log(`    ${key}: ${(r.mb / (r.ms / 1000)).toFixed(1)} MB/s, ${((r.cpu * 1000) / r.mb).toFixed(1)} ms/MB`);
};
const load0 = os.loadavg();
try {
  app = await App.start({ display: x.display, home });
  await waitForInterface(app.browser);
  await app.browser.setTimeout({ script: 600000 });
  for (let round = 0; round < ROUNDS; round++) {
    if (PTY) add('pty', probeRound(x, 'pty', 0));
    for (const rate of RATES) {
      add(`channel ${rate}`, await channelRound(app, file, rate));
      for (const floor of FLOORS) add(`${floor} ${rate}`, probeRound(x, floor, rate));
    }
    process.stdout.write(`  round ${round + 1} done, load ${os.loadavg()[0].toFixed(2)}\n`);
  }
} finally {
  await app?.stop();
  await x.stop();
  home.remove();
}

console.log(`\n${ROUNDS} rounds of ${MEGABYTES} MiB; load average at start ${load0.map((l) => l.toFixed(2)).join(' ')}, ` +
  `at end ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}\n`);
const fig = (key) => {
  const rs = results[key] ?? [];
  return { mbps: median(rs.map((r) => r.mb / (r.ms / 1000))), cpuPerMb: median(rs.map((r) => (r.cpu * 1000) / r.mb)) };
};
// The fastest floor at a parser rate.
const bestFloor = (rate) => FLOORS.map((f) => ({ f, ...fig(`${f} ${rate}`) })).reduce((a, b) => (b.mbps > a.mbps ? b : a));
if (PTY) {
  const p = fig('pty');
  console.log(`pty ceiling (cat through a pseudo-terminal, nothing else): ${p.mbps.toFixed(1)} MB/s, ` +
    `the reader's CPU ${p.cpuPerMb.toFixed(1)} ms per MB; the channel without a parser: ` +
    `${(fig('channel 0').mbps / p.mbps).toFixed(2)}x its MB/s\n`);
}
console.log('| path | parser MB/s | MB/s | CPU ms per MB | MB/s vs best floor | CPU per MB vs best floor |');
console.log('|---|---|---|---|---|---|');
for (const rate of RATES) {
  const floors = FLOORS.map((f) => ({ f, ...fig(`${f} ${rate}`) }));
  const best = bestFloor(rate);
  for (const row of [{ f: 'channel (the program)', ...fig(`channel ${rate}`) }, ...floors]) {
    console.log(`| ${row.f} | ${rate || 'none'} | ${row.mbps.toFixed(1)} | ${row.cpuPerMb.toFixed(1)} | ` +
      `${(row.mbps / best.mbps).toFixed(2)} | ${(row.cpuPerMb / best.cpuPerMb).toFixed(2)} |`);
  }
}

// The floors take their bytes from memory; the channel reads them from a pseudo-terminal first, as any
// terminal must. Fed by the same pseudo-terminal, the best floor could go no faster than the slower of
// the two and would pay the reader's CPU on top of its own.
if (PTY) {
  const p = fig('pty');
  console.log('\nThe best floor fed by the pseudo-terminal (MB/s the lower of the two, CPU per MB the sum):\n');
  console.log('| parser MB/s | fed floor MB/s | fed floor CPU ms per MB | channel MB/s vs fed floor | channel CPU per MB vs fed floor |');
  console.log('|---|---|---|---|---|');
  for (const rate of RATES) {
    const best = bestFloor(rate);
    const fed = { mbps: Math.min(best.mbps, p.mbps), cpuPerMb: best.cpuPerMb + p.cpuPerMb };
    const c = fig(`channel ${rate}`);
    console.log(`| ${rate || 'none'} | ${fed.mbps.toFixed(1)} | ${fed.cpuPerMb.toFixed(1)} | ` +
      `${(c.mbps / fed.mbps).toFixed(2)} | ${(c.cpuPerMb / fed.cpuPerMb).toFixed(2)} |`);
  }
}
