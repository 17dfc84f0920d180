// Helpers for the interface's end-to-end tests: typing into the active terminal, reading what it
// shows, and finding its command blocks. The page's own objects are reached through the hook it
// sets only under WebDriver (window.__orvemDebug).
import fs from 'node:fs';
import path from 'node:path';
import { App, makeHome, screenshot, sleep, startXvfb, waitFor } from './harness.mjs';

const ENTER = '\uE007';

// Clicks what `selector` finds once it shows. A refresh may redraw it between finding and clicking:
// an error `retryOn` matches finds it again (at most four times, `pauseMs` apart).
export async function clickRefound(browser, selector, { retryOn = /stale element/i, pauseMs = 0 } = {}) {
  for (let attempt = 0; ; attempt++) {
    try {
      const el = await browser.$(selector);
      await el.waitForDisplayed({ timeout: 15000 });
      await el.click();
      return;
    } catch (e) {
      if (attempt >= 4 || !retryOn.test(String(e?.message ?? e))) throw e;
      if (pauseMs) await sleep(pauseMs);
    }
  }
}

// The interface has rendered its first terminal (the hook is set once it has).
export function waitForInterface(browser) {
  return waitFor(() => browser.execute(() => Boolean(window.__orvemDebug?.workspace?.activePane)), { what: 'the interface' });
}

// Each key pressed and released on its own: the driver drops a key pressed again while it is still
// down, so "hello" sent as one sequence would arrive as "helo".
export async function typeText(browser, text) {
  const keys = browser.action('key');
  for (const ch of text) {
    const key = ch === '\n' ? ENTER : ch;
    keys.down(key).up(key);
  }
  await keys.perform();
}

// A chord such as Ctrl+Shift+T: modifiers held while the key is pressed.
export async function chord(browser, modifiers, key) {
  const names = { ctrl: '\uE009', shift: '\uE008', alt: '\uE00A' };
  const keys = browser.action('key');
  for (const m of modifiers) keys.down(names[m]);
  keys.down(key).up(key);
  for (const m of [...modifiers].reverse()) keys.up(names[m]);
  await keys.perform();
}

// The rows the active pane shows, as drawn.
export function screenRows(browser) {
  return browser.execute(() => {
    const pane = window.__orvemDebug.workspace.activePane;
    return [...pane.el.querySelectorAll('.xterm-rows > div')].map((d) => d.textContent.replace(/\u00a0/g, ' ').trimEnd());
  });
}

export async function waitForRow(browser, pred, what) {
  const test = typeof pred === 'string' ? (r) => r === pred : pred instanceof RegExp ? (r) => pred.test(r) : pred;
  return waitFor(async () => (await screenRows(browser)).find(test), { what: what ?? `a row ${pred}` });
}

// The block headers the active pane draws: {id, status, exitCode, command, cwd, highlighted}.
export function blockHeaders(browser) {
  return browser.execute(() => {
    const pane = window.__orvemDebug.workspace.activePane;
    return [...pane.el.querySelectorAll('.block-header')].map((h) => ({
      id: h.dataset.blockId ? Number(h.dataset.blockId) : null,
      status: h.dataset.status,
      exitCode: h.dataset.exitCode ?? null,
      command: h.title,
      cwd: h.querySelector('.block-cwd')?.textContent ?? '',
      statusText: h.querySelector('.block-status')?.textContent ?? '',
      highlighted: h.classList.contains('highlighted'),
    }));
  });
}

export async function waitForBlock(browser, pred, what) {
  return waitFor(async () => (await blockHeaders(browser)).find(pred), { what: what ?? 'a block' });
}

// The shell of the active pane waits at its prompt: the prompt's header is drawn, in `cwd` if given.
// Right after a start the interface's chunk may still be loading: it is waited for first.
export async function waitForPrompt(browser, cwd) {
  await waitForInterface(browser);
  return waitForBlock(browser, (b) => b.status === 'pending' && (cwd === undefined || b.cwd === cwd), `the prompt${cwd ? ` in ${cwd}` : ''}`);
}

// Runs a command line in the active pane and waits for its block to finish.
export async function run(browser, command) {
  const before = (await browser.execute(() => window.__orvemDebug.workspace.activePane.blocks.length));
  await typeText(browser, command + '\n');
  await waitFor(
    () =>
      browser.execute(
        (n) => {
          const blocks = window.__orvemDebug.workspace.activePane.blocks;
          return blocks.length > n && blocks[blocks.length - 1].end !== null;
        },
        before,
      ),
    { what: `"${command}" to finish` },
  );
}

export function activePaneInfo(browser) {
  return browser.execute(() => {
    const w = window.__orvemDebug.workspace;
    const p = w.activePane;
    return { cols: p.term.cols, rows: p.term.rows, status: p.status, cwd: p.cwd, sessionId: p.sessionId, panes: w.panes.length };
  });
}

// A screenshot kept for people to look at, when ORVEM_E2E_SCREENSHOTS names a folder. The X server
// has no compositor and a web view repaints a moment after a change, hence the pause.
export async function keepScreenshot(display, name) {
  const dir = process.env.ORVEM_E2E_SCREENSHOTS;
  if (!dir) return null;
  await new Promise((r) => setTimeout(r, 2500));
  fs.mkdirSync(dir, { recursive: true });
  return screenshot(display, path.join(dir, name));
}

// Switches the driver to the window showing `page` ("index.html" or "settings.html").
export async function switchTo(browser, page) {
  return waitFor(
    async () => {
      for (const h of await browser.getWindowHandles()) {
        await browser.switchToWindow(h);
        if (new URL(await browser.getUrl()).pathname === `/${page}`) return h;
      }
      return null;
    },
    { what: `the window of ${page}` },
  );
}

// The program on an X server of its own, in a new home (`prepare(home)` runs before the start), up to
// its first prompt. Whatever was started is stopped again if a step fails.
export async function startAtPrompt({ prepare } = {}) {
  const x = await startXvfb();
  const home = makeHome();
  let app;
  try {
    prepare?.(home);
    app = await App.start({ display: x.display, home });
    await waitForInterface(app.browser);
    await waitForPrompt(app.browser);
    return { x, home, app, browser: app.browser };
  } catch (e) {
    await stopAll({ x, home, app });
    throw e;
  }
}

// Ends what startAtPrompt started: the program, its X server and its home.
export async function stopAll({ x, home, app }) {
  await app?.stop();
  await x?.stop();
  home?.remove();
}
