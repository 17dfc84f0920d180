// What a terminal user reaches for on the first day, in the real program with real shells: widths of
// emoji, CJK and combining marks as the shells count them, explicit hyperlinks, finding text in the
// scrollback, the right-click menu, the bell of a background tab, the notification at the end of a
// long command, and the list of keyboard shortcuts.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { sleep, stopProcess, waitFor } from './harness.mjs';
import { chord, keepScreenshot, run, screenRows, startAtPrompt, stopAll, switchTo, typeText, waitForBlock, waitForPrompt, waitForRow } from './interface.mjs';

const KEY = { end: '\uE010', left: '\uE012', escape: '\uE00C', enter: '\uE007', ctrl: '\uE009', shift: '\uE008', up: '\uE013', down: '\uE015' };

// The active pane's buffer rows as text (wide characters once, combining marks with their base).
const bufferRows = (browser) =>
  browser.execute(() => {
    const t = window.__orvemDebug.workspace.activePane.term;
    const b = t.buffer.active;
    const rows = [];
    for (let y = b.baseY; y < b.baseY + t.rows; y++) rows.push(b.getLine(y)?.translateToString(true) ?? '');
    return { rows, cursorX: b.cursorX, cursorY: b.cursorY };
  });

// The page position of the middle of a cell of the active pane (col, row on the screen).
const cellCentre = (browser, col, row) =>
  browser.execute(
    (col, row) => {
      const t = window.__orvemDebug.workspace.activePane.term;
      const r = t.element.querySelector('.xterm-screen').getBoundingClientRect();
      const w = r.width / t.cols;
      const h = r.height / t.rows;
      return { x: Math.round(r.left + (col + 0.5) * w), y: Math.round(r.top + (row + 0.5) * h) };
    },
    col,
    row,
  );

// Where a text is on the active pane's screen: its first cell, on the last row that holds it (the
// output of a command, below the command line that printed it).
async function findOnScreen(browser, text) {
  return waitFor(
    async () => {
      const { rows } = await bufferRows(browser);
      const row = rows.findLastIndex((r) => r.includes(text));
      return row < 0 ? null : { row, col: rows[row].indexOf(text) };
    },
    { what: `"${text}" on the screen` },
  ).catch(async (e) => {
    throw new Error(`${e.message}; the screen:\n${(await bufferRows(browser)).rows.join('\n')}`);
  });
}

// The real mouse, through the X server (xdotool), at a point of the page. Where the page lies in the
// window is measured once: the mouse is moved to a point of the window and the page says where it saw it.
class Mouse {
  constructor(browser, display) {
    this.browser = browser;
    this.display = display;
  }

  xdotool(...args) {
    return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: this.display }, encoding: 'utf8' }).trim();
  }

  async calibrate() {
    this.window = this.xdotool('search', '--sync', '--onlyvisible', '--name', 'Orvem').split('\n')[0];
    await this.browser.execute(() => {
      window.__seenMouse = null;
      document.addEventListener('mousemove', (e) => (window.__seenMouse = { x: e.clientX, y: e.clientY }), true);
    });
    this.xdotool('mousemove', '--window', this.window, '200', '150');
    this.xdotool('mousemove', '--window', this.window, '201', '151');
    const seen = await waitFor(() => this.browser.execute(() => window.__seenMouse), { what: 'the page to see the mouse' });
    this.dx = 201 - seen.x;
    this.dy = 151 - seen.y;
  }

  async move(at) {
    if (this.window === undefined) await this.calibrate();
    this.xdotool('mousemove', '--window', this.window, String(at.x + this.dx), String(at.y + this.dy));
    // Links are found a moment after the mouse arrives.
    await sleep(400);
  }

  async click(at, button = 1) {
    await this.move(at);
    this.xdotool('click', String(button));
  }

  async ctrlClick(at) {
    await this.move(at);
    this.xdotool('keydown', 'ctrl', 'click', '1', 'keyup', 'ctrl');
  }

  async shiftClick(at, button) {
    await this.move(at);
    this.xdotool('keydown', 'shift', 'click', String(button), 'keyup', 'shift');
  }
}

