// The window against the web view's own floor, under a private Xvfb, every figure from the same run:
//
//   start to first paint   the program's main window (shown once the terminal has rendered) against a
//                          probe window with one web view set up like ours showing a tiny page; the
//                          time to content (the shell's prompt drawn) is reported beside it, from the
//                          page's own time of drawing it (never before the window's first paint).
//                          The program starts as a person's day starts, with what its last run kept
//                          (one start before the measured ones, in the same home); --fresh gives every
//                          start a home of its own, as a first run.
//   idle memory            distinct physical pages (PFNs from /proc/PID/pagemap) of the program and its
//                          web processes, 5 s after the first paint, against the same probe showing a
//                          bare xterm.js page; RSS and PSS beside it.
//   typing latency         key event in the page to the echoed glyph drawn (median, p99); no floor.
//                          Beside it, key to echo on the screen as the X server sees it (a key sent
//                          through XTEST to changed pixels, x_echo_latency), for the program and st.
//   cat to the screen      `cat` of a text file at 96x27 against st (Debian's stterm) on the same server;
//                          the bytes that reached xterm.js are counted, and a run that lost any fails.
//   CPU while running      CPU time of the program and its web processes over 10 s while a command
//                          runs and prints nothing (`sleep`), against 10 s idle at the prompt.
//
// Each figure is taken over --starts starts (default 5) and printed as median and spread, as a ratio to
// its floor, with the budget below and PASS or FAIL. The probes get the environment the program chose
// for its renderer (the program logs it), so that the floor is a web view set up like ours; the floor
// with WebKit's defaults is printed too.
//
// node bench/window/window_bench.mjs [--starts N] [--keys N] [--megabytes M] [--only paint,memory,typing,running,cat] [--fresh]
//   ORVEM_E2E_BIN: the program; ORVEM_FLOOR_PROBE: bench_floor_probe; ORVEM_XTERM_DIR: @xterm/xterm;
//   ORVEM_X_ECHO: x_echo_latency (the screen figure is left out without it)
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { App, BIN, descendantsOf, makeHome, sleep, startXvfb, stopProcess, waitFor } from '../../tests/e2e/harness.mjs';
import { chord, typeText, waitForBlock, waitForInterface, waitForPrompt } from '../../tests/e2e/interface.mjs';
import { catToTheScreen, textFileLines, typingLatency, writeTextFile } from '../interface/terminal_measures.mjs';

// The goals. They live here, never in tests.
const BUDGETS = {
  firstPaintRatio: 1.05, // program / probe with a tiny page
  memoryRatio: 1.05, // program / probe with a bare xterm.js page
  typingMedianMs: 12,
  typingP99Ms: 25,
  catRatio: 1.0, // program MB/s / st MB/s
};

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const STARTS = Number(option('starts', 5));
const KEYS = Number(option('keys', 120));
const MEGABYTES = Number(option('megabytes', 50));
const FRESH = args.includes('--fresh');
const ONLY = new Set(String(option('only', 'paint,memory,typing,running,cat')).split(','));
const CPU_WINDOW_MS = 10000;
const PROBE = process.env.ORVEM_FLOOR_PROBE;
const X_ECHO = process.env.ORVEM_X_ECHO && fs.existsSync(process.env.ORVEM_X_ECHO) ? process.env.ORVEM_X_ECHO : null;
const XTERM_DIR = process.env.ORVEM_XTERM_DIR;
const IDLE_MS = 5000;
// A renderer setting given to the benchmark goes to every program it starts (to measure the
// program's own choice against another one).
const PASSED = Object.fromEntries(
  ['WEBKIT_DISABLE_DMABUF_RENDERER', 'WEBKIT_DISABLE_COMPOSITING_MODE', 'LIBGL_ALWAYS_SOFTWARE']
    .filter((k) => process.env[k] !== undefined)
    .map((k) => [k, process.env[k]]),
);

