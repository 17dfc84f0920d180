// Ctrl+C after a flood of output: the output still queued from before the interrupt gives way, so
// `^C`, the prompt and the interrupted command's status show at once, and the command stays a block
// that navigation finds. Judged by what xterm.js is given between the key and the prompt, not by the
// clock (a loaded machine slows both); the time is printed for the record.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sleep, waitFor } from './harness.mjs';
import { blockHeaders, chord, keepScreenshot, run, screenRows, startAtPrompt, stopAll, typeText, waitForRow } from './interface.mjs';

const FLOOD_MS = 10000;
// What the page may still hold when the key is pressed (its channel's 1 MiB budget) and the shell's
// answer; without the skip the 4 MiB queued behind it would come first.
const TAKEN_BOUND = 2 << 20;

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
    await browser.execute(() => {
      const term = window.__orvemDebug.workspace.activePane.term;
      const write = term.write.bind(term);
      window.__taken = 0;
      term.write = (data, cb) => {
        window.__taken += typeof data === 'string' ? new TextEncoder().encode(data).length : data.length;
        return write(data, cb);
      };
    });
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
    console.log(`after Ctrl+C: status in ${statusMs} ms, prompt in ${promptMs} ms, ${taken} bytes given to xterm.js`);
    assert.equal(block.exitCode, 130);
    await waitFor(async () => (await flood()).shown === 'failed', { what: 'the block to show its failure' });
    // The terminal drops output it had not yet handed over when it interrupts, so the echo may land
    // after a carriage return, over the start of a line (as in any terminal).
    assert.ok(rows.some((r) => r.includes('^C')), `^C is shown:\n${rows.slice(-5).join('\n')}`);
    assert.ok(taken < TAKEN_BOUND, `xterm.js was given ${taken} bytes before the prompt: the backlog was not skipped`);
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
