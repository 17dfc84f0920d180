// The update dialog against the real program: a copy of it in a temporary folder, a feed and release
// archives on a loopback server (reached through the test-only --automation-update-* switches), key
// pairs made by Debian's minisign, archives made by the release script. The "new version" here is a
// small script in the place of the program, beside the build's recogniser module and web process extension: once installed and
// restarted into, it records the version it stands for and the arguments it was started with. A real
// newer build installed into a prefix and restarted into is install.test.mjs's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { App, BIN, makeHome, running, startXvfb, waitFor } from './harness.mjs';
import { chord, keepScreenshot, switchTo, waitForInterface } from './interface.mjs';

const NEW_PROGRAM = '#!/bin/sh\nprintf "1.0.0 %s\\n" "$*" > "$(dirname "$0")/started-as"\n';
const SOURCE = fileURLToPath(new URL('../..', import.meta.url));
const MODULES = path.join(path.dirname(path.dirname(BIN)), 'lib', 'orvem');
const NOTES = 'Faster tabs.\n<b>shown as text</b>';

describe('self-update', () => {
  let x, home, dir, server, port, pubkey, archive, signature, moduleName, extensionDir;
  const files = new Map();

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    dir = fs.mkdtempSync(path.join(home.HOME, 'update-'));
    execFileSync('minisign', ['-G', '-W', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')]);
    pubkey = fs.readFileSync(path.join(dir, 'key.pub')).toString('base64');
    fs.writeFileSync(path.join(dir, 'orvem-1.0.0'), NEW_PROGRAM);
    moduleName = fs.readdirSync(MODULES).find((n) => /^orvem-recogniser\.so\.\d+$/.test(n));
    extensionDir = fs.readdirSync(MODULES).find((n) => /^web-process-\d+$/.test(n));
    execFileSync('cmake', [
      `-DPROGRAM=${path.join(dir, 'orvem-1.0.0')}`,
      `-DMODULE=${path.join(MODULES, moduleName)}`,
      `-DEXTENSION=${path.join(MODULES, extensionDir, 'orvem-page.so')}`,
      '-DVERSION=1.0.0',
      '-DPLATFORM=linux-x86_64',
      `-DOUT_DIR=${dir}`,
      `-DKEY=${path.join(dir, 'key.sec')}`,
      '-P',
      path.join(SOURCE, 'tools', 'release_archive.cmake'),
    ], { stdio: 'pipe' });
    archive = fs.readFileSync(path.join(dir, 'orvem-1.0.0-linux-x86_64.tar.gz'));
    signature = fs.readFileSync(path.join(dir, 'orvem-1.0.0-linux-x86_64.tar.gz.minisig'), 'utf8');
    server = http.createServer((req, res) => {
      const body = files.get(req.url);
      res.writeHead(body === undefined ? 404 : 200, { 'Content-Length': Buffer.byteLength(body ?? '') });
      res.end(body ?? '');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
  });

  after(async () => {
    // A failed `before` leaves no server, and the wait must not hang the run then.
    if (server) await new Promise((r) => server.close(r));
    await x?.stop();
    home?.remove();
  });

  // A copy of the program in its own folder, and the feed offering 1.0.0 with `file` as its download
  // (the recogniser and the extension's folder then go beside the program: there is no lib/orvem/ beside it).
  function prepare(name, file) {
    const bin = path.join(dir, name);
    fs.mkdirSync(bin);
    const program = path.join(bin, 'orvem');
    fs.copyFileSync(BIN, program);
    fs.chmodSync(program, 0o755);
    files.set(`/${name}/orvem`, file);
    files.set(
      `/${name}/latest.json`,
      JSON.stringify({
        version: '1.0.0',
        date: '2026-12-01T09:00:00Z',
        notes: NOTES,
        platforms: {
          'linux-x86_64': {
            url: `http://127.0.0.1:${port}/${name}/orvem`,
            signature,
          },
        },
      }),
    );
    const args = [`--automation-update-feed=http://127.0.0.1:${port}/${name}/latest.json`, `--automation-update-key=${pubkey}`];
    return { bin, program, args };
  }

  const dialogText = (browser) =>
    browser.execute(() => ({
      title: document.querySelector('.update-dialog .dialog-title')?.textContent,
      message: document.querySelector('[data-update-message]')?.textContent,
      notes: document.querySelector('[data-update-notes]')?.textContent ?? null,
      markup: document.querySelector('[data-update-notes] b') !== null,
      action: document.querySelector('[data-update-install]')?.textContent,
      actionShown: !document.querySelector('[data-update-install]')?.hidden,
    }));

  it('offers the update at start, installs it when the person agrees, and restarts into it', async () => {
    const { bin, program, args } = prepare('good', archive);
    const app = await App.start({ display: x.display, home, binary: program, args });
    let restarted = false;
    try {
      await waitForInterface(app.browser);
      await waitFor(() => app.browser.$('[data-update-install]').isExisting(), { what: 'the update dialog' });
      const offered = await dialogText(app.browser);
      assert.equal(offered.title, 'Update available');
      assert.equal(offered.message, 'Orvem 1.0.0 is available, released 1 December 2026. You have 0.9.0.');
      assert.equal(offered.notes, NOTES);
      assert.equal(offered.markup, false, 'the notes are text, not markup');
      await keepScreenshot(x.display, 'update-offered.png');
      assert.notEqual(fs.readFileSync(program, 'utf8'), NEW_PROGRAM, 'nothing is installed before the person agrees');

      await (await app.browser.$('[data-update-install]')).click();
      await waitFor(async () => (await dialogText(app.browser)).action === 'Restart now', { what: 'the installed update' });
      assert.equal((await dialogText(app.browser)).title, 'Update installed');
      assert.equal(fs.readFileSync(program, 'utf8'), NEW_PROGRAM);
      assert.equal(fs.statSync(program).mode & 0o777, 0o755);
      assert.deepEqual(fs.readdirSync(bin).sort(), ['orvem', moduleName, extensionDir].sort());
      assert.deepEqual(fs.readdirSync(path.join(bin, extensionDir)), ['orvem-page.so']);
      await keepScreenshot(x.display, 'update-installed.png');

      // The click ends the window, so its own reply may never come.
      await (await app.browser.$('[data-update-install]')).click().catch(() => undefined);
      await app.exited();
      restarted = true;
      const started = path.join(bin, 'started-as');
      await waitFor(() => fs.existsSync(started), { what: 'the new program to start' });
      assert.equal(fs.readFileSync(started, 'utf8'), `1.0.0 --automation ${args.join(' ')}\n`);
    } finally {
      if (!restarted) await app.stop();
      else await app.stop().catch(() => undefined);
    }
  });

  it('refuses a tampered download asked for in the settings window and leaves the program as it was', async () => {
    const tampered = Buffer.from(archive);
    tampered[tampered.length >> 1] ^= 0x01;
    const { bin, program, args } = prepare('tampered', tampered);
    const before = fs.readFileSync(program);
    const app = await App.start({ display: x.display, home, binary: program, args });
    try {
      await waitForInterface(app.browser);
      // The check at start offers it in the main window; it is put off there.
      await waitFor(() => app.browser.$('[data-update-later]').isExisting(), { what: 'the update dialog' });
      await (await app.browser.$('[data-update-later]')).click();

      await chord(app.browser, ['ctrl'], ',');
      await switchTo(app.browser, 'settings.html');
      await (await app.browser.$('[data-tab="general"]')).click();
      await (await app.browser.$('#check-for-updates')).click();
      await waitFor(() => app.browser.$('[data-update-install]').isExisting(), { what: 'the dialog in the settings window' });
      await (await app.browser.$('[data-update-install]')).click();
      await waitFor(async () => (await dialogText(app.browser)).title === 'Update not installed', { what: 'the refusal' });
      const refused = await dialogText(app.browser);
      assert.equal(refused.message, 'Update 1.0.0 refused: signature does not match the file. Nothing was changed.');
      assert.equal(refused.actionShown, false, 'no restart is offered');
      await keepScreenshot(x.display, 'update-refused.png');
      assert.deepEqual(fs.readFileSync(program), before);
      assert.deepEqual(fs.readdirSync(bin), ['orvem']);
      assert.ok(running(app.pid));
    } finally {
      await switchTo(app.browser, 'index.html').catch(() => undefined);
      await app.invoke('plugin:window|destroy', { label: 'settings' }).catch(() => undefined);
      await app.stop();
    }
  });
});
