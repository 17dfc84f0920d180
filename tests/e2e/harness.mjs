// What the end-to-end tests run the real program with: a private X server (Xvfb), WebKitWebDriver
// on a free port, a temporary home with its own XDG folders, and the program started by the driver
// with --automation. Every process started here is stopped here, by its pid.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { remote } from 'webdriverio';

export const BIN = process.env.ORVEM_E2E_BIN;
if (!BIN) throw new Error('ORVEM_E2E_BIN must name the orvem program (tests/e2e/run sets it)');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(pred, { timeout = 15000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

const busOfDisplay = new Map();

// A desktop of our own: an X server on a display it picks itself, and a session bus (without one,
// GLib would start a bus daemon for the display that outlives the test).
export async function startXvfb() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    proc.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const busAddress = await new Promise((resolve, reject) => {
    let text = '';
    bus.stdout.on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) resolve(text.trim());
    });
    bus.on('exit', (code) => reject(new Error(`dbus-daemon ended (${code})`)));
  });
  busOfDisplay.set(display, busAddress);
  return {
    display,
    busAddress,
    stop: async () => {
      busOfDisplay.delete(display);
      await stopProcess(bus);
      await stopProcess(proc);
    },
  };
}

export async function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function portOpen(port) {
  return new Promise((resolve) => {
    const c = net.connect(port, '127.0.0.1');
    c.on('connect', () => {
      c.destroy();
      resolve(true);
    });
    c.on('error', () => resolve(false));
  });
}

export async function stopProcess(proc, signal = 'SIGTERM') {
  if (proc.exitCode !== null || proc.signalCode !== null) return;
  const ended = new Promise((r) => proc.once('exit', r));
  proc.kill(signal);
  const t = setTimeout(() => proc.kill('SIGKILL'), 5000);
  await ended;
  clearTimeout(t);
}

// A temporary home with the XDG folders inside it, and a stand-in web browser: a desktop entry
// that is the default handler for http, https and mailto and writes each URL it gets to urls.txt.
export function makeHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvem-e2e-'));
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
  const apps = path.join(dirs.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const recorder = path.join(home, 'record-url');
  const urls = path.join(home, 'urls.txt');
  fs.writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${urls}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(apps, 'orvem-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${recorder} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n',
  );
  fs.writeFileSync(
    path.join(dirs.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=orvem-test-browser.desktop\n' +
      'x-scheme-handler/https=orvem-test-browser.desktop\nx-scheme-handler/mailto=orvem-test-browser.desktop\n',
  );
  return {
    ...dirs,
    dataDir: path.join(dirs.XDG_DATA_HOME, 'dev.orvem.desktop'),
    urls,
    openedUrls: () => (fs.existsSync(urls) ? fs.readFileSync(urls, 'utf8').split('\n').filter(Boolean) : []),
    remove: () => fs.rmSync(home, { recursive: true, force: true }),
  };
}

// Trusts folders before the program starts, as the settings would keep them: git runs their hooks and
// settings and language servers start there only when they are trusted.
export function trustFolders(home, folders) {
  fs.mkdirSync(home.dataDir, { recursive: true });
  const canonical = folders.map((f) => fs.realpathSync(f));
  fs.writeFileSync(path.join(home.dataDir, '.trusted-folders.json'), JSON.stringify({ folders: canonical }, null, 2) + '\n', { mode: 0o600 });
}

// /proc: the children of a process, and whether a process still runs (a zombie does not).
export function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

export function descendantsOf(pid) {
  const all = [];
  const walk = (p) => {
    for (const c of childrenOf(p)) {
      all.push(c);
      walk(c);
    }
  };
  walk(pid);
  return all;
}

export function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

export function commandOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  } catch {
    return [];
  }
}

