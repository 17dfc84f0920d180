// The git panel in the real program, against real repositories in the test's home: a working clone,
// a bare repository as its remote, and a second clone that plays a colleague pushing to it.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, makeHome, screenshot, sleep, startXvfb, trustFolders, waitFor } from './harness.mjs';
import { chord, clickRefound, run, typeText, waitForInterface, waitForPrompt } from './interface.mjs';

const SHOTS = process.env.ORVEM_GIT_SHOTS ?? process.env.ORVEM_E2E_SCREENSHOTS ?? null;

describe('git panel', () => {
  let x, home, app, browser, env, remote, work, other;

  const git = (cwd, ...args) => execFileSync('git', args, { cwd, env, encoding: 'utf8' }).trim();
  const gitStatus = (cwd, ...args) => spawnSync('git', args, { cwd, env, encoding: 'utf8' });
  const write = (file, text) => fs.writeFileSync(path.join(work, file), text);
  const read = (file) => fs.readFileSync(path.join(work, file), 'utf8');

  // What the panel lists: "group:path" for each file row drawn.
  const listed = () => browser.execute(() => [...document.querySelectorAll('.git-panel .git-file')].map((e) => `${e.dataset.group}:${e.dataset.path}`));
  const waitListed = (want, what) =>
    waitFor(
      async () => {
        const got = await listed();
        return JSON.stringify(got) === JSON.stringify(want) ? got : null;
      },
      { what: `the panel to list ${JSON.stringify(want)} (${what})` },
    ).catch(async (e) => {
      throw new Error(`${e.message}; it lists ${JSON.stringify(await listed())}`);
    });
  // A refresh may redraw the row between finding and clicking it: find it again then.
  const click = (selector) => clickRefound(browser, selector);
  const rowAction = (group, file, action) => click(`.git-file[data-group="${group}"][data-path="${file}"] [data-action="${action}"]`);
  const text = (selector) => browser.execute((s) => document.querySelector(s)?.textContent ?? null, selector);
  const failure = () =>
    browser.execute(() => {
      const box = document.querySelector('.git-panel [data-role="failure"]');
      return box && !box.hidden ? { kind: box.dataset.kind, text: box.textContent, elements: box.querySelectorAll('b, script, img').length } : null;
    });
  const sync = () => browser.execute(() => document.querySelector('.git-panel [data-role="sync"]')?.textContent);
  const branchShown = () => browser.execute(() => document.querySelector('.git-panel .git-branch')?.textContent);
  const keep = async (name) => {
    if (!SHOTS) return;
    await sleep(1500);
    fs.mkdirSync(SHOTS, { recursive: true });
    screenshot(x.display, path.join(SHOTS, name));
  };

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    env = { PATH: process.env.PATH, HOME: home.HOME, LANG: 'C.UTF-8', GIT_CONFIG_NOSYSTEM: '1' };
    fs.writeFileSync(
      path.join(home.HOME, '.gitconfig'),
      '[user]\n\tname = Tess Tester\n\temail = tess@example.com\n[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n',
    );
    remote = path.join(home.HOME, 'remote.git');
    work = path.join(home.HOME, 'work');
    other = path.join(home.HOME, 'other');
    git(home.HOME, 'init', '-q', '--bare', remote);
    git(home.HOME, 'clone', '-q', remote, work);
    fs.writeFileSync(path.join(work, 'a.txt'), 'alpha\n');
    fs.writeFileSync(path.join(work, 'b.txt'), Array.from({ length: 40 }, (_, i) => `line ${i + 1}`).join('\n') + '\n');
    fs.writeFileSync(path.join(work, 'c.txt'), 'shared line\n');
    git(work, 'add', '-A');
    git(work, 'commit', '-q', '-m', 'first commit');
    git(work, 'push', '-q', '-u', 'origin', 'main');
    git(home.HOME, 'clone', '-q', remote, other);
    // The user's own clone: trusted, so the panel can change it.
    trustFolders(home, [work]);

    app = await App.start({ display: x.display, home });
    browser = app.browser;
    await waitForInterface(browser);
    await waitForPrompt(browser);
    await run(browser, `cd ${work}`);
    await waitForPrompt(browser, '~/work').catch(() => waitForPrompt(browser));
    await chord(browser, ['ctrl', 'shift'], 'g');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.git-panel')?.dataset.loaded)), { what: 'the git panel' });
  });

  after(async () => {
    await app?.stop();
    await x?.stop();
    home?.remove();
  });

  it('shows the repository and branch, and follows changes on disk', async () => {
    await waitFor(async () => (await branchShown()) === 'main', { what: 'the branch' });
    assert.equal(await text('.git-panel .git-repo-name'), 'work');
    assert.equal(await sync(), '↑0 ↓0');
    write('a.txt', 'alpha\nmore\n');
    write('new <img src=x>.txt', 'new\n');
    // No command ran: the watch on the repository brings the changes.
    await waitListed(['unstaged:a.txt', 'untracked:new <img src=x>.txt'], 'after files changed');
    const injected = await browser.execute(() => document.querySelectorAll('.git-panel img').length);
    assert.equal(injected, 0, 'a file name is text, never markup');
  });

  it('stages, unstages and discards, asking first and naming what is lost', async () => {
    await rowAction('unstaged', 'a.txt', 'stage');
    await waitListed(['staged:a.txt', 'untracked:new <img src=x>.txt'], 'after staging');
    assert.match(git(work, 'diff', '--cached', '--name-only'), /^a\.txt$/);
    await rowAction('staged', 'a.txt', 'unstage');
    await waitListed(['unstaged:a.txt', 'untracked:new <img src=x>.txt'], 'after unstaging');
    assert.equal(git(work, 'diff', '--cached', '--name-only'), '');

    // Cancelled: nothing is lost.
    await rowAction('unstaged', 'a.txt', 'discard');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.dialog'))), { what: 'the confirmation' });
    const question = await text('.dialog');
    assert.match(question, /Discard the unstaged changes to 1 file\? This cannot be undone\./);
    assert.match(question, /a\.txt/);
    await click('[data-dialog-cancel]');
    assert.equal(read('a.txt'), 'alpha\nmore\n');
    // Confirmed: the file is as committed, and an untracked file is deleted.
    await rowAction('unstaged', 'a.txt', 'discard');
    await click('[data-dialog-confirm]');
    await waitListed(['untracked:new <img src=x>.txt'], 'after discarding');
    assert.equal(read('a.txt'), 'alpha\n');
    await rowAction('untracked', 'new <img src=x>.txt', 'discard');
    assert.match(await waitFor(() => text('.dialog'), { what: 'the confirmation' }), /1 untracked file \(deleted from disk\)/);
    await click('[data-dialog-confirm]');
    await waitListed([], 'after deleting the untracked file');
    assert.equal(fs.existsSync(path.join(work, 'new <img src=x>.txt')), false);
  });

  it('shows a change side by side and inline', async () => {
    const lines = read('b.txt').split('\n');
    lines[4] = 'line 5, changed';
    lines.splice(20, 1);
    lines.splice(30, 0, 'an added line');
    write('b.txt', lines.join('\n'));
    await waitListed(['unstaged:b.txt'], 'after editing b.txt');
    await click('.git-file[data-group="unstaged"][data-path="b.txt"] .git-name');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.git-doc[data-doc-kind="diff"][data-state="ready"] .cm-mergeView'))), {
      what: 'the side-by-side diff',
    });
    const sides = await browser.execute(() => [...document.querySelectorAll('.git-doc .cm-mergeView .cm-content')].map((e) => e.textContent));
    assert.equal(sides.length, 2);
    assert.ok(sides[0].includes('line 5') && !sides[0].includes('line 5, changed'));
    assert.ok(sides[1].includes('line 5, changed') && sides[1].includes('an added line'));
    assert.ok(await browser.execute(() => document.querySelectorAll('.git-doc .cm-changedLine, .git-doc .cm-deletedChunk, .git-doc .cm-changedText').length > 0));
    assert.ok((await browser.execute(() => document.querySelector('.doc-tab.active')?.dataset.doc)).startsWith('diff:'));
    await keep('panel-with-diff.png');

    await click('.git-doc [data-action="mode-inline"]');
    await waitFor(() => browser.execute(() => document.querySelectorAll('.git-doc[data-mode="inline"] .git-patch-add').length > 0), { what: 'the inline patch' });
    const patch = await browser.execute(() => document.querySelector('.git-doc .cm-content')?.textContent);
    assert.match(patch, /\+an added line/);
    assert.match(patch, /-line 21/);
    await keep('panel-with-inline-diff.png');
    await click('.git-doc [data-action="mode-split"]');
    await browser.execute(() => window.__orvemDebug.workbench.documents.close(window.__orvemDebug.workbench.documents.activeId()));
  });

  it("commits the staged changes, and shows a failing pre-commit hook's output as text", async () => {
    await rowAction('unstaged', 'b.txt', 'stage');
    await waitListed(['staged:b.txt'], 'after staging b.txt');
    const hook = path.join(work, '.git/hooks/pre-commit');
    fs.writeFileSync(hook, '#!/bin/sh\necho "lint: <b>b.txt</b> has a changed line" >&2\nexit 1\n', { mode: 0o755 });
    await click('.git-panel .git-message');
    await typeText(browser, 'Change b');
    await click('.git-panel [data-action="commit"]');
    const f = await waitFor(failure, { what: 'the hook failure' });
    assert.match(f.text, /lint: <b>b\.txt<\/b> has a changed line/);
    assert.equal(f.elements, 0);
    await waitListed(['staged:b.txt'], 'the commit did not happen');

    fs.rmSync(hook);
    const before = git(work, 'rev-parse', 'HEAD');
    await click('.git-panel [data-action="commit"]');
    await waitListed([], 'after the commit');
    assert.notEqual(git(work, 'rev-parse', 'HEAD'), before);
    assert.equal(git(work, 'log', '-1', '--format=%s'), 'Change b');
    assert.equal(await browser.execute(() => document.querySelector('.git-panel .git-message').value), '');
    assert.equal(await failure(), null);
    await waitFor(async () => (await sync()) === '↑1 ↓0', { what: 'one commit to push' });
  });

  it('pushes to the bare remote, and pulls what a colleague pushed', async () => {
    await click('.git-panel [data-action="push"]');
    await waitFor(async () => (await sync()) === '↑0 ↓0', { what: 'nothing left to push' });
    assert.equal(git(remote, 'rev-parse', 'main'), git(work, 'rev-parse', 'HEAD'));

    git(other, 'pull', '-q', '--ff-only');
    fs.writeFileSync(path.join(other, 'd.txt'), 'from a colleague\n');
    git(other, 'add', '-A');
    git(other, 'commit', '-q', '-m', 'Colleague adds d');
    git(other, 'push', '-q');
    await click('.git-panel [data-action="fetch"]');
    await waitFor(async () => (await sync()) === '↑0 ↓1', { what: 'one commit to pull' });
    await click('.git-panel [data-action="pull"]');
    await waitFor(async () => (await sync()) === '↑0 ↓0', { what: 'the pull' });
    assert.equal(read('d.txt'), 'from a colleague\n');
  });

  it('explains a rejected push', async () => {
    fs.writeFileSync(path.join(other, 'c.txt'), 'their line\n');
    git(other, 'commit', '-q', '-am', 'Colleague changes c');
    git(other, 'push', '-q');
    write('c.txt', 'my line\n');
    git(work, 'commit', '-q', '-am', 'I change c');
    await click('.git-panel [data-action="push"]');
    const f = await waitFor(failure, { what: 'the push to fail' });
    assert.equal(f.kind, 'rejected');
    assert.match(f.text, /Push rejected/);
    assert.match(f.text, /Pull first, then push again/);
    assert.match(f.text, /\[rejected\]/);
  });

  it('asks for a sign-in when the remote wants credentials', async () => {
    // A loopback HTTP server that refuses without credentials, as a private host does.
    const server = http.createServer((req, res) => {
      res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="private"' });
      res.end('sign in');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${server.address().port}/private.git`;
    git(work, 'remote', 'set-url', 'origin', url);
    try {
      await click('.git-panel [data-action="fetch"]');
      const f = await waitFor(async () => {
        const now = await failure();
        return now?.kind === 'signin' ? now : null;
      }, { what: 'the sign-in failure' });
      assert.match(f.text, /Sign-in needed/);
      assert.match(f.text, /credential helper or an SSH key/);
    } finally {
      git(work, 'remote', 'set-url', 'origin', remote);
      await new Promise((r) => server.close(r));
    }
    await click('.git-panel [data-action="dismiss"]');
  });

  it('resolves a conflict from the panel', async () => {
    git(work, 'fetch', '-q');
    const merge = gitStatus(work, 'merge', 'origin/main');
    assert.notEqual(merge.status, 0, 'the merge stops at the conflict');
    await waitListed(['conflicted:c.txt'], 'the conflict');
    await click('.git-file[data-group="conflicted"][data-path="c.txt"] .git-name');
    await waitFor(() => browser.execute(() => document.querySelector('.git-doc[data-doc-kind="conflict"]')?.dataset.state === 'ready'), { what: 'the conflict view' });
    const sides = await browser.execute(() => [...document.querySelectorAll('.git-conflict-sides .cm-content')].map((e) => e.textContent));
    assert.deepEqual(sides, ['my line', 'their line']);
    await keep('conflict.png');
    await click('.git-doc[data-doc-kind="conflict"] [data-action="keep-theirs"]');
    await waitListed(['staged:c.txt'], 'the resolved file, staged');
    assert.equal(read('c.txt'), 'their line\n');
    // The view closes once the resolution is in; the list may show it a moment before.
    await waitFor(() => browser.execute(() => !document.querySelector('.git-doc[data-doc-kind="conflict"]')), { what: 'the conflict view to close' });
    await click('.git-panel .git-message');
    await typeText(browser, 'Merge the colleague');
    await click('.git-panel [data-action="commit"]');
    await waitListed([], 'after the merge commit');
    assert.equal(git(work, 'rev-list', '--parents', '-n', '1', 'HEAD').split(' ').length, 3);
    await click('.git-panel [data-action="push"]');
    await waitFor(async () => (await sync()) === '↑0 ↓0', { what: 'the merge pushed' });
  });

  it('switches branches from the branch list, which shows the remote', async () => {
    git(work, 'branch', 'topic');
    await click('.git-panel .git-branch');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.git-branch-menu [data-branch="topic"]'))), { what: 'the branch list' });
    assert.equal(await text('.git-branch-menu [data-role="remote-url"]'), `Remote: ${remote}`);
    await click('.git-branch-menu [data-branch="topic"]');
    await waitFor(async () => (await branchShown()) === 'topic', { what: 'the switch' });
    assert.equal(git(work, 'branch', '--show-current'), 'topic');
    await click('.git-panel .git-branch');
    await click('.git-branch-menu [data-branch="main"]');
    await waitFor(async () => (await branchShown()) === 'main', { what: 'the switch back' });
  });

  it('puts changes in the stash and takes them back', async () => {
    write('a.txt', 'alpha\nstashed\n');
    await waitListed(['unstaged:a.txt'], 'the change to stash');
    assert.equal(await browser.execute(() => document.querySelector('.git-panel [data-action="stash-pop"]').disabled), true);
    await click('.git-panel [data-action="stash"]');
    await waitListed([], 'after stashing');
    assert.equal(read('a.txt'), 'alpha\n');
    await waitFor(() => browser.execute(() => !document.querySelector('.git-panel [data-action="stash-pop"]').disabled), { what: 'pop to be offered' });
    await click('.git-panel [data-action="stash-pop"]');
    await waitListed(['unstaged:a.txt'], 'after popping');
    assert.equal(read('a.txt'), 'alpha\nstashed\n');
    git(work, 'checkout', '-q', '--', 'a.txt');
    await waitListed([], 'after the test undid its change');
  });

  it('compares the two versions of a changed image', async () => {
    // Two 1x1 PNGs, red and then blue.
    const red = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==';
    const blue = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/5ncLrgAAAABJRU5ErkJggg==';
    fs.writeFileSync(path.join(work, 'dot.png'), Buffer.from(red, 'base64'));
    git(work, 'add', 'dot.png');
    git(work, 'commit', '-q', '-m', 'add a dot');
    fs.writeFileSync(path.join(work, 'dot.png'), Buffer.from(blue, 'base64'));
    await waitListed(['unstaged:dot.png'], 'the changed image');
    await click('.git-file[data-group="unstaged"][data-path="dot.png"] .git-name');
    const srcs = await waitFor(
      () => browser.execute(() => {
        const imgs = [...document.querySelectorAll('.git-doc[data-state="ready"] [data-role="images"] img')];
        return imgs.length === 2 ? imgs.map((i) => i.src) : null;
      }),
      { what: 'the two images' },
    );
    assert.equal(srcs[0], `data:image/png;base64,${red}`);
    assert.equal(srcs[1], `data:image/png;base64,${blue}`);
    await browser.execute(() => window.__orvemDebug.workbench.documents.close(window.__orvemDebug.workbench.documents.activeId()));
    git(work, 'checkout', '-q', '--', 'dot.png');
    await waitListed([], 'after the test undid its change');
  });

  it('pages the history as it scrolls, across a merge, and shows a commit with its files', async () => {
    // 130 commits on a side branch and 130 on main, then "add m" and a merge: more than two pages.
    // One fast-import stream makes them quickly; the work tree then follows main.
    const head = git(work, 'rev-parse', 'HEAD');
    let t = 1700000000;
    const commit = (ref, mark, msg, from, extra = '') => {
      const data = Buffer.byteLength(msg);
      return `commit refs/heads/${ref}\nmark :${mark}\ncommitter Tess Tester <tess@example.com> ${t++} +0000\ndata ${data}\n${msg}\n${from}${extra}\n`;
    };
    let stream = '';
    for (let i = 1; i <= 130; i++) stream += commit('side', i, `side ${i}`, `from ${i === 1 ? head : `:${i - 1}`}\n`);
    for (let i = 1; i <= 130; i++) stream += commit('main', 200 + i, `main ${i}`, `from ${i === 1 ? head : `:${199 + i}`}\n`);
    stream += commit('main', 400, 'add m', 'from :330\n', 'M 100644 inline m.txt\ndata 7\nmerged\n');
    stream += commit('main', 401, "Merge branch 'side'", 'from :400\nmerge :130\n');
    execFileSync('git', ['fast-import', '--quiet'], { cwd: work, env, input: stream });
    git(work, 'reset', '-q', '--hard', 'main');
    const all = git(work, 'rev-list', 'HEAD').split('\n');
    assert.ok(all.length > 250);
    await click('.git-panel [data-action="tab-history"]');
    await waitFor(() => browser.execute(() => Number(document.querySelector('[data-pane="history"]').dataset.count) >= 100), { what: 'the first page' });
    assert.equal(await browser.execute(() => Number(document.querySelector('[data-pane="history"]').dataset.count)), 100);
    // Only what is in view is drawn.
    assert.ok((await browser.execute(() => document.querySelectorAll('.git-history .git-commit').length)) < 60);
    await keep('history.png');
    for (let i = 0; i < 20; i++) {
      const count = await browser.execute(() => {
        const list = document.querySelector('.git-history');
        list.scrollTop = list.scrollHeight;
        return Number(document.querySelector('[data-pane="history"]').dataset.count);
      });
      if (count >= all.length) break;
      await sleep(200);
    }
    const shown = await waitFor(
      () =>
        browser.execute(
          (n) => {
            const pane = document.querySelector('[data-pane="history"]');
            return Number(pane.dataset.count) >= n ? Number(pane.dataset.count) : null;
          },
          all.length,
        ),
      { what: 'every page' },
    );
    assert.equal(shown, all.length, 'no commit lost or repeated across the pages');

    // Back at the top: the merge commit, then its files.
    await browser.execute(() => {
      document.querySelector('.git-history').scrollTop = 0;
    });
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.git-history .git-commit.merge'))), { what: 'the merge row' });
    await click('.git-history .git-commit[data-sha] .git-commit-subject');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('.git-commit-doc .git-commit-file, .git-commit-doc .git-loading'))), { what: 'the commit document' });
    assert.match(await text('.git-commit-doc .git-commit-title'), /Merge branch 'side'/);
    // The merge's own first-parent change: none, since side only had empty commits; open "add m" instead.
    await browser.execute(() => window.__orvemDebug.workbench.documents.close(window.__orvemDebug.workbench.documents.activeId()));
    const addM = git(work, 'rev-parse', 'HEAD^1');
    await click(`.git-history .git-commit[data-sha="${addM}"] .git-commit-subject`);
    await click('.git-commit-doc .git-commit-file[data-path="m.txt"]');
    await waitFor(() => browser.execute(() => document.querySelector('.git-doc[data-doc-kind="diff"][data-state="ready"]')?.textContent.includes('merged')), { what: "the commit's file diff" });
    await keep('history-commit.png');
  });

  it('says what to do when git is too old', async () => {
    // An old git cannot be installed here: a stand-in that answers only the version query, first on PATH.
    const bin = path.join(home.HOME, 'old-git');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'git'), '#!/bin/sh\necho "git version 2.1.0"\n', { mode: 0o755 });
    const savedPath = process.env.PATH;
    // One program at a time on this desktop and home.
    await app.stop();
    app = null;
    let old;
    try {
      process.env.PATH = `${bin}:${savedPath}`;
      old = await App.start({ display: x.display, home });
      process.env.PATH = savedPath;
      await waitForInterface(old.browser);
      await waitForPrompt(old.browser);
      await old.browser.execute(() => window.__orvemDebug.workbench.showPanel('git'));
      const shown = await waitFor(
        () => old.browser.execute(() => {
          const e = document.querySelector('.git-panel [data-role="empty"]');
          return e && !e.hidden ? e.textContent : null;
        }),
        { what: 'the panel to explain' },
      );
      assert.match(shown, /Git is too old\. Install a newer Git \(2\.23 or later\)/);
      assert.match(shown, /git 2\.1\.0 is too old/);
    } finally {
      process.env.PATH = savedPath;
      await old?.stop();
    }
  });
});
