// The interface as somebody uses it through a working day, in the real program: an open file that is
// renamed, moved by the shell and put in the Trash; completion from the real typescript-language-server
// and clangd (tests/integration/lsp/peers, on the login PATH through ~/.profile); the last command
// attached to the assistant (a local model server of the test's own on loopback, needing no key) and
// to the agent (the stand-in `claude` of tests/support: the real one cannot sign in here); the agent's
// Markdown and file edits; the git panel through a merge, diffs that are staged and a row of diffs;
// the Markdown preview, find in files, a file's own indentation, and opening a file by part of its
// name.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { App, makeHome, sleep, startKeyring, startXvfb, trustFolders, waitFor } from './harness.mjs';
import { chord, clickRefound, keepScreenshot, run, typeText, waitForInterface, waitForPrompt } from './interface.mjs';
import { startFakeProvider } from './fake_provider.mjs';

const PEERS_BIN = path.resolve(import.meta.dirname, '../integration/lsp/peers/node_modules/.bin');
const TS_SERVER = path.join(PEERS_BIN, 'typescript-language-server');
const FAKE_CLAUDE = fileURLToPath(new URL('../support/fake_claude.mjs', import.meta.url));
const PNG_1X1 = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
const PNG_2X1 = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAABAQMAAADO7O3JAAAAA1BMVEX/AAAZ4gk3AAAACklEQVQI12NgAAAAAgAB4iG8MwAAAABJRU5ErkJggg==', 'base64');
const KEYS = { end: '\uE010', home: '\uE011', enter: '\uE007', f2: '\uE032', del: '\uE017', s: 's' };

