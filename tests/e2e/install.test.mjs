// Installing and updating as a person does: `cmake --install` of the built program into a temporary
// prefix (with a blank in its path), the installed program started under Xvfb, and updates from a
// loopback feed. The newer release is this same build at the next version (the build's
// orvem_next_version: the same objects linked with another version file) with the build's recogniser
// module and web process extension, packed and signed by the release script the build's
// orvem_release_archive target runs, with a throwaway key.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { App, BIN, makeHome, running, startXvfb, waitFor } from './harness.mjs';
import { keepScreenshot, typeText, waitForInterface, waitForRow } from './interface.mjs';

const BUILD = process.env.ORVEM_E2E_BUILD_DIR ?? path.dirname(path.dirname(BIN));
const SOURCE = fileURLToPath(new URL('../..', import.meta.url));
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

// Every file under `dir` with its inode and content digest: what "nothing changed" compares.
function snapshot(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else {
        const st = fs.lstatSync(p);
        out[path.relative(dir, p)] = `${st.ino} ${crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex')}`;
      }
    }
  };
  walk(dir);
  return out;
}

// The width and height a PNG file says it has.
function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.subarray(1, 4).toString(), 'PNG', `${file} is a PNG`);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

// The processes running `exe` (by their /proc/PID/exe).
function processesOf(exe) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) === exe && running(Number(entry))) out.push(Number(entry));
    } catch {}
  }
  return out;
}

// The files matching `pattern` a process has mapped: path -> inode.
function mappedFiles(pid, pattern) {
  const out = {};
  let maps = '';
  try {
    maps = fs.readFileSync(`/proc/${pid}/maps`, 'utf8');
  } catch {
    return out;
  }
  for (const line of maps.split('\n')) {
    const f = line.trim().split(/\s+/);
    if (f.length >= 6 && pattern.test(f.slice(5).join(' '))) out[f.slice(5).join(' ')] = Number(f[4]);
  }
  return out;
}
const mappedModules = (pid) => mappedFiles(pid, /\/orvem-recogniser\.so\.\d+$/);

// The children of `pid` (its web processes among them).
function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

// The web process extension files that the program's web processes have mapped: path -> inode.
function mappedExtensions(pid) {
  const out = {};
  for (const child of childrenOf(pid)) Object.assign(out, mappedFiles(child, /\/orvem-page\.so$/));
  return out;
}

// What the log says from the last start of `version` on.
function logOfRun(logFile, version) {
  const text = fs.readFileSync(logFile, 'utf8');
  const at = text.lastIndexOf(`orvem ${version} starting`);
  assert.notEqual(at, -1, `${logFile} tells of ${version} starting`);
  return text.slice(at);
}

