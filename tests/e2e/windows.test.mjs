// The settings window, window geometry kept across runs, and the key-value store's files.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { execFileSync, spawn } from 'node:child_process';
import { App, BIN, makeHome, sleep, startXvfb, stopProcess, waitFor } from './harness.mjs';
import { activePaneInfo, typeText, waitForPrompt, waitForRow } from './interface.mjs';

// Real pointer input on the test's X server.
function xdotool(display, ...args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

describe('windows and stored state', () => {
  let x, home;
  before(async () => {
    x = await startXvfb();
    home = makeHome();
  });
  after(async () => {
    await x?.stop();
    home?.remove();
  });

  it('opens the settings window on a tab, centred, and keeps it hidden on close', async () => {
    const app = await App.start({ display: x.display, home });
    try {
      await app.show();
      assert.equal(await app.ok('open_settings_window', { tab: 'models' }), null);
      assert.deepEqual(await app.ok('plugin:window|get_all_windows'), ['main', 'settings']);
      await waitFor(() => app.ok('plugin:window|is_visible', { label: 'settings' }), { what: 'the settings page to show its window' });
      assert.equal(await app.ok('plugin:window|is_always_on_top', { label: 'settings' }), true);

      const main = { ...(await app.ok('plugin:window|outer_position')), ...(await app.ok('plugin:window|outer_size')) };
      const set = {
        ...(await app.ok('plugin:window|outer_position', { label: 'settings' })),
        ...(await app.ok('plugin:window|outer_size', { label: 'settings' })),
      };
      assert.equal(set.x, main.x + Math.trunc((main.width - set.width) / 2));
      assert.equal(set.y, main.y + Math.trunc((main.height - set.height) / 2));

      // Closing hides it; opening again brings the same window back with the tab event.
      assert.equal(await app.ok('plugin:window|close', { label: 'settings' }), null);
      await waitFor(async () => !(await app.ok('plugin:window|is_visible', { label: 'settings' })), { what: 'hidden' });
      assert.deepEqual(await app.ok('plugin:window|get_all_windows'), ['main', 'settings']);
      const tab = await app.browser.executeAsync((done) => {
        const { listen, invoke } = window.__ORVEM__;
        listen('orvem:settings-tab', (e) => done(e.payload)).then(() => invoke('open_settings_window', { tab: 'keys' }));
      });
      assert.equal(tab, 'keys');
      assert.equal(await app.ok('plugin:window|is_visible', { label: 'settings' }), true);
      // Only the main window's page may ask for it; both may call the granted window commands.
      assert.deepEqual(await app.invoke('plugin:window|set_size', { label: 'settings' }), {
        ok: false,
        value: 'Command plugin:window|set_size not allowed by ACL',
      });
    } finally {
      await app.stop();
    }
  });

  it('closing the main window takes the settings window with it', async () => {
    const app = await App.start({ display: x.display, home });
    await app.show();
    await app.ok('open_settings_window', {});
    await app.fire('plugin:window|close');
    await app.exited();
    await app.stop();
  });

  it('moves the window by a drag on a marked region of the page, but not from a button in it', async () => {
    const app = await App.start({ display: x.display, home });
    try {
      await app.show();
      // A band across the middle of the page marked as a drag region, with a button in it.
      await app.browser.execute(() => {
        const band = document.createElement('div');
        band.setAttribute('data-orvem-drag-region', '');
        band.style.cssText = 'position:fixed;left:0;right:0;top:35%;height:30%;z-index:99999;background:#c33;';
        const button = document.createElement('button');
        button.id = 'in-band';
        button.textContent = 'button';
        button.style.cssText = 'position:absolute;left:0;top:0;width:80px;height:100%;';
        band.appendChild(button);
        document.body.appendChild(band);
      });
      await sleep(300);
      const geometry = () => {
        const out = xdotool(x.display, 'search', '--sync', '--onlyvisible', '--name', 'Orvem$', 'getwindowgeometry', '--shell');
        return Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
      };
      const drag = async (fromX, fromY, dx, dy) => {
        xdotool(x.display, 'mousemove', String(fromX), String(fromY));
        await sleep(100);
        xdotool(x.display, 'mousedown', '1');
        await sleep(300);
        for (let i = 1; i <= 10; i++) {
          xdotool(x.display, 'mousemove', String(fromX + (dx * i) / 10), String(fromY + (dy * i) / 10));
          await sleep(30);
        }
        xdotool(x.display, 'mouseup', '1');
        await sleep(300);
      };
      const before = await app.ok('plugin:window|outer_position');
      const g = geometry();
      // From the button at the band's left end: a click, no move.
      await drag(g.X + 20, g.Y + Math.round(g.HEIGHT / 2), 150, 80);
      assert.deepEqual(await app.ok('plugin:window|outer_position'), before);
      // From the band itself: the window follows the pointer.
      await drag(g.X + Math.round(g.WIDTH / 2), g.Y + Math.round(g.HEIGHT / 2), 150, 80);
      const after = await waitFor(async () => {
        const p = await app.ok('plugin:window|outer_position');
        return p.x !== before.x || p.y !== before.y ? p : null;
      }, { what: 'the window to move' });
      assert.ok(Math.abs(after.x - before.x - 150) <= 10 && Math.abs(after.y - before.y - 80) <= 10, JSON.stringify({ before, after }));
    } finally {
      await app.stop();
    }
  });

  it('restores the window geometry after a restart', async () => {
    const first = await App.start({ display: x.display, home });
    try {
      await first.show();
      await first.ok('orvem_test_set_window_rect', { label: 'main', x: 130, y: 70, width: 900, height: 640 });
      await waitFor(async () => (await first.ok('plugin:window|outer_size')).width === 900, { what: 'the resize' });
      await first.fire('plugin:window|close');
      await first.exited();
    } finally {
      await first.stop();
    }
    const saved = JSON.parse(fs.readFileSync(path.join(home.dataDir, '.window-state.json'), 'utf8'));
    assert.deepEqual(
      { x: saved.main.x, y: saved.main.y, width: saved.main.width, height: saved.main.height },
      { x: 130, y: 70, width: 900, height: 640 },
    );
    const second = await App.start({ display: x.display, home });
    let paneSize;
    try {
      await second.show();
      assert.deepEqual(await second.ok('plugin:window|outer_size'), { width: 900, height: 640 });
      assert.deepEqual(await second.ok('plugin:window|outer_position'), { x: 130, y: 70 });
      assert.equal(await second.ok('plugin:window-state|filename'), '.window-state.json');
      await waitForPrompt(second.browser);
      // The terminal's size at this window size, once the page has had a resize to lay out for.
      for (const width of [901, 900]) {
        await second.ok('orvem_test_set_window_rect', { label: 'main', x: 130, y: 70, width, height: 640 });
        await waitFor(async () => (await second.ok('plugin:window|outer_size')).width === width, { what: 'the resize' });
      }
      await sleep(300);
      paneSize = await activePaneInfo(second.browser);
    } finally {
      await second.stop();
    }
    // Started as a user starts it (no driver, so its window stays hidden until the page shows it), the
    // first shell starts before the show: at the size of the restored window's terminal, not one
    // measured before the page had a viewport.
    const third = spawn(BIN, [], {
      env: { PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: x.busAddress, HOME: home.HOME,
        XDG_DATA_HOME: home.XDG_DATA_HOME, XDG_CONFIG_HOME: home.XDG_CONFIG_HOME, XDG_STATE_HOME: home.XDG_STATE_HOME,
        XDG_CACHE_HOME: home.XDG_CACHE_HOME },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    let log = '';
    third.stdout.on('data', (d) => (log += d));
    try {
      await waitFor(() => /terminal content drawn/.test(log), { what: 'the prompt drawn' });
    } finally {
      await stopProcess(third);
    }
    const opened = /pty opened id=\d+ cols=(\d+) rows=(\d+)/.exec(log);
    assert.deepEqual(opened && [Number(opened[1]), Number(opened[2])], [paneSize.cols, paneSize.rows]);
  });

  it("starts the shell at the last start's grid before the terminal is built, and corrects a grid that no longer fits", async () => {
    const own = makeHome();
    const openedAt = (app) => {
      const m = /pty opened id=\d+ cols=(\d+) rows=(\d+)/.exec(app.log);
      return m && { cols: Number(m[1]), rows: Number(m[2]) };
    };
    // The shell's own idea of its size, as a program run in it gets it.
    const shellSize = async (browser) => {
      await typeText(browser, 'stty size | sed "s/^/size: /"\n');
      const row = await waitForRow(browser, /^size: \d+ \d+$/, 'the size the shell has');
      const [rows, cols] = row.slice('size: '.length).split(' ').map(Number);
      return { cols, rows };
    };
    try {
      const first = await App.start({ display: x.display, home: own });
      let kept;
      try {
        await waitForPrompt(first.browser);
        const grid = await activePaneInfo(first.browser);
        kept = await first.browser.execute(() => JSON.parse(localStorage.getItem('orvem-start-grid')));
        assert.deepEqual({ cols: kept.cols, rows: kept.rows }, { cols: grid.cols, rows: grid.rows });
        // As if the last start had been at another grid (an older layout, another version).
        await first.browser.execute((key) => localStorage.setItem('orvem-start-grid', JSON.stringify({ key, cols: 40, rows: 9 })), kept.key);
      } finally {
        await first.stop();
      }

      const second = await App.start({ display: x.display, home: own });
      try {
        await waitForPrompt(second.browser);
        assert.deepEqual(openedAt(second), { cols: 40, rows: 9 }, 'the shell opened at the kept grid, early');
        const grid = await activePaneInfo(second.browser);
        assert.deepEqual({ cols: grid.cols, rows: grid.rows }, { cols: kept.cols, rows: kept.rows });
        assert.deepEqual(await shellSize(second.browser), { cols: grid.cols, rows: grid.rows });
      } finally {
        await second.stop();
      }

      const third = await App.start({ display: x.display, home: own });
      try {
        await waitForPrompt(third.browser);
        assert.deepEqual(openedAt(third), { cols: kept.cols, rows: kept.rows }, 'the measured grid was kept again');
        assert.deepEqual(await shellSize(third.browser), { cols: kept.cols, rows: kept.rows });
      } finally {
        await third.stop();
      }
    } finally {
      own.remove();
    }
  });

  it('writes a store file atomically after its delay, confined to the data folder', async () => {
    const app = await App.start({ display: x.display, home });
    try {
      const store = 'orvem-e2e-store.json';
      const file = path.join(home.dataDir, store);
      await app.ok('plugin:store|load', { store, autoSave: 50 });
      for (let i = 0; i < 20; i++) await app.ok('plugin:store|set', { store, key: 'count', value: i });
      await app.ok('plugin:store|set', { store, key: 'nested', value: { a: [1, 2], t: 'é' } });
      await waitFor(() => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).nested, { what: 'the store file' });
      assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')), { count: 19, nested: { a: [1, 2], t: 'é' } });
      assert.equal(fs.statSync(file).mode & 0o777, 0o600);
      const inode = fs.statSync(file).ino;
      await app.ok('plugin:store|set', { store, key: 'count', value: 20 });
      await waitFor(() => JSON.parse(fs.readFileSync(file, 'utf8')).count === 20, { what: 'the second write' });
      assert.notEqual(fs.statSync(file).ino, inode, 'a new file renamed over the old one');
      assert.deepEqual(
        fs.readdirSync(home.dataDir).filter((n) => n.includes(store)),
        [store],
        'no temporary file left',
      );
      assert.equal(await app.ok('plugin:store|get', { store, key: 'count' }), 20);

      const escape = await app.invoke('plugin:store|set', { store: '../escape.json', key: 'k', value: 1 });
      assert.equal(escape.ok, false);
      assert.match(escape.value, /^invalid store name `\.\.\/escape\.json`/);
      assert.equal(fs.existsSync(path.join(home.XDG_DATA_HOME, 'escape.json')), false);

      // A change still waiting for its delay is written when the program ends.
      await app.ok('plugin:store|load', { store: 'late.json', autoSave: 600000 });
      await app.ok('plugin:store|set', { store: 'late.json', key: 'k', value: 'kept' });
      await app.fire('plugin:window|close');
      await app.exited();
      assert.deepEqual(JSON.parse(fs.readFileSync(path.join(home.dataDir, 'late.json'), 'utf8')), { k: 'kept' });
    } finally {
      await app.stop();
    }
  });
});