describe('the interface in daily use', () => {
  let x, home, keyring, provider, app, browser, proj, repo, env;

  const p = (rel) => path.join(proj, rel);
  const write = (file, text) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
    return file;
  };
  const git = (...args) => execFileSync('git', args, { cwd: repo, env, encoding: 'utf8' }).trim();

  const docs = () => browser.execute(() => window.__orvemDebug.workbench.documents.ids());
  const activeDoc = () => browser.execute(() => window.__orvemDebug.workbench.documents.activeId());
  const open = async (file) => {
    await browser.execute((f) => void window.__orvemDebug.workbench.open({ kind: 'file', path: f }), file);
    await waitFor(async () => (await activeDoc()) === `file:${file}`, { what: `${file} shown` });
    await waitFor(() => browser.execute((f) => Boolean(window.__orvemEditor?.view(f)), file), { what: `the editor of ${file}` });
  };
  const text = (file) => browser.execute((f) => window.__orvemEditor.text(f), file);
  const dirty = (file) => browser.execute((f) => window.__orvemEditor.dirty(f), file);
  const focusEditor = async (file) => (await browser.$(`.editor-doc[data-path="${file}"] .cm-content`)).click();
  const focusTerminal = () => browser.execute(() => window.__orvemDebug.workspace.activePane.focus());
  const serverReady = (file) =>
    waitFor(async () => (await browser.execute((f) => window.__orvemEditor.server(f), file)) === 'ready', { timeout: 90000, what: `the language server of ${file}` });
  const row = (file) => browser.$(`.tree-row[data-path="${file}"]`);
  const confirm = async () => {
    const ok = await browser.$('[data-dialog-confirm]');
    await ok.waitForDisplayed({ timeout: 15000 });
    await ok.click();
  };
  // A refresh may redraw what is clicked between finding and clicking it: it is found again then.
  const click = (selector) => clickRefound(browser, selector, { retryOn: /stale element|not interactable/i, pauseMs: 200 });

  // Where the person starts working: the terminal goes there, and the panels follow it.
  const startIn = async (folder) => {
    await focusTerminal();
    await run(browser, `cd ${folder}`);
    await waitForPrompt(browser, folder.replace(home.HOME, '~'));
  };

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    env = { PATH: process.env.PATH, HOME: home.HOME, LANG: 'C.UTF-8', GIT_CONFIG_NOSYSTEM: '1' };
    keyring = await startKeyring({ busAddress: x.busAddress, home });
    provider = await startFakeProvider({ key: null });
    fs.writeFileSync(path.join(home.HOME, '.gitconfig'), '[user]\n\tname = Tess Tester\n\temail = tess@example.com\n[init]\n\tdefaultBranch = main\n');
    // The login PATH: the stand-in agent first, then the language servers.
    fs.mkdirSync(path.join(home.HOME, 'bin'));
    fs.symlinkSync(FAKE_CLAUDE, path.join(home.HOME, 'bin', 'claude'));
    fs.writeFileSync(path.join(home.HOME, '.profile'), `PATH="$HOME/bin:${PEERS_BIN}:$PATH"; export PATH\n`);
    fs.mkdirSync(path.join(home.HOME, 'fake-claude'));
    fs.writeFileSync(path.join(home.HOME, 'fake-claude', 'state.json'), JSON.stringify({ loggedIn: true, email: 'tess@example.com' }));
    fs.writeFileSync(path.join(home.HOME, 'fake-claude', 'scenario.json'), '{}');
    // A local model server already set up (its models found), and no key for any hosted provider.
    fs.mkdirSync(home.dataDir, { recursive: true });
    fs.writeFileSync(
      path.join(home.dataDir, 'orvem-settings.json'),
      JSON.stringify({
        aiProviders: [{ id: 'local', kind: 'local', name: 'Local model server', baseUrl: `${provider.origin}/v1`, allowPrivateNetwork: true, models: ['fake-small'], defaultModel: 'fake-small' }],
      }),
    );

    proj = path.join(home.HOME, 'proj');
    write(p('notes.txt'), 'first line\n');
    write(p('src/workspace/workspaces.ts'), 'export const spaces = 1;\n');
    write(p('src/parser.cpp'), 'int parse();\nint keep();\n');
    write(p('ts/tsconfig.json'), '{"compilerOptions": {"strict": true, "noEmit": true}}\n');
    write(p('ts/user.ts'), 'interface User { name: string; age: number }\ndeclare const u: User;\n');
    write(p('c/compile_flags.txt'), '-std=c++17\n');
    write(p('c/shape.cpp'), 'struct Shape { int width; int height; };\nint area(Shape s) {\n  return \n}\n');
    write(p('c/indent.cpp'), 'int main() {\n  if (true) {\n    return 1;\n  }\n  return 0;\n}\n');
    write(p('README.md'), '# Notes\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n![shot](img/shot.png)\n\nversion one\n');
    write(p('img/shot.png'), PNG_1X1);
    write(p('find/one.txt'), 'alpha_word here\n');
    write(p('find/two.txt'), 'alpha_word there\nalpha_word again\n');

    repo = path.join(home.HOME, 'repo');
    fs.mkdirSync(repo);
    git('init', '-q');
    for (const f of ['a', 'b', 'c', 'd', 'e']) fs.writeFileSync(path.join(repo, `${f}.txt`), `${f} line\n`);
    git('add', '-A');
    git('commit', '-q', '-m', 'first');
    git('checkout', '-q', '-b', 'feature');
    fs.writeFileSync(path.join(repo, 'a.txt'), 'a from feature\n');
    git('commit', '-q', '-am', 'on feature');
    git('checkout', '-q', '-b', 'feature2', 'main');
    fs.writeFileSync(path.join(repo, 'a.txt'), 'a from feature2\n');
    git('commit', '-q', '-am', 'on feature2');
    git('checkout', '-q', 'main');
    fs.writeFileSync(path.join(repo, 'a.txt'), 'a from main\n');
    git('commit', '-q', '-am', 'on main');

    // The person's own projects: git and the language servers run there in full.
    trustFolders(home, [proj, repo]);
    app = await App.start({ display: x.display, home });
    browser = app.browser;
    await app.ok('orvem_test_set_window_rect', { label: 'main', x: 0, y: 0, width: 1280, height: 800 });
    await waitForInterface(browser);
    await waitForPrompt(browser);
    await startIn(proj);
  });

  after(async () => {
    await app?.stop();
    await provider?.stop();
    await keyring?.stop();
    await x?.stop();
    home?.remove();
  });

  it('an open file follows a rename in the tree and in the shell; one in the Trash says so and is not written back unasked', async () => {
    const notes = p('notes.txt');
    await open(notes);
    await focusEditor(notes);
    await chord(browser, ['ctrl'], KEYS.end);
    await typeText(browser, 'unsaved edit');
    await waitFor(() => dirty(notes), { what: 'the edit' });

    await chord(browser, ['ctrl', 'shift'], 'b');
    await (await row(notes)).waitForExist({ timeout: 15000 });
    await (await row(notes)).click();
    await browser.keys(KEYS.f2);
    const ask = await browser.$('.files-ask input');
    await ask.waitForDisplayed({ timeout: 15000 });
    // The stem is selected: typing replaces it and keeps ".txt".
    await typeText(browser, 'todo\n');
    const todo = p('todo.txt');
    await waitFor(async () => (await docs()).includes(`file:${todo}`), { what: 'the tab to follow the rename' });
    assert.ok(!(await docs()).includes(`file:${notes}`));
    assert.equal(await text(todo), 'first line\nunsaved edit');
    assert.equal(await dirty(todo), true, 'the unsaved edit goes along');
    await keepScreenshot(x.display, 'daily-1-rename-followed.png');
    await focusEditor(todo);
    await chord(browser, ['ctrl'], KEYS.s);
    await waitFor(() => fs.existsSync(todo) && fs.readFileSync(todo, 'utf8') === 'first line\nunsaved edit', { what: 'the save under the new name' });
    assert.equal(fs.existsSync(notes), false, 'the old name is not made again');

    // Renamed by the shell: the watcher sees the name go and the same text come under another.
    await focusTerminal();
    await run(browser, 'mv todo.txt later.txt');
    const later = p('later.txt');
    await waitFor(async () => (await docs()).includes(`file:${later}`), { what: 'the tab to follow the move seen on disk' });
    assert.equal(await text(later), 'first line\nunsaved edit');

    // To the Trash from the tree: the tab says the file is gone, and saving asks first.
    await (await row(later)).waitForExist({ timeout: 15000 });
    await (await row(later)).click();
    await browser.keys(KEYS.del);
    await confirm();
    await waitFor(() => browser.execute((f) => window.__orvemEditor.gone(f), later), { what: 'the tab to say the file is gone' });
    assert.ok(await (await browser.$(`.editor-doc[data-path="${later}"] .editor-gone`)).isDisplayed());
    assert.ok(await browser.execute((f) => document.querySelector(`.doc-tab[data-doc="file:${f}"]`).classList.contains('gone'), later));
    await keepScreenshot(x.display, 'daily-1-file-gone.png');
    await focusEditor(later);
    await typeText(browser, '!');
    await chord(browser, ['ctrl'], KEYS.s);
    const dialog = await browser.$('.dialog');
    await dialog.waitForDisplayed({ timeout: 15000 });
    assert.match(await dialog.getText(), /The file is gone/);
    await (await browser.$('[data-dialog-cancel]')).click();
    await sleep(500);
    assert.equal(fs.existsSync(later), false, 'nothing is written back without a yes');
    // Closed without saving: it asks, as for any unsaved text.
    await browser.execute((id) => void window.__orvemDebug.workbench.documents.close(id), `file:${later}`);
    await click('.dialog [data-choice="discard"]');
    await waitFor(async () => !(await docs()).includes(`file:${later}`), { what: 'the tab closed' });
  });

  it('the tree makes the folders of a new “dir/name”, and its path line covers no other row nor the menu', async () => {
    await startIn(proj);
    await browser.execute(() => window.__orvemDebug.workbench.showPanel('files'));
    await (await row(p('README.md'))).waitForExist({ timeout: 15000 });
    await (await row(p('README.md'))).click();
    await click('.files-toolbar [data-action="new-file"]');
    await (await browser.$('.files-ask input')).waitForDisplayed({ timeout: 15000 });
    await typeText(browser, 'docs/notes/new.md\n');
    const made = p('docs/notes/new.md');
    await waitFor(() => fs.existsSync(made) && fs.statSync(made).isFile(), { what: 'the file and its folders' });
    await waitFor(async () => (await activeDoc()) === `file:${made}`, { what: 'the new file opened' });
    await (await row(made)).waitForExist({ timeout: 15000 });

    // The full path shows beside the panel, level with the row, and goes when a menu opens.
    const readme = await row(p('README.md'));
    await readme.moveTo();
    const tip = await waitFor(
      () =>
        browser.execute((f) => {
          const t = document.querySelector('.tree-tip');
          if (!t || t.hidden) return null;
          const r = document.querySelector(`.tree-row[data-path="${f}"]`).getBoundingClientRect();
          const panel = document.querySelector('.files-panel').getBoundingClientRect();
          const b = t.getBoundingClientRect();
          return { text: t.textContent, top: Math.round(b.top - r.top), height: Math.round(b.height - r.height), beside: b.left >= panel.right, titles: document.querySelectorAll('.tree-row[title]').length };
        }, p('README.md')),
      { what: 'the path line' },
    );
    assert.deepEqual(tip, { text: p('README.md'), top: 0, height: 0, beside: true, titles: 0 });
    await keepScreenshot(x.display, 'daily-8-tree-path-line.png');
    await browser.execute((f) => {
      const el = document.querySelector(`.tree-row[data-path="${f}"]`);
      const box = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: box.left + 20, clientY: box.top + 5 }));
    }, p('README.md'));
    await (await browser.$('.files-menu')).waitForDisplayed({ timeout: 15000 });
    assert.equal(await browser.execute(() => document.querySelector('.tree-tip')?.hidden ?? true), true);
    await browser.keys('\uE00C');
  });

  it('completion puts in what the server’s edit says, with typescript-language-server and clangd', { skip: !fs.existsSync(TS_SERVER) && 'run scripts/setup for the language-server peers' }, async () => {
    const user = p('ts/user.ts');
    await open(user);
    await serverReady(user);
    await focusEditor(user);
    await chord(browser, ['ctrl'], KEYS.end);
    await typeText(browser, 'u.');
    const offered = (label) => browser.execute((l) => [...document.querySelectorAll('.cm-tooltip-autocomplete .cm-completionLabel')].some((e) => e.textContent.trim() === l), label);
    await waitFor(() => offered('name'), { timeout: 30000, what: 'name among the completions' });
    await typeText(browser, 'na');
    await waitFor(async () => (await browser.execute(() => document.querySelector('.cm-tooltip-autocomplete li[aria-selected] .cm-completionLabel')?.textContent.trim() ?? '')) === 'name', { what: 'name chosen' });
    // The list takes Enter only once it has been shown a moment (CodeMirror's interaction delay).
    await sleep(300);
    await browser.keys(KEYS.enter);
    await waitFor(async () => (await text(user)).split('\n')[2] === 'u.name', { what: 'u.name' }).catch(async (e) => {
      throw new Error(`${e.message}; the line reads ${JSON.stringify((await text(user)).split('\n')[2])}`);
    });
    await keepScreenshot(x.display, 'daily-2-ts-completion.png');

    const shape = p('c/shape.cpp');
    await open(shape);
    await serverReady(shape);
    await browser.execute((f) => window.__orvemEditor.cursorTo(f, 3, 10), shape);
    await focusEditor(shape);
    await browser.execute((f) => window.__orvemEditor.cursorTo(f, 3, 10), shape);
    await typeText(browser, 's.wi');
    await waitFor(() => offered('width'), { timeout: 30000, what: 'width among the completions' });
    await waitFor(async () => (await browser.execute(() => document.querySelector('.cm-tooltip-autocomplete li[aria-selected] .cm-completionLabel')?.textContent.trim() ?? '')) === 'width', { what: 'width chosen' });
    await sleep(300);
    await browser.keys(KEYS.enter);
    await waitFor(async () => (await text(shape)).split('\n')[2] === '  return s.width', { what: 's.width' }).catch(async (e) => {
      throw new Error(`${e.message}; the line reads ${JSON.stringify((await text(shape)).split('\n')[2])}`);
    });
  });

  it('the assistant starts a chat with the provider that works, not a keyless one', async () => {
    await chord(browser, ['ctrl', 'shift'], 'a');
    await (await browser.$('[data-ai="prompt"]')).waitForDisplayed({ timeout: 15000 });
    await waitFor(async () => (await browser.execute(() => document.querySelector('[data-ai="provider"]').value)) === 'local', { what: 'the local provider chosen' });
  });

  it('“+ Terminal” and the agent’s Terminal carry the last command and its output, wrapped lines joined', async () => {
    await startIn(proj);
    await run(browser, 'ls');
    await run(browser, 'echo one && echo two');
    await run(browser, "printf 'w%.0s' $(seq 1 200); echo");
    const long = 'Z'.repeat(300);
    const last = "echo MARKER-ONLY-OUTPUT; printf 'Z%.0s' $(seq 1 300); echo";
    await run(browser, last);
    const want = `$ ${last}\nMARKER-ONLY-OUTPUT\n${long}`;

    if (!(await browser.$('[data-ai="prompt"]').then((e) => e.isDisplayed()))) await chord(browser, ['ctrl', 'shift'], 'a');
    await (await browser.$('[data-ai="prompt"]')).waitForDisplayed({ timeout: 15000 });
    await (await browser.$('[data-ai="provider"]')).selectByAttribute('value', 'local');
    await click('[data-ai="attach-terminal"]');
    await (await browser.$('[data-ai="prompt"]')).setValue('explain');
    await click('[data-ai="send"]');
    const asked = await waitFor(() => provider.requests.find((r) => r.url === '/v1/chat/completions'), { what: 'the request' });
    const sent = asked.body.messages.filter((m) => m.role === 'user').at(-1).content;
    assert.equal(sent, `Terminal output:\n\`\`\`\n${want}\n\`\`\`\n\nexplain`);

    await browser.execute(() => window.__orvemDebug.workbench.showPanel('agent'));
    fs.writeFileSync(
      path.join(home.HOME, 'fake-claude', 'scenario.json'),
      JSON.stringify({ lines: [{ type: 'system', subtype: 'init', session_id: 's-1', model: 'stand-in' }, { type: 'result', session_id: 's-1', usage: { input_tokens: 1, output_tokens: 1 } }] }),
    );
    await click('[data-action="agent-attach-terminal"]');
    await click('[data-agent-input]');
    await typeText(browser, 'what happened?\n');
    const calls = path.join(home.HOME, 'fake-claude', 'calls.jsonl');
    const turn = await waitFor(() => fs.existsSync(calls) && fs.readFileSync(calls, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).find((c) => c.args?.[0] === '-p'), { what: 'the agent run' });
    const config = turn.args[turn.args.indexOf('--mcp-config') + 1];
    assert.equal(fs.readFileSync(path.join(path.dirname(config), 'terminal-snapshot.txt'), 'utf8'), want);
  });

  it('the agent’s Markdown is drawn, and a file edit shows as its old and new lines', async () => {
    const file = p('src/parser.cpp');
    fs.writeFileSync(
      path.join(home.HOME, 'fake-claude', 'scenario.json'),
      JSON.stringify({
        lines: [
          { type: 'system', subtype: 'init', session_id: 's-2', model: 'stand-in' },
          { type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text: 'I changed **src/parser.cpp**:\n\n```cpp\nint parse(const char *text);\n```\n' } } },
          { type: 'assistant', message: { content: [{ type: 'tool_use', id: 't1', name: 'Edit', input: { file_path: file, old_string: 'int parse();\nint keep();', new_string: 'int parse(const char *text);\nint keep();' } }] } },
          { type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 't1', content: 'The file has been updated.' }] } },
          { type: 'result', session_id: 's-2', usage: { input_tokens: 1, output_tokens: 1 } },
        ],
      }),
    );
    await browser.execute(() => window.__orvemDebug.workbench.showPanel('agent'));
    await click('[data-action="agent-new-chat"]');
    await click('[data-agent-input]');
    await typeText(browser, 'change the parser\n');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('[data-agent-log] [data-tool-result]'))), { what: 'the turn' });
    const shown = await browser.execute(() => {
      const log = document.querySelector('[data-agent-log]');
      const reply = log.querySelector('[data-item="text"]');
      const tool = log.querySelector('[data-item="tool"]');
      return {
        strong: reply.querySelector('strong')?.textContent ?? null,
        code: reply.querySelector('.ai-code[data-lang="cpp"] code')?.textContent ?? null,
        replyText: reply.textContent,
        diff: [...tool.querySelectorAll('[data-diff] [data-line]')].map((l) => `${l.dataset.line}:${l.textContent}`),
        toolText: tool.textContent,
      };
    });
    assert.equal(shown.strong, 'src/parser.cpp');
    assert.equal(shown.code, 'int parse(const char *text);');
    assert.doesNotMatch(shown.replyText, /\*\*|```/);
    assert.deepEqual(shown.diff, ['del:- int parse();', 'add:+ int parse(const char *text);', 'same:  int keep();']);
    assert.doesNotMatch(shown.toolText, /old_string|new_string/);
    await keepScreenshot(x.display, 'daily-4-agent-markdown-edit.png');
  });

  it('a merge committed in the panel shows in its history at once, with the message git prepared', async () => {
    await startIn(repo);
    await chord(browser, ['ctrl', 'shift'], 'g');
    await waitFor(() => browser.execute(() => document.querySelector('.git-panel .git-branch')?.textContent === 'main'), { what: 'the git panel' });
    // The history read once, then the changes.
    await click('.git-panel [data-action="tab-history"]');
    await waitFor(() => browser.execute(() => document.querySelector('.git-history .git-commit-subject')?.textContent.endsWith('on main')), { what: 'the history' });
    await click('.git-panel [data-action="tab-changes"]');

    await focusTerminal();
    await typeText(browser, 'git merge feature\n');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.git-file[data-group="conflicted"][data-path="a.txt"]'))), { what: 'the conflict listed' });
    // The box offers the message git prepared, without its comment lines (checked at the end).
    const offered = await waitFor(() => browser.execute(() => document.querySelector('.git-message').value || null), { timeout: 5000, what: 'the prepared merge message' }).catch(() => null);
    if (!offered) await (await browser.$('.git-message')).setValue("Merge branch 'feature'");
    await click('.git-file[data-group="conflicted"][data-path="a.txt"]');
    await waitFor(() => browser.execute(() => document.querySelector('.git-doc[data-doc-kind="conflict"]')?.dataset.state === 'ready'), { what: 'the conflict view' });
    await click('.git-doc[data-doc-kind="conflict"] [data-action="keep-theirs"]');
    await waitFor(() => browser.execute(() => !document.querySelector('.git-file[data-group="conflicted"]')), { what: 'the conflict resolved' });
    await click('.git-panel [data-action="commit"]');
    await waitFor(() => git('log', '-1', '--format=%s') === "Merge branch 'feature'", { what: 'the merge commit' });
    await click('.git-panel [data-action="tab-history"]');
    // At once: nothing else (a refresh, a poll) is waited for.
    await waitFor(() => browser.execute(() => document.querySelector('.git-history .git-commit')?.classList.contains('merge')), { timeout: 3000, what: 'the merge at the top of the history' });
    assert.match(await browser.execute(() => document.querySelector('.git-history .git-commit-subject').textContent), /Merge branch 'feature'/);
    await keepScreenshot(x.display, 'daily-5-merge-in-history.png');
    await click('.git-panel [data-action="tab-changes"]');
    assert.equal(offered, "Merge branch 'feature'");

    // A merge resolved to what the branch already had stages nothing, and is committed all the same.
    await focusTerminal();
    await typeText(browser, 'git merge feature2\n');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.git-file[data-group="conflicted"][data-path="a.txt"]'))), { what: 'the second conflict' });
    await click('.git-file[data-group="conflicted"][data-path="a.txt"]');
    await waitFor(() => browser.execute(() => document.querySelector('.git-doc[data-doc-kind="conflict"]')?.dataset.state === 'ready'), { what: 'the conflict view' });
    await click('.git-doc[data-doc-kind="conflict"] [data-action="keep-ours"]');
    await waitFor(() => browser.execute(() => !document.querySelector('.git-file[data-group="conflicted"]')), { what: 'the second conflict resolved' });
    await waitFor(() => browser.execute(() => !document.querySelector('.git-panel [data-action="commit"]').disabled && document.querySelector('.git-message').value === "Merge branch 'feature2'"), { what: 'the commit offered' });
    await click('.git-panel [data-action="commit"]');
    await waitFor(() => git('log', '-1', '--format=%s') === "Merge branch 'feature2'", { what: 'the second merge commit' });
  });

  it('diffs looked at in a row share one preview tab until one is kept', async () => {
    await startIn(repo);
    for (const f of ['b', 'c', 'd']) fs.writeFileSync(path.join(repo, `${f}.txt`), `${f} line\n${f} changed\n`);
    await waitFor(() => browser.execute(() => ['b', 'c', 'd'].every((f) => document.querySelector(`.git-file[data-group="unstaged"][data-path="${f}.txt"]`))), { what: 'three changes' });
    const diffTabs = async () => (await docs()).filter((id) => id.startsWith('diff'));
    for (const f of ['b', 'c', 'd']) {
      await click(`.git-file[data-group="unstaged"][data-path="${f}.txt"] .git-name`);
      await waitFor(async () => (await activeDoc()) === `diff:${repo}:${f}.txt`, { what: `the diff of ${f}.txt` });
    }
    assert.deepEqual(await diffTabs(), [`diff:${repo}:d.txt`]);
    await keepScreenshot(x.display, 'daily-5-preview-tab.png');
    await browser.$(`.doc-tab[data-doc="diff:${repo}:d.txt"]`).then((t) => t.doubleClick());
    await click('.git-file[data-group="unstaged"][data-path="c.txt"] .git-name');
    await waitFor(async () => (await diffTabs()).length === 2, { what: 'a second tab once the first is kept' });
    assert.deepEqual(await diffTabs(), [`diff:${repo}:d.txt`, `diff:${repo}:c.txt`]);
  });

  it('a diff whose file is then staged says where its changes went', async () => {
    await startIn(repo);
    fs.writeFileSync(path.join(repo, 'e.txt'), 'e line\ne changed\n');
    await click('.git-file[data-group="unstaged"][data-path="e.txt"] .git-name');
    const shown = `diff:${repo}:e.txt`;
    await waitFor(async () => (await activeDoc()) === shown, { what: 'the diff of e.txt' });
    await waitFor(() => browser.execute(() => document.querySelector('.git-doc[data-doc-kind="diff"]:not([hidden])')?.dataset.state === 'ready'), { what: 'the diff drawn' });
    await click('.git-file[data-group="unstaged"][data-path="e.txt"] [data-action="stage"]');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.git-file[data-group="staged"][data-path="e.txt"]'))), { what: 'e.txt staged' });
    const note = await waitFor(() => browser.execute(() => document.querySelector('.git-doc[data-doc-kind="diff"]:not([hidden]) [data-role="no-changes"]')?.textContent ?? null), { what: 'the diff to say the change is staged' });
    assert.match(note, /staged/);
    await keepScreenshot(x.display, 'daily-5-staged-diff.png');
    await click('.git-doc[data-doc-kind="diff"]:not([hidden]) [data-action="follow-change"]');
    await waitFor(async () => (await activeDoc()) === `diff-staged:${repo}:e.txt`, { what: 'the staged diff' });
  });

  it('the Markdown preview follows the file on disk, and draws its tables with borders', async () => {
    await startIn(proj);
    const readme = p('README.md');
    await open(readme);
    await click(`.editor-doc[data-path="${readme}"] [data-action="preview"]`);
    const preview = `.editor-doc[data-path="${readme}"] .editor-preview`;
    await waitFor(() => browser.execute((s) => document.querySelector(s)?.textContent.includes('version one'), preview), { what: 'the preview' });
    const shot = () => browser.execute((s) => document.querySelector(`${s} img`)?.naturalWidth ?? null, preview);
    await waitFor(async () => (await shot()) === 1, { what: 'the image' });
    fs.writeFileSync(readme, '# Notes\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n![shot](img/shot.png)\n\nversion two\n');
    await waitFor(() => browser.execute((s) => document.querySelector(s)?.textContent.includes('version two'), preview), { what: 'the preview to follow the file' });
    // The image it shows changes on disk, the Markdown does not.
    fs.writeFileSync(p('img/shot.png'), PNG_2X1);
    await waitFor(async () => (await shot()) === 2, { what: 'the preview to show the new image' });
    await keepScreenshot(x.display, 'daily-5-markdown-preview.png');
    const border = await browser.execute((s) => getComputedStyle(document.querySelector(`${s} td`)).borderTopStyle, preview);
    assert.equal(border, 'solid');
  });

  it('find in files never shows the count of an earlier query for the new one', async () => {
    await startIn(proj);
    await chord(browser, ['ctrl', 'shift'], 'h');
    const pattern = await browser.$('.find-pattern');
    await pattern.waitForDisplayed({ timeout: 15000 });
    await pattern.click();
    await typeText(browser, 'alpha_word');
    await waitFor(async () => /^3 results in 2 files/.test(await browser.execute(() => document.querySelector('.find-status').textContent)), { what: 'the first count' });
    // One more character, and the status read at once, before a search for it could have answered.
    await typeText(browser, 'x');
    const status = await browser.execute(() => document.querySelector('.find-status').textContent);
    assert.doesNotMatch(status, /results? in/);
    await waitFor(async () => (await browser.execute(() => document.querySelector('.find-status').textContent)) === 'No results.', { what: 'the new answer' });
    await focusTerminal();
  });

  it('Enter in a file indented by two spaces indents by two, whatever the setting says', async () => {
    const file = p('c/indent.cpp');
    await open(file);
    await focusEditor(file);
    await browser.execute((f) => window.__orvemEditor.cursorTo(f, 1, 13), file);
    await browser.keys(KEYS.enter);
    await waitFor(async () => (await text(file)).split('\n').length === 8, { what: 'the new line' });
    assert.equal((await text(file)).split('\n')[1], '  ');
    assert.equal(await browser.execute((f) => window.__orvemEditor.indent(f), file), '  ');
    assert.equal(await browser.execute((s) => document.querySelector(s).textContent, `.editor-doc[data-path="${file}"] .editor-indent`), 'Spaces: 2');
    await keepScreenshot(x.display, 'daily-6-indent.png');
    await browser.keys('\uE003');
  });

  it('Ctrl+Shift+O opens a file by a part of its name', async () => {
    await startIn(proj);
    await chord(browser, ['ctrl', 'shift'], 'o');
    const input = await waitFor(() => browser.execute(() => (document.activeElement?.tagName === 'INPUT' ? document.activeElement.value : null)), { what: 'the open box' });
    assert.equal(input, `${proj}/`);
    await typeText(browser, 'wrkspcts');
    const target = p('src/workspace/workspaces.ts');
    await waitFor(() => browser.execute((f) => Boolean(document.querySelector(`.quick-open-item[data-path="${f}"]`)), target), { timeout: 5000, what: 'the match offered' }).catch(() => undefined);
    await keepScreenshot(x.display, 'daily-7-open-by-name.png');
    const before = await activeDoc();
    await browser.keys(KEYS.enter);
    await waitFor(async () => (await activeDoc()) !== before, { what: 'a file opened' });
    assert.equal(await activeDoc(), `file:${target}`);

    // Typed fast and sent at once: Enter waits for the matches of what was typed.
    await focusTerminal();
    await chord(browser, ['ctrl', 'shift'], 'o');
    await (await browser.$('.quick-open-input')).waitForDisplayed({ timeout: 15000 });
    await typeText(browser, 'shape\n');
    await waitFor(async () => (await activeDoc()) === `file:${p('c/shape.cpp')}`, { what: 'shape.cpp opened' });
  });
});