const toasts = (browser) => browser.execute(() => document.querySelector('.toasts')?.textContent ?? '');
const menuItems = (browser) => browser.execute(() => [...document.querySelectorAll('.files-menu [role="menuitem"]')].map((b) => ({ label: b.dataset.menu, key: b.querySelector('.files-menu-key')?.textContent ?? '', disabled: b.disabled })));
const clickMenu = async (browser, label) => (await browser.$(`.files-menu [data-menu="${label}"]`)).click();

function clipboard(display) {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

describe('terminal widths as the shells count them', () => {
  let x, home, app, browser;
  // Text to edit, each before " abc": emoji, CJK, combining accents, symbols made wide in Unicode 9,
  // and a mix. The shell reads the text from a file, so no key for these characters is needed.
  const TEXTS = [
    ['emoji', '😀😀😀'],
    ['cjk', '漢字テスト'],
    ['combining', 'cafe\u0301 e\u0300'],
    ['wide-symbols', '⌚⌛⏩'],
    ['mixed', 'a😀b漢c\u0301d'],
  ];
  // The edit of the line: from the end, four to the left (over " abc"), and Z typed in.
  const SHELLS = [
    ['bash', '/bin/bash', (file) => `read -e -p '> ' -i "$(cat ${file})" v; echo "[$v]"`],
    ['zsh', '/usr/bin/zsh', (file) => `setopt combiningchars; v=$(<${file}); vared -p '> ' v; echo "[$v]"`],
    ['fish', '/usr/bin/fish', (file) => `read -P '> ' -c (cat ${file}) v; echo "[$v]"`],
  ];

  before(async () => {
    ({ x, home, app, browser } = await startAtPrompt({
      prepare: (h) => {
        fs.writeFileSync(path.join(h.HOME, '.zshrc'), '');
        TEXTS.forEach(([name, text]) => fs.writeFileSync(path.join(h.HOME, `w-${name}`), `${text} abc`));
      },
    }));
  });

  after(() => stopAll({ x, home, app }));

  // glibc's count of the display width, in the locale the program and its shells run in.
  const wcwidth = (text) => Number(execFileSync('wc', ['-L'], { input: text, env: { PATH: process.env.PATH, LC_ALL: 'C.UTF-8' }, encoding: 'utf8' }).trim());

  for (const [shellName, shellPath, command] of SHELLS) {
    it(`edits lines of wide and combining characters in ${shellName} as the shell draws them`, async () => {
      await browser.execute((shell) => {
        const w = window.__orvemDebug.workspace;
        w.applySettings({ terminalShell: shell }, w.scheme);
        w.newTab(null);
      }, shellPath);
      await waitForPrompt(browser);
      for (const [name, text] of TEXTS) {
        const file = path.join(home.HOME, `w-${name}`);
        await typeText(browser, command(file) + '\n');
        await waitFor(async () => (await bufferRows(browser)).rows.some((r) => r.startsWith(`> ${text} abc`)), { what: `${shellName} to show ${name}` });
        await typeText(browser, KEY.end + KEY.left.repeat(4) + 'Z');
        const want = `> ${text}Z abc`;
        const column = 2 + wcwidth(text) + 1;
        const seen = await waitFor(
          async () => {
            const s = await bufferRows(browser);
            return s.cursorX === column && s.rows[s.cursorY] === want ? s : null;
          },
          { what: `${shellName}: the edited ${name} line drawn as "${want}" with the cursor at ${column}`, timeout: 5000 },
        ).catch(async (e) => {
          const s = await bufferRows(browser);
          throw new Error(`${e.message}; row "${s.rows[s.cursorY]}", cursor ${s.cursorX}`);
        });
        assert.equal(seen.cursorX, column);
        await typeText(browser, '\n');
        await waitFor(async () => (await bufferRows(browser)).rows.includes(`[${text}Z abc]`), { what: `${shellName} to read the ${name} line` });
        await waitForPrompt(browser);
      }
    });
  }
});

describe('terminal interface', () => {
  let x, home, app, browser, mouse;

  before(async () => {
    ({ x, home, app, browser } = await startAtPrompt());
    mouse = new Mouse(browser, x.display);
  });

  after(async () => {
    await switchTo(browser, 'index.html').catch(() => undefined);
    await app?.invoke('plugin:window|destroy', { label: 'settings' }).catch(() => undefined);
    await stopAll({ x, home, app });
  });

  it('opens an explicit https hyperlink on Ctrl+click through the opener, and refuses file: and javascript: links', async () => {
    const link = (url, text) => `printf '\\e]8;;${url}\\e\\\\${text}\\e]8;;\\e\\\\\\n'`;
    await run(browser, link('https://example.invalid/osc8?q=1', 'Read the docs'));
    await run(browser, link('file:///etc/passwd', 'Local notes'));
    await run(browser, link('javascript:alert(1)', 'Script link'));
    // The browser's own confirmation is what xterm.js shows without a handler of ours: counted here.
    await browser.execute(() => {
      window.__confirms = [];
      window.confirm = (text) => (window.__confirms.push(String(text)), false);
    });
    const docsAt = await findOnScreen(browser, 'Read the docs');
    const docs = await cellCentre(browser, docsAt.col + 2, docsAt.row);

    // A plain click is a click.
    await mouse.click(docs);
    await sleep(800);
    assert.deepEqual(home.openedUrls(), []);
    // The target shows while the mouse is over the link.
    assert.match(await browser.execute(() => window.__orvemDebug.workspace.activePane.el.title), /^https:\/\/example\.invalid\/osc8\?q=1\n/);

    await mouse.ctrlClick(docs);
    await waitFor(() => home.openedUrls().length === 1, { what: 'the opener to get the link' });
    assert.deepEqual(home.openedUrls(), ['https://example.invalid/osc8?q=1']);

    for (const [text, scheme] of [
      ['Local notes', 'file:'],
      ['Script link', 'javascript:'],
    ]) {
      const at = await findOnScreen(browser, text);
      await mouse.ctrlClick(await cellCentre(browser, at.col, at.row));
      await waitFor(async () => (await toasts(browser)).includes(`"${scheme}" are not opened`), { what: `the refusal of the ${scheme} link` });
    }
    await sleep(500);
    assert.deepEqual(home.openedUrls(), ['https://example.invalid/osc8?q=1']);
    assert.deepEqual(await browser.execute(() => window.__confirms), []);
    assert.equal(await browser.getUrl(), 'orvem://localhost/index.html');
  });

  it('finds text in the scrollback with a count, case and regex options, and Escape that never reaches the shell', async () => {
    await run(browser, 'for i in $(seq 60); do echo "line $i needle"; done; echo NEEDLE up; seq 200');
    await chord(browser, ['ctrl', 'shift'], 'f');
    const bar = await browser.$('.find-bar');
    await waitFor(() => bar.isDisplayed(), { what: 'the find bar' });
    await waitFor(() => browser.execute(() => document.activeElement?.classList.contains('find-input')), { what: 'the keyboard in the find field' });
    const count = () => browser.execute(() => document.querySelector('.find-count').textContent);
    // The matches in the whole buffer, row by row, as a reference for the count.
    const expected = (source, flags) =>
      browser.execute(
        (source, flags) => {
          const b = window.__orvemDebug.workspace.activePane.term.buffer.active;
          let n = 0;
          for (let y = 0; y < b.length; y++) n += (b.getLine(y).translateToString(true).match(new RegExp(source, flags)) ?? []).length;
          return n;
        },
        source,
        flags,
      );
    const counted = async (n, what) => {
      await waitFor(async () => new RegExp(`^\\d+ of ${n}$`).test(await count()), { what, timeout: 5000 }).catch(async (e) => {
        throw new Error(`${e.message}: shown "${await count()}", expected ${n}`);
      });
    };
    await typeText(browser, 'needle');
    // 60 lines, NEEDLE, and the command line twice.
    assert.equal(await expected('needle', 'gi'), 63);
    await counted(63, 'the matches counted');

    // Every match on the screen is highlighted (drawn on the next frame).
    await waitFor(
      () => browser.execute(() => window.__orvemDebug.workspace.activePane.el.querySelectorAll('.xterm-decoration-container .xterm-decoration').length > 10),
      { what: 'the matches highlighted' },
    );
    const first = await count();
    await typeText(browser, '\n');
    await waitFor(async () => (await count()) !== first, { what: 'Enter to go to the next match' });
    const second = await count();
    await chord(browser, ['shift'], KEY.enter);
    await waitFor(async () => (await count()) === first, { what: 'Shift+Enter to go back' });
    await (await browser.$('[data-action="find-previous"]')).click();
    await waitFor(async () => (await count()) !== first, { what: 'the previous button' });
    await (await browser.$('[data-action="find-next"]')).click();
    await waitFor(async () => (await count()) === first, { what: 'the next button' });
    assert.notEqual(second, first);

    await (await browser.$('[data-option="case"]')).click();
    await counted(await expected('needle', 'g'), 'case-sensitive matches');
    await (await browser.$('[data-option="case"]')).click();
    await (await browser.$('[data-option="regex"]')).click();
    await browser.execute(() => {
      const input = document.querySelector('.find-input');
      input.value = 'line 1[0-9] needle';
      input.dispatchEvent(new Event('input'));
    });
    await counted(10, 'regex matches');
    await browser.execute(() => {
      const input = document.querySelector('.find-input');
      input.value = 'line (';
      input.dispatchEvent(new Event('input'));
    });
    await waitFor(async () => (await count()) === 'Invalid pattern', { what: 'a bad pattern refused' });
    await browser.execute(() => {
      const input = document.querySelector('.find-input');
      input.value = 'needle$';
      input.dispatchEvent(new Event('input'));
    });
    await counted(60, 'anchored regex matches');
    await keepScreenshot(x.display, 'terminal-find.png');

    await browser.keys([KEY.escape]);
    await waitFor(async () => !(await bar.isDisplayed()), { what: 'Escape to close the bar' });
    assert.equal(await browser.execute(() => document.activeElement === window.__orvemDebug.workspace.activePane.term.textarea), true);
    // Escape in the terminal while the bar is open closes it as well, and neither reaches bash.
    await chord(browser, ['ctrl', 'shift'], 'f');
    await waitFor(() => bar.isDisplayed(), { what: 'the find bar again' });
    await browser.execute(() => window.__orvemDebug.workspace.activePane.focus());
    await browser.keys([KEY.escape]);
    await waitFor(async () => !(await bar.isDisplayed()), { what: 'Escape in the terminal to close the bar' });
    await run(browser, 'echo after-find');
    await waitForBlock(browser, (b) => b.command === 'echo after-find' && b.status === 'ok');
    await waitForRow(browser, 'after-find');
  });

  it('draws a selection where its text is as output scrolls under it, and none once it is cleared', async () => {
    // What the page shows of the selection: its boxes, and the rows whose selected cells are drawn.
    const drawn = () =>
      browser.execute(() => {
        const t = window.__orvemDebug.workspace.activePane.term;
        const rows = [...t.element.querySelectorAll('.xterm-rows > div')]
          .filter((r) => r.querySelector('.xterm-decoration-top'))
          .map((r) => r.textContent.trim());
        return { boxes: t.element.querySelectorAll('.xterm-selection > div').length, rows, has: t.hasSelection() };
      });
    const selectRow = (row) =>
      browser.execute((row) => {
        const t = window.__orvemDebug.workspace.activePane.term;
        t.selectLines(t.buffer.active.baseY + row, t.buffer.active.baseY + row);
      }, row);
    const none = async (what) => {
      const d = await waitFor(async () => {
        const d = await drawn();
        return d.boxes === 0 && d.rows.length === 0 ? d : null;
      }, { what }).catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await drawn())}`);
      });
      assert.equal(d.has, false);
    };

    await run(browser, 'seq 101 140');
    // Output that comes while the line stays selected moves it up the screen; it is drawn where it went.
    await typeText(browser, 'sleep 2; seq 1 5\n');
    await selectRow((await findOnScreen(browser, '137')).row);
    await waitFor(async () => (await drawn()).rows.join() === '137', { what: 'the selected line drawn' });
    await waitForRow(browser, '5');
    await waitForPrompt(browser);
    const moved = await drawn();
    assert.deepEqual([moved.has, moved.boxes > 0, moved.rows], [true, true, ['137']]);

    // A key clears it; output that scrolls afterwards draws no selection.
    await typeText(browser, 'seq 201 260\n');
    await waitForRow(browser, '260');
    await waitForPrompt(browser);
    await none('no selection after a key and output');

    // Selected again, and cleared from the page.
    await selectRow((await findOnScreen(browser, '250')).row);
    await waitFor(async () => (await drawn()).rows.join() === '250', { what: 'the new selection drawn' });
    await browser.execute(() => window.__orvemDebug.workspace.activePane.term.clearSelection());
    await none('no selection once cleared');
  });

  it('has a right-click menu of its own that copies, pastes, selects, clears, opens and copies links, splits and opens tabs', async () => {
    await run(browser, "echo 'echo pasted-$((6*7))'");
    const at = await findOnScreen(browser, 'echo pasted-$((6*7))');
    const centre = await cellCentre(browser, at.col + 2, at.row);
    await mouse.click(centre, 3);
    await waitFor(async () => (await menuItems(browser)).length > 0, { what: 'the menu' });
    // Right-click selects the word under the mouse, which Copy then takes.
    const items = await menuItems(browser);
    assert.deepEqual(
      items.map((i) => i.label),
      ['Copy', 'Paste', 'Select All', 'Clear', 'Find…', 'Split Right', 'Split Down', 'New Tab', 'Keyboard Shortcuts'],
    );
    assert.deepEqual(items.find((i) => i.label === 'Paste').key, 'Ctrl+Shift+V');
    await keepScreenshot(x.display, 'terminal-menu.png');
    await browser.keys([KEY.escape]);
    await waitFor(async () => (await menuItems(browser)).length === 0, { what: 'Escape to close the menu' });
    assert.equal(await browser.execute(() => document.activeElement === window.__orvemDebug.workspace.activePane.term.textarea), true, 'the keyboard back in the terminal');

    // Copy and Paste: the whole line selected, copied, and pasted back to the prompt as typed text.
    await browser.execute((row) => {
      const t = window.__orvemDebug.workspace.activePane.term;
      t.selectLines(t.buffer.active.baseY + row, t.buffer.active.baseY + row);
    }, at.row);
    await mouse.click(centre, 3);
    await clickMenu(browser, 'Copy');
    await waitFor(() => clipboard(x.display).trim() === 'echo pasted-$((6*7))', { what: 'the copied line on the clipboard' });
    const typedLines = async () => (await screenRows(browser)).filter((r) => r.includes('echo pasted-$((6*7))')).length;
    const typedBefore = await typedLines();
    await mouse.click(await cellCentre(browser, 10, at.row + 4), 3);
    await clickMenu(browser, 'Paste');
    // The paste reads the desktop's clipboard first: Enter goes once the line is at the prompt.
    await waitFor(async () => (await typedLines()) > typedBefore, { what: 'the pasted line at the prompt' });
    await typeText(browser, '\n');
    await waitForRow(browser, 'pasted-42');

    await mouse.click(centre, 3);
    await clickMenu(browser, 'Select All');
    assert.match(await browser.execute(() => window.__orvemDebug.workspace.activePane.term.getSelection()), /pasted-42/);

    // On a link: open and copy it.
    await run(browser, "printf '\\e]8;;https://example.invalid/menu\\e\\\\Menu link\\e]8;;\\e\\\\ and https://example.invalid/plain\\n'");
    const linkAt = await findOnScreen(browser, 'Menu link');
    await mouse.click(await cellCentre(browser, linkAt.col + 1, linkAt.row), 3);
    await waitFor(async () => (await menuItems(browser)).some((i) => i.label === 'Copy Link'), { what: 'the link items' });
    await clickMenu(browser, 'Copy Link');
    await waitFor(() => clipboard(x.display) === 'https://example.invalid/menu', { what: 'the link on the clipboard' });
    const plainAt = await findOnScreen(browser, 'https://example.invalid/plain');
    await mouse.click(await cellCentre(browser, plainAt.col + 4, plainAt.row), 3);
    await waitFor(async () => (await menuItems(browser)).some((i) => i.label === 'Open Link'), { what: 'the plain link items' });
    const opened = home.openedUrls().length;
    await clickMenu(browser, 'Open Link');
    await waitFor(() => home.openedUrls().length === opened + 1, { what: 'the plain link opened' });
    assert.equal(home.openedUrls().at(-1), 'https://example.invalid/plain');

    // Clear empties the scrollback.
    await mouse.click(centre, 3);
    await clickMenu(browser, 'Clear');
    await waitFor(() => browser.execute(() => window.__orvemDebug.workspace.activePane.term.buffer.active.length <= window.__orvemDebug.workspace.activePane.term.rows), { what: 'the scrollback cleared' });
    assert.ok(!(await screenRows(browser)).some((r) => r.includes('pasted-42')));
    // The shell's next command is a block as before (its header has no row above the first to go in).
    await run(browser, 'echo after-clear');
    assert.deepEqual(
      await browser.execute(() => window.__orvemDebug.workspace.activePane.blocks.map((b) => [b.command, b.exitCode])),
      [['echo after-clear', 0]],
    );

    // A program that follows the mouse gets the right button; Shift+right-click opens the menu.
    await typeText(browser, "printf '\\e[?1000h'; cat -v\n");
    await sleep(500);
    await mouse.click(await cellCentre(browser, 5, 2), 3);
    await waitForRow(browser, (r) => r.startsWith('^[[M'), 'the mouse report read by cat');
    assert.equal((await menuItems(browser)).length, 0);
    await mouse.shiftClick(await cellCentre(browser, 5, 2), 3);
    await waitFor(async () => (await menuItems(browser)).length > 0, { what: 'the menu on Shift+right-click' });
    await browser.keys([KEY.escape]);
    await chord(browser, ['ctrl'], 'c');
    await run(browser, "printf '\\e[?1000l'");

    // Splits and a new tab.
    const counts = () => browser.execute(() => ({ panes: window.__orvemDebug.workspace.panes.length, tabs: document.querySelectorAll('.tab').length }));
    const before = await counts();
    await mouse.click(await cellCentre(browser, 5, 2), 3);
    await clickMenu(browser, 'Split Right');
    await waitFor(async () => (await counts()).panes === before.panes + 1, { what: 'the split' });
    await waitForPrompt(browser);
    await mouse.click(await cellCentre(browser, 5, 2), 3);
    await clickMenu(browser, 'New Tab');
    await waitFor(async () => (await counts()).tabs === before.tabs + 1, { what: 'the new tab' });
    await waitForPrompt(browser);
  });

  it('lists the keyboard shortcuts, the panels keys among them, from a key and from the menu', async () => {
    await chord(browser, ['ctrl', 'shift'], '/');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.dialog.shortcuts'))), { what: 'the shortcuts list' });
    const rows = await browser.execute(() =>
      Object.fromEntries([...document.querySelectorAll('.shortcut-row')].map((r) => [r.dataset.shortcut, [...r.querySelectorAll('kbd')].map((k) => k.textContent)])),
    );
    assert.deepEqual(rows['Find in the scrollback'], ['Ctrl+Shift+F']);
    assert.deepEqual(rows['New tab'], ['Ctrl+Shift+T']);
    assert.deepEqual(rows['Next tab'], ['Ctrl+Tab', 'Ctrl+Page Down']);
    assert.deepEqual(rows['Show or hide Files'], ['Ctrl+Shift+B']);
    assert.deepEqual(rows['Show or hide Source Control'] ?? rows['Show or hide Git'], ['Ctrl+Shift+G']);
    await browser.keys([KEY.escape]);
    await waitFor(() => browser.execute(() => !document.querySelector('.dialog.shortcuts')), { what: 'the list to close' });
    await run(browser, 'echo after-list');
    await waitForBlock(browser, (b) => b.command === 'echo after-list' && b.status === 'ok');

    await mouse.click(await cellCentre(browser, 5, 2), 3);
    await clickMenu(browser, 'Keyboard Shortcuts');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.dialog.shortcuts'))), { what: 'the list from the menu' });
    await (await browser.$('.dialog.shortcuts [data-dialog-cancel]')).click();

    // The settings window's Keyboard section shows the same list.
    await app.ok('open_settings_window', { tab: 'keyboard' });
    await switchTo(browser, 'settings.html');
    await waitFor(() => browser.execute(() => document.querySelectorAll('.shortcut-row').length > 20), { what: 'the Keyboard section' });
    const listed = await browser.execute(() =>
      Object.fromEntries([...document.querySelectorAll('.shortcut-row')].map((r) => [r.dataset.shortcut, [...r.querySelectorAll('kbd')].map((k) => k.textContent)])),
    );
    assert.deepEqual(listed, rows);
    await app.invoke('plugin:window|hide', { label: 'settings' }).catch(() => undefined);
    await switchTo(browser, 'index.html');
  });

  it('marks a background tab whose terminal rang its bell until the tab is shown', async () => {
    const tabs = async () => browser.execute(() => [...document.querySelectorAll('.tab')].map((t) => ({ id: t.dataset.tab, active: t.classList.contains('active'), bell: t.dataset.bell === 'true' })));
    await typeText(browser, "sleep 2; printf '\\a'\n");
    const ringing = (await tabs()).find((t) => t.active).id;
    await chord(browser, ['ctrl', 'shift'], 't');
    await waitFor(async () => (await tabs()).find((t) => t.active).id !== ringing, { what: 'the new tab' });
    await waitForPrompt(browser);
    await waitFor(async () => (await tabs()).find((t) => t.id === ringing).bell, { what: 'the bell mark on the background tab', timeout: 10000 });
    // The active tab's own bell marks nothing.
    await run(browser, "printf '\\a'");
    await sleep(300);
    assert.equal((await tabs()).filter((t) => t.bell).length, 1);
    await (await browser.$(`.tab[data-tab="${ringing}"]`)).click();
    await waitFor(async () => !(await tabs()).find((t) => t.id === ringing).bell, { what: 'the mark to go' });
  });

  it('sends a desktop notification when a long command ends while the window is in the background', async () => {
    // The threshold is set in the settings window: one second.
    await app.ok('open_settings_window', { tab: 'notifications' });
    await switchTo(browser, 'settings.html');
    const field = await browser.$('#notify-after');
    await field.waitForDisplayed();
    assert.equal(await field.getValue(), '10');
    await field.setValue('1');
    await browser.execute(() => document.querySelector('#notify-after').dispatchEvent(new Event('change')));
    await app.invoke('plugin:window|hide', { label: 'settings' }).catch(() => undefined);
    await switchTo(browser, 'index.html');

    const monitor = spawn('stdbuf', ['-oL', 'dbus-monitor', '--address', x.busAddress, "interface='org.freedesktop.Notifications'"], { stdio: ['ignore', 'pipe', 'ignore'] });
    let seen = '';
    monitor.stdout.on('data', (d) => (seen += d));
    const other = spawn('xmessage', ['-name', 'orvem-test-other', '-geometry', '300x100+900+600', 'another program'], {
      env: { ...process.env, DISPLAY: x.display },
      stdio: 'ignore',
    });
    const xdotool = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: x.display }, encoding: 'utf8' }).trim();
    try {
      await waitFor(() => seen.includes('NameAcquired'), { what: 'the bus monitor' });
      const orvem = xdotool('search', '--sync', '--onlyvisible', '--name', 'Orvem');
      const elsewhere = xdotool('search', '--sync', '--onlyvisible', '--name', 'xmessage|orvem-test-other|another').split('\n')[0];
      xdotool('windowfocus', '--sync', orvem.split('\n')[0]);
      await waitFor(() => browser.execute(() => document.hasFocus()), { what: 'the window to have the focus' });

      // Short, and long while looked at: nothing.
      await run(browser, 'sleep 0.1');
      await run(browser, 'sleep 1.5');
      await sleep(500);
      assert.doesNotMatch(seen, /member=Notify/);

      // Long, and the person went to another program meanwhile.
      await typeText(browser, 'sleep 2; false\n');
      await sleep(300);
      xdotool('windowfocus', '--sync', elsewhere);
      await waitFor(() => browser.execute(() => !document.hasFocus()), { what: 'the window to lose the focus' });
      // The monitor may write a call's header and its arguments apart.
      const notified = /string "Command failed with status 1"\s+string "sleep 2; false \(2 s\)"/;
      await waitFor(() => seen.includes('member=Notify'), { what: 'the Notify call on the bus' });
      await waitFor(() => notified.test(seen), { what: 'the Notify call\'s text', timeout: 3000 }).catch(() => undefined);
      assert.match(seen, notified);
    } finally {
      await stopProcess(other);
      await stopProcess(monitor);
    }
  });
});
