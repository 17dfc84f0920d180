// The main window's terminals against the real program and the user's real shell (bash here, the
// test user's login shell): commands and their blocks, tabs that start where the last pane was,
// closing a busy tab, resizing, and pasting. One program start for the whole file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { descendantsOf, commandOf, sleep, waitFor } from './harness.mjs';
import {
  activePaneInfo,
  blockHeaders,
  chord,
  keepScreenshot,
  run,
  screenRows,
  startAtPrompt,
  stopAll,
  typeText,
  waitForBlock,
  waitForPrompt,
  waitForRow,
} from './interface.mjs';

describe('terminal panes', () => {
  let x, home, app, browser;

  before(async () => {
    ({ x, home, app, browser } = await startAtPrompt());
  });

  after(() => stopAll({ x, home, app }));

  it('shows what a command prints, in a block that succeeded', async () => {
    await run(browser, 'echo hello');
    await waitForRow(browser, 'hello');
    const block = await waitForBlock(browser, (b) => b.command === 'echo hello');
    assert.equal(block.status, 'ok');
    assert.equal(block.exitCode, '0');
    assert.equal(block.statusText, '✓');
  });

  it('draws the echo of a typed key as soon as it is parsed, and output in animation frames', async () => {
    // Which draws happen inside an animation frame callback: the echo's must not wait for one.
    await browser.execute(() => {
      const term = window.__orvemDebug.workspace.activePane.term;
      const raf = window.requestAnimationFrame.bind(window);
      const m = (window.__draws = { inFrame: false, draws: [], restore: () => (window.requestAnimationFrame = raf) });
      window.requestAnimationFrame = (cb) =>
        raf((t) => {
          m.inFrame = true;
          try {
            cb(t);
          } finally {
            m.inFrame = false;
          }
        });
      m.stop = term.onRender(() => m.draws.push({ inFrame: m.inFrame, x: term.buffer.active.cursorX })).dispose;
    });
    try {
      const x0 = await browser.execute(() => window.__orvemDebug.workspace.activePane.term.buffer.active.cursorX);
      await typeText(browser, 'q');
      const echo = await waitFor(
        () => browser.execute((x) => window.__draws.draws.find((d) => d.x > x) ?? null, x0),
        { what: 'the echo drawn' },
      );
      assert.equal(echo.inFrame, false, 'the echo waited for an animation frame');
      // Ctrl+U: the line is empty again. Output that nobody typed for is drawn in frames as before.
      await browser.action('key').down('\uE009').down('u').up('u').up('\uE009').perform();
      await sleep(300);
      await browser.execute(() => (window.__draws.draws = []));
      await run(browser, 'sleep 0.3; seq 1 3');
      await waitForRow(browser, '3');
      const late = await browser.execute(() => window.__draws.draws);
      assert.ok(late.length > 0 && late.at(-1).inFrame, `output after the pause was drawn outside a frame: ${JSON.stringify(late)}`);
    } finally {
      await browser.execute(() => {
        window.__draws.stop();
        window.__draws.restore();
      });
    }
  });

  it('marks a failing command as failed, with its exit status', async () => {
    await run(browser, 'false');
    const block = await waitForBlock(browser, (b) => b.command === 'false');
    assert.equal(block.status, 'failed');
    assert.equal(block.exitCode, '1');
    assert.equal(block.statusText, '✗ 1');
  });

  it('jumps between commands, selects and copies one output, and runs a command again', async () => {
    await run(browser, "printf 'one\\ntwo\\n'");
    await run(browser, 'seq 1 100');
    // The view is at the bottom; each jump goes one command up and marks it.
    await chord(browser, ['ctrl', 'shift'], '\uE013');
    await waitForBlock(browser, (b) => b.highlighted && b.command === 'seq 1 100', 'seq highlighted');
    await chord(browser, ['ctrl', 'shift'], '\uE013');
    await waitForBlock(browser, (b) => b.highlighted && b.command === "printf 'one\\ntwo\\n'", 'printf highlighted');
    await chord(browser, ['ctrl', 'shift'], '\uE015');
    await waitForBlock(browser, (b) => b.highlighted && b.command === 'seq 1 100', 'down again to seq');

    const header = async (command) => {
      const id = (await blockHeaders(browser)).find((b) => b.command === command)?.id;
      return browser.$(`.block-header[data-block-id="${id}"]`);
    };
    await chord(browser, ['ctrl', 'shift'], '\uE013');
    await waitForBlock(browser, (b) => b.highlighted && b.command === "printf 'one\\ntwo\\n'", 'printf highlighted again');
    // The marked block shows its buttons.
    const printf = await header("printf 'one\\ntwo\\n'");
    await (await printf.$('[data-action="select-output"]')).click();
    assert.equal(await browser.execute(() => window.__orvemDebug.workspace.activePane.term.getSelection()), 'one\ntwo');

    await (await printf.$('[data-action="copy-output"]')).click();
    const copied = await waitFor(
      () => browser.executeAsync((done) => navigator.clipboard.readText().then(done, () => done(null))),
      { what: 'the clipboard' },
    );
    assert.equal(copied, 'one\ntwo');

    const count = (await blockHeaders(browser)).length;
    await (await printf.$('[data-action="rerun"]')).click();
    await waitFor(
      () => browser.execute(() => window.__orvemDebug.workspace.activePane.blocks.filter((b) => b.command === "printf 'one\\ntwo\\n'" && b.end).length === 2),
      { what: 'the command to run again' },
    );
    assert.ok((await blockHeaders(browser)).length >= 1 && count > 0);
  });

  it('starts a new tab in the directory of the active pane', async () => {
    await run(browser, 'cd /tmp');
    await waitForPrompt(browser, '/tmp');
    await (await browser.$('[data-action="new-tab"]')).click();
    await waitFor(async () => (await browser.$$('.tab')).length === 2, { what: 'a second tab' });
    await waitForPrompt(browser, '/tmp');
    await run(browser, 'pwd');
    await waitForRow(browser, '/tmp');
  });

  it('asks before closing a tab whose shell runs a program, and ends it only when told', async () => {
    await typeText(browser, 'sleep 100\n');
    await waitForBlock(browser, (b) => b.command === 'sleep 100' && b.status === 'running');
    const sleeping = () => descendantsOf(app.pid).filter((p) => commandOf(p).join(' ') === 'sleep 100');
    await waitFor(() => sleeping().length === 1, { what: 'sleep to run' });

    const closeActiveTab = async () => (await browser.$('.tab.active [data-action="close-tab"]')).click();
    await closeActiveTab();
    const dialog = await browser.$('.dialog');
    await dialog.waitForDisplayed();
    assert.match(await dialog.getText(), /A program is still running/);
    await (await browser.$('[data-dialog-cancel]')).click();
    await dialog.waitForExist({ reverse: true });
    assert.equal((await browser.$$('.tab')).length, 2);
    assert.equal(sleeping().length, 1);

    await closeActiveTab();
    await (await browser.$('[data-dialog-confirm]')).click();
    await waitFor(async () => (await browser.$$('.tab')).length === 1, { what: 'the tab to close' });
    await waitFor(() => sleeping().length === 0, { what: 'sleep to end' });
  });

  it('reflows the screen when the window is resized and tells the shell the new size', async () => {
    const narrow = await activePaneInfo(browser);
    const line = '0'.repeat(narrow.cols + 20);
    await run(browser, `printf '%0${line.length}d\\n' 0`);
    assert.ok(!(await screenRows(browser)).includes(line), 'wrapped at first');

    await app.ok('orvem_test_set_window_rect', { label: 'main', x: 0, y: 0, width: 1240, height: 760 });
    const wide = await waitFor(async () => {
      const info = await activePaneInfo(browser);
      return info.cols > narrow.cols + 20 ? info : null;
    }, { what: 'more columns' });
    await waitForRow(browser, line, 'the long line on one row');

    await run(browser, 'stty size');
    await waitForRow(browser, `${wide.rows} ${wide.cols}`, 'the shell to see the new size');
  });

  it('pastes text that contains an end-of-paste sequence as text only', async () => {
    const marker = path.join(home.HOME, 'pasted-and-ran');
    const text = `echo SAFE\x1b[201~; touch ${marker}\n`;
    await waitForPrompt(browser);
    const written = await browser.executeAsync((t, done) => navigator.clipboard.writeText(t).then(() => done(true), (e) => done(String(e))), text);
    assert.equal(written, true);
    await chord(browser, ['ctrl', 'shift'], 'v');
    // bash's line editor asked for bracketed paste: the text waits on the command line, whole.
    await waitForRow(browser, (r) => r.startsWith(`echo SAFE[201~; touch ${marker}`), 'the pasted line');
    await sleep(500);
    assert.equal(fs.existsSync(marker), false, 'nothing of the paste ran');
    assert.ok(!(await blockHeaders(browser)).some((b) => b.command.includes('SAFE')), 'no command started');
    // Drop the line again.
    await chord(browser, ['ctrl'], 'c');
    await waitForPrompt(browser);
  });

  it('asks before a paste of several lines into a program without bracketed paste', async () => {
    // dash reads lines as they come: each line break of a paste would run a command.
    await typeText(browser, 'dash\n');
    await waitForBlock(browser, (b) => b.command === 'dash' && b.status === 'running');
    await sleep(300);
    const paste = async (text) => {
      await browser.executeAsync((t, done) => navigator.clipboard.writeText(t).then(done, done), text);
      await chord(browser, ['ctrl', 'shift'], 'v');
      const dialog = await browser.$('.dialog');
      await dialog.waitForDisplayed();
      return dialog;
    };
    const dialog = await paste('echo one-$((1+1))\necho two-$((1+1))\n');
    assert.match(await dialog.getText(), /echo one-\$\(\(1\+1\)\)/);
    await (await browser.$('[data-dialog-cancel]')).click();
    await sleep(300);
    assert.ok(!(await screenRows(browser)).some((r) => r.includes('one-2')), 'nothing was sent');

    await paste('echo one-$((1+1))\necho two-$((1+1))\n');
    await (await browser.$('[data-dialog-confirm]')).click();
    // The terminal echoes both lines at once; dash then runs them one after the other.
    await waitForRow(browser, /^([$#] )?one-2$/);
    await waitForRow(browser, /^([$#] )?two-2$/);
    await typeText(browser, 'exit\n');
    await waitForPrompt(browser);
  });

  it('opens a web address in the system browser on Ctrl+click', async () => {
    const url = 'https://example.com/orvem-e2e';
    await run(browser, `echo ${url}`);
    await waitForRow(browser, url);
    const row = await browser.execute((u) => {
      const rows = [...window.__orvemDebug.workspace.activePane.el.querySelectorAll('.xterm-rows > div')];
      const i = rows.findLastIndex((d) => d.textContent.replace(/\u00a0/g, ' ').trim() === u);
      const r = rows[i].getBoundingClientRect();
      return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };
    }, url);
    await browser
      .action('pointer')
      .move({ x: row.x, y: row.y, origin: 'viewport' })
      .move({ x: row.x + 8, y: row.y, origin: 'viewport' })
      .perform();
    // Ctrl held in the same actions as the click, so the click carries it.
    await browser.actions([
      browser.action('key').down('\uE009').pause(10).pause(10).pause(10).up('\uE009'),
      browser.action('pointer').move({ x: row.x + 10, y: row.y, origin: 'viewport' }).down().up().pause(10),
    ]);
    await waitFor(() => home.openedUrls().includes(url), { what: 'the browser to get the address' });
  });

  it('shows an agent working, asking for attention and finished on its tab', async () => {
    // What the agent hooks print, one state at a time; the shell waits for Enter between them.
    const script = path.join(home.HOME, 'agent.sh');
    const notify = (status) => `printf '\\033]777;notify;Orvem;claude;${status}\\033\\\\'; read line\n`;
    fs.writeFileSync(script, notify('working') + notify('attention') + notify('finished'));
    const agentState = () => browser.execute(() => document.querySelector('.tab.active').dataset.agent);
    await typeText(browser, `bash ${script}\n`);
    for (const state of ['working', 'attention', 'finished']) {
      await waitFor(async () => (await agentState()) === state, { what: `the tab to show ${state}` });
      await typeText(browser, '\n');
    }
    // The command's end ends the agent's run.
    await waitFor(async () => (await agentState()) === '', { what: 'the agent to be gone from the tab' });
  });

  it('splits a tab into two panes that each run their own shell', async () => {
    await (await browser.$('[data-action="split-right"]')).click();
    await waitFor(async () => (await activePaneInfo(browser)).panes === 2, { what: 'a second pane' });
    await waitForPrompt(browser);
    await run(browser, 'ls /usr');
    await run(browser, 'git --version');
    await run(browser, 'cat /nonexistent');
    await keepScreenshot(x.display, 'main-window-two-panes.png');
    assert.equal((await browser.$$('.pane')).length, 2);

    // A shell that ends says so in its pane, which can then be closed.
    await typeText(browser, 'exit 3\n');
    const key = await browser.execute(() => window.__orvemDebug.workspace.activePane.key);
    const banner = await browser.$(`[data-pane="${key}"] .pane-banner`);
    await banner.waitForDisplayed();
    assert.match(await browser.execute((el) => el.textContent, banner), /The shell exited with status 3\./);
    await (await banner.$('[data-action="close"]')).click();
    await waitFor(async () => (await browser.$$('.pane')).length === 1, { what: 'the pane to close' });
  });
});