describe('installing and updating', () => {
  let x, home, work, prefix, server, port, pubkey, current, next, release;
  const files = new Map();
  let program, moduleFile, extensionDir, extensionFile, protocol, logFile;

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    work = fs.mkdtempSync(path.join(home.HOME, 'install-'));
    prefix = path.join(work, 'my apps');
    execFileSync('cmake', ['--install', BUILD, '--prefix', prefix], { stdio: 'pipe' });
    program = path.join(prefix, 'bin', 'orvem');
    const modules = fs.readdirSync(path.join(BUILD, 'lib', 'orvem')).filter((n) => /^orvem-recogniser\.so\.\d+$/.test(n));
    assert.equal(modules.length, 1, `one recogniser module in the build: ${modules}`);
    moduleFile = path.join(prefix, 'lib', 'orvem', modules[0]);
    // The extension's folder names the protocol it speaks with the program.
    const extensions = fs.readdirSync(path.join(BUILD, 'lib', 'orvem')).filter((n) => /^web-process-\d+$/.test(n));
    assert.equal(extensions.length, 1, `one web process extension folder in the build: ${extensions}`);
    protocol = Number(extensions[0].slice('web-process-'.length));
    extensionDir = path.join(prefix, 'lib', 'orvem', extensions[0]);
    extensionFile = path.join(extensionDir, 'orvem-page.so');
    logFile = path.join(home.XDG_STATE_HOME, 'dev.orvem.desktop', 'orvem.log');

    // The next version's release, as the release target makes it.
    execFileSync('minisign', ['-G', '-W', '-p', path.join(work, 'key.pub'), '-s', path.join(work, 'key.sec')]);
    pubkey = fs.readFileSync(path.join(work, 'key.pub')).toString('base64');
    const nextDir = path.join(BUILD, 'next-version');
    assert.ok(fs.existsSync(path.join(nextDir, 'bin', 'orvem')), `${nextDir}/bin/orvem is missing: build the orvem_next_version target`);
    next = fs.readFileSync(path.join(nextDir, 'version'), 'utf8').trim();
    const out = path.join(work, 'release');
    execFileSync('cmake', [
      `-DPROGRAM=${path.join(nextDir, 'bin', 'orvem')}`,
      `-DMODULE=${path.join(BUILD, 'lib', 'orvem', modules[0])}`,
      `-DEXTENSION=${path.join(BUILD, 'lib', 'orvem', extensions[0], 'orvem-page.so')}`,
      `-DVERSION=${next}`,
      '-DPLATFORM=linux-x86_64',
      `-DOUT_DIR=${out}`,
      `-DKEY=${path.join(work, 'key.sec')}`,
      '-DSTRIP=strip',
      '-P',
      path.join(SOURCE, 'tools', 'release_archive.cmake'),
    ], { stdio: 'pipe' });
    const archive = path.join(out, `orvem-${next}-linux-x86_64.tar.gz`);
    release = { bytes: fs.readFileSync(archive), signature: fs.readFileSync(`${archive}.minisig`, 'utf8') };

    server = http.createServer((req, res) => {
      const body = files.get(req.url);
      res.writeHead(body === undefined ? 404 : 200, { 'Content-Length': Buffer.byteLength(body ?? '') });
      res.end(body ?? '');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;

    // The tiny speech model, so that dictation gets as far as opening the recogniser.
    const model = path.join(home.dataDir, 'models', 'stt', 'ggml-tiny.bin');
    fs.mkdirSync(path.dirname(model), { recursive: true });
    execFileSync(path.join(path.dirname(BIN), 'write_whisper_test_model'), [model]);
  });

  after(async () => {
    await app?.stop();
    await new Promise((r) => server?.close(r));
    await x?.stop();
    home?.remove();
  });

  // The feed offering `version` with `body` as its archive, signed with `signature`.
  function offer(version, body, signature) {
    files.set('/release.tar.gz', body);
    files.set(
      '/latest.json',
      JSON.stringify({
        version,
        date: '2026-12-15T09:00:00Z',
        platforms: { 'linux-x86_64': { url: `http://127.0.0.1:${port}/release.tar.gz`, signature } },
      }),
    );
  }
  const updateArgs = () => [`--automation-update-feed=http://127.0.0.1:${port}/latest.json`, `--automation-update-key=${pubkey}`];

  const start = (args = updateArgs()) => App.start({ display: x.display, home, binary: program, args });

  // Asks for the recogniser as dictation does: with the model present and nothing recorded, the reply
  // is "not recording" once the module has opened, else the reason it could not.
  const openRecogniser = (app) => app.invoke('stt_stop_and_transcribe', { model: 'tiny', language: 'en' });

  // check, then download_and_install, through the page.
  const updateThroughPage = (app) =>
    app.browser.executeAsync((done) => {
      const events = new window.__ORVEM__.Channel(() => {});
      window.__ORVEM__
        .invoke('plugin:updater|check')
        .then((o) => (o ? window.__ORVEM__.invoke('plugin:updater|download_and_install', { onEvent: events }) : Promise.reject('no offer')))
        .then(() => done({ ok: true }), (value) => done({ ok: false, value }));
    });

  // Channel messages reach the pages through the installed extension: the program says so, its web
  // processes have the file mapped, and none had to fall back to scripts.
  // A terminal's output (a channel's messages) reaches the page.
  async function expectOutputShows(app) {
    await typeText(app.browser, 'echo delivered-$((40 + 2))\n');
    await waitForRow(app.browser, /^delivered-42$/, 'the command\'s output');
  }

  // `typing`: a command typed into the terminal shows its output (not while the update dialog has the
  // keys).
  async function expectDeliveryByExtension(app, version, { typing = true } = {}) {
    const delivery = `page delivery: user messages to the web process extension in ${extensionDir}`;
    await waitFor(() => logOfRun(logFile, version).includes(delivery), { what: `"${delivery}" in the log` });
    const mapped = await waitFor(() => {
      const m = mappedExtensions(app.pid);
      return Object.keys(m).length ? m : null;
    }, { what: 'a web process with the extension' });
    assert.deepEqual(mapped, { [extensionFile]: fs.statSync(extensionFile).ino });
    if (typing) await expectOutputShows(app);
    assert.doesNotMatch(logOfRun(logFile, version), /web process took no batch/);
  }

  it('installs the program, its module and extension where the program looks, a launcher, icons and metainfo that validate', () => {
    assert.ok(fs.statSync(program).mode & 0o111, 'the program is executable');
    assert.ok(fs.existsSync(moduleFile));
    // The extension alone in its folder: WebKit loads every module there.
    assert.deepEqual(fs.readdirSync(extensionDir), ['orvem-page.so']);
    const launcher = path.join(prefix, 'share', 'applications', 'dev.orvem.desktop.desktop');
    const metainfo = path.join(prefix, 'share', 'metainfo', 'dev.orvem.desktop.metainfo.xml');
    // Both validators say nothing and succeed on a clean file (they throw otherwise).
    assert.equal(execFileSync('desktop-file-validate', [launcher], { encoding: 'utf8' }), '');
    execFileSync('appstreamcli', ['validate', '--no-net', '--pedantic', metainfo], { stdio: 'pipe' });
    const entry = fs.readFileSync(launcher, 'utf8');
    assert.match(entry, new RegExp(`^Exec="${program.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}"$`, 'm'), 'the launcher starts the installed program');
    assert.match(entry, /^Icon=dev\.orvem\.desktop$/m);
    for (const size of ICON_SIZES) {
      assert.deepEqual(pngSize(path.join(prefix, 'share', 'icons', 'hicolor', `${size}x${size}`, 'apps', 'dev.orvem.desktop.png')), [size, size]);
    }
    assert.match(fs.readFileSync(path.join(prefix, 'share', 'icons', 'hicolor', 'scalable', 'apps', 'dev.orvem.desktop.svg'), 'utf8'), /<svg/);
  });

  // One run of the installed program for the next three steps; the feed at its start offers a cut
  // copy of the release.
  let app;
  const cut = () => release.bytes.subarray(0, release.bytes.length >> 1);

  it('starts the installed program, which delivers through its extension and whose dictation opens its module', async () => {
    offer(next, cut(), release.signature);
    app = await start();
    await waitForInterface(app.browser);
    current = await app.ok('plugin:app|version');
    await expectDeliveryByExtension(app, current, { typing: false });
    assert.deepEqual(await openRecogniser(app), { ok: false, value: 'not recording' });
    assert.deepEqual(mappedModules(app.pid), { [moduleFile]: fs.statSync(moduleFile).ino });
  });

  it('leaves everything on disk as it was for a cut or tampered release', async () => {
    assert.ok(app, 'the installed program runs');
    const before = snapshot(prefix);
    const tampered = Buffer.from(release.bytes);
    tampered[tampered.length >> 1] ^= 0x01;
    // The check at start is over once it has offered the update.
    await waitFor(() => app.browser.$('[data-update-install]').isExisting(), { what: 'the update dialog' });
    for (const [what, body] of [['cut', cut()], ['tampered', tampered]]) {
      offer(next, body, release.signature);
      const r = await updateThroughPage(app);
      assert.equal(r.ok, false, what);
      assert.match(r.value, /signature does not match the file/, what);
      assert.deepEqual(snapshot(prefix), before, `${what}: nothing on disk changed`);
    }
  });

  it('updates program, module and extension together, and the restarted program is the new version with the new ones', async () => {
    assert.ok(app, 'the installed program runs');
    offer(next, release.bytes, release.signature);
    const oldModule = fs.statSync(moduleFile).ino;
    const oldExtension = fs.statSync(extensionFile).ino;
    let restarted = [];
    try {
      // The person agrees in the dialog the check at start opened.
      await (await app.browser.$('[data-update-install]')).click();
      await waitFor(async () => (await (await app.browser.$('[data-update-install]')).getText()) === 'Restart now', {
        what: 'the installed update',
        timeout: 60000,
      });
      await keepScreenshot(x.display, 'install-update-installed.png');
      assert.notEqual(fs.statSync(moduleFile).ino, oldModule, 'the module was replaced');
      assert.notEqual(fs.statSync(extensionFile).ino, oldExtension, 'the extension was replaced');
      assert.deepEqual(fs.readdirSync(path.join(prefix, 'bin')), ['orvem']);
      assert.deepEqual(fs.readdirSync(path.dirname(moduleFile)).sort(), [path.basename(moduleFile), path.basename(extensionDir)].sort());
      assert.deepEqual(fs.readdirSync(extensionDir), ['orvem-page.so']);

      const log = logFile;
      await (await app.browser.$('[data-update-install]')).click().catch(() => undefined);
      await app.exited();
      // The new program, at the same path with the same arguments, says which version it is.
      await waitFor(() => fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes(`orvem ${next} starting`), {
        what: 'the restarted program',
        timeout: 30000,
      });
      restarted = await waitFor(() => {
        const p = processesOf(program).filter((pid) => pid !== app.pid);
        return p.length ? p : null;
      }, { what: 'the restarted process' });
    } finally {
      await app.stop().catch(() => undefined);
      app = null;
      for (const pid of restarted) {
        try {
          process.kill(pid, 'SIGTERM');
        } catch {}
      }
      await waitFor(() => restarted.every((pid) => !running(pid)), { what: 'the restarted program to end' }).catch(() => undefined);
    }
    assert.deepEqual(restarted.filter(running), [], 'the restarted program ended on SIGTERM');

    // Started again: the new version, and dictation opens the new module.
    const again = await start([]);
    try {
      await waitForInterface(again.browser);
      assert.equal(await again.ok('plugin:app|version'), next);
      assert.notEqual(next, current);
      assert.deepEqual(await openRecogniser(again), { ok: false, value: 'not recording' });
      assert.deepEqual(mappedModules(again.pid), { [moduleFile]: fs.statSync(moduleFile).ino });
      await expectDeliveryByExtension(again, next);
    } finally {
      await again.stop();
    }
  });

  // An extension that says it speaks another protocol than the program (the file made from the real
  // one, its protocol section rewritten) is never handed to WebKit: the log says why, and the pages
  // get their messages by evaluated scripts.
  it('refuses an extension of another protocol, says so, and delivers by scripts', async () => {
    const other = path.join(work, 'protocol');
    fs.writeFileSync(other, `${protocol + 1}\0`);
    execFileSync('objcopy', ['--update-section', `.orvem_page_protocol=${other}`, extensionFile, `${extensionFile}.other`]);
    fs.renameSync(`${extensionFile}.other`, extensionFile);
    const again = await start([]);
    try {
      await waitForInterface(again.browser);
      const run = logOfRun(logFile, next);
      assert.match(
        run,
        new RegExp(`WARN.*page delivery: evaluated scripts \\(${extensionFile.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} is of protocol ${protocol + 1}; this program speaks protocol ${protocol}\\)`),
      );
      assert.deepEqual(mappedExtensions(again.pid), {});
      await expectOutputShows(again);
      await keepScreenshot(x.display, 'install-extension-refused.png');
    } finally {
      await again.stop();
    }
  });
});