// A program that was just stopped may still be writing into its home for a moment.
async function removeHome(home) {
  for (let i = 0; ; i++) {
    try {
      home.remove();
      return;
    } catch (e) {
      if (i >= 10) return console.error(`left behind: ${home.HOME} (${e.code})`);
      await sleep(200);
    }
  }
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => {
  const s = sorted(xs);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const percentile = (xs, p) => {
  const s = sorted(xs);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};
const spread = (xs) => `${Math.min(...xs).toFixed(2)}-${Math.max(...xs).toFixed(2)}`;

// The same fixed loop timed on each CPU in turn. On a shared host the CPUs of a virtual machine can
// differ in speed by half and change from minute to minute; a start whose page lands on a slow one
// takes that much longer, and only starts taken in turn, compared in pairs, see through it.
function cpuSpeeds() {
  const loop = 'const t=process.hrtime.bigint();let x=0;for(let i=0;i<3e7;i++)x+=i%7;' +
    'process.stdout.write(String(Number(process.hrtime.bigint()-t)/1e6));';
  const ms = [];
  for (let cpu = 0; cpu < os.cpus().length; cpu++) {
    try {
      ms.push(Number(execFileSync('taskset', ['-c', String(cpu), process.execPath, '-e', loop], { encoding: 'utf8', timeout: 20000 })));
    } catch {
      return 'not measured (taskset failed)';
    }
  }
  return `${ms.map((m) => m.toFixed(0)).join(' ')} ms; slowest ${(Math.max(...ms) / Math.min(...ms)).toFixed(2)}x the fastest`;
}

// ---- the probe's pages ------------------------------------------------------------------------

function writePages() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvem-floor-'));
  // A hidden window's page gets no animation frames: the window is shown once the page's script has
  // laid out its content, and the first frame follows the show.
  const rendered = `webkit.messageHandlers.probe.postMessage(String(Math.round(performance.now())));`;
  const minimal = path.join(root, 'minimal');
  fs.mkdirSync(minimal);
  fs.writeFileSync(
    path.join(minimal, 'index.html'),
    `<!doctype html><html><head><meta charset="utf-8"><title>probe</title></head>` +
      `<body style="margin:0;background:#1e1e1e;color:#ddd;font:13px monospace">$ <script>${rendered}</script></body></html>`,
  );
  const xterm = path.join(root, 'xterm');
  fs.mkdirSync(xterm);
  fs.copyFileSync(path.join(XTERM_DIR, 'lib/xterm.js'), path.join(xterm, 'xterm.js'));
  fs.copyFileSync(path.join(XTERM_DIR, 'css/xterm.css'), path.join(xterm, 'xterm.css'));
  fs.writeFileSync(
    path.join(xterm, 'index.html'),
    `<!doctype html><html><head><meta charset="utf-8"><title>probe</title><link rel="stylesheet" href="xterm.css">` +
      `<style>html,body,#t{margin:0;height:100%;background:#1e1e1e}</style></head><body><div id="t"></div>` +
      `<script src="xterm.js"></script><script>
const term = new Terminal({ cols: 96, rows: 27, fontFamily: 'monospace', fontSize: 13 });
term.open(document.getElementById('t'));
term.write('user@host:~$ ', () => { ${rendered} });
</script></body></html>`,
  );
  return { root, minimal, xterm };
}

// ---- memory -----------------------------------------------------------------------------------

const readText = (file) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
};
const comm = (pid) => readText(`/proc/${pid}/comm`).trim();
const kib = (pid, file, field) => Number(readText(`/proc/${pid}/${file}`).match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);

