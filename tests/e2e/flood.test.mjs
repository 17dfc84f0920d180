// A terminal flooded with output (`yes` for 20 s, part of it while the page's script is busy) must
// not eat memory: the program, its web process and its network process stay under fixed bounds, and
// the terminal answers at once when the flood ends. The figures are printed for the record.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { commandOf, descendantsOf, sleep, waitFor } from './harness.mjs';
import { chord, screenRows, startAtPrompt, stopAll, typeText, waitForRow } from './interface.mjs';

const FLOOD_MS = 20000;
const BUSY_MS = 6000;
// Growth over the figures taken before the flood. Without flow control the program grew by about
// 150 MB in these 20 s and the web process by 200 MB and more, and never gave it back; the terminal
// did not answer for minutes. The web process's collector lags behind the churn of output (peaks of
// +140 to +460 MB were seen, depending on when it runs), so its peak only has to stay clear of the
// unbounded growth; once the flood is over it must come back down.
const PROGRAM_GROWTH_MB = 64;
const WEB_PEAK_GROWTH_MB = 700;
const WEB_SETTLED_GROWTH_MB = 200;
const NETWORK_GROWTH_MB = 32;
// The answer after the flood waits for what was queued before it (the output queue's cap of 4 MiB
// and what the page was given): a few seconds on a quiet machine, more under load. Without flow
// control it did not come within two minutes.
const ANSWER_SLACK_MS = 30000;

function rssMb(pid) {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

function processesNamed(root, name) {
  return descendantsOf(root).filter((p) => (commandOf(p)[0] ?? '').endsWith(name));
}

function sample(app) {
  const sum = (pids) => pids.reduce((s, p) => s + rssMb(p), 0);
  return {
    program: rssMb(app.pid),
    web: sum(processesNamed(app.pid, 'WebKitWebProcess')),
    network: sum(processesNamed(app.pid, 'WebKitNetworkProcess')),
  };
}

const fmt = (s) => `program ${s.program.toFixed(0)} MB, web ${s.web.toFixed(0)} MB, network ${s.network.toFixed(0)} MB`;

describe('a flood of terminal output', () => {
  let x, home, app, browser;

  before(async () => {
    ({ x, home, app, browser } = await startAtPrompt());
  });

  after(() => stopAll({ x, home, app }));

  it('keeps memory bounded, also while the page is busy, and the terminal answers at once after it', async () => {
    assert.ok(processesNamed(app.pid, 'WebKitWebProcess').length > 0, 'the web process is found');
    const answerTime = async (word) => {
      const asked = Date.now();
      await typeText(browser, `echo ${word}-$((6*7))\n`);
      await waitFor(async () => (await screenRows(browser)).includes(`${word}-42`), {
        timeout: 120000,
        interval: 50,
        what: `the terminal to answer ${word}`,
      });
      return Date.now() - asked;
    };
    const baselineMs = await answerTime('calm');
    const base = sample(app);
    const peak = { ...base };
    await typeText(browser, 'yes\n');
    await waitForRow(browser, 'y', 'the flood to show');
    const started = Date.now();
    let busyDone = false;
    while (Date.now() - started < FLOOD_MS) {
      if (!busyDone && Date.now() - started > FLOOD_MS / 2) {
        // A long task in the page: nothing is consumed meanwhile.
        await browser.execute((ms) => {
          setTimeout(() => {
            const end = Date.now() + ms;
            while (Date.now() < end) {}
          }, 0);
        }, BUSY_MS);
        busyDone = true;
      }
      const s = sample(app);
      for (const k of Object.keys(peak)) peak[k] = Math.max(peak[k], s[k]);
      await sleep(250);
    }
    await chord(browser, ['ctrl'], 'c');
    console.log(`before the flood: ${fmt(base)}\npeak during it:   ${fmt(peak)}`);
    const answeredMs = await answerTime('flood-over');
    console.log(`answered after ${answeredMs} ms (${baselineMs} ms before the flood)`);
    const settled = await waitFor(
      () => {
        const s = sample(app);
        return s.web - base.web < WEB_SETTLED_GROWTH_MB ? s : null;
      },
      { timeout: 20000, interval: 500, what: 'the web process to give memory back' },
    ).catch(() => sample(app));
    console.log(`settled:          ${fmt(settled)}`);

    assert.ok(answeredMs < baselineMs + ANSWER_SLACK_MS, `answered after ${answeredMs} ms`);
    assert.ok(peak.program - base.program < PROGRAM_GROWTH_MB, `program grew ${(peak.program - base.program).toFixed(0)} MB`);
    assert.ok(peak.web - base.web < WEB_PEAK_GROWTH_MB, `web process grew ${(peak.web - base.web).toFixed(0)} MB`);
    assert.ok(
      settled.web - base.web < WEB_SETTLED_GROWTH_MB,
      `web process kept ${(settled.web - base.web).toFixed(0)} MB`,
    );
    assert.ok(
      peak.network - base.network < NETWORK_GROWTH_MB,
      `network process grew ${(peak.network - base.network).toFixed(0)} MB`,
    );
  });
});
