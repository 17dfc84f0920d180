// The editor in the real program: files opened through the "file" opener, edited with real keys and
// saved; changes made on disk by another program while the buffer is clean and while it is not; files
// the editor cannot show as text; and the real language servers (clangd, typescript-language-server
// from tests/integration/lsp/peers, put on the login PATH through ~/.profile) for diagnostics, go to
// definition and a server that dies.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { App, commandOf, descendantsOf, makeHome, startXvfb, trustFolders, waitFor } from './harness.mjs';
import { chord, keepScreenshot, switchTo, typeText, waitForInterface } from './interface.mjs';

const PEERS_BIN = fileURLToPath(new URL('../integration/lsp/peers/node_modules/.bin', import.meta.url));
const TS_SERVER = path.join(PEERS_BIN, 'typescript-language-server');
const END = '\uE010';
const F12 = '\uE03C';
const PNG_1X1 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

describe('editor', () => {
  let x, home, app, browser, proj;

  const write = (rel, text) => {
    const p = path.join(proj, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, text);
    return p;
  };

  const open = async (file, line) => {
    await browser.execute((p, l) => void window.__orvemDebug.workbench.open({ kind: 'file', path: p, line: l ?? undefined }), file, line ?? null);
    await waitFor(() => browser.execute((p) => window.__orvemDebug.workbench.documents.activeId() === 'file:' + p, file), { what: `${file} shown` });
  };
  const waitForEditor = (file) =>
    waitFor(() => browser.execute((p) => window.__orvemEditor?.view(p) !== null && window.__orvemEditor?.view(p) !== undefined, file), { what: `the editor of ${file}` });
  const text = (file) => browser.execute((p) => window.__orvemEditor.text(p), file);
  const dirty = (file) => browser.execute((p) => window.__orvemEditor.dirty(p), file);
  const docSel = (file) => `.editor-doc[data-path="${file}"]`;
  const focusEditor = async (file) => (await browser.$(`${docSel(file)} .cm-content`)).click();
  const tabDirty = (file) => browser.execute((p) => document.querySelector(`.doc-tab[data-doc="file:${p}"]`)?.classList.contains('dirty') ?? null, file);

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    // The login shell's PATH is where language servers are looked for.
    fs.writeFileSync(path.join(home.HOME, '.profile'), `export PATH="${PEERS_BIN}:$PATH"\n`);
    proj = path.join(home.HOME, 'proj');
    fs.mkdirSync(proj);
    // Language servers start only in trusted folders.
    trustFolders(home, [proj]);
    app = await App.start({ display: x.display, home });
    browser = app.browser;
    await waitForInterface(browser);
  });

  after(async () => {
    await app?.stop();
    await x?.stop();
    home?.remove();
  });

  it('edits and saves a file with real keys; the tab shows unsaved changes until then', async () => {
    const file = write('notes.txt', 'hello\n');
    await open(file);
    await waitForEditor(file);
    await focusEditor(file);
    await chord(browser, ['ctrl'], END);
    await typeText(browser, 'more text');
    await waitFor(() => tabDirty(file), { what: 'the unsaved mark' });
    assert.equal(fs.readFileSync(file, 'utf8'), 'hello\n', 'nothing written before saving');
    await chord(browser, ['ctrl'], 's');
    await waitFor(() => fs.readFileSync(file, 'utf8') === 'hello\nmore text', { what: 'the saved file' });
    await waitFor(async () => (await tabDirty(file)) === false, { what: 'the mark to go' });
    // Editing back to the saved text is clean again.
    await typeText(browser, '!');
    await waitFor(() => tabDirty(file));
    await browser.action('key').down('\uE003').up('\uE003').perform();
    await waitFor(async () => (await tabDirty(file)) === false, { what: 'clean after deleting the change' });

    // A file with Windows line breaks keeps them.
    const crlf = write('dos.txt', 'a\r\nb\r\n');
    await open(crlf);
    await waitForEditor(crlf);
    await focusEditor(crlf);
    await chord(browser, ['ctrl'], END);
    await typeText(browser, 'c\n');
    await chord(browser, ['ctrl'], 's');
    await waitFor(() => fs.readFileSync(crlf, 'utf8') === 'a\r\nb\r\nc\r\n', { what: 'the CRLF file saved as CRLF' });
  });

  it('follows a change on disk while clean; while dirty it offers a choice and keeps both texts', async () => {
    const file = write('shared.txt', 'one\n');
    await open(file);
    await waitForEditor(file);
    fs.writeFileSync(file, 'two\n');
    await waitFor(async () => (await text(file)) === 'two\n', { what: 'the clean buffer to reload' });
    assert.equal(await dirty(file), false);

    await focusEditor(file);
    await chord(browser, ['ctrl'], '\uE011'); // Home of the document
    await typeText(browser, 'mine ');
    await waitFor(() => dirty(file));
    fs.writeFileSync(file, 'theirs\n');
    const banner = await browser.$(`${docSel(file)} .editor-banner`);
    await banner.waitForDisplayed({ timeout: 15000 });
    assert.equal(await text(file), 'mine two\n', 'the unsaved edit is untouched');
    assert.equal(fs.readFileSync(file, 'utf8'), 'theirs\n', 'and so is the file');

    // The comparison shows the file's text against the buffer, inside the editor.
    await (await banner.$('[data-action="compare"]')).click();
    await waitFor(() => browser.execute((s) => !!document.querySelector(`${s} .cm-deletedChunk`), docSel(file)), { what: 'the comparison' });
    await keepScreenshot(x.display, 'editor-conflict.png');
    assert.equal(await text(file), 'mine two\n');

    await (await banner.$('[data-action="keep-mine"]')).click();
    await banner.waitForDisplayed({ reverse: true });
    assert.equal(await browser.execute((s) => !!document.querySelector(`${s} .cm-deletedChunk`), docSel(file)), false);
    assert.equal(await dirty(file), true);
    await focusEditor(file);
    await chord(browser, ['ctrl'], 's');
    await waitFor(() => fs.readFileSync(file, 'utf8') === 'mine two\n', { what: 'my version saved' });

    // The other way: the file's version replaces the edit.
    await typeText(browser, 'x');
    await waitFor(() => dirty(file));
    fs.writeFileSync(file, 'from outside\n');
    await banner.waitForDisplayed({ timeout: 15000 });
    await (await banner.$('[data-action="take-disk"]')).click();
    await waitFor(async () => (await text(file)) === 'from outside\n', { what: "the file's version" });
    assert.equal(await dirty(file), false);
  });

  it('asks before closing unsaved changes: cancel keeps them, discard leaves the file alone', async () => {
    const file = write('close.txt', 'keep\n');
    await open(file);
    await waitForEditor(file);
    await focusEditor(file);
    await typeText(browser, 'z');
    await waitFor(() => dirty(file));
    await chord(browser, ['ctrl'], 'w');
    const cancel = await browser.$('.dialog [data-choice="cancel"]');
    await cancel.waitForDisplayed();
    await cancel.click();
    assert.equal(await browser.execute((id) => window.__orvemDebug.workbench.documents.has(id), 'file:' + file), true);
    await focusEditor(file);
    await chord(browser, ['ctrl'], 'w');
    const discard = await browser.$('.dialog [data-choice="discard"]');
    await discard.waitForDisplayed();
    await discard.click();
    await waitFor(() => browser.execute((id) => !window.__orvemDebug.workbench.documents.has(id), 'file:' + file), { what: 'closed' });
    assert.equal(fs.readFileSync(file, 'utf8'), 'keep\n');
  });

  it('shows binary and oversized files as a message, images as images, and Markdown with its images', async () => {
    const bin = write('blob.dat', Buffer.from([0x7f, 0x45, 0x4c, 0x46, 0, 1, 2, 3]));
    await open(bin);
    await waitFor(() => browser.execute((s) => document.querySelector(`${s} .editor-message`)?.textContent.includes('binary'), docSel(bin)), { what: 'the binary message' });

    const big = path.join(proj, 'big.log');
    fs.writeFileSync(big, Buffer.alloc(11 * 1024 * 1024, 0x61));
    await open(big);
    await waitFor(() => browser.execute((s) => document.querySelector(`${s} .editor-message`)?.textContent.includes('larger than'), docSel(big)), { what: 'the size message' });

    const png = path.join(proj, 'img', 'dot.png');
    fs.mkdirSync(path.dirname(png), { recursive: true });
    fs.writeFileSync(png, Buffer.from(PNG_1X1, 'base64'));
    await open(png);
    await waitFor(() => browser.execute((s) => document.querySelector(`${s} img.editor-image`)?.naturalWidth === 1, docSel(png)), { what: 'the image' });

    const md = write('README.md', '# Title\n\n![dot](img/dot.png)\n\n[link](https://example.com) <script>window.__pwned = 1</script>\n');
    await open(md);
    await waitForEditor(md);
    await (await browser.$(`${docSel(md)} [data-action="preview"]`)).click();
    await waitFor(() => browser.execute((s) => document.querySelector(`${s} .editor-preview img`)?.naturalWidth === 1, docSel(md)), { what: 'the preview image through the asset protocol' });
    const preview = await browser.execute((s) => {
      const p = document.querySelector(`${s} .editor-preview`);
      return { h1: p.querySelector('h1')?.textContent, scripts: p.querySelectorAll('script').length, href: p.querySelector('a')?.getAttribute('href') ?? null, pwned: window.__pwned ?? null };
    }, docSel(md));
    assert.deepEqual(preview, { h1: 'Title', scripts: 0, href: null, pwned: null });
  });

  it('clangd underlines an error, lists it under Problems, and goes to the definition in the header', async () => {
    write('c/util.h', '#pragma once\nint add_numbers(int a, int b);\n');
    const main = write('c/main.c', '#include "util.h"\n\nint main(void) {\n  int x = add_numbers(1, 2);\n  return undefined_name + x;\n}\n');
    fs.writeFileSync(path.join(proj, 'c', 'compile_flags.txt'), '-std=c11\n');
    await open(main);
    await waitForEditor(main);
    await waitFor(() => browser.execute((s) => !!document.querySelector(`${s} .cm-lintRange-error`), docSel(main)), { timeout: 60000, what: 'the clangd diagnostic' });
    await chord(browser, ['ctrl', 'shift'], 'm');
    const item = await browser.$('.problems-item.sev-error');
    await item.waitForDisplayed({ timeout: 15000 });
    assert.match(await item.getText(), /undefined_name/);
    assert.equal(await item.getAttribute('data-line'), '5');
    await keepScreenshot(x.display, 'editor-diagnostic.png');

    await browser.execute((p) => window.__orvemEditor.cursorTo(p, 4, 14), main);
    await chord(browser, [], F12);
    const header = path.join(proj, 'c', 'util.h');
    await waitFor(() => browser.execute((id) => window.__orvemDebug.workbench.documents.activeId() === id, 'file:' + header), { timeout: 30000, what: 'util.h opened by go to definition' });
    await waitForEditor(header);
    const line = await browser.execute((p) => {
      const v = window.__orvemEditor.view(p);
      return v.state.doc.lineAt(v.state.selection.main.head).number;
    }, header);
    assert.equal(line, 2);
  });

  it('a language server that dies is shown as stopped and comes back with Restart', async () => {
    const main = path.join(proj, 'c', 'main.c');
    await open(main);
    const clangd = await waitFor(() => descendantsOf(app.pid).find((p) => path.basename(commandOf(p)[0] ?? '') === 'clangd'), { what: 'the clangd process' });
    process.kill(clangd, 'SIGKILL');
    const restart = await browser.$(`${docSel(main)} .editor-server .editor-restart`);
    await restart.waitForDisplayed({ timeout: 15000 });
    assert.match(await (await browser.$(`${docSel(main)} .editor-server`)).getText(), /stopped/);
    await restart.click();
    await waitFor(async () => (await browser.execute((p) => window.__orvemEditor.server(p), main)) === 'ready', { timeout: 30000, what: 'clangd ready again' });
    await waitFor(() => browser.execute((s) => !!document.querySelector(`${s} .cm-lintRange-error`), docSel(main)), { timeout: 60000, what: 'the diagnostic again' });
  });

  it('typescript-language-server reports a type error and goes to the definition in another file', { skip: !fs.existsSync(TS_SERVER) && 'run scripts/setup for the language-server peers' }, async () => {
    write('ts/tsconfig.json', '{"compilerOptions": {"strict": true, "noEmit": true}}\n');
    const lib = write('ts/lib.ts', 'export function greet(name: string): string {\n  return `hello ${name}`;\n}\n');
    const main = write('ts/main.ts', "import { greet } from './lib';\n\nconst n: number = greet('you');\nconsole.log(n);\n");
    await open(main);
    await waitForEditor(main);
    await waitFor(() => browser.execute((s) => !!document.querySelector(`${s} .cm-lintRange-error`), docSel(main)), { timeout: 90000, what: 'the TypeScript diagnostic' });
    const problems = await browser.execute(() => [...document.querySelectorAll('.problems-item')].map((e) => e.textContent));
    assert.ok(problems.some((t) => /not assignable to type 'number'/.test(t)), problems.join('\n'));

    await browser.execute((p) => window.__orvemEditor.cursorTo(p, 3, 20), main);
    await chord(browser, [], F12);
    await waitFor(() => browser.execute((id) => window.__orvemDebug.workbench.documents.activeId() === id, 'file:' + lib), { timeout: 30000, what: 'lib.ts opened by go to definition' });
  });

  it('typescript-language-server completes, shows hover text, and renames across files', { skip: !fs.existsSync(TS_SERVER) && 'run scripts/setup for the language-server peers' }, async () => {
    const main = path.join(proj, 'ts', 'main.ts');
    const lib = path.join(proj, 'ts', 'lib.ts');
    await open(main);
    await waitForEditor(main);
    await waitFor(async () => (await browser.execute((p) => window.__orvemEditor.server(p), main)) === 'ready', { timeout: 30000, what: 'the server' });

    await focusEditor(main);
    await chord(browser, ['ctrl'], END);
    await typeText(browser, 'gre');
    await waitFor(() => browser.execute(() => [...document.querySelectorAll('.cm-tooltip-autocomplete li')].some((li) => li.textContent.includes('greet'))), {
      timeout: 30000,
      what: 'greet among the completions',
    });
    await browser.action('key').down('\uE00C').up('\uE00C').perform();
    for (let i = 0; i < 3; i++) await browser.action('key').down('\uE003').up('\uE003').perform();
    await waitFor(async () => (await dirty(main)) === false, { what: 'the typing taken back' });

    const at = await browser.execute((p) => {
      const v = window.__orvemEditor.view(p);
      const c = v.coordsAtPos(v.state.doc.line(3).from + 20);
      return { x: Math.round(c.left), y: Math.round((c.top + c.bottom) / 2) };
    }, main);
    await browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ x: at.x, y: at.y, origin: 'viewport' }).perform();
    await waitFor(() => browser.execute(() => /greet\(name: string\): string/.test(document.querySelector('.cm-tooltip-hover .editor-hover')?.textContent ?? '')), {
      timeout: 30000,
      what: 'the hover text',
    });

    // Renamed where it is declared, the function changes in both files (the importing file may keep
    // its local name, as the server prefers).
    await open(lib);
    await waitForEditor(lib);
    await browser.execute((p) => window.__orvemEditor.cursorTo(p, 1, 18), lib);
    await chord(browser, [], '\uE032'); // F2
    const input = await browser.$('.editor-ask-input');
    await input.waitForDisplayed();
    assert.equal(await input.getValue(), 'greet');
    await typeText(browser, 'welcome\n');
    await waitFor(async () => /^export function welcome\(name/.test(await text(lib)) && /^import \{ welcome(?: as greet)? \} from '\.\/lib';\n\nconst n: number = (?:welcome|greet)\('you'\);/.test(await text(main)), {
      timeout: 30000,
      what: 'the rename in both files',
    });
    assert.deepEqual([await dirty(lib), await dirty(main)], [true, true], 'renamed files wait to be saved');
  });

  it('follows the Editor settings: word wrap and tab size at once, a server turned off ends', async () => {
    const main = path.join(proj, 'c', 'main.c');
    await open(main);
    await waitForEditor(main);
    await waitFor(() => descendantsOf(app.pid).some((p) => path.basename(commandOf(p)[0] ?? '') === 'clangd'), { what: 'clangd running' });
    await app.ok('open_settings_window', { tab: 'editor' });
    await switchTo(browser, 'settings.html');
    try {
      const wrap = await browser.$('#editor-word-wrap');
      await wrap.waitForDisplayed();
      await wrap.click();
      const tab = await browser.$('#editor-tab-size');
      await tab.setValue('2');
      await browser.keys('\uE004');
      await (await browser.$('#lsp-clangd')).click();
      const file = path.join(home.dataDir, 'orvem-settings.json');
      await waitFor(() => {
        if (!fs.existsSync(file)) return false;
        const s = JSON.parse(fs.readFileSync(file, 'utf8'));
        return s.editorWordWrap === true && s.editorTabSize === 2 && s.lspEnabledServers?.clangd === false;
      }, { what: 'the settings kept' });
    } finally {
      await switchTo(browser, 'index.html');
      await app.invoke('plugin:window|destroy', { label: 'settings' });
    }
    await waitFor(() => browser.execute((p) => {
      const v = window.__orvemEditor.view(p);
      return v.contentDOM.classList.contains('cm-lineWrapping') && v.state.tabSize === 2;
    }, main), { what: 'the editor to follow' });
    await waitFor(() => !descendantsOf(app.pid).some((p) => path.basename(commandOf(p)[0] ?? '') === 'clangd'), { what: 'clangd to end' });
  });
});
