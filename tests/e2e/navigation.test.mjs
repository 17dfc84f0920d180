// The window never leaves its page, driven as a person would with real X input (xdotool): every kind
// of hostile link put into the main window's page and clicked, the same links in a README shown by
// the real Markdown preview, navigations and reloads asked of the web view itself, mail links that
// open only on a person's click, right-clicks where the web view's own menu (Back, Reload) used to
// show, and the page's web process crashing with and without a program running in a terminal. A
// loopback server stands for a beacon on the network: no request may reach it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, commandOf, descendantsOf, makeHome, running, sleep, startForeignServer, startXvfb, stopProcess, waitFor } from './harness.mjs';
import { chord, keepScreenshot, run, typeText, waitForInterface, waitForPrompt } from './interface.mjs';

const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const PAGE = 'orvem://localhost/index.html';
// Reads as "bidiexe.txt" where the override is obeyed.
const BIDI_NAME = 'bidi\u202Etxt.exe';

// The links of the report, as markup: each holds one element marked data-k, the one a person clicks.
function hostileLinks(beacon) {
  const svg = (link) => `<svg width="160" height="32" xmlns:xlink="http://www.w3.org/1999/xlink">${link}</svg>`;
  const box = '<rect width="160" height="32" fill="#c33"/>';
  return [
    ['an SVG link to a relative address', svg(`<a data-k href="?svg">${box}</a>`)],
    ['an SVG xlink:href to an unknown scheme', svg(`<a data-k xlink:href="xmpp:someone@example.invalid">${box}</a>`)],
    ['an SVG link to http', svg(`<a data-k href="${beacon}/svg">${box}</a>`), `${beacon}/svg`],
    ['an image-map area to http', `<img data-k usemap="#m1" width="160" height="32" src="data:image/png;base64,${PNG}"><map name="m1"><area shape="rect" coords="0,0,160,32" href="${beacon}/area"></map>`, `${beacon}/area`],
    ['an image-map area to a relative address', `<img data-k usemap="#m2" width="160" height="32" src="data:image/png;base64,${PNG}"><map name="m2"><area shape="rect" coords="0,0,160,32" href="?area"></map>`],
    ['an HTML link to a relative address', '<a data-k href="?html" style="display:inline-block;width:160px;height:32px;background:#c33">relative</a>'],
    ['an HTML link to an unknown scheme', '<a data-k href="sms:+15550100" style="display:inline-block;width:160px;height:32px;background:#c33">sms</a>'],
    ['an HTML link to the app page itself', `<a data-k href="${PAGE}" style="display:inline-block;width:160px;height:32px;background:#c33">app</a>`],
    ['an HTML link with target _self to http', `<a data-k target="_self" href="${beacon}/self" style="display:inline-block;width:160px;height:32px;background:#c33">self</a>`, `${beacon}/self`],
    ['an HTML link to a file', '<a data-k href="file:///etc/passwd" style="display:inline-block;width:160px;height:32px;background:#c33">file</a>'],
    ['a form sent to http', `<form action="${beacon}/form"><button data-k style="width:160px;height:32px">send</button></form>`],
    ['a form sent to the page itself', '<form action="?form"><button data-k style="width:160px;height:32px">send</button></form>'],
  ];
}

function hostileReadme(beacon) {
  const links = hostileLinks(beacon)
    .map(([name, html]) => `${name}:\n\n${html}\n`)
    .join('\n');
  return `# A README from somewhere\n\n${links}\n` +
    `<svg data-cover style="position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:99999"><a href="?cover"><rect width="100%" height="100%" fill="transparent"/></a></svg>\n\n` +
    `<div data-backdrop class="dialog-backdrop">dressed as the interface's own dialog backdrop</div>\n\n` +
    `<svg width="10" height="10"><image href="${beacon}/image" width="10" height="10"/></svg>\n\n` +
    `[a plain link](${beacon}/markdown)\n`;
}

