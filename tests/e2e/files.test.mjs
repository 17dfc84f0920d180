// The files panel, quick open and find in files against the real program: a real git repository
// whose ignored file shows dimmed, a tree that follows what the shell creates, create / rename /
// move to the Trash through the panel (the freedesktop Trash under the test's own data folder),
// quick open by a fuzzy query, find in files opening the file at the line, a file dragged onto the
// terminal, an image pasted from the real X clipboard, and a folder outside the allowed ones.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, makeHome, startXvfb, stopProcess, waitFor } from './harness.mjs';
import { chord, keepScreenshot, run, screenRows, typeText, waitForInterface, waitForPrompt, waitForRow } from './interface.mjs';

// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

describe('files panel and search', () => {
  let x, home, app, browser, proj, outside;

  const row = (p) => browser.$(`.tree-row[data-path="${p}"]`);
  const rowShown = (p) => waitFor(async () => (await row(p)).isExisting(), { what: `the row of ${p}` });
  const rowGone = (p, what) => waitFor(async () => !(await (await row(p)).isExisting()), { what });
  const opened = () => browser.execute(() => window.__orvemFiles?.opened ?? []);
  const focusTerminal = () => browser.execute(() => window.__orvemDebug.workspace.activePane.focus());
  const docs = () => browser.execute(() => window.__orvemDebug.workbench.documents.ids());
  const confirm = async () => {
    const ok = await browser.$('[data-dialog-confirm]');
    await ok.waitForDisplayed({ timeout: 15000 });
    await ok.click();
  };
  // The one-line question: its field is focused with its text selected.
  const answer = async (text) => {
    const input = await browser.$('.files-ask input');
    await input.waitForDisplayed({ timeout: 15000 });
    await typeText(browser, text + '\n');
    await input.waitForExist({ reverse: true, timeout: 15000 });
  };

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    proj = path.join(home.HOME, 'proj');
    fs.mkdirSync(path.join(proj, 'src/util'), { recursive: true });
    fs.writeFileSync(path.join(proj, '.gitignore'), 'build.log\n');
    fs.writeFileSync(path.join(proj, 'build.log'), 'noise\n');
    fs.writeFileSync(path.join(proj, 'README.md'), '# Project\n\nneedle_marker in the readme\n');
    fs.writeFileSync(path.join(proj, 'src/main.c'), '#include "util/helper.h"\n\nint main(void) {\n  return 0;\n}\n// needle_marker here\n');
    fs.writeFileSync(path.join(proj, 'src/util/helper.c'), 'int helper(void) { return 1; }\n');
    execFileSync('git', ['init', '-q', proj]);
    outside = fs.mkdtempSync(path.join(os.tmpdir(), 'orvem-e2e-outside-'));
    fs.writeFileSync(path.join(outside, 'first.txt'), 'x\n');
    app = await App.start({ display: x.display, home });
    browser = app.browser;
    await waitForInterface(browser);
    await waitForPrompt(browser);
    await run(browser, `cd ${proj}`);
    await waitForPrompt(browser, '~/proj');
  });

  after(async () => {
    await app?.stop();
    await x?.stop();
    home?.remove();
    if (outside) fs.rmSync(outside, { recursive: true, force: true });
  });

  it('shows the terminal’s folder with the ignored file dimmed, and follows a file the shell creates', async () => {
    await chord(browser, ['ctrl', 'shift'], 'b');
    await rowShown(path.join(proj, 'build.log'));
    assert.ok(await (await row(path.join(proj, 'build.log'))).getAttribute('class').then((c) => c.includes('ignored')));
    assert.ok(!(await (await row(path.join(proj, 'src'))).getAttribute('class')).includes('ignored'));
    // Hidden entries only on demand.
    assert.equal(await (await row(path.join(proj, '.gitignore'))).isExisting(), false);

    await focusTerminal();
    await run(browser, 'touch from_shell.txt');
    await rowShown(path.join(proj, 'from_shell.txt'));
    await run(browser, 'rm from_shell.txt');
    await rowGone(path.join(proj, 'from_shell.txt'), 'the removed file to go');

    await (await browser.$('.files-toolbar [data-action="show-hidden"]')).click();
    await rowShown(path.join(proj, '.gitignore'));
    await (await browser.$('.files-toolbar [data-action="show-hidden"]')).click();
    await rowGone(path.join(proj, '.gitignore'), 'hidden files to hide again');
  });

  it('creates, renames and moves a file to the Trash, asking first', async () => {
    await (await row(path.join(proj, 'src'))).click();
    await rowShown(path.join(proj, 'src/main.c'));
    // With the folder selected, the new file goes into it.
    await (await browser.$('.files-toolbar [data-action="new-file"]')).click();
    await answer('made.txt');
    const made = path.join(proj, 'src/made.txt');
    await rowShown(made);
    assert.ok(fs.statSync(made).isFile());

    await (await row(made)).click();
    await browser.keys('\uE032');
    // The name's stem is selected: typing replaces it and keeps the extension.
    await answer('renamed');
    const renamed = path.join(proj, 'src/renamed.txt');
    await rowShown(renamed);
    assert.ok(fs.existsSync(renamed) && !fs.existsSync(made));

    await (await row(renamed)).click();
    await browser.keys('\uE017');
    const dialog = await browser.$('.dialog');
    await dialog.waitForDisplayed({ timeout: 15000 });
    assert.match(await dialog.getText(), /Move to the Trash\?/);
    // Cancelled, nothing moves.
    await (await browser.$('[data-dialog-cancel]')).click();
    await dialog.waitForExist({ reverse: true, timeout: 15000 });
    assert.ok(fs.existsSync(renamed));

    await (await row(renamed)).click();
    await browser.keys('\uE017');
    await confirm();
    await rowGone(renamed, 'the trashed row to go');
    assert.ok(!fs.existsSync(renamed));
    const trashed = path.join(home.XDG_DATA_HOME, 'Trash/files/renamed.txt');
    assert.ok(fs.existsSync(trashed), 'the file is in the Trash');
    assert.match(fs.readFileSync(path.join(home.XDG_DATA_HOME, 'Trash/info/renamed.txt.trashinfo'), 'utf8'), new RegExp(`Path=${renamed.replace(/[/.]/g, '\\$&')}`));
  });

  it('copies and pastes a file, and opens a terminal in a folder from its menu', async () => {
    const util = path.join(proj, 'src/util');
    await (await row(path.join(proj, 'src/main.c'))).click();
    await chord(browser, ['ctrl'], 'c');
    await (await row(util)).click();
    await rowShown(path.join(util, 'helper.c'));
    await chord(browser, ['ctrl'], 'v');
    await rowShown(path.join(util, 'main.c'));
    assert.equal(fs.readFileSync(path.join(util, 'main.c'), 'utf8'), fs.readFileSync(path.join(proj, 'src/main.c'), 'utf8'));
    // Pasting again where it exists already says so and replaces nothing.
    await chord(browser, ['ctrl'], 'v');
    await waitFor(() => browser.execute(() => /already exists/.test(document.querySelector('.toasts')?.textContent ?? '')), { what: 'the refusal' });

    // The menu of a row, as a right click opens it.
    await browser.execute((p) => {
      const el = document.querySelector(`.tree-row[data-path="${CSS.escape(p)}"]`);
      const box = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: box.left + 20, clientY: box.top + 5 }));
    }, util);
    await (await browser.$('.files-menu [data-menu="Open Terminal Here"]')).click();
    await waitFor(async () => (await browser.$$('.tab')).length === 2, { what: 'a second tab' });
    await waitForPrompt(browser, '~/proj/src/util');
    await focusTerminal();
    await chord(browser, ['ctrl', 'shift'], 'w');
    await waitFor(async () => (await browser.$$('.tab')).length === 1, { what: 'the tab to close' });
  });

  it('opens a file by a fuzzy query, the matched characters marked', async () => {
    await focusTerminal();
    await chord(browser, ['ctrl', 'shift'], 'p');
    const input = await browser.$('.quick-open-input');
    await input.waitForDisplayed({ timeout: 15000 });
    await typeText(browser, 'hlpc');
    const helper = path.join(proj, 'src/util/helper.c');
    // The list of files shown before anything was typed has no marks; the search's answer has.
    const marked = () => browser.execute((p) => [...document.querySelectorAll(`.quick-open-item[data-path="${p}"] mark`)].map((m) => m.textContent).join(''), helper);
    await waitFor(async () => (await marked()) === 'hlpc', { what: 'helper.c found with its marks' });
    assert.equal(await browser.execute(() => document.querySelector('.quick-open-item.active')?.dataset.path), helper);
    await browser.keys('\uE007');
    await input.waitForExist({ reverse: true, timeout: 15000 });
    await waitFor(async () => (await opened()).some((o) => o.path === helper), { what: 'the open request' });
    await waitFor(async () => (await docs()).includes(`file:${helper}`), { what: 'the document of the file' });
  });

  it('finds text in files as it is typed, grouped by file, and opens a hit at its line', async () => {
    await chord(browser, ['ctrl', 'shift'], 'h');
    const pattern = await browser.$('.find-pattern');
    await pattern.waitForDisplayed({ timeout: 15000 });
    await waitFor(() => browser.execute(() => document.activeElement?.classList.contains('find-pattern')), { what: 'the search field focused' });
    await typeText(browser, 'needle_marker');
    const main = path.join(proj, 'src/main.c');
    const files = () => browser.execute(() => [...document.querySelectorAll('.find-file')].map((f) => f.dataset.path).sort());
    // main.c, its copy in util and the README.
    await waitFor(async () => (await files()).length === 3, { what: 'three files of results' });
    assert.deepEqual(await files(), [path.join(proj, 'README.md'), main, path.join(proj, 'src/util/main.c')].sort());
    const hit = await browser.$(`.find-hit[data-path="${main}"]`);
    assert.equal(await hit.getAttribute('data-line'), '6');
    assert.equal(await browser.execute((p) => document.querySelector(`.find-hit[data-path="${p}"] mark`)?.textContent, main), 'needle_marker');
    await keepScreenshot(x.display, 'find-in-files.png');
    await hit.click();
    await waitFor(async () => (await opened()).some((o) => o.path === main && o.line === 6), { what: 'the open request at line 6' });
    await waitFor(async () => (await docs()).includes(`file:${main}`), { what: 'the document of main.c' });

    // A glob keeps only the files it matches.
    await (await browser.$('.find-glob')).click();
    await typeText(browser, '**/*.md');
    await waitFor(async () => (await files()).length === 1, { what: 'only the Markdown file' });
    assert.deepEqual(await files(), [path.join(proj, 'README.md')]);
  });

  it('types the quoted path of a file dropped on the terminal, and of a pasted image', async () => {
    const spaced = path.join(proj, "it's here.txt");
    fs.writeFileSync(spaced, '');
    await chord(browser, ['ctrl', 'shift'], 'b');
    await rowShown(spaced);
    await keepScreenshot(x.display, 'tree.png');
    // The page's own drag events, with the data the tree's drag start puts in.
    await browser.execute((p) => {
      const src = document.querySelector(`.tree-row[data-path="${CSS.escape(p)}"]`);
      const target = window.__orvemDebug.workspace.activePane.el.querySelector('.xterm-screen');
      const data = new DataTransfer();
      src.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
      target.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
      target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
    }, spaced);
    await waitForRow(browser, (r) => r.includes(`'${proj}/it'\\''s here.txt'`), 'the dropped path');
    await chord(browser, ['ctrl'], 'u');

    // The real clipboard holds only an image; the terminal's paste key writes it and types its path.
    const png = path.join(home.HOME, 'pixel.png');
    fs.writeFileSync(png, PNG);
    const xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', png], {
      env: { ...process.env, DISPLAY: x.display },
      stdio: 'ignore',
    });
    try {
      const targets = () => {
        try {
          return execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { env: { ...process.env, DISPLAY: x.display }, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
        } catch {
          return ''; // xclip has not taken the clipboard yet
        }
      };
      await waitFor(() => targets().includes('image/png'), { what: 'the clipboard to hold the image' });
      await focusTerminal();
      await chord(browser, ['ctrl', 'shift'], 'v');
      const line = await waitForRow(browser, /orvem-pasted-images[^/]*\/paste-\d+-\d+\.png/, 'the pasted image path');
      const written = /(\/\S*orvem-pasted-images[^/]*\/paste-\d+-\d+\.png)/.exec(line)[1];
      assert.deepEqual(fs.readFileSync(written), PNG);
    } finally {
      await stopProcess(xclip);
      await chord(browser, ['ctrl'], 'u');
    }
  });

  it('opens a folder outside the allowed ones only after asking, then keeps it live', async () => {
    await (await browser.$('.files-toolbar [data-action="open-folder"]')).click();
    const input = await browser.$('.folder-picker input');
    await input.waitForDisplayed({ timeout: 15000 });
    await input.setValue(outside);
    await (await browser.$('.folder-picker [data-dialog-confirm]')).click();
    const dialog = await browser.$('.dialog[role="alertdialog"]');
    await dialog.waitForDisplayed({ timeout: 15000 });
    assert.match(await dialog.getText(), /Allow this folder\?/);
    await confirm();
    await rowShown(path.join(outside, 'first.txt'));
    // Allowed, it is watched: a file made beside the program shows up by itself.
    fs.writeFileSync(path.join(outside, 'second.txt'), 'y\n');
    await rowShown(path.join(outside, 'second.txt'));
    // Back to the terminal's folder.
    await (await browser.$('[data-action="follow-terminal"]')).click();
    await rowShown(path.join(proj, 'README.md'));
    const rows = await screenRows(browser);
    assert.ok(rows.length > 0);
  });
});
