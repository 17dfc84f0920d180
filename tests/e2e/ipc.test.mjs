// Calls, channels, events, grants and the boundary against foreign pages, through the real page of
// the real program.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import {
  App,
  commandOf,
  descendantsOf,
  makeHome,
  screenshot,
  startForeignServer,
  startXvfb,
  stopProcess,
  waitFor,
} from './harness.mjs';

describe('calls from the page', () => {
  let x, home, app;
  before(async () => {
    x = await startXvfb();
    home = makeHome();
    app = await App.start({ display: x.display, home });
    await app.show();
  });
  after(async () => {
    await app?.stop();
    await x?.stop();
    home?.remove();
  });

  it('shows the embedded page in the main window', async () => {
    assert.equal(await app.browser.getUrl(), 'orvem://localhost/index.html');
    // "Orvem" until the shell reports its folder, then "<folder> — Orvem".
    assert.match(await app.browser.getTitle(), /^(.+ — )?Orvem$/);
    assert.equal(await app.ok('plugin:window|is_visible'), true);
    await new Promise((r) => setTimeout(r, 1500));
    const file = screenshot(x.display, path.join(os.tmpdir(), `orvem-main-window-${process.pid}.png`));
    console.log(`screenshot: ${file}`);
    // A window that drew nothing is one or two flat colours; the page's chrome and the prompt's
    // anti-aliased text give dozens.
    const colours = Number(execFileSync('convert', [file, '-format', '%k', 'info:']).toString());
    assert.ok(colours > 24, `the screenshot has ${colours} colours`);
  });

  it('round-trips a command reply and an error text', async () => {
    assert.deepEqual(await app.invoke('get_launch_dir'), { ok: true, value: null });
    assert.deepEqual(await app.invoke('wsl_home', {}), {
      ok: false,
      value: 'invalid args `distro` for command `wsl_home`: command wsl_home missing required key distro',
    });
    const cwd = await app.invoke('workspace_current_dir');
    assert.equal(cwd.ok, true);
    assert.equal(typeof cwd.value, 'string');
  });

  it("refuses a call without the invoke key, even from the app's own page", async () => {
    const status = await app.browser.executeAsync((done) => {
      fetch('/ipc/get_launch_dir', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' }).then(
        (r) => done(r.status),
        () => done('failed'),
      );
    });
    assert.equal(status, 403);
  });

  it('keeps calls in the order they were made when a large body is read off the main thread', async () => {
    const file = path.join(home.HOME, 'order.txt');
    // Each large save is followed at once by a small one of the same file: the small one, made last,
    // must be what the file holds, and every call answers as it would have.
    const results = await app.browser.executeAsync((file, done) => {
      const big = 'b'.repeat(3 << 20);
      const calls = [];
      for (let i = 0; i < 4; i++) {
        calls.push(window.__ORVEM__.invoke('fs_write_file', { path: file, content: big + i }));
        calls.push(window.__ORVEM__.invoke('fs_write_file', { path: file, content: `small ${i}\n` }));
      }
      calls.push(window.__ORVEM__.invoke('fs_write_file', { path: file, content: 5, padding: big }));
      Promise.allSettled(calls).then((r) => done(r.map((x) => (x.status === 'fulfilled' ? 'ok' : String(x.reason)))));
    }, file);
    assert.deepEqual(results.slice(0, 8), Array(8).fill('ok'));
    assert.equal(results[8], 'invalid args `content` for command `fs_write_file`: invalid type: integer `5`, expected a string');
    const held = fs.readFileSync(file, 'utf8');
    assert.ok(held === 'small 3\n', `the file holds ${held.length} bytes: ${JSON.stringify(held.slice(0, 12))}...`);
  });

  // Replies past 64 KiB come with the page's batches, not in the call's response.
  it('brings large replies and errors whole, several at once', async () => {
    const r = await app.browser.executeAsync((done) => {
      const text = 'é✓ "q" \\ \u2028 '.repeat(12000);
      const calls = [];
      for (let i = 0; i < 5; i++) calls.push(window.__ORVEM__.invoke('orvem_test_echo', { i, text: text + i }));
      calls.push(window.__ORVEM__.invoke('orvem_test_echo', { small: true }));
      calls.push(window.__ORVEM__.invoke('x'.repeat(70000)));
      Promise.allSettled(calls).then((all) => {
        done({
          echoed: all.slice(0, 5).map((x, i) => x.status === 'fulfilled' && x.value.json.text === text + i && x.value.json.i === i),
          headers: all.slice(0, 6).map((x) => Object.keys(x.value.headers).filter((h) => h.startsWith('orvem'))),
          small: all[5].value.json,
          refused: all[6].status === 'rejected' && all[6].reason === `Command ${'x'.repeat(70000)} not found`,
        });
      });
    });
    assert.deepEqual(r.echoed, [true, true, true, true, true]);
    assert.deepEqual(r.headers, [[], [], [], [], [], []], 'the page\'s call number never reaches a command');
    assert.deepEqual(r.small, { small: true });
    assert.equal(r.refused, true);
  });

  it('rejects an unknown command with its name as sent', async () => {
    assert.deepEqual(await app.invoke('git_status '), { ok: false, value: 'Command git_status  not found' });
    assert.deepEqual(await app.invoke('Git_status'), { ok: false, value: 'Command Git_status not found' });
  });

  it('sends a raw body with its headers', async () => {
    const bytes = [0, 255, 27, 91, 65, 10, 200];
    const echo = await app.ok('orvem_test_echo', undefined, { bytes, headers: { 'x-pty-id': '7' } });
    assert.equal(echo.raw, true);
    assert.equal(echo.length, bytes.length);
    assert.deepEqual(echo.bytes, bytes);
    assert.equal(echo.headers['x-pty-id'], '7');
    assert.equal(echo.headers['orvem-invoke-key'], undefined, 'the key never reaches a command');
    // pty_write takes its raw body and header: whatever it answers, it is not "not found" and not
    // an argument error about a bytes payload.
    const w = await app.invoke('pty_write', undefined, { bytes: [104, 105], headers: { 'x-pty-id': '424242' } });
    assert.equal(w.ok, false);
    assert.doesNotMatch(String(w.value), /not found|bytes payload/);
  });

  it('delivers thousands of channel messages in order', async () => {
    const result = await app.browser.executeAsync((done) => {
      const { invoke, Channel } = window.__ORVEM__;
      const json = new Channel();
      const raw = new Channel();
      const got = [];
      const rawLines = [];
      let rawTypeOk = true;
      json.onmessage = (m) => got.push(m.n);
      raw.onmessage = (m) => {
        if (!(m instanceof Uint8Array)) rawTypeOk = false;
        rawLines.push(new TextDecoder().decode(m).split('\n')[0]);
      };
      const N = 5000;
      Promise.all([
        invoke('orvem_test_stream', { channel: json, count: N }),
        invoke('orvem_test_stream', { channel: raw, count: N, raw: true, size: 64 }),
      ]).then((replies) => {
        const t0 = Date.now();
        const check = () => {
          if ((got.length < N || rawLines.length < N) && Date.now() - t0 < 20000) return setTimeout(check, 20);
          const inOrder = got.every((n, i) => n === i) && rawLines.every((l, i) => l === String(i));
          done({ replies, count: got.length, rawCount: rawLines.length, inOrder, rawTypeOk });
        };
        check();
      }, (e) => done({ error: String(e) }));
    });
    assert.deepEqual(result.replies, [{ sent: 5000, count: 5000 }, { sent: 5000, count: 5000 }]);
    assert.equal(result.count, 5000);
    assert.equal(result.rawCount, 5000);
    assert.equal(result.inOrder, true);
    assert.equal(result.rawTypeOk, true);
  });

  it('carries every byte value in raw messages small and large, in order', async () => {
    // Batches small enough to go inside their message, ones whose bytes go through the memory shared
    // with the page's process, and messages larger than a shared slot.
    const sizes = [100, 5000, 20000, 300000, 1100000, 3000000, 64];
    const N = 21;
    const result = await app.browser.executeAsync(
      (sizes, N, done) => {
        const { invoke, Channel } = window.__ORVEM__;
        const bad = [];
        let got = 0;
        const raw = new Channel();
        raw.onmessage = (m) => {
          const i = got++;
          const head = `${i}\n`;
          let ok = m instanceof Uint8Array && m.length === Math.max(sizes[i % sizes.length], head.length);
          for (let k = 0; ok && k < head.length; k++) ok = m[k] === head.charCodeAt(k);
          for (let k = 0; ok && head.length + k < m.length; k++) ok = m[head.length + k] === (i + k) % 256;
          if (!ok) bad.push(i);
        };
        invoke('orvem_test_stream', { channel: raw, count: N, raw: true, sizes }).then(
          (reply) => {
            const t0 = Date.now();
            const check = () => {
              if (got < N && Date.now() - t0 < 20000) return setTimeout(check, 20);
              raw.close();
              done({ reply, got, bad });
            };
            check();
          },
          (e) => done({ error: String(e) }),
        );
      },
      sizes,
      N,
    );
    assert.deepEqual(result, { reply: { sent: N, count: N }, got: N, bad: [] });
  });

  it('fails sends on a channel the page closed', async () => {
    const outcome = await app.browser.executeAsync((done) => {
      const { invoke, Channel } = window.__ORVEM__;
      const ch = new Channel();
      let got = 0;
      ch.onmessage = () => {
        if (++got === 100) ch.close();
      };
      invoke('orvem_test_stream', { channel: ch, count: 50_000_000 }).then(done, (e) => done({ error: e }));
    });
    assert.equal(outcome.count, 50_000_000);
    assert.ok(outcome.sent >= 100 && outcome.sent < outcome.count, JSON.stringify(outcome));
  });

  it('delivers a global event emitted by the back end from another thread', async () => {
    const got = await app.browser.executeAsync((done) => {
      const { listen, invoke } = window.__ORVEM__;
      listen('orvem:test-event', (e) => done({ event: e.event, payload: e.payload })).then(() =>
        invoke('orvem_test_emit', { event: 'orvem:test-event', payload: { a: [1, 'two'] } }),
      );
    });
    assert.deepEqual(got, { event: 'orvem:test-event', payload: { a: [1, 'two'] } });
  });

  it('stops calling a handler once it is unlistened, and emits from the page', async () => {
    // A second handler that stays listening shows when each emit has been delivered, so no pause
    // has to guess how long delivery takes.
    const got = await app.browser.executeAsync((done) => {
      const { listen, emit } = window.__ORVEM__;
      const seen = [];
      const witness = [];
      const until = (cond) =>
        new Promise((resolve) => {
          const t0 = Date.now();
          const check = () => (cond() || Date.now() - t0 > 30000 ? resolve() : setTimeout(check, 10));
          check();
        });
      Promise.all([listen('page:ping', (e) => seen.push(e.payload)), listen('page:ping', (e) => witness.push(e.payload))]).then(
        async ([unlisten]) => {
          await emit('page:ping', 1);
          await until(() => seen.length === 1 && witness.length === 1);
          await unlisten();
          await emit('page:ping', 2);
          await until(() => witness.length === 2);
          done({ seen, witness });
        },
      );
    });
    assert.deepEqual(got, { seen: [1], witness: [1, 2] });
  });

  it('runs a granted facility command and refuses an ungranted one', async () => {
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.9.0' });
    assert.deepEqual(await app.invoke('plugin:app|name'), { ok: true, value: 'orvem' });
    assert.deepEqual(await app.invoke('plugin:os|os_type'), { ok: true, value: 'linux' });
    assert.deepEqual(await app.invoke('plugin:window|maximize'), {
      ok: false,
      value: 'Command plugin:window|maximize not allowed by ACL',
    });
    assert.deepEqual(await app.invoke('plugin:opener|open_path', { path: '/etc' }), {
      ok: false,
      value: 'Command plugin:opener|open_path not allowed by ACL',
    });
    assert.deepEqual(await app.invoke('plugin:tray|new'), { ok: false, value: 'tray icons is not available yet' });
  });

  it('hands web links to the system opener and refuses other URLs', async () => {
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'https://example.invalid/docs' }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }), {
      ok: false,
      value: 'Not allowed to open url file:///etc/passwd',
    });
    // A person's click on a link that leaves the app; a script's click and its request for a new
    // window open nothing.
    await app.browser.execute(() => {
      const a = document.createElement('a');
      a.id = 'leaves';
      a.href = 'https://example.invalid/clicked';
      a.textContent = 'link';
      a.style.cssText = 'position:fixed;left:200px;top:200px;z-index:99999;display:block;width:80px;height:30px';
      document.body.appendChild(a);
      a.click();
      window.open('mailto:someone@example.invalid');
    });
    await (await app.browser.$('#leaves')).click();
    await waitFor(() => home.openedUrls().length >= 2, { what: 'the opener to get two URLs' });
    assert.deepEqual(home.openedUrls(), ['https://example.invalid/docs', 'https://example.invalid/clicked']);
    await app.browser.execute(() => document.getElementById('leaves').remove());
    assert.equal(await app.browser.getUrl(), 'orvem://localhost/index.html');
  });

  it('sends a notification to the desktop notification service on the session bus', async () => {
    // The test's bus has no notification service: the call is watched on the bus, and its failure
    // comes back as the reply.
    const monitor = spawn('stdbuf', ['-oL', 'dbus-monitor', '--address', x.busAddress, "interface='org.freedesktop.Notifications'"], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let seen = '';
    monitor.stdout.on('data', (d) => (seen += d));
    try {
      await waitFor(() => seen.includes('NameAcquired'), { what: 'the bus monitor' });
      const r = await app.invoke('plugin:notification|notify', { title: 'Build done', body: 'All 42 tests passed' });
      assert.equal(r.ok, false);
      assert.match(r.value, /^the notification could not be shown: .*org\.freedesktop\.Notifications/);
      // The monitor may write a call's header and its arguments apart.
      const notified = /string "Orvem"\s+uint32 0\s+string ""\s+string "Build done"\s+string "All 42 tests passed"/;
      await waitFor(() => seen.includes('member=Notify'), { what: 'the Notify call on the bus' });
      await waitFor(() => notified.test(seen), { what: 'the Notify call\'s text', timeout: 3000 }).catch(() => undefined);
      assert.match(seen, notified);
      assert.deepEqual(await app.invoke('plugin:notification|is_permission_granted'), { ok: true, value: true });
    } finally {
      await stopProcess(monitor);
    }
  });

  it("writes the page's log records to the log file", async () => {
    assert.deepEqual(await app.invoke('plugin:log|log', { level: 'warn', message: 'hello from the e2e page' }), {
      ok: true,
      value: null,
    });
    const file = path.join(home.XDG_STATE_HOME, 'dev.orvem.desktop', 'orvem.log');
    await waitFor(() => fs.existsSync(file) && fs.readFileSync(file, 'utf8').includes('hello from the e2e page'), {
      what: 'the log record',
    });
    assert.match(fs.readFileSync(file, 'utf8'), /\[WARN\]\[webview:main\] hello from the e2e page/);
  });

  it('switches start at login with an autostart entry', async () => {
    const entry = path.join(home.XDG_CONFIG_HOME, 'autostart', 'orvem.desktop');
    assert.deepEqual(await app.invoke('plugin:autostart|is_enabled'), { ok: true, value: false });
    await app.ok('plugin:autostart|enable');
    assert.match(fs.readFileSync(entry, 'utf8'), new RegExp(`^Exec="${fs.realpathSync(process.env.ORVEM_E2E_BIN)}"$`, 'm'));
    assert.deepEqual(await app.invoke('plugin:autostart|is_enabled'), { ok: true, value: true });
    await app.ok('plugin:autostart|disable');
    assert.equal(fs.existsSync(entry), false);
  });

  it('shows local images through the asset protocol', async () => {
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAYAAAC56t6BAAAAEElEQVR4nGNgYGD4D8VoDABH0wX7kHb2kgAAAABJRU5ErkJggg==',
      'base64',
    );
    const file = path.join(home.HOME, 'pics', 'dot 1.png');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, png);
    const load = (p) =>
      app.browser.executeAsync((p, done) => {
        const img = new Image();
        img.onload = () => done({ ok: true, w: img.naturalWidth, h: img.naturalHeight });
        img.onerror = () => done({ ok: false });
        img.src = 'asset://localhost/' + encodeURIComponent(p);
      }, p);
    assert.deepEqual(await load(file), { ok: true, w: 2, h: 3 });
    assert.deepEqual(await load(path.join(home.HOME, 'pics', 'missing.png')), { ok: false });
    assert.deepEqual(await load(path.join(home.HOME, 'pics')), { ok: false });
  });

  it('shows a file past 1 GiB without holding it in memory', async () => {
    // Sparse files: cheap to make, and the program reads them as 1 GiB of zeros.
    const sparse = (name) => {
      const file = path.join(home.HOME, 'pics', name);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      const fd = fs.openSync(file, 'w');
      fs.ftruncateSync(fd, 2 ** 30 + 1);
      fs.closeSync(fd);
      return file;
    };
    const video = sparse('big.mp4');
    const image = sparse('big.png');
    const memMiB = (pid, field) =>
      Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
    const webProcesses = () => descendantsOf(app.pid).filter((p) => /WebKitWebProcess/.test(commandOf(p)[0] || ''));
    // The peaks count from here: earlier tests' own peaks are cleared.
    for (const pid of [app.pid, ...webProcesses()]) fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const before = memMiB(app.pid, 'VmRSS');
    // The media loader asks "Range: bytes=0-" first; an image asks for the whole file, streamed.
    const outcome = await app.browser.executeAsync(
      (video, image, done) => {
        const url = (p) => 'asset://localhost/' + encodeURIComponent(p);
        const settle = (el, ok, bad) =>
          new Promise((resolve) => {
            const timer = setTimeout(() => resolve('no answer'), 60000);
            el.addEventListener(ok, () => (clearTimeout(timer), resolve(ok)), { once: true });
            el.addEventListener(bad, () => (clearTimeout(timer), resolve(bad)), { once: true });
          });
        const v = document.createElement('video');
        v.muted = true;
        v.preload = 'auto';
        const vDone = settle(v, 'loadedmetadata', 'error');
        v.src = url(video);
        document.body.appendChild(v);
        const img = new Image();
        const iDone = settle(img, 'load', 'error');
        img.src = url(image);
        Promise.all([vDone, iDone]).then(([v1, i1]) => {
          v.remove();
          done({ video: v1, image: i1 });
        });
      },
      video,
      image,
    );
    // Zeros are neither a video nor an image: both fail, but both are answered.
    assert.deepEqual(outcome, { video: 'error', image: 'error' });
    const program = memMiB(app.pid, 'VmHWM');
    const web = webProcesses().map((p) => memMiB(p, 'VmHWM').toFixed(0));
    console.log(`resident memory: program ${before.toFixed(0)} MiB, peak ${program.toFixed(0)} MiB; web process peak ${web.join(', ')} MiB`);
    // Holding the file would mean 1 GiB more; a piece is 4 MiB.
    assert.ok(program - before < 200, `the program grew from ${before.toFixed(0)} to ${program.toFixed(0)} MiB`);
    // The page still gets its calls answered.
    assert.deepEqual(await app.invoke('get_launch_dir'), { ok: true, value: null });

    // An image past one piece but within the streaming bound arrives whole: a 1500x1000 bitmap.
    const [w, h] = [1500, 1000];
    const bmp = Buffer.alloc(54 + w * h * 3, 0x80);
    bmp.write('BM', 0);
    bmp.writeUInt32LE(bmp.length, 2);
    bmp.writeUInt32LE(54, 10);
    bmp.writeUInt32LE(40, 14);
    bmp.writeInt32LE(w, 18);
    bmp.writeInt32LE(h, 22);
    bmp.writeUInt16LE(1, 26);
    bmp.writeUInt16LE(24, 28);
    bmp.writeUInt32LE(0, 30);
    bmp.writeUInt32LE(w * h * 3, 34);
    const photo = path.join(home.HOME, 'pics', 'photo.bmp');
    fs.writeFileSync(photo, bmp);
    assert.ok(bmp.length > 4 * 1024 * 1024);
    const shown = await app.browser.executeAsync((p, done) => {
      const img = new Image();
      img.onload = () => done({ ok: true, w: img.naturalWidth, h: img.naturalHeight });
      img.onerror = () => done({ ok: false });
      img.src = 'asset://localhost/' + encodeURIComponent(p);
    }, photo);
    assert.deepEqual(shown, { ok: true, w, h });
  });

  it('lets no page from anywhere else in, neither in a frame nor in the window', async () => {
    // Calls from another origin are refused by the host (the unit tests of the call check); here no
    // such page gets the chance: the web view loads nothing the host did not ask for, so no request
    // for it leaves the program.
    const server = await startForeignServer('<!doctype html><script>parent.postMessage("loaded", "*")</script>');
    try {
      await app.browser.execute((origin) => {
        window.__frameMessages = [];
        window.addEventListener('message', (e) => window.__frameMessages.push(e.data));
        const f = document.createElement('iframe');
        f.id = 'foreign';
        f.src = origin + '/foreign.html';
        document.body.appendChild(f);
        window.location.href = origin + '/takeover.html';
      }, server.origin);
      // The host's refusal of the second is in the log once both were asked.
      const log = path.join(home.XDG_STATE_HOME, 'dev.orvem.desktop', 'orvem.log');
      await waitFor(() => fs.readFileSync(log, 'utf8').includes(`navigating window main to ${server.origin}/takeover.html`), { what: 'the refusal' });
      assert.deepEqual(server.hits, []);
      assert.equal(await app.browser.getUrl(), 'orvem://localhost/index.html');
      assert.deepEqual(await app.browser.execute(() => window.__frameMessages), []);
      assert.deepEqual(await app.invoke('plugin:app|name'), { ok: true, value: 'orvem' });
      await app.browser.execute(() => document.getElementById('foreign').remove());
    } finally {
      await server.stop();
    }
  });
});