// The distinct physical pages behind every resident page of the processes: a page the processes
// share (the WebKit libraries, shared memory between the UI and web process) counts once, and what
// other programs on the machine do changes nothing (unlike PSS).
function distinctPages(pids) {
  const pfns = new Set();
  let present = 0;
  let zeroPfn = 0;
  for (const pid of pids) {
    const smaps = readText(`/proc/${pid}/smaps`);
    let fd;
    try {
      fd = fs.openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      continue;
    }
    try {
      let region = null;
      for (const line of smaps.split('\n')) {
        const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
        if (head) {
          region = [parseInt(head[1], 16), parseInt(head[2], 16)];
          continue;
        }
        const rss = line.match(/^Rss:\s+(\d+) kB/);
        if (!rss || !region || Number(rss[1]) === 0) continue;
        const first = region[0] / 4096;
        const count = (region[1] - region[0]) / 4096;
        const buf = Buffer.alloc(count * 8);
        const got = fs.readSync(fd, buf, 0, buf.length, first * 8);
        for (let off = 0; off + 8 <= got; off += 8) {
          const lo = buf.readUInt32LE(off);
          const hi = buf.readUInt32LE(off + 4);
          if (!(hi & 0x80000000)) continue; // not present (swapped or never touched)
          present++;
          const pfn = (hi & 0x7fffff) * 0x100000000 + lo;
          if (pfn === 0) zeroPfn++;
          else pfns.add(pfn);
        }
        region = null;
      }
    } finally {
      fs.closeSync(fd);
    }
  }
  return { mib: (pfns.size * 4) / 1024, present, zeroPfn };
}

// CPU time (user + system) the program and its web processes have used, in ms: on a loaded machine
// it moves far less than wall-clock time does.
function cpuMs(pid) {
  const hz = 100;
  let ticks = 0;
  for (const p of [pid, ...descendantsOf(pid).filter((q) => comm(q).startsWith('WebKit'))]) {
    const stat = readText(`/proc/${p}/stat`);
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    ticks += Number(f[11] ?? 0) + Number(f[12] ?? 0);
  }
  return (ticks * 1000) / hz;
}

function memoryOf(pid) {
  const pids = [pid, ...descendantsOf(pid).filter((p) => comm(p).startsWith('WebKit'))];
  const pages = distinctPages(pids);
  return {
    distinctMiB: pages.mib,
    pfnsHidden: pages.present > 0 && pages.zeroPfn === pages.present,
    rssMiB: pids.reduce((s, p) => s + kib(p, 'status', 'VmRSS'), 0) / 1024,
    pssMiB: pids.reduce((s, p) => s + kib(p, 'smaps_rollup', 'Pss'), 0) / 1024,
    processes: pids.map(comm),
  };
}

// ---- one start --------------------------------------------------------------------------------

