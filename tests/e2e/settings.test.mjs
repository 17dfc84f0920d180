// The settings window against the real program: the theme chosen there reaches the main window at
// once and is what the next start paints first, as the open tabs come back; bad input is refused
// with a message.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, makeHome, startXvfb, waitFor } from './harness.mjs';
import { activePaneInfo, chord, keepScreenshot, run, switchTo, waitForInterface, waitForPrompt, waitForRow } from './interface.mjs';

const rootScheme = (browser) =>
  browser.execute(() => ({
    classes: [...document.documentElement.classList],
    shadow: localStorage.getItem('orvem-ui-theme-shadow'),
  }));

describe('settings window', () => {
  let x, home, app;

  before(async () => {
    x = await startXvfb();
    home = makeHome();
  });

  // Ending the driver's session closes its windows, and the settings window only hides when asked
  // to close; it is destroyed first so the program ends at once.
  const stop = async () => {
    await switchTo(app.browser, 'index.html').catch(() => undefined);
    await app.invoke('plugin:window|destroy', { label: 'settings' });
    await app.stop();
    app = null;
  };

  after(async () => {
    if (app) await stop();
    await x?.stop();
    home?.remove();
  });

  it('applies the chosen theme at once, and after a restart paints it first and reopens the tabs', async () => {
    app = await App.start({ display: x.display, home });
    await waitForInterface(app.browser);
    const before = await rootScheme(app.browser);
    const choice = before.classes.includes('dark') ? 'light' : 'dark';

    // The shortcut in the terminal opens the settings window.
    await chord(app.browser, ['ctrl'], ',');
    await switchTo(app.browser, 'settings.html');
    await (await app.browser.$(`[data-theme-choice="${choice}"]`)).click();
    assert.deepEqual((await rootScheme(app.browser)).classes.filter((c) => c === 'dark' || c === 'light'), [choice]);

    await switchTo(app.browser, 'index.html');
    await waitFor(async () => (await rootScheme(app.browser)).classes.includes(choice), { what: 'the main window to follow' });
    const background = await app.browser.execute(() => window.__orvemDebug.workspace.activePane.term.options.theme.background);
    assert.equal(background, choice === 'dark' ? '#0a0a0a' : '#ffffff');

    const file = path.join(home.dataDir, 'orvem-settings.json');
    await waitFor(() => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).theme === choice, { what: 'the settings file' });

    // A second tab, in /tmp, to come back after the restart.
    await waitForPrompt(app.browser);
    await run(app.browser, 'cd /tmp');
    await (await app.browser.$('[data-action="new-tab"]')).click();
    await waitForPrompt(app.browser, '/tmp');
    const spaces = path.join(home.dataDir, 'orvem-spaces.json');
    await waitFor(() => fs.existsSync(spaces) && JSON.parse(fs.readFileSync(spaces, 'utf8'))['state:default']?.tabs.length === 2, {
      what: 'the tabs to be kept',
    });
    await stop();

    app = await App.start({ display: x.display, home });
    // Read before the modules have run: what the inline script chose from the mirrored key.
    const first = await rootScheme(app.browser);
    assert.ok(first.classes.includes(choice), `first paint is ${first.classes}`);
    assert.equal(first.shadow, choice);
    await waitForInterface(app.browser);
    assert.ok((await rootScheme(app.browser)).classes.includes(choice));

    await waitFor(async () => (await app.browser.$$('.tab')).length === 2, { what: 'both tabs' });
    await waitForPrompt(app.browser, '/tmp');
    assert.equal((await activePaneInfo(app.browser)).cwd, '/tmp');
    // The other tab's shell started while its tab was hidden; shown, it has the pane's size.
    await (await app.browser.$$('.tab'))[0].click();
    await waitForPrompt(app.browser);
    const shown = await activePaneInfo(app.browser);
    await run(app.browser, 'stty size');
    await waitForRow(app.browser, `${shown.rows} ${shown.cols}`);
  });

  it('refuses a font size out of range with a message, and passes a valid one to the terminals', async () => {
    const browser = app.browser;
    await app.ok('orvem_test_set_window_rect', { label: 'main', x: 140, y: 40, width: 1000, height: 720 });
    await app.ok('open_settings_window', { tab: 'terminal' });
    await switchTo(browser, 'settings.html');
    const size = await browser.$('#font-size');
    await size.waitForDisplayed();
    await size.setValue('99');
    await browser.keys('\uE004'); // Tab: the change is taken when the field is left
    await waitFor(() => browser.execute(() => /from 8 to 32\./.test(document.querySelector('[data-panel="terminal"] [role="alert"]:not(:empty)')?.textContent ?? '')), {
      what: 'the range message',
    });

    await size.setValue('18');
    await browser.keys('\uE004');
    await keepScreenshot(x.display, 'settings-window.png');
    await switchTo(browser, 'index.html');
    await waitFor(() => browser.execute(() => window.__orvemDebug.workspace.activePane.term.options.fontSize === 18), {
      what: 'the terminal to take the new size',
    });
    const file = path.join(home.dataDir, 'orvem-settings.json');
    await waitFor(() => JSON.parse(fs.readFileSync(file, 'utf8')).terminalFontSize === 18, { what: 'the size to be kept' });
  });

  // The e2e build carries the placeholder update settings: a person who asks is told so. (That no
  // feed is tried is it_update's ABuildWithoutUpdateSettingsNeverTriesTheFeed.)
  it('says that updates are not configured for this build instead of trying', async () => {
    const browser = app.browser;
    await app.ok('open_settings_window', { tab: 'general' });
    await switchTo(browser, 'settings.html');
    const button = await browser.$('#check-for-updates');
    await button.waitForDisplayed();
    await button.click();
    await waitFor(async () => (await (await browser.$('[data-update-status]')).getText()) !== 'Checking…', { what: 'the answer' });
    assert.equal(await (await browser.$('[data-update-status]')).getText(), 'Updates are not configured for this build.');
    assert.equal(await button.isEnabled(), false, 'there is nothing to try again');
    assert.equal(await browser.$('.update-dialog').isExisting(), false);
    await keepScreenshot(x.display, 'settings-updates-not-configured.png');
    await switchTo(browser, 'index.html');
  });
});
