// The terminal among the other programs of the desktop, driven as a person would with real X input
// (xdotool) and real X tools: the clipboard and the primary selection set and read with xclip, keys
// the interface takes that must not reach the shell, the window's title, and the window's close
// button while a program runs.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { App, running, sleep, stopProcess, waitFor } from './harness.mjs';
import { blockHeaders, keepScreenshot, run, screenRows, startAtPrompt, stopAll, typeText, waitForBlock, waitForInterface, waitForPrompt, waitForRow } from './interface.mjs';

function x11(display, tool, args, input) {
  return execFileSync(tool, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8', input, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
}

// Another program owning a selection, as xclip does until someone else takes it.
async function ownSelection(display, selection, text) {
  const proc = spawn('xclip', ['-quiet', '-selection', selection, '-i'], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'ignore', 'ignore'] });
  proc.stdin.end(text);
  await waitFor(() => readSelection(display, selection) === text, { what: `xclip to own the ${selection} selection` });
  return proc;
}

function readSelection(display, selection) {
  try {
    return x11(display, 'xclip', ['-o', '-selection', selection]);
  } catch {
    return null;
  }
}

describe('the terminal on the desktop', () => {
  let x, home, app, browser, win;
  const xdotool = (...args) => x11(x.display, 'xdotool', args);

  // The screen position of a point of the page: the window's origin plus the page's offset in it,
  // found once from where a real pointer move lands.
  let origin = null;
  async function toScreen(clientX, clientY) {
    if (!origin) {
      const g = Object.fromEntries(
        xdotool('getwindowgeometry', '--shell', win)
          .trim()
          .split('\n')
          .map((l) => l.split('='))
          .map(([k, v]) => [k, Number(v)]),
      );
      await browser.execute(() => {
        window.__lastMove = null;
        window.addEventListener('mousemove', (e) => (window.__lastMove = { x: e.clientX, y: e.clientY }));
      });
      const probe = { x: g.X + 200, y: g.Y + 200 };
      xdotool('mousemove', String(probe.x), String(probe.y));
      const seen = await waitFor(() => browser.execute(() => window.__lastMove), { what: 'the pointer over the page' });
      origin = { x: probe.x - seen.x, y: probe.y - seen.y };
    }
    return { x: Math.round(origin.x + clientX), y: Math.round(origin.y + clientY) };
  }

  // Where the active terminal's row `row` (0 at the top of the screen), column `col`, is drawn.
  async function cellOnScreen(row, col) {
    const p = await browser.execute(
      (row, col) => {
        const pane = window.__orvemDebug.workspace.activePane;
        const el = pane.el.querySelectorAll('.xterm-rows > div')[row];
        const r = el.getBoundingClientRect();
        const screen = pane.el.querySelector('.xterm-screen').getBoundingClientRect();
        const cell = screen.width / pane.term.cols;
        return { x: r.left + (col + 0.5) * cell, y: r.top + r.height / 2 };
      },
      row,
      col,
    );
    return toScreen(p.x, p.y);
  }

  const windowTitle = () => xdotool('getwindowname', win).trim();
  const typed = (text) => xdotool('type', '--delay', '30', text);
  const key = (...keys) => xdotool('key', '--delay', '60', ...keys);

  // What the shell's line holds, as the shell itself says: the typed line is run through `printf`.
  async function clearLine() {
    key('ctrl+e', 'ctrl+u');
    await sleep(200);
  }

  before(async () => {
    ({ x, home, app, browser } = await startAtPrompt());
    win = await waitFor(() => {
      try {
        return xdotool('search', '--onlyvisible', '--pid', String(app.pid)).trim().split('\n')[0] || null;
      } catch {
        return null;
      }
    }, { what: 'the main window on the X server' });
    xdotool('windowfocus', '--sync', win);
    // The pointer must not rest on the terminal: the tests move it where they need it.
  });

  after(() => stopAll({ x, home, app }));

  it('keys the interface takes never reach the shell: Escape leaving command navigation and the others', async () => {
    await run(browser, 'true');
    // Each row: keys the interface acts on, then a command typed after them must arrive whole.
    const cases = [
      ['ctrl+shift+Up', 'Escape'],
      ['ctrl+shift+Up', 'ctrl+shift+Up', 'Escape'],
      ['ctrl+shift+Up', 'ctrl+shift+Down', 'ctrl+shift+Down'],
      ['ctrl+shift+c'],
      ['ctrl+equal', 'ctrl+0'],
    ];
    for (const [i, keys] of cases.entries()) {
      key(...keys);
      await sleep(300);
      const word = `k${i}x`;
      typed(`echo ${word}`);
      key('Return');
      await waitForRow(browser, word, `"${keys.join(' ')}" then echo ${word}`);
      const block = await waitForBlock(browser, (b) => b.command.includes(word), `the block of echo ${word}`);
      assert.equal(block.command, `echo ${word}`, `after ${keys.join(' ')}`);
      assert.equal(block.status, 'ok');
    }
    // Escape with no command marked is the shell's: vi-style readline and programs rely on it.
    typed('echo abc');
    key('Escape', 'b');
    await sleep(200);
    typed('Z');
    key('Return');
    await waitForRow(browser, 'Zabc', 'Meta+b moved the cursor back a word');
  });

  it('shows the active tab\'s title as the window\'s title', async () => {
    await run(browser, 'cd /tmp');
    await waitFor(async () => windowTitle().includes('tmp'), { what: 'the title to follow the directory' });
    const first = windowTitle();
    assert.equal(first, await browser.execute(() => document.title));
    assert.ok(first.startsWith(await browser.execute(() => document.querySelector('.tab.active .tab-label').textContent)), first);

    // A title set by a program names the tab, and the window.
    key('ctrl+shift+t');
    await waitFor(() => browser.execute(() => window.__orvemDebug.workspace.panes.length === 2), { what: 'a second tab' });
    await waitForPrompt(browser);
    typed("printf '\\033]2;%s\\007' custom-title-7; sleep 30");
    key('Return');
    await waitFor(async () => windowTitle().startsWith('custom-title-7'), { what: 'the title a program set' });
    // Back to the first tab: its title again.
    key('ctrl+Page_Up');
    await waitFor(async () => windowTitle() === first, { what: 'the first tab\'s title back' });
    key('ctrl+Page_Down');
    await waitFor(async () => windowTitle().startsWith('custom-title-7'), { what: 'the second tab\'s title' });
    key('ctrl+c');
    await waitForPrompt(browser);
  });

  it('pastes what another program copied (Ctrl+Shift+V) and the current primary selection (middle button)', async () => {
    await clearLine();
    const clip = await ownSelection(x.display, 'clipboard', 'from xclip clipboard 41');
    try {
      key('ctrl+shift+v');
      await waitForRow(browser, (r) => r.endsWith('from xclip clipboard 41'), 'the clipboard pasted at the prompt');
    } finally {
      await stopProcess(clip);
    }
    await clearLine();

    // A word selected in the terminal becomes the primary selection, as in any Linux terminal.
    await run(browser, 'echo selectme-primary');
    await waitForRow(browser, 'selectme-primary');
    const rows = await screenRows(browser);
    const row = rows.lastIndexOf('selectme-primary');
    assert.ok(row >= 0);
    const at = await cellOnScreen(row, 3);
    xdotool('mousemove', String(at.x), String(at.y));
    await sleep(100);
    xdotool('click', '--repeat', '2', '--delay', '80', '1');
    await waitFor(() => readSelection(x.display, 'primary') === 'selectme-primary', { what: 'the terminal\'s selection as the primary selection' });
    // Under load, xclip was once seen to lose the primary selection at once: let the terminal's own
    // setting of it (made once the selection has settled) pass before another program takes it.
    await sleep(600);

    // Another program selects text later: the middle button pastes that, not the terminal's own.
    const primary = await ownSelection(x.display, 'primary', 'newer primary 42');
    try {
      const prompt = await cellOnScreen(rows.length - 1, 1);
      xdotool('mousemove', String(prompt.x), String(prompt.y));
      await sleep(100);
      xdotool('click', '2');
      await waitForRow(browser, (r) => r.endsWith('newer primary 42'), 'the primary selection pasted');
      await sleep(500);
      const line = (await screenRows(browser)).find((r) => r.includes('newer primary 42'));
      assert.ok(!line.includes('selectme'), `pasted once, and nothing older: ${line}`);
    } finally {
      await stopProcess(primary);
    }
    await clearLine();
  });

  it('asks before the close button ends a running program, and closes once confirmed', async () => {
    await run(browser, 'cd ~');
    typed('sleep 300');
    key('Return');
    await waitForBlock(browser, (b) => b.command === 'sleep 300' && b.status === 'running', 'sleep to run');
    await waitFor(() => browser.execute(() => window.__orvemDebug.workspace.activePane.runsProgram()), { what: 'sleep to be seen' });

    // The window's own close button, in its top-right corner.
    const closeButton = async () => {
      const p = await browser.execute(() => ({ x: window.innerWidth - 18, y: 16 }));
      const at = await toScreen(p.x, p.y);
      xdotool('mousemove', String(at.x), String(at.y));
      await sleep(150);
      xdotool('click', '1');
    };
    // The window buttons are drawn by the program: the icon theme (its caches and images, about 2 MB
    // for the life of the window) is never loaded for them.
    const maps = fs.readFileSync(`/proc/${app.pid}/maps`, 'utf8');
    assert.ok(!/icon-theme\.cache/.test(maps), 'the icon theme is not loaded');
    await closeButton();
    const question = await waitFor(() => browser.execute(() => document.querySelector('.dialog')?.textContent ?? null), { what: 'the question' });
    assert.match(question, /Close the window\?/);
    await keepScreenshot(x.display, 'close-window-confirmation.png');
    // Cancel (Escape): the window and the program stay.
    key('Escape');
    await waitFor(async () => !(await browser.execute(() => Boolean(document.querySelector('.dialog')))), { what: 'the question to go' });
    await sleep(500);
    assert.ok(running(app.pid));
    assert.equal((await blockHeaders(browser)).find((b) => b.command === 'sleep 300')?.status, 'running');

    await closeButton();
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.dialog'))), { what: 'the question again' });
    // Tab to "Close window", then Enter.
    key('Tab', 'Return');
    await app.exited();
  });

  it('ends without asking on a signal or through the process facility while a program runs', async () => {
    for (const end of [(a) => process.kill(a.pid, 'SIGTERM'), (a) => a.fire('plugin:process|exit', { code: 0 })]) {
      const other = await App.start({ display: x.display, home });
      try {
        await waitForInterface(other.browser);
        await waitForPrompt(other.browser);
        await typeText(other.browser, 'sleep 300\n');
        await waitFor(() => other.browser.execute(() => window.__orvemDebug.workspace.activePane.runsProgram()), { what: 'sleep to run' });
        await end(other);
        await other.exited();
      } finally {
        await other.stop();
      }
    }
  });
});