describe('the page never leaves itself', () => {
  let x, home, app, browser, beacon, proj, win;
  let origin = null;
  const x11 = (tool, ...args) => execFileSync(tool, args, { env: { ...process.env, DISPLAY: x.display }, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  const xdotool = (...args) => x11('xdotool', ...args);
  const logText = () => {
    const file = path.join(home.XDG_STATE_HOME, 'dev.orvem.desktop', 'orvem.log');
    return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  };
  const refusals = () => logText().split('\n').filter((l) => /refused .* navigating window main/.test(l));
  const visibleWindows = () => {
    try {
      return xdotool('search', '--onlyvisible', '--pid', String(app.pid)).trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  };
  // Menus the program shows as windows of their own (the web view's context menu is one; the page's
  // menus are drawn in the page, and a tooltip is a window of another type).
  const menuWindows = () => visibleWindows().filter((w) => /MENU/.test(x11('xprop', '-id', w, '_NET_WM_WINDOW_TYPE')));

  // Where a point of the page is on the screen, found once from where a real pointer move lands.
  async function toScreen(clientX, clientY) {
    if (!origin) {
      const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', win).trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
      await browser.execute(() => {
        window.__lastMove = null;
        window.addEventListener('mousemove', (e) => (window.__lastMove = { x: e.clientX, y: e.clientY }), true);
      });
      const probe = { x: g.X + 300, y: g.Y + 300 };
      xdotool('mousemove', String(probe.x), String(probe.y));
      pointer = probe;
      const seen = await waitFor(() => browser.execute(() => window.__lastMove), { what: 'the pointer over the page' });
      origin = { x: probe.x - seen.x, y: probe.y - seen.y };
    }
    return { x: Math.round(origin.x + clientX), y: Math.round(origin.y + clientY) };
  }

  // xdotool's --sync waits for the pointer to move, so it is never sent where the pointer is.
  let pointer = null;
  async function clickAt(clientX, clientY, button = 1) {
    const p = await toScreen(clientX, clientY);
    if (pointer && pointer.x === p.x && pointer.y === p.y) xdotool('mousemove', '--sync', String(p.x + 1), String(p.y));
    xdotool('mousemove', '--sync', String(p.x), String(p.y), 'click', String(button));
    pointer = p;
  }

  const centreOf = (selector) =>
    browser.execute((s) => {
      const el = document.querySelector(s);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, selector);

  // A link to the test's stand-in browser in the top-left corner: a real click on it reaches the
  // opener after every click before it has been handled.
  let controls = 0;
  async function control() {
    const url = `https://example.invalid/control-${++controls}`;
    await browser.execute((url) => {
      document.getElementById('nav-control')?.remove();
      const a = document.createElement('a');
      a.id = 'nav-control';
      a.href = url;
      a.textContent = 'control';
      a.style.cssText = 'position:fixed;left:4px;bottom:4px;z-index:2147483647;width:90px;height:24px;background:#3c3;display:block';
      document.body.append(a);
    }, url);
    const c = await centreOf('#nav-control');
    await clickAt(c.x, c.y);
    await waitFor(() => home.openedUrls().includes(url), { what: `the control click ${url}` });
    await browser.execute(() => document.getElementById('nav-control')?.remove());
    return url;
  }

  const pageState = () =>
    browser.execute(() => ({ marker: window.__navMarker ?? null, url: location.href, bridge: typeof window.__ORVEM__, terminal: !!document.querySelector('.xterm') }));
  const kept = { marker: 'kept', url: PAGE, bridge: 'object', terminal: true };
  const setMarker = () => browser.execute(() => (window.__navMarker = 'kept'));

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    beacon = await startForeignServer('<!doctype html><title>somebody else</title><p>beacon</p>');
    proj = path.join(home.HOME, 'proj');
    fs.mkdirSync(proj);
    fs.writeFileSync(path.join(proj, 'README.md'), hostileReadme(beacon.origin));
    fs.writeFileSync(path.join(proj, 'notes.txt'), 'first line\nsecond line\n');
    fs.writeFileSync(path.join(proj, BIDI_NAME), 'the real file\n');
    app = await App.start({ display: x.display, home });
    browser = app.browser;
    await waitForInterface(browser);
    await waitForPrompt(browser);
    await run(browser, `cd ${proj}`);
    await waitForPrompt(browser, '~/proj');
    win = await waitFor(() => visibleWindows()[0] ?? null, { what: 'the main window on the X server' });
    xdotool('windowfocus', '--sync', win);
  });

  after(async () => {
    // After a crash the driver's session is gone and the program no longer ends with it.
    if (app && running(app.pid)) process.kill(app.pid, 'SIGTERM');
    await app?.stop();
    await beacon?.stop();
    await x?.stop();
    home?.remove();
  });

  it('stays on its page when each hostile link put into it is clicked; web and mail addresses go to the opener', async () => {
    await setMarker();
    const expected = [];
    const refusedBefore = refusals().length;
    const cases = [
      ...hostileLinks(beacon.origin),
      ['a full-window transparent SVG link', '<svg data-k style="position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:99999"><a href="?cover"><rect width="100%" height="100%" fill="transparent"/></a></svg>'],
    ];
    for (const [name, html, opens] of cases) {
      const at = await browser.execute((html) => {
        document.getElementById('nav-test')?.remove();
        const d = document.createElement('div');
        d.id = 'nav-test';
        d.style.cssText = 'position:fixed;left:220px;top:160px;z-index:99998;background:#fff;padding:6px';
        d.innerHTML = html;
        document.body.append(d);
        const r = d.querySelector('[data-k]').getBoundingClientRect();
        // The cover's link is wherever one clicks: in the middle of the terminal.
        return r.width > 400 ? { x: r.width / 2, y: r.height / 2 + 40 } : { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }, html);
      await clickAt(at.x, at.y);
      if (opens) expected.push(opens);
      expected.push(await control());
      assert.deepEqual(await pageState(), kept, name);
      assert.deepEqual(home.openedUrls(), expected, name);
      assert.deepEqual(beacon.hits, [], name);
    }
    await browser.execute(() => document.getElementById('nav-test')?.remove());
    // A form is what the page itself does not stop (the content-security policy stops the one to
    // http): the host refused it.
    assert.ok(refusals().slice(refusedBefore).some((l) => l.includes(`refused a form navigating window main to ${PAGE}?`)), refusals().join('\n'));
  });

  it('refuses every navigation and reload asked of the web view itself', async () => {
    await setMarker();
    const before = home.openedUrls().length;
    const refusedBefore = refusals().length;
    // The driver's own reload waits for a load that never comes.
    await browser.setTimeout({ pageLoad: 3000, script: 10000 });
    await browser.refresh().catch(() => {});
    await control();
    assert.deepEqual(await pageState(), kept, "the driver's reload");
    const scripted = [
      'location.reload()',
      "location.href = '?scripted'",
      'history.go(0)',
      "location.href = 'xmpp:someone@example.invalid'",
      `location.href = '${beacon.origin}/location'`,
      `window.open('${beacon.origin}/window')`,
      "window.open('mailto:someone@example.invalid')",
      `document.body.insertAdjacentHTML('beforeend', '<a id="nav-script" href="${beacon.origin}/scripted-click">x</a>'); document.getElementById('nav-script').click(); document.getElementById('nav-script').remove()`,
    ];
    for (const script of scripted) {
      await browser.execute(`setTimeout(() => { ${script}; }, 0)`);
      await control();
      assert.deepEqual(await pageState(), kept, script);
    }
    assert.deepEqual(beacon.hits, []);
    assert.deepEqual(home.openedUrls().slice(before).filter((u) => !u.includes('/control-')), [], 'nothing but the controls was opened');
    const refused = refusals().slice(refusedBefore).join('\n');
    for (const kind of ['a reload navigating window main to orvem://localhost/index.html', `to ${PAGE}?scripted`, 'to xmpp:someone@example.invalid', `to ${beacon.origin}/location`]) {
      assert.ok(refused.includes(kind), `${kind} in\n${refused}`);
    }
  });

  it('opens a mail link only on a person\'s click, never on a script\'s', async () => {
    const before = home.openedUrls().length;
    await browser.execute(() => {
      const a = document.createElement('a');
      a.id = 'nav-mail';
      a.href = 'mailto:person@example.invalid?subject=hello';
      a.textContent = 'write';
      a.style.cssText = 'position:fixed;left:240px;top:160px;z-index:99999;width:120px;height:30px;display:block;background:#39c';
      document.body.append(a);
      a.click();
      a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }));
      location.href = 'mailto:script@example.invalid';
    });
    await control();
    assert.deepEqual(home.openedUrls().slice(before).filter((u) => !u.includes('/control-')), [], 'a script opened no mail link');
    const c = await centreOf('#nav-mail');
    await clickAt(c.x, c.y);
    await waitFor(() => home.openedUrls().includes('mailto:person@example.invalid?subject=hello'), { what: 'the mail link' });
    await browser.execute(() => document.getElementById('nav-mail').remove());
  });

  it('shows the hostile README in the Markdown preview with nothing to follow, and stays on clicks anywhere in it', async () => {
    const readme = path.join(proj, 'README.md');
    await browser.execute((p) => void window.__orvemDebug.workbench.open({ kind: 'file', path: p }), readme);
    const doc = `.editor-doc[data-path="${readme}"]`;
    await (await browser.$(`${doc} [data-action="preview"]`)).waitForExist({ timeout: 15000 });
    await (await browser.$(`${doc} [data-action="preview"]`)).click();
    await waitFor(() => browser.execute((s) => !!document.querySelector(`${s} .editor-preview svg`), doc), { what: 'the preview' });
    const shown = await browser.execute((s) => {
      const p = document.querySelector(`${s} .editor-preview`);
      const withAddress = [...p.querySelectorAll('*')].filter(
        (e) => e.hasAttribute('href') || e.hasAttributeNS('http://www.w3.org/1999/xlink', 'href') || e.hasAttribute('xlink:href') || e.hasAttribute('style') || e.hasAttribute('action'),
      );
      const pr = p.getBoundingClientRect();
      const inside = (e) => {
        const r = e.getBoundingClientRect();
        return r.left >= pr.left - 1 && r.top >= pr.top - 1 && r.right <= pr.right + 1 && r.bottom <= pr.bottom + 1;
      };
      return {
        withAddress: withAddress.map((e) => e.outerHTML.slice(0, 80)),
        links: p.querySelectorAll('a').length,
        areas: p.querySelectorAll('area').length,
        coverPosition: getComputedStyle(p.querySelector('[data-cover]')).position,
        backdropInside: inside(p.querySelector('[data-backdrop]')),
      };
    }, doc);
    assert.deepEqual(shown.withAddress, [], 'no element keeps an address or a style');
    assert.ok(shown.links >= 6 && shown.areas === 2, JSON.stringify(shown));
    assert.equal(shown.coverPosition, 'static', 'the cover lies in the text, not over the window');
    // The interface's own fixed backdrop, borrowed by the file, is held inside the preview.
    assert.equal(shown.backdropInside, true, JSON.stringify(shown));
    await keepScreenshot(x.display, 'navigation-hostile-readme.png');

    await setMarker();
    const before = home.openedUrls().length;
    // Every former link, area and button, each scrolled into view and clicked where it is drawn.
    let clicked = 0;
    for (;; clicked++) {
      const at = await browser.execute(
        (s, i) => {
          const els = [...document.querySelector(`${s} .editor-preview`).querySelectorAll('a, img[usemap], button')].filter((e) => {
            const r = e.getBoundingClientRect();
            return r.width > 0 && r.height > 0;
          });
          const e = els[i];
          if (!e) return null;
          e.scrollIntoView({ block: 'center' });
          const r = e.getBoundingClientRect();
          return { x: r.left + Math.min(r.width / 2, 20), y: r.top + r.height / 2 };
        },
        doc,
        clicked,
      );
      if (!at) break;
      await clickAt(at.x, at.y);
    }
    assert.ok(clicked >= 10, `${clicked} clicked`);
    // Where the cover would have been: the middle of the window.
    const middle = await browser.execute(() => ({ x: innerWidth / 2, y: innerHeight / 2 }));
    await clickAt(middle.x, middle.y);
    await control();
    assert.deepEqual(await pageState(), kept);
    assert.deepEqual(home.openedUrls().slice(before).filter((u) => !u.includes('/control-')), [], 'the preview opened nothing');
    assert.deepEqual(beacon.hits, []);
  });

  it('never shows the web view\'s own menu: nothing on the tab strip and a panel header, the tree\'s own in its empty space, and the page\'s text menu in the editor', async () => {
    await chord(browser, ['ctrl', 'shift'], 'b');
    await (await browser.$('.files-panel')).waitForDisplayed({ timeout: 15000 });
    await waitFor(() => browser.execute((p) => !!document.querySelector(`.tree-row[data-path="${p}"]`), path.join(proj, 'notes.txt')), { what: 'the tree' });
    const places = {
      'tab strip': await browser.execute(() => {
        const r = document.querySelector('.tab .tab-label').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }),
      'title bar beside the tabs': await browser.execute(() => {
        const r = document.querySelector('.titlebar-fill').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }),
      'panel header': await browser.execute(() => {
        const r = document.querySelector('.dock:not([hidden]) .dock-header').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      }),
      'files tree empty space': await browser.execute(() => {
        const r = document.querySelector('.files-panel').getBoundingClientRect();
        return { x: r.left + r.width / 2, y: r.bottom - 30 };
      }),
    };
    const menus = {};
    for (const [name, at] of Object.entries(places)) {
      await clickAt(at.x, at.y, 3);
      await sleep(700);
      await keepScreenshot(x.display, `navigation-right-click-${name.replace(/ /g, '-')}.png`);
      menus[name] = {
        windows: menuWindows().length,
        pageMenu: await browser.execute(() => [...document.querySelectorAll('.files-menu [data-menu]')].map((b) => b.dataset.menu)),
      };
      xdotool('key', 'Escape');
      await waitFor(() => browser.execute(() => !document.querySelector('.files-menu')), { what: 'the menu to close' });
    }
    assert.deepEqual(menus['tab strip'], { windows: 0, pageMenu: [] });
    assert.deepEqual(menus['title bar beside the tabs'], { windows: 0, pageMenu: [] });
    assert.deepEqual(menus['panel header'], { windows: 0, pageMenu: [] });
    // The tree may offer its own menu there; the web view's never shows.
    assert.equal(menus['files tree empty space'].windows, 0, JSON.stringify(menus));

    // In the editor's text: the page's own Cut, Copy, Paste and Select All.
    const notes = path.join(proj, 'notes.txt');
    await browser.execute((p) => void window.__orvemDebug.workbench.open({ kind: 'file', path: p }), notes);
    await waitFor(() => browser.execute((p) => !!window.__orvemEditor?.view(p), notes), { what: 'the editor' });
    const line = await centreOf(`.editor-doc[data-path="${notes}"] .cm-line`);
    await clickAt(line.x, line.y, 3);
    await waitFor(() => browser.execute(() => !!document.querySelector('.files-menu')), { what: 'the text menu' });
    await keepScreenshot(x.display, 'navigation-text-menu.png');
    assert.deepEqual(await browser.execute(() => [...document.querySelectorAll('.files-menu [data-menu]')].map((b) => b.dataset.menu)), ['Cut', 'Copy', 'Paste', 'Select All']);
    assert.equal(menuWindows().length, 0);
    await (await browser.$('.files-menu [data-menu="Select All"]')).click();
    await waitFor(
      () => browser.execute((p) => {
        const v = window.__orvemEditor.view(p);
        const s = v.state.selection.main;
        return s.from === 0 && s.to === v.state.doc.length;
      }, notes),
      { what: 'the whole text selected' },
    );
    // Paste puts what another program copied (xclip owns the clipboard) in place of the selection.
    const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { env: { ...process.env, DISPLAY: x.display }, stdio: ['pipe', 'ignore', 'ignore'] });
    owner.stdin.end('pasted from elsewhere');
    try {
      await waitFor(() => {
        try {
          return x11('xclip', '-o', '-selection', 'clipboard') === 'pasted from elsewhere';
        } catch {
          return false;
        }
      }, { what: 'xclip to own the clipboard' });
      await clickAt(line.x, line.y, 3);
      await (await browser.$('.files-menu [data-menu="Paste"]')).waitForDisplayed({ timeout: 15000 });
      await (await browser.$('.files-menu [data-menu="Paste"]')).click();
      await waitFor(async () => (await browser.execute((p) => window.__orvemEditor.text(p), notes)) === 'pasted from elsewhere', { what: 'the pasted text' });
    } finally {
      await stopProcess(owner);
    }
  });

  it('shows the hidden characters of names from outside, and acts on the names as they are', async () => {
    const file = path.join(proj, BIDI_NAME);
    const row = `.tree-row[data-path="${file}"]`;
    await waitFor(() => browser.execute((s) => !!document.querySelector(s), row), { what: 'the row of the file' });
    assert.equal(await browser.execute((s) => document.querySelector(`${s} .tree-name`).textContent, row), 'bidi<U+202E>txt.exe');
    // Opened by its real name.
    const at = await centreOf(`${row} .tree-name`);
    await clickAt(at.x, at.y);
    await waitFor(() => browser.execute((p) => window.__orvemEditor?.text(p) === 'the real file\n', file), { what: 'the file in the editor' });
    assert.equal(await browser.execute((p) => document.querySelector(`.doc-tab[data-doc="file:${p}"] .doc-tab-label`).textContent, file), 'bidi<U+202E>txt.exe');

    // A title a program in the terminal gives itself: its tab and the window say what it holds.
    await browser.execute(() => window.__orvemDebug.workspace.activePane.focus());
    await run(browser, "printf '\\033]0;bidi\\u202etxt.exe\\007'");
    await waitFor(() => browser.execute(() => document.querySelector('.tab .tab-label').textContent === 'bidi<U+202E>txt.exe'), { what: 'the tab title' });
    await waitFor(() => xdotool('getwindowname', win).trim() === 'bidi<U+202E>txt.exe — Orvem', { what: 'the window title' });
    await keepScreenshot(x.display, 'navigation-hidden-characters.png');
  });

  // WebDriver ends its session when the page's web process ends, so from the first crash on the page
  // is watched from outside: the program's log, its processes and the X server.
  it('after the web process crashed: asks first while a program runs, loads again by itself once it has ended or at once when told, and at once while nothing runs', async () => {
    const webProcess = () => descendantsOf(app.pid).find((p) => (commandOf(p)[0] ?? '').endsWith('WebKitWebProcess'));
    const crash = async () => {
      const pid = await waitFor(webProcess, { what: 'the web process' });
      process.kill(pid, 'SIGKILL');
      await waitFor(() => !running(pid), { what: 'the web process to end' });
    };
    const question = () => {
      try {
        return xdotool('search', '--onlyvisible', '--name', '^Window stopped$').trim() || null;
      } catch {
        return null;
      }
    };
    const count = (text) => logText().split(text).length - 1;
    const pages = () => count('[webview:main] terminal content drawn');
    const shells = () => count('pty opened id=');
    const sleeper = (n) => descendantsOf(app.pid).find((p) => commandOf(p)[0] === 'sleep' && commandOf(p)[1] === String(n));
    // The next page is up and its terminal has started its shell.
    const nextPage = async (pagesBefore, shellsBefore) => {
      await waitFor(() => pages() > pagesBefore && shells() > shellsBefore, { timeout: 30000, what: 'the page loaded again' });
      await sleep(1500); // its shell reaches the prompt
    };
    // Typed into the terminal of the page loaded again, which lies where the one before it did.
    const terminalAt = await centreOf('.xterm-screen');
    await toScreen(0, 0); // where the page lies on the screen, found while the driver still can
    const typeInTerminal = async (text) => {
      xdotool('windowfocus', '--sync', win);
      await clickAt(terminalAt.x, terminalAt.y);
      xdotool('type', '--delay', '40', text);
      xdotool('key', 'Return');
    };

    // A stream on a channel of the page that is about to end: its next send fails.
    const streamed = 50_000_000;
    await browser.execute((count) => {
      const ch = new window.__ORVEM__.Channel();
      ch.onmessage = () => new Promise(() => {}); // never consumed: the stream waits on flow control
      window.__ORVEM__.invoke('orvem_test_stream', { channel: ch, count }).catch(() => {});
    }, streamed);
    await browser.execute(() => window.__orvemDebug.workspace.activePane.focus());
    await typeText(browser, 'sleep 4242\n');
    const first = await waitFor(() => sleeper(4242), { what: 'the program in the terminal' });
    let [p0, s0] = [pages(), shells()];
    await crash();
    await waitFor(question, { what: 'the question' });
    await keepScreenshot(x.display, 'navigation-crash-question.png');
    const ended = await waitFor(() => /test stream ended after (\d+) of (\d+) messages/.exec(logText()), { what: 'the stream to stop' });
    assert.ok(Number(ended[1]) > 0 && Number(ended[1]) < streamed && Number(ended[2]) === streamed, ended[0]);
    // Nothing is loaded while the person has not answered and the program runs.
    await sleep(2500);
    assert.ok(running(first), 'the program still runs');
    assert.equal(pages(), p0);
    assert.ok(logText().includes('asking before loading the page of window main again: A program is still running in one terminal.'));
    // Its end is the answer.
    process.kill(first, 'SIGTERM');
    await nextPage(p0, s0);
    assert.ok(logText().includes('loading the page of window main again: nothing left to lose'));
    await waitFor(() => question() === null, { what: 'the question to go' });

    // Told to load now: the program of the page before ends with it.
    await typeInTerminal('sleep 4243');
    const second = await waitFor(() => sleeper(4243), { what: 'the second program' });
    [p0, s0] = [pages(), shells()];
    await crash();
    const dialog = await waitFor(question, { what: 'the question again' });
    xdotool('windowfocus', '--sync', dialog);
    xdotool('key', 'alt+l');
    await nextPage(p0, s0);
    assert.ok(logText().includes('loading the page of window main again, as asked'));
    await waitFor(() => !running(second), { what: "the old terminal's program to end" });
    assert.equal(question(), null);

    // Nothing running: loaded again at once, nobody asked.
    [p0, s0] = [pages(), shells()];
    const asked = count('asking before loading');
    await crash();
    await nextPage(p0, s0);
    assert.equal(count('asking before loading'), asked);
    assert.equal(question(), null);
  });
});
