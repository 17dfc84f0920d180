// Ctrl+C after a flood of output: the output still queued from before the interrupt gives way, so
// `^C`, the prompt and the interrupted command's status show at once, and the command stays a block
// that navigation finds. Judged by what xterm.js is given between the skip and the prompt, not by the
// clock (a loaded machine slows both); the time is printed for the record.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from './harness.mjs';
import { blockHeaders, chord, keepScreenshot, run, screenRows, startAtPrompt, stopAll, typeText, waitForRow } from './interface.mjs';

const FLOOD_MS = 10000;
// The program puts its notice where it skipped the queued output: what follows it up to the prompt
// is the marks it kept and the shell's answer. Without the skip there is no notice, and the 4 MiB
// queued would come first. (What the page held already, within its budget, comes before the
// notice, as does what it took while the key was on its way: counted for the record only.)
const NOTICE = 'output skipped after interrupt';
const AFTER_NOTICE_BOUND = 1 << 20;

describe('an interrupt after a flood of output', () => {
  let x, home, app, browser;

  before(async () => {
    ({ x, home, app, browser } = await startAtPrompt());
  });

  after(() => stopAll({ x, home, app }));

  it('shows ^C, the prompt and the status within a moment, and keeps the block', async () => {
    await run(browser, 'true');
    await typeText(browser, 'yes "flood line"\n');
    await waitForRow(browser, 'flood line', 'the flood to show');
    await sleep(FLOOD_MS);
    await browser.execute((notice) => {
      const term = window.__orvemDebug.workspace.activePane.term;
      const write = term.write.bind(term);
      const latin1 = new TextDecoder('latin1');
      window.__taken = { total: 0, afterNotice: null };
      term.write = (data, cb) => {
        const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
        const t = window.__taken;
        t.total += bytes.length;
        if (t.afterNotice !== null) t.afterNotice += bytes.length;
        else {
          const at = latin1.decode(bytes).indexOf(notice);
          if (at >= 0) t.afterNotice = bytes.length - at;
        }
        return write(data, cb);
      };
      // The page stops taking output for a moment, so that the program's queue is full when the key
      // comes, whatever the page's pace: a page that keeps up with `yes` leaves nothing to skip.
      const until = performance.now() + 1500;
      while (performance.now() < until);
    }, NOTICE);
    const pressed = Date.now();
    await chord(browser, ['ctrl'], 'c');
    // The block's status as the pane keeps it, and as its bar shows it (its header has long scrolled
    // out of the history).
    const flood = () =>
      browser.execute(() => {
        const pane = window.__orvemDebug.workspace.activePane;
        const b = pane.blocks.find((b) => b.command === 'yes "flood line"');
        if (!b) return null;
        const bar = pane.overlay?.bars?.get(b.id);
        return { id: b.id, exitCode: b.exitCode, finished: b.end !== null, shown: bar?.dataset.status ?? null };
      });
    const block = await waitFor(async () => {
      const b = await flood();
      return b?.finished ? b : null;
    }, { timeout: 60000, interval: 20, what: 'the interrupted block to finish' });
    const statusMs = Date.now() - pressed;
    await waitFor(async () => (await blockHeaders(browser)).some((b) => b.status === 'pending'), { timeout: 60000, interval: 20, what: 'the prompt' });
    const promptMs = Date.now() - pressed;
    const taken = await browser.execute(() => window.__taken);
    const rows = await screenRows(browser);
    console.log(
      `after Ctrl+C: status in ${statusMs} ms, prompt in ${promptMs} ms; given to xterm.js: ${taken.total} bytes, ${taken.afterNotice} from the notice on`,
    );
    assert.equal(block.exitCode, 130);
    await waitFor(async () => (await flood()).shown === 'failed', { what: 'the block to show its failure' });
    // The terminal drops output it had not yet handed over when it interrupts, so the echo may land
    // after a carriage return, over the start of a line (as in any terminal).
    assert.ok(rows.some((r) => r.includes('^C')), `^C is shown:\n${rows.slice(-5).join('\n')}`);
    assert.notEqual(taken.afterNotice, null, 'the notice of skipped output reached the terminal');
    assert.ok(taken.afterNotice < AFTER_NOTICE_BOUND, `${taken.afterNotice} bytes came between the notice and the prompt`);
    await keepScreenshot(x.display, 'interrupt-after-flood.png');

    // The terminal answers, and command navigation finds the interrupted command.
    await run(browser, 'echo after-$((6*7))');
    await waitForRow(browser, 'after-42');
    await chord(browser, ['ctrl', 'shift'], '\uE013');
    await chord(browser, ['ctrl', 'shift'], '\uE013');
    await waitFor(() => browser.execute((id) => window.__orvemDebug.workspace.activePane.highlighted === id, block.id), {
      what: 'navigation to mark the interrupted command',
    });
    await typeText(browser, '\uE00C');
  });
});