// The program under WebKitWebDriver: one driver, one session, one program.
export class App {
  // `env`: more variables for the program (a private audio server's PULSE_SERVER...); `binary`: another
  // copy of the program (the self-update tests replace theirs).
  static async start({ display, busAddress = busOfDisplay.get(display), home, args = [], env: extraEnv = {}, binary = BIN }) {
    const app = new App();
    app.home = home;
    const port = await freePort();
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      DISPLAY: display,
      ...(busAddress ? { DBUS_SESSION_BUS_ADDRESS: busAddress } : {}),
      HOME: home.HOME,
      XDG_DATA_HOME: home.XDG_DATA_HOME,
      XDG_CONFIG_HOME: home.XDG_CONFIG_HOME,
      XDG_STATE_HOME: home.XDG_STATE_HOME,
      XDG_CACHE_HOME: home.XDG_CACHE_HOME,
      ...extraEnv,
    };
    app.log = '';
    app.driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    app.driver.stdout.on('data', (d) => (app.log += d));
    app.driver.stderr.on('data', (d) => (app.log += d));
    await waitFor(() => portOpen(port), { what: 'WebKitWebDriver' });
    const session = remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryCount: 0,
      capabilities: {
        browserName: 'orvem',
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
      },
    });
    // The driver waits for a program that ended at start until its request times out (two minutes),
    // and says nothing of why: fail at once, with what the program printed.
    let starting = true;
    const asked = Date.now();
    const ended = (async () => {
      let seen;
      while (starting) {
        const p = childrenOf(app.driver.pid).find((c) => commandOf(c)[0] === binary);
        if (p) seen = p;
        else if (seen !== undefined) return 'ended';
        else if (app.driver.exitCode !== null || Date.now() - asked > 30000) return 'did not start';
        await sleep(100);
      }
    })();
    const first = await Promise.race([session, ended]).finally(() => (starting = false));
    if (typeof first === 'string') {
      session.catch(() => {});
      await stopProcess(app.driver);
      throw new Error(`the program ${first} before its session began; driver and program printed:\n${app.log.slice(-4000)}`);
    }
    app.browser = first;
    app.pid = await waitFor(
      () => childrenOf(app.driver.pid).find((p) => commandOf(p)[0] === binary),
      { what: 'the program under the driver' },
    );
    await waitFor(() => app.browser.execute(() => typeof window.__ORVEM__ === 'object'), { what: 'the page' });
    return app;
  }

  // A call through the page's API: {ok, value}. A Uint8Array body is given as `bytes`.
  async invoke(cmd, args, { bytes, headers } = {}) {
    return this.browser.executeAsync(
      (cmd, args, bytes, headers, done) => {
        const body = bytes ? new Uint8Array(bytes) : args;
        window.__ORVEM__
          .invoke(cmd, body, headers ? { headers } : undefined)
          .then((value) => done({ ok: true, value }), (value) => done({ ok: false, value }));
      },
      cmd,
      args === undefined ? null : args,
      bytes || null,
      headers || null,
    );
  }

  async ok(cmd, args, opts) {
    const r = await this.invoke(cmd, args, opts);
    if (!r.ok) throw new Error(`${cmd} failed: ${JSON.stringify(r.value)}`);
    return r.value;
  }

  // A call whose reply may never come back, because it ends the page (closing, exiting).
  async fire(cmd, args) {
    try {
      await this.browser.execute(
        (cmd, args) => {
          setTimeout(() => window.__ORVEM__.invoke(cmd, args).catch(() => {}), 0);
        },
        cmd,
        args === undefined ? null : args,
      );
    } catch {}
  }

  // As the interface does once it has rendered.
  async show() {
    await this.ok('plugin:window|show');
  }

  async exited(timeout = 15000) {
    await waitFor(() => !running(this.pid), { timeout, what: 'the program to exit' });
  }

  // Ends the session (which closes the main window), then the driver.
  async stop() {
    try {
      if (running(this.pid)) await this.browser.deleteSession();
    } catch {}
    try {
      await this.exited(10000);
    } catch {}
    await stopProcess(this.driver);
  }
}

// A Secret Service of the test's own: gnome-keyring on the test's session bus, with a login keyring
// that it creates and unlocks from a password given on its standard input, kept under the test's
// home. `lookup` reads an item the way another program would, through secret-tool.
export async function startKeyring({ busAddress, home }) {
  const runtime = path.join(home.HOME, '.keyring-run');
  fs.mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const env = {
    PATH: process.env.PATH,
    HOME: home.HOME,
    XDG_DATA_HOME: home.XDG_DATA_HOME,
    XDG_RUNTIME_DIR: runtime,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
  };
  const proc = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  proc.stdin.end('orvem-test-keyring');
  const owned = () => {
    try {
      const out = execFileSync('dbus-send', [`--bus=${busAddress}`, '--print-reply', '--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { encoding: 'utf8' });
      return /boolean true/.test(out);
    } catch {
      return false;
    }
  };
  await waitFor(() => proc.exitCode === null && owned(), { what: 'gnome-keyring on the test bus' });
  return {
    lookup(attributes) {
      const args = ['lookup', ...Object.entries(attributes).flat()];
      try {
        return execFileSync('secret-tool', args, { env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: busAddress }, encoding: 'utf8' });
      } catch {
        return null;
      }
    },
    stop: () => stopProcess(proc),
  };
}

// A loopback HTTP server with one page of somebody else's.
export async function startForeignServer(html) {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(html);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    hits,
    stop: () => new Promise((r) => server.close(r)),
  };
}

export function screenshot(display, file) {
  execFileSync('import', ['-display', display, '-window', 'root', file]);
  return file;
}
