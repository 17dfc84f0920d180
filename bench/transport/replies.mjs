// Command replies of growing size called from the page of the real program (under Xvfb): fs_read_file
// of files of 16 KiB to 4 MiB, each timed from the call to the parsed value in the page. Other
// programs named take turns with it, one start each per round, so that what a change bought is
// measured beside the build before it.
//
// ORVEM_E2E_BIN=program node bench/transport/replies.mjs [--rounds R] [--calls N] [OTHER PROGRAM ...]
import fs from 'node:fs';
import path from 'node:path';
import { App, makeHome, startXvfb } from '../../tests/e2e/harness.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(`--${name}`);
  if (i < 0) return fallback;
  const v = Number(args[i + 1]);
  args.splice(i, 2);
  return v;
};
const ROUNDS = option('rounds', 3);
const CALLS = option('calls', 9);
const programs = [process.env.ORVEM_E2E_BIN, ...args];
const SIZES = [16 << 10, 64 << 10, 256 << 10, 640 << 10, 1 << 20, 4 << 20];

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const x = await startXvfb();
const home = makeHome();
try {
  const files = SIZES.map((size) => {
    const file = path.join(home.HOME, `reply-${size}.txt`);
    // Text with quotes, backslashes and non-ASCII letters, as source code has.
    const line = 'const s = "caf\u00e9 \\"q\\"";\n';
    fs.writeFileSync(file, line.repeat(Math.ceil(size / Buffer.byteLength(line))).slice(0, size));
    return file;
  });
  const times = programs.map(() => SIZES.map(() => []));
  for (let round = 0; round < ROUNDS; round++) {
    for (let p = 0; p < programs.length; p++) {
      const app = await App.start({ display: x.display, home, binary: programs[p] });
      try {
        // The interface finishes starting before anything is timed.
        await new Promise((r) => setTimeout(r, 2000));
        for (let s = 0; s < SIZES.length; s++) {
          const ms = await app.browser.executeAsync(
            (file, calls, done) => {
              const out = [];
              const next = () => {
                if (out.length === calls) return done(out);
                const t = performance.now();
                window.__ORVEM__.invoke('fs_read_file', { path: file }).then(
                  (v) => {
                    if (typeof v?.content !== 'string') return done([-1, JSON.stringify(v).slice(0, 200)]);
                    out.push(performance.now() - t);
                    next();
                  },
                  (e) => done([-1, String(e)]),
                );
              };
              next();
            },
            files[s],
            CALLS,
          );
          if (ms[0] < 0) throw new Error(`fs_read_file failed: ${ms[1]}`);
          // The first call of each size warms the file and the page.
          times[p][s].push(...ms.slice(1));
        }
      } finally {
        await app.stop();
      }
    }
  }
  console.log(`fs_read_file through the page, median ms over ${ROUNDS} starts x ${CALLS - 1} calls (load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`);
  console.log(['size'.padEnd(8), ...programs.map((p, i) => `program ${i + 1}`.padStart(12))].join(''));
  for (let s = 0; s < SIZES.length; s++) {
    console.log([`${SIZES[s] >> 10} KiB`.padEnd(8), ...programs.map((_, p) => median(times[p][s]).toFixed(1).padStart(12))].join(''));
  }
  programs.forEach((p, i) => console.log(`program ${i + 1}: ${p}`));
} finally {
  await x.stop();
  home.remove();
}
