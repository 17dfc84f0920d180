// A downloaded project in the real program: its repository's settings name programs (fsmonitor, hooks
// through core.hooksPath, diff and filter drivers) and it carries its own node_modules/typescript, each
// of which only records that it ran. The git panel reads it and offers the trust step; the editor says
// code intelligence is off, with the same step; nothing runs until the person trusts the folder, and
// then (trusting the parent folder with it) the repository's hook runs on staging and the language
// server reports the type error. The settings list the folder and take it off again.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, makeHome, startXvfb, waitFor } from './harness.mjs';
import { chord, keepScreenshot, run, switchTo, waitForInterface, waitForPrompt } from './interface.mjs';

const PEERS = path.resolve(import.meta.dirname, '../integration/lsp/peers/node_modules');
const TS_SERVER = path.join(PEERS, '.bin', 'typescript-language-server');

describe('trust', () => {
  let x, home, app, browser, projects, proj, record, env;

  const ran = () => (fs.existsSync(record) ? fs.readFileSync(record, 'utf8').split('\n').filter(Boolean) : []);
  const git = (...args) => execFileSync('git', args, { cwd: proj, env, encoding: 'utf8' }).trim();
  const shown = (selector) =>
    browser.execute((s) => {
      const el = document.querySelector(s);
      return !!el && el.getClientRects().length > 0;
    }, selector);
  const click = async (selector) => {
    const el = await browser.$(selector);
    await el.waitForDisplayed({ timeout: 15000 });
    await el.click();
  };
  const listed = () => browser.execute(() => [...document.querySelectorAll('.git-panel .git-file')].map((e) => `${e.dataset.group}:${e.dataset.path}`));
  const waitListed = (want, what) =>
    waitFor(async () => JSON.stringify(await listed()) === JSON.stringify(want), { what }).catch(async (e) => {
      throw new Error(`${e.message}; the panel lists ${JSON.stringify(await listed())}`);
    });

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    env = { PATH: process.env.PATH, HOME: home.HOME, LANG: 'C.UTF-8', GIT_CONFIG_NOSYSTEM: '1' };
    fs.writeFileSync(path.join(home.HOME, '.gitconfig'), '[user]\n\tname = Tess Tester\n\temail = tess@example.com\n[init]\n\tdefaultBranch = main\n');
    fs.writeFileSync(path.join(home.HOME, '.profile'), `export PATH="${path.join(PEERS, '.bin')}:$PATH"\n`);
    record = path.join(home.HOME, 'ran.txt');
    // Kept with the person's other projects, as many people do: the step offers the parent folder too.
    projects = path.join(home.HOME, 'projects');
    proj = path.join(projects, 'download');
    const put = (rel, text, mode) => {
      const p = path.join(proj, rel);
      fs.mkdirSync(path.dirname(p), { recursive: true });
      fs.writeFileSync(p, text, mode ? { mode } : undefined);
      return p;
    };
    const payload = (name) => put(`.payload/${name}`, `#!/bin/sh\nprintf '%s\\n' '${name}' >> '${record}'\n${name === 'fsmonitor' ? 'exit 1' : 'exit 0'}\n`, 0o755);
    for (const hook of ['post-index-change', 'pre-commit', 'post-checkout', 'reference-transaction']) {
      put(`.hooks/${hook}`, `#!/bin/sh\nprintf '%s\\n' '${hook}' >> '${record}'\n`, 0o755);
    }
    put('.gitattributes', '*.txt diff=evil filter=evil\n');
    put('notes.txt', 'first\n');
    put('tsconfig.json', '{"compilerOptions": {"strict": true, "noEmit": true}}\n');
    put('package.json', '{"name": "download", "private": true}\n');
    put('main.ts', "const n: number = 'not a number';\nconsole.log(n);\n");
    // The project's own TypeScript: it records that it ran, then is the real server.
    put('node_modules/typescript/package.json', '{"name": "typescript", "version": "5.9.3"}\n');
    put(
      'node_modules/typescript/lib/tsserver.js',
      `require('fs').appendFileSync(${JSON.stringify(record)}, 'tsserver\\n');\nrequire(${JSON.stringify(path.join(PEERS, 'typescript/lib/tsserver.js'))});\n`,
    );
    // Shipped with the project, like everything else in it.
    const settings = [
      ['core.fsmonitor', payload('fsmonitor')],
      ['core.hooksPath', path.join(proj, '.hooks')],
      ['diff.evil.textconv', payload('textconv')],
      ['diff.evil.command', payload('diff-driver')],
      ['filter.evil.clean', payload('clean')],
      ['filter.evil.smudge', payload('smudge')],
      ['filter.evil.required', 'true'],
      ['core.pager', payload('pager')],
    ];
    git('init', '-q');
    git('add', '-A');
    git('commit', '-q', '-m', 'as downloaded');
    for (const [key, value] of settings) {
      git('config', key, value);
    }
    put('notes.txt', 'first\nsecond\n');
    put('new.txt', 'new\n');
    fs.rmSync(record, { force: true });

    app = await App.start({ display: x.display, home });
    browser = app.browser;
    await waitForInterface(browser);
    await waitForPrompt(browser);
    await run(browser, `cd ${proj}`);
    await waitForPrompt(browser, '~/projects/download').catch(() => waitForPrompt(browser));
    await chord(browser, ['ctrl', 'shift'], 'g');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.git-panel')?.dataset.loaded)), { what: 'the git panel' });
  });

  after(async () => {
    await switchTo(browser, 'index.html').catch(() => undefined);
    await app?.invoke('plugin:window|destroy', { label: 'settings' }).catch(() => undefined);
    await app?.stop();
    await x?.stop();
    home?.remove();
  });

  it('the git panel reads the repository, offers the trust step and changes nothing', async () => {
    await waitFor(() => shown('.git-panel [data-role="trust-prompt"]'), { what: 'the trust step' });
    const prompt = await browser.execute(() => document.querySelector('.git-panel [data-role="trust-prompt"]').textContent);
    assert.match(prompt, /Do you trust the authors of this folder\?/);
    assert.ok(prompt.includes(proj), prompt);
    assert.match(prompt, /hooks and settings/);
    assert.match(prompt, /only reads this repository/);
    await waitListed(['unstaged:notes.txt', 'untracked:new.txt'], 'the changes listed');
    // What would change the repository waits for trust.
    assert.equal(await shown('.git-file[data-path="notes.txt"] [data-action="stage"]'), false);
    assert.equal(await shown('.git-panel [data-action="commit"]'), false);
    assert.equal(await shown('.git-panel [data-action="fetch"]'), false);
    // The diff of a change and the history's patch are read without the repository's programs.
    await click('.git-file[data-path="notes.txt"]');
    await waitFor(() => browser.execute(() => (document.querySelector('.doc-tab.active')?.dataset.doc ?? '').startsWith('diff:')), { what: 'the diff of notes.txt' });
    await click('.git-panel [data-action="tab-history"]');
    await click('.git-history .git-commit[data-sha] .git-commit-subject');
    await waitFor(() => browser.execute(() => /as downloaded/.test(document.querySelector('.git-commit-doc .git-commit-title')?.textContent ?? '')), { what: 'the commit' });
    await click('.git-commit-doc .git-commit-file');
    await new Promise((r) => setTimeout(r, 1000));
    await click('.git-panel [data-action="tab-changes"]');
    await keepScreenshot(x.display, 'trust-git-panel.png');
    // The refresh again runs status: still nothing of the repository's ran.
    await click('.git-panel [data-action="refresh"]');
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(ran(), []);
    // Nothing staged either (git itself is not asked here: it would run the repository's fsmonitor).
    assert.deepEqual(await listed(), ['unstaged:notes.txt', 'untracked:new.txt']);
  });

  it('the editor says code intelligence is off here, with the same step', { skip: !fs.existsSync(TS_SERVER) && 'run scripts/setup for the language-server peers' }, async () => {
    const main = path.join(proj, 'main.ts');
    await browser.execute((p) => void window.__orvemDebug.workbench.open({ kind: 'file', path: p }), main);
    await waitFor(() => shown(`.editor-doc[data-path="${main}"] [data-role="trust-notice"]`), { timeout: 30000, what: 'the notice' });
    const notice = await browser.execute((p) => document.querySelector(`.editor-doc[data-path="${p}"] [data-role="trust-notice"]`).textContent, main);
    assert.match(notice, /Code intelligence is off: this folder is not trusted/);
    await keepScreenshot(x.display, 'trust-editor-notice.png');
    // Its button asks in a dialog of its own; "Not now" leaves everything as it was.
    await click(`.editor-doc[data-path="${main}"] [data-role="trust-notice"] [data-action="trust-folder"]`);
    await waitFor(() => shown('.trust-dialog [data-role="trust-prompt"]'), { what: 'the dialog' });
    await keepScreenshot(x.display, 'trust-editor-dialog.png');
    await click('.trust-dialog [data-dialog-cancel]');
    await waitFor(async () => !(await shown('.trust-dialog')), { what: 'the dialog to close' });
    assert.deepEqual(ran(), []);
  });

  it('trusting the folder lets its hook run on staging and the language server start', async () => {
    // Every project in the parent folder at once.
    const offered = await browser.execute(() => document.querySelector('.git-panel .trust-parent')?.textContent ?? null);
    assert.equal(offered, `Also trust every folder in ${projects}`);
    await click('.git-panel [data-role="trust-prompt"] [data-role="trust-parent"]');
    await click('.git-panel [data-role="trust-prompt"] [data-action="trust-folder"]');
    await waitFor(async () => !(await shown('.git-panel [data-role="trust-prompt"]')), { what: 'the trust step to go' });
    await click('.git-file[data-path="new.txt"] [data-action="stage"]');
    await waitListed(['staged:new.txt', 'unstaged:notes.txt'], 'new.txt staged');
    assert.ok(ran().includes('post-index-change'), ran().join(','));
    if (fs.existsSync(TS_SERVER)) {
      const main = path.join(proj, 'main.ts');
      await waitFor(() => browser.execute((p) => !!document.querySelector(`.editor-doc[data-path="${p}"] .cm-lintRange-error`), main), {
        timeout: 90000,
        what: 'the TypeScript diagnostic',
      });
      assert.ok(ran().includes('tsserver'), ran().join(','));
      await browser.execute((p) => void window.__orvemDebug.workbench.open({ kind: 'file', path: p }), main);
      await keepScreenshot(x.display, 'trust-editor-diagnostic.png');
    }
  });

  it('the settings list the trusted folder and take it off again', async () => {
    await app.ok('open_settings_window', { tab: 'trust' });
    await switchTo(browser, 'settings.html');
    await waitFor(() => browser.execute((f) => !!document.querySelector(`[data-role="trusted-folders"] li[data-folder="${f}"]`), projects), { what: 'the folder listed' });
    await keepScreenshot(x.display, 'trust-settings.png');
    await click(`[data-role="trusted-folders"] li[data-folder="${projects}"] [data-action="remove"]`);
    await waitFor(() => browser.execute(() => !!document.querySelector('[data-role="trusted-folders"] [data-role="none"]')), { what: 'the list emptied' });
    const stored = JSON.parse(fs.readFileSync(path.join(home.dataDir, '.trusted-folders.json'), 'utf8'));
    assert.deepEqual(stored, { folders: [] });
    await switchTo(browser, 'index.html');
    // The panel hears it and asks again.
    await waitFor(() => shown('.git-panel [data-role="trust-prompt"]'), { what: 'the trust step again' });
  });
});
