// What a bare xterm.js page in this web view can parse and draw, per renderer: text written into the
// terminal in the page itself (no transport), in writes of 256 KiB with sixteen in flight as the
// program's terminal gets them (its channel's budget holds four pieces of about 1 MiB, each written in
// parts of 256 KiB), at 96x27, until the last piece is parsed and drawn. Besides MB/s,
// the frames drawn meanwhile: a renderer that skips frames under a flood shows fewer.
//
//   node bench/window/renderers.mjs [--rounds N] [--megabytes M]
//   ORVEM_FLOOR_PROBE: bench_floor_probe; ORVEM_XTERM_DIR: @xterm/xterm; ORVEM_XTERM_WEBGL: addon-webgl.js
//   (the WebGL renderer is left out without it)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startXvfb, stopProcess } from '../../tests/e2e/harness.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 ? args[i + 1] : fallback;
};
const ROUNDS = Number(option('rounds', 3));
const MEGABYTES = Number(option('megabytes', 30));
const PROBE = process.env.ORVEM_FLOOR_PROBE;
const XTERM_DIR = process.env.ORVEM_XTERM_DIR;
const WEBGL = process.env.ORVEM_XTERM_WEBGL;

function writePage(root, renderer) {
  const dir = path.join(root, renderer);
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(path.join(XTERM_DIR, 'lib/xterm.js'), path.join(dir, 'xterm.js'));
  fs.copyFileSync(path.join(XTERM_DIR, 'css/xterm.css'), path.join(dir, 'xterm.css'));
  if (renderer === 'webgl') fs.copyFileSync(WEBGL, path.join(dir, 'addon-webgl.js'));
  fs.writeFileSync(
    path.join(dir, 'index.html'),
    `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="xterm.css">` +
      `<style>html,body,#t{margin:0;height:100%;background:#1e1e1e}</style></head><body><div id="t"></div>` +
      `<script src="xterm.js"></script>${renderer === 'webgl' ? '<script src="addon-webgl.js"></script>' : ''}<script>
const post = (m) => webkit.messageHandlers.probe.postMessage(m);
const term = new Terminal({ cols: 96, rows: 27, fontFamily: 'monospace', fontSize: 13, scrollback: 10000 });
term.open(document.getElementById('t'));
let renderer = 'dom';
if (${renderer === 'webgl'}) {
  try {
    const addon = new WebglAddon.WebglAddon();
    addon.onContextLoss(() => { renderer = 'webgl lost'; addon.dispose(); });
    term.loadAddon(addon);
    renderer = 'webgl';
  } catch (e) {
    renderer = 'webgl failed: ' + e.message;
  }
}
term.write('$ ', () => post(String(Math.round(performance.now()))));
const line = 'k3J9vQ2mXw8LpZ4tR7nB1yC6dF0hG5sA2eU9iO3qW7xT4zV8bN1mK6jH0gD5fS2aP9lE3rY7uI4oT1cX8v\\r\\n';
const piece = new TextEncoder().encode(line.repeat(Math.floor(262144 / line.length)));
const total = ${MEGABYTES} * 1048576;
setTimeout(() => {
  let frames = 0, sent = 0, done = 0, inFlight = 0, t0 = performance.now(), parsed = 0;
  term.onRender(() => {
    frames++;
    if (parsed && !done) {
      done = performance.now();
      post('result ' + JSON.stringify({ renderer, ms: done - t0, bytes: sent, frames }));
    }
  });
  const pump = () => {
    while (inFlight < 16 && sent < total) {
      inFlight++;
      sent += piece.length;
      term.write(piece, () => {
        inFlight--;
        if (sent >= total && inFlight === 0) parsed = performance.now();
        else pump();
      });
    }
  };
  pump();
}, 1000);
</script></body></html>`,
  );
  return dir;
}

async function round(x, dir) {
  const proc = spawn(PROBE, [dir], { env: { ...process.env, DISPLAY: x.display }, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  try {
    return await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no result within 10 minutes:\n${out}`)), 600000);
      proc.stdout.on('data', (d) => {
        out += d;
        const m = out.match(/^result (.*)$/m);
        if (m) {
          clearTimeout(timer);
          resolve(JSON.parse(m[1]));
        }
      });
      proc.on('exit', () => reject(new Error(`the probe ended:\n${out}`)));
    });
  } finally {
    await stopProcess(proc);
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const renderers = ['dom', ...(WEBGL ? ['webgl'] : [])];
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvem-renderers-'));
const x = await startXvfb();
const results = Object.fromEntries(renderers.map((r) => [r, []]));
const load0 = os.loadavg();
try {
  const dirs = Object.fromEntries(renderers.map((r) => [r, writePage(root, r)]));
  for (let i = 0; i < ROUNDS; i++) {
    for (const r of renderers) {
      const res = await round(x, dirs[r]);
      results[r].push(res);
      console.log(`  ${r}: ${res.renderer}, ${(res.bytes / 1e6 / (res.ms / 1000)).toFixed(1)} MB/s, ${res.frames} frames in ${(res.ms / 1000).toFixed(2)} s`);
    }
  }
} finally {
  await x.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`\nload average at start ${load0.map((l) => l.toFixed(2)).join(' ')}, at end ${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
console.log('| renderer | MB/s (median) | frames per second |');
console.log('|---|---|---|');
for (const r of renderers) {
  const rs = results[r];
  console.log(`| ${rs[0].renderer} | ${median(rs.map((v) => v.bytes / 1e6 / (v.ms / 1000))).toFixed(1)} | ` +
    `${median(rs.map((v) => v.frames / (v.ms / 1000))).toFixed(1)} |`);
}