// Starts `cmd` as a user would (no automation) and waits for its first paint (and, for the program,
// its content) on stdout; then, if asked, idles and measures memory.
async function startOnce(x, cmd, argv, { env = {}, content = false, memory = false, keptHome = null } = {}) {
  const home = keptHome ?? makeHome();
  const t0 = performance.now();
  const wall0 = Date.now();
  const proc = spawn(cmd, argv, {
    env: {
      PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: x.busAddress,
      HOME: home.HOME, XDG_DATA_HOME: home.XDG_DATA_HOME, XDG_CONFIG_HOME: home.XDG_CONFIG_HOME,
      XDG_STATE_HOME: home.XDG_STATE_HOME, XDG_CACHE_HOME: home.XDG_CACHE_HOME, ...PASSED, ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  const r = { pageStartMs: null, paintMs: 0, paintCpuMs: 0, paintLoggedMs: 0, contentMs: null, drawnMs: null, renderer: null, memory: null };
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${path.basename(cmd)}: no first paint within 30 s:\n${out}`)), 30000);
      proc.on('exit', () => reject(new Error(`${path.basename(cmd)} ended early:\n${out}`)));
      proc.stdout.on('data', (d) => {
        const now = performance.now() - t0;
        out += d;
        const paint = out.match(/first paint of window main (\d+) ms after start/);
        if (paint && !r.paintMs) {
          r.paintMs = now;
          r.paintCpuMs = cpuMs(proc.pid);
          r.paintLoggedMs = Number(paint[1]);
        }
        if (content && r.contentMs === null && /terminal content drawn/.test(out)) r.contentMs = now;
        const wall = out.match(/terminal content drawn .* at (\d+) ms of the wall clock/);
        if (wall && r.drawnMs === null) r.drawnMs = Number(wall[1]) - wall0;
        // When the page started, after the process did: the host's share of the start (the probe
        // says so itself; the program's page says how long after its start it drew the content, and
        // when that was).
        const probe = out.match(/page ready (\d+) ms after the page started, (\d+) ms after start/);
        if (probe && r.pageStartMs === null) r.pageStartMs = Number(probe[2]) - Number(probe[1]);
        const drawn = out.match(/terminal content drawn (\d+) ms after the page started/);
        if (drawn && r.pageStartMs === null && r.contentMs !== null) r.pageStartMs = (r.drawnMs ?? r.contentMs) - Number(drawn[1]);
        if (r.paintMs) {
          clearTimeout(timer);
          resolve();
        }
      });
    });
    // A program that does not report its content leaves it blank.
    if (content) await waitFor(() => r.contentMs !== null, { timeout: 10000, interval: 5 }).catch(() => undefined);
    r.renderer = out.match(/renderer: ([^\n]*)/)?.[1] ?? null;
    if (memory) {
      await sleep(IDLE_MS);
      r.memory = memoryOf(proc.pid);
    }
  } finally {
    await stopProcess(proc);
    if (!keptHome) await removeHome(home);
  }
  return r;
}

// The environment the program chose for WebKit's renderer, as it logs it.
function rendererEnv(line) {
  const env = {};
  if (line && /DMA-BUF renderer off/.test(line)) env.WEBKIT_DISABLE_DMABUF_RENDERER = '1';
  if (line && /compositing off/.test(line)) env.PROBE_ACCELERATION_NEVER = '1';
  return env;
}

// ---- typing and cat in the real program (driven through WebKitWebDriver) ----------------------

// Key to echo on the screen: x_echo_latency presses keys in the focused window through XTEST and
// times each until the window's pixels change. Returns the latencies in ms.
function screenEcho(x, windowId, count) {
  execFileSync('xdotool', ['windowfocus', '--sync', String(windowId)], { env: { ...process.env, DISPLAY: x.display } });
  const out = execFileSync(X_ECHO, [String(windowId), String(count)], {
    env: { ...process.env, DISPLAY: x.display },
    encoding: 'utf8',
    timeout: 120000,
  });
  return out.trim().split('\n').map(Number);
}

// The mapped top-level window of a process.
function windowOf(x, pid) {
  const env = { ...process.env, DISPLAY: x.display };
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { env, encoding: 'utf8' }).trim().split('\n');
  } catch {
    return null;
  }
  return ids.filter(Boolean).at(-1) ?? null;
}

async function stScreenEcho(x, count) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvem-st-'));
  const proc = spawn('st', ['-g', '96x27', '-e', 'bash', '--norc', '--noprofile'], {
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: x.display, HOME: dir, PS1: '$ ' },
    stdio: 'ignore',
  });
  try {
    const id = await waitFor(() => windowOf(x, proc.pid), { timeout: 10000, interval: 50, what: "st's window" });
    await sleep(500);
    return screenEcho(x, id, count);
  } finally {
    await stopProcess(proc);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function programSession(x, file, bytes) {
  const home = makeHome();
  let app;
  try {
    app = await App.start({ display: x.display, home, env: PASSED });
    const browser = app.browser;
    await waitForInterface(browser);
    await waitForPrompt(browser);
    const size = await browser.execute(() => {
      const term = window.__orvemDebug.workspace.activePane.term;
      term.resize(96, 27);
      return `${term.cols}x${term.rows}`;
    });
    await sleep(500);
    await waitForPrompt(browser);
    const r = { size, typing: [], screen: [], idleCpu: null, runningCpu: null, catMBps: null, catLost: false, catReached: 0 };
    if (ONLY.has('typing')) r.typing = await typingLatency(browser, KEYS, { jitter: true });
    if (ONLY.has('typing') && X_ECHO) {
      await waitForPrompt(browser);
      const id = windowOf(x, app.pid);
      if (id) r.screen = screenEcho(x, id, KEYS);
    }
    if (ONLY.has('running')) {
      // Share of one core, from the program's and its web processes' CPU time over the window.
      const share = async () => {
        const before = cpuMs(app.pid);
        await sleep(CPU_WINDOW_MS);
        return ((cpuMs(app.pid) - before) / CPU_WINDOW_MS) * 100;
      };
      await waitForPrompt(browser);
      r.idleCpu = await share();
      await typeText(browser, 'sleep 3600\n');
      await waitForBlock(browser, (b) => b.command === 'sleep 3600' && b.status === 'running', 'sleep to run');
      await sleep(500);
      r.runningCpu = await share();
      await chord(browser, ['ctrl'], 'c');
      await waitForPrompt(browser);
    }
    if (ONLY.has('cat')) {
      await waitForPrompt(browser);
      const cat = await catToTheScreen(browser, file, bytes, textFileLines(bytes));
      r.catMBps = cat.mbPerSecond;
      r.catLost = cat.lost;
      r.catReached = cat.reached;
    }
    return r;
  } finally {
    await app?.stop();
    await removeHome(home);
  }
}

// st at 96x27: the shell inside it takes the time around `cat`, which returns once st has read all
// but the last pseudo-terminal buffer's worth. It starts cat once st's window is mapped (st reads its
// terminal only from then on), as the program's cat starts at its prompt.
async function catInSt(x, file, bytes) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await catInStOnce(x, file, bytes);
    } catch (e) {
      if (attempt >= 3) throw e;
      console.error(`  st: ${e.message}; again`);
    }
  }
}

async function catInStOnce(x, file, bytes) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvem-st-'));
  const times = path.join(dir, 'times');
  const go = path.join(dir, 'go');
  const script = `while [ ! -e '${go}' ]; do sleep 0.01; done; s=$(date +%s%N); cat '${file}'; e=$(date +%s%N); echo "$s $e" > '${times}'`;
  const proc = spawn('st', ['-g', '96x27', '-e', 'sh', '-c', script], {
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: x.display, HOME: dir },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  proc.stderr.on('data', (d) => (err += d));
  const done = () => fs.existsSync(times) && fs.readFileSync(times, 'utf8').includes('\n');
  try {
    await waitFor(() => windowOf(x, proc.pid) || proc.exitCode !== null, { timeout: 30000, interval: 20, what: "st's window" });
    fs.writeFileSync(go, '');
    await waitFor(() => done() || proc.exitCode !== null || proc.signalCode !== null, { timeout: 600000, interval: 50, what: 'st cat' });
    if (!done()) throw new Error(`st ended (${proc.exitCode ?? proc.signalCode}) before cat did: ${err.trim()}`);
    const [s, e] = fs.readFileSync(times, 'utf8').trim().split(' ').map(Number);
    return bytes / 1048576 / ((e - s) / 1e9);
  } finally {
    await stopProcess(proc);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// ---- the run ----------------------------------------------------------------------------------

const verdict = (ok) => (ok ? 'PASS' : 'FAIL');
const f1 = (v) => (v === null || Number.isNaN(v) ? '-' : v.toFixed(1));
const f2 = (v) => (v === null || Number.isNaN(v) ? '-' : v.toFixed(2));

const x = await startXvfb();
const pages = writePages();
const rows = [];
const load0 = os.loadavg();
try {
  console.log(`program: ${BIN}${Object.keys(PASSED).length ? ` with ${JSON.stringify(PASSED)}` : ''}\nstarts: ${STARTS}, load average at start ${load0.map((l) => l.toFixed(2)).join(' ')}`);
  console.log(`each CPU's time for one loop, at start: ${cpuSpeeds()}`);

  if (ONLY.has('paint') || ONLY.has('memory')) {
    const runs = { program: [], minimal: [], xterm: [], minimalDefault: [], xtermDefault: [] };
    let env = {};
    const keptHome = FRESH ? null : makeHome();
    try {
      if (keptHome) await startOnce(x, BIN, [], { content: true, keptHome });
      for (let i = 0; i < STARTS; i++) {
        const p = await startOnce(x, BIN, [], { content: true, memory: true, keptHome });
        runs.program.push(p);
        env = rendererEnv(p.renderer);
        runs.minimal.push(await startOnce(x, PROBE, [pages.minimal], { env }));
        runs.xterm.push(await startOnce(x, PROBE, [pages.xterm], { env, memory: true }));
        if (Object.keys(env).length) {
          runs.minimalDefault.push(await startOnce(x, PROBE, [pages.minimal]));
          runs.xtermDefault.push(await startOnce(x, PROBE, [pages.xterm], { memory: true }));
        }
        process.stdout.write(`  start ${i + 1}: program paint ${p.paintMs.toFixed(0)} ms, content ${f1(p.contentMs)} ms (drawn ${f1(p.drawnMs)}), ` +
          `${f1(p.memory.distinctMiB)} MiB; floor paint ${runs.minimal[i].paintMs.toFixed(0)} ms, xterm floor paint ${runs.xterm[i].paintMs.toFixed(0)} ms, ${f1(runs.xterm[i].memory.distinctMiB)} MiB\n`);
      }
    } finally {
      if (keptHome) await removeHome(keptHome);
    }
    console.log(`renderer (as the program logs it): ${runs.program[0].renderer ?? 'WebKit defaults'}; probes got ${JSON.stringify(env)}`);
    const paint = (rs) => rs.map((r) => r.paintMs);
    const mem = (rs) => rs.map((r) => r.memory.distinctMiB);
    if (runs.program.some((r) => r.memory.pfnsHidden)) {
      console.log('WARNING: pagemap PFNs read as zero (needs root or CAP_SYS_ADMIN); the distinct-page figures are not valid');
    }
    // Pairs where either side has no figure are left out.
    const ratios = (a, b) => a.map((v, i) => (v === null || b[i] === null ? null : v / b[i])).filter((v) => v !== null);
    const pr = ratios(paint(runs.program), paint(runs.minimal));
    rows.push({
      measure: 'start to first paint (terminal drawn), ms',
      floor: `minimal page ${f1(median(paint(runs.minimal)))} (${spread(paint(runs.minimal))})` +
        (runs.minimalDefault.length ? `; WebKit defaults ${f1(median(paint(runs.minimalDefault)))}` : ''),
      program: `${f1(median(paint(runs.program)))} (${spread(paint(runs.program))}); logged ${f1(median(runs.program.map((r) => r.paintLoggedMs)))}`,
      ratio: `${f2(median(paint(runs.program)) / median(paint(runs.minimal)))} (per start ${spread(pr)})`,
      budget: `<= ${BUDGETS.firstPaintRatio}x`,
      pass: median(paint(runs.program)) / median(paint(runs.minimal)) <= BUDGETS.firstPaintRatio,
    });
    const cpu = (rs) => rs.map((r) => r.paintCpuMs);
    rows.push({
      measure: 'CPU time to first paint, all processes, ms',
      floor: `minimal page ${f1(median(cpu(runs.minimal)))} (${spread(cpu(runs.minimal))})`,
      program: `${f1(median(cpu(runs.program)))} (${spread(cpu(runs.program))})`,
      ratio: f2(median(cpu(runs.program)) / median(cpu(runs.minimal))),
      budget: 'reported',
      pass: null,
    });
    const pageStart = (rs) => rs.map((r) => r.pageStartMs).filter((v) => v !== null);
    if (pageStart(runs.program).length && pageStart(runs.minimal).length) {
      rows.push({
        measure: 'start to the page starting (the host\'s share), ms',
        floor: `minimal page ${f1(median(pageStart(runs.minimal)))} (${spread(pageStart(runs.minimal))})`,
        program: `${f1(median(pageStart(runs.program)))} (${spread(pageStart(runs.program))})`,
        ratio: f2(median(pageStart(runs.program)) / median(pageStart(runs.minimal))),
        budget: 'reported',
        pass: null,
      });
    }
    // When the page drew the prompt, or the first paint if it was drawn before; the line that says so
    // reaches the log later. Without the page's time, when the line came.
    const content = runs.program.map((r) => (r.drawnMs !== null ? Math.max(r.paintMs, r.drawnMs) : r.contentMs));
    // Each start against the bare page started right after it, so that the two share the machine's
    // state; the median of those ratios is steadier than the ratio of the medians.
    const contentRatios = ratios(content, paint(runs.xterm));
    rows.push({
      measure: 'start to content (prompt drawn), ms',
      floor: `bare xterm.js page ${f1(median(paint(runs.xterm)))}`,
      program: `${f1(median(content))} (${spread(content)})`,
      ratio: `${f2(median(content) / median(paint(runs.xterm)))} (per start median ${f2(median(contentRatios))}, ${spread(contentRatios)})`,
      budget: 'reported',
      pass: null,
    });
    // The same from when each page started: the web process's launch, most of the start and the
    // most variable part of it, is left out, and what is left is the page's own work.
    const fromPage = (rs, at) => rs.map((r, i) => (r.pageStartMs === null ? null : at[i] - r.pageStartMs));
    const pageContentAll = fromPage(runs.program, content);
    const pagePaintAll = fromPage(runs.xterm, paint(runs.xterm));
    const pageContent = pageContentAll.filter((v) => v !== null);
    const pagePaint = pagePaintAll.filter((v) => v !== null);
    const pageRatios = ratios(pageContentAll, pagePaintAll);
    if (pageContent.length && pagePaint.length) {
      rows.push({
        measure: 'page start to content (prompt drawn), ms',
        floor: `bare xterm.js page ${f1(median(pagePaint))} (${spread(pagePaint)})`,
        program: `${f1(median(pageContent))} (${spread(pageContent)})`,
        ratio: `${f2(median(pageContent) / median(pagePaint))}` + (pageRatios.length ? ` (per start median ${f2(median(pageRatios))}, ${spread(pageRatios)})` : ''),
        budget: 'reported',
        pass: null,
      });
    }
    const mr = ratios(mem(runs.program), mem(runs.xterm));
    rows.push({
      measure: 'idle memory, distinct physical pages, MiB',
      floor: `xterm.js page ${f1(median(mem(runs.xterm)))} (${spread(mem(runs.xterm))})` +
        (runs.xtermDefault.length ? `; WebKit defaults ${f1(median(mem(runs.xtermDefault)))}` : ''),
      program: `${f1(median(mem(runs.program)))} (${spread(mem(runs.program))}); RSS ${f1(median(runs.program.map((r) => r.memory.rssMiB)))}, PSS ${f1(median(runs.program.map((r) => r.memory.pssMiB)))}`,
      ratio: `${f2(median(mem(runs.program)) / median(mem(runs.xterm)))} (per start ${spread(mr)})`,
      budget: `<= ${BUDGETS.memoryRatio}x`,
      pass: median(mem(runs.program)) / median(mem(runs.xterm)) <= BUDGETS.memoryRatio,
    });
    console.log(`  processes measured: ${runs.program[0].memory.processes.join(', ')}`);
  }

  if (ONLY.has('typing') || ONLY.has('running') || ONLY.has('cat')) {
    const file = path.join(pages.root, 'big.txt');
    const bytes = ONLY.has('cat') ? writeTextFile(file, MEGABYTES) : 0;
    const sessions = [];
    let st = [];
    const stScreen = [];
    for (let i = 0; i < STARTS; i++) {
      // Without the file, cat would end at once and look fast.
      if (ONLY.has('cat') && fs.statSync(file, { throwIfNoEntry: false })?.size !== bytes) throw new Error(`${file} is gone or changed`);
      let s;
      try {
        s = await programSession(x, file, bytes);
      } catch (e) {
        console.error(`  session ${i + 1} failed: ${e.message}`);
        continue;
      }
      sessions.push(s);
      if (ONLY.has('cat')) st.push(await catInSt(x, file, bytes).catch((e) => (console.error(`  st failed: ${e.message}`), NaN)));
      if (ONLY.has('typing') && X_ECHO) stScreen.push(...(await stScreenEcho(x, KEYS).catch((e) => (console.error(`  st typing failed: ${e.message}`), []))));
      process.stdout.write(`  session ${sessions.length} (${s.size}): typing median ${f1(s.typing.length ? median(s.typing) : NaN)} ms, ` +
        `on the screen ${f1(s.screen.length ? median(s.screen) : NaN)} ms, ` +
        `CPU idle ${f1(s.idleCpu)}%, running ${f1(s.runningCpu)}%, cat ${f1(s.catMBps)} MB/s, st ${f1(st[st.length - 1] ?? NaN)} MB/s\n`);
    }
    if (ONLY.has('typing')) {
      const all = sessions.flatMap((s) => s.typing);
      const med = median(all);
      const p99 = percentile(all, 99);
      rows.push({
        measure: `typing latency, key -> echo drawn, ms (${all.length} keys)`,
        floor: '-',
        program: `median ${f1(med)} (per start ${spread(sessions.map((s) => median(s.typing)))}), p99 ${f1(p99)} (per start ${spread(sessions.map((s) => percentile(s.typing, 99)))})`,
        ratio: '-',
        budget: `median <= ${BUDGETS.typingMedianMs}, p99 <= ${BUDGETS.typingP99Ms}`,
        pass: med <= BUDGETS.typingMedianMs && p99 <= BUDGETS.typingP99Ms,
      });
      const screen = sessions.flatMap((s) => s.screen);
      if (screen.length && stScreen.length) {
        rows.push({
          measure: `typing, key -> echo on the screen (X server), ms (${screen.length} keys)`,
          floor: `st median ${f1(median(stScreen))}, p99 ${f1(percentile(stScreen, 99))}`,
          program: `median ${f1(median(screen))}, p99 ${f1(percentile(screen, 99))}`,
          ratio: f2(median(screen) / median(stScreen)),
          budget: 'reported',
          pass: null,
        });
      }
    }
    if (ONLY.has('running')) {
      const idle = sessions.map((s) => s.idleCpu);
      const busy = sessions.map((s) => s.runningCpu);
      rows.push({
        measure: `CPU while a command runs and prints nothing, % of one core over ${CPU_WINDOW_MS / 1000} s`,
        floor: `idle at the prompt ${f1(median(idle))} (${spread(idle)})`,
        program: `${f1(median(busy))} (${spread(busy)})`,
        ratio: f2(median(busy) / median(idle)),
        budget: 'reported',
        pass: null,
      });
    }
    if (ONLY.has('cat')) {
      const lost = sessions.filter((s) => s.catLost);
      if (lost.length) {
        console.log(`  ${lost.length} of ${sessions.length} runs lost output on the way to xterm.js ` +
          `(${lost.map((s) => s.catReached).join(', ')} bytes of ${bytes + textFileLines(bytes)})`);
      }
      const ours = sessions.map((s) => s.catMBps);
      const cr = ours.map((v, i) => v / st[i]).filter(Number.isFinite);
      st = st.filter(Number.isFinite);
      rows.push({
        measure: `cat of ${MEGABYTES} MiB to the screen at 96x27, MB/s`,
        floor: `st ${f1(median(st))} (${spread(st)})`,
        program: `${f1(median(ours))} (${spread(ours)})`,
        ratio: `${f2(median(ours) / median(st))} (per start ${spread(cr)})`,
        budget: `>= ${BUDGETS.catRatio}x st, nothing lost`,
        pass: lost.length === 0 && median(ours) / median(st) >= BUDGETS.catRatio,
      });
    }
  }
} finally {
  await x.stop();
  fs.rmSync(pages.root, { recursive: true, force: true });
}

console.log(`\nload average at end ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
console.log(`each CPU's time for one loop, at end: ${cpuSpeeds()}\n`);
console.log('| measure | floor | the program | ratio | budget | result |');
console.log('|---|---|---|---|---|---|');
for (const r of rows) {
  console.log(`| ${r.measure} | ${r.floor} | ${r.program} | ${r.ratio} | ${r.budget} | ${r.pass === null ? '-' : verdict(r.pass)} |`);
}
process.exitCode = rows.some((r) => r.pass === false) ? 1 : 0;
