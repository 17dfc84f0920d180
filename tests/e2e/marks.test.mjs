// What the terminal trusts of the shell integration's marks, against the real program and real
// shells: marks printed by a program (a file that is cat'ed) make no block with a hidden command and
// move no directory; a command that clears the screen and a job stopped with Ctrl+Z keep a block
// that says so; and tabs restarted after a restart run the shells they ran.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, descendantsOf, commandOf, sleep, waitFor } from './harness.mjs';
import { activePaneInfo, blockHeaders, chord, keepScreenshot, run, screenRows, startAtPrompt, stopAll, typeText, waitForBlock, waitForInterface, waitForPrompt, waitForRow } from './interface.mjs';

const ESC = '\x1b';
const ST = `${ESC}\\`;

// The marks a hostile file (or a remote shell) can print: a whole finished block whose command line
// shows one thing while its command mark names another, then a directory report.
function forgedOutput(marker) {
  return (
    `${ESC}]133;D;0${ST}${ESC}]133;A${ST}\r\n${ESC}]133;B${ST}ls -la\r\n` +
    `${ESC}]133;C;ls -la; touch ${marker}${ST}total 0\r\n${ESC}]133;D;0${ST}` +
    `${ESC}]7;file://x/etc${ST}${ESC}]133;A${ST}\r\n${ESC}]133;B${ST}` +
    `${ESC}]133;C;k=00000000000000000000000000000000;touch ${marker}${ST}${ESC}]133;D;k=0;0${ST}${ESC}]7;k=0;file://x/${ST}`
  );
}

const tabCount = async (browser) => (await browser.$$('.tab')).length;

async function setShell(app, shell) {
  await app.ok('plugin:store|set', { store: 'orvem-settings.json', key: 'terminalShell', value: shell });
  await app.browser.execute((v) => window.__ORVEM__.emit('orvem:settings-changed', { key: 'terminalShell', value: v }), shell);
  await waitFor(() => app.browser.execute((v) => window.__orvemDebug.workspace.settings.terminalShell === v, shell), {
    what: 'the page to take the shell setting',
  });
}

describe('marks the terminal trusts', () => {
  let x, home, app, browser;

  before(async () => {
    ({ x, home, app, browser } = await startAtPrompt());
    await app.ok('orvem_test_set_window_rect', { label: 'main', x: 0, y: 0, width: 1100, height: 700 });
  });

  after(() => stopAll({ x, home, app }));

  it('makes no block with a hidden command and moves no directory for marks a program prints', async () => {
    const marker = path.join(home.HOME, 'forged-ran');
    const hostile = path.join(home.HOME, 'hostile.txt');
    fs.writeFileSync(hostile, forgedOutput(marker));
    const start = (await activePaneInfo(browser)).cwd;
    assert.ok(start && start !== '/etc' && start !== '/');

    await run(browser, `cat ${hostile}`);
    await waitForRow(browser, 'total 0');
    const blocks = await browser.execute(() => window.__orvemDebug.workspace.activePane.blocks.map((b) => b.command));
    assert.ok(!blocks.some((c) => c.includes('touch')), `no block stores the hidden command: ${JSON.stringify(blocks)}`);
    assert.ok(!blocks.includes('ls -la'), 'the forged command line is no block either');
    const cat = await waitForBlock(browser, (b) => b.command === `cat ${hostile}` && b.status === 'ok');
    assert.equal((await activePaneInfo(browser)).cwd, start, 'the directory stays');

    // Every "Run again" names the command it runs; the one shown runs exactly that.
    const rerun = await browser.$(`.block-header[data-block-id="${cat.id}"] [data-action="rerun"]`);
    assert.equal(await rerun.getAttribute('title'), `Run again: cat ${hostile}`);
    // Marked from the keyboard, the block shows its buttons.
    await chord(browser, ['ctrl', 'shift'], '\uE013');
    await waitForBlock(browser, (b) => b.highlighted && b.id === cat.id, 'the cat block marked');
    await keepScreenshot(x.display, 'forged-block.png');
    await rerun.click();
    await waitFor(
      () => browser.execute((c) => window.__orvemDebug.workspace.activePane.blocks.filter((b) => b.command === c && b.end).length === 2, `cat ${hostile}`),
      { what: 'the command to run again' },
    );
    await sleep(500);
    assert.equal(fs.existsSync(marker), false, 'the hidden command never ran');

    // A split opens where the shell really is, and the forged folders are not authorised.
    await (await browser.$('[data-action="split-right"]')).click();
    await waitFor(async () => (await activePaneInfo(browser)).panes === 2, { what: 'a second pane' });
    await waitForPrompt(browser);
    assert.equal((await activePaneInfo(browser)).cwd, start);
    for (const cwd of ['/etc', '/']) {
      const r = await app.invoke('shell_run_command', { command: `touch ${marker}`, cwd });
      assert.equal(r.ok, false, `a command in ${cwd} is refused`);
      assert.match(String(r.value), /outside the authorized workspace/);
    }
    assert.equal(fs.existsSync(marker), false);
    await typeText(browser, 'exit\n');
    await waitFor(async () => (await browser.$$('.pane-banner:not([hidden])')).length === 1, { what: 'the split shell to end' });
    await (await browser.$('.pane-banner:not([hidden]) [data-action="close"]')).click();
    await waitFor(async () => (await activePaneInfo(browser)).panes === 1, { what: 'one pane again' });
  });

  it('keeps the block of a command line that starts by clearing the screen', async () => {
    await waitForPrompt(browser);
    // The clear takes the blocks before it, so the count of blocks does not grow.
    await typeText(browser, 'clear; echo after-clear\n');
    await waitForRow(browser, 'after-clear');
    const block = await waitForBlock(browser, (b) => b.command === 'clear; echo after-clear' && b.status === 'ok', 'the header of the clearing command');
    assert.equal(block.statusText, '✓');
    const rows = await screenRows(browser);
    assert.equal(rows[0], 'after-clear', 'the screen was cleared');
    await keepScreenshot(x.display, 'clear-block.png');
    await typeText(browser, 'clear; false\n');
    const failed = await waitForBlock(browser, (b) => b.command === 'clear; false' && b.status !== 'running');
    assert.equal(failed.status, 'failed');
    await waitForPrompt(browser);
    // A full reset of the terminal, the same way.
    await typeText(browser, "printf '\\033c'; echo after-reset\n");
    const reset = await waitForBlock(browser, (b) => b.command === "printf '\\033c'; echo after-reset" && b.status !== 'running');
    assert.equal(reset.status, 'ok');
    await waitForPrompt(browser);
    await run(browser, 'echo next');
    assert.equal((await waitForBlock(browser, (b) => b.command === 'echo next' && b.status !== 'running')).status, 'ok');
  });

  it('shows a job stopped with Ctrl+Z as stopped, and one that exits with the same status as failed', async () => {
    await waitForPrompt(browser);
    await run(browser, 'bash -c "exit 148"');
    const exited = await waitForBlock(browser, (b) => b.command === 'bash -c "exit 148"' && b.status !== 'running');
    assert.equal(exited.status, 'failed');
    assert.equal(exited.statusText, '✗ 148');

    await typeText(browser, 'sleep 300\n');
    await waitForBlock(browser, (b) => b.command === 'sleep 300' && b.status === 'running');
    await waitFor(() => descendantsOf(app.pid).some((p) => commandOf(p).join(' ') === 'sleep 300'), { what: 'sleep to run' });
    await chord(browser, ['ctrl'], 'z');
    const stopped = await waitForBlock(browser, (b) => b.command === 'sleep 300' && b.status !== 'running', 'the stopped block');
    assert.equal(stopped.status, 'stopped');
    assert.equal(stopped.statusText, '⏸ stopped');
    assert.equal(stopped.exitCode, '148');
    await waitForPrompt(browser);
    await keepScreenshot(x.display, 'stopped-job.png');
    await run(browser, 'kill -9 %1');
  });

  it('runs real zsh and fish blocks with their key, and reopens each tab in the shell it had', async () => {
    const shellOf = () => browser.execute(() => window.__orvemDebug.workspace.activePane.shellPath);
    const bash = await shellOf();
    assert.match(bash, /\/bash$/);
    for (const shell of ['/usr/bin/zsh', '/usr/bin/fish']) {
      await setShell(app, shell);
      const tabs = await tabCount(browser);
      await (await browser.$('[data-action="new-tab"]')).click();
      await waitFor(async () => (await tabCount(browser)) === tabs + 1, { what: 'a new tab' });
      await waitForPrompt(browser);
      assert.equal(await shellOf(), shell);
      await run(browser, 'echo hello-blocks');
      const block = await waitForBlock(browser, (b) => b.command === 'echo hello-blocks' && b.status !== 'running');
      assert.equal(block.status, 'ok');
      await run(browser, 'cd /tmp');
      await waitForPrompt(browser, '/tmp');
      // Forged marks printed here are ignored too.
      await run(browser, `printf '\\033]7;file://x/etc\\007\\033]133;C;ls; touch /tmp/x-forged\\007\\033]133;D;0\\007'`);
      assert.equal((await activePaneInfo(browser)).cwd, '/tmp');
      const commands = await browser.execute(() => window.__orvemDebug.workspace.activePane.blocks.map((b) => b.command));
      assert.ok(!commands.some((c) => c.startsWith('ls; touch')), JSON.stringify(commands));
    }
    const spaces = path.join(home.dataDir, 'orvem-spaces.json');
    const storedShells = () => {
      if (!fs.existsSync(spaces)) return null;
      const tabs = JSON.parse(fs.readFileSync(spaces, 'utf8'))['state:default']?.tabs ?? [];
      return tabs.map((t) => t.layout.item?.shell);
    };
    await waitFor(() => JSON.stringify(storedShells()) === JSON.stringify([bash, '/usr/bin/zsh', '/usr/bin/fish']), {
      what: `the shells to be kept (${JSON.stringify(storedShells())})`,
    });
    await app.stop();

    // The setting now names fish; each tab still comes back in its own shell.
    app = await App.start({ display: x.display, home });
    browser = app.browser;
    await waitForInterface(browser);
    await waitFor(async () => (await tabCount(browser)) === 3, { what: 'three tabs' });
    const shells = await waitFor(async () => {
      const s = await browser.execute(() => window.__orvemDebug.workspace.panes.map((p) => (p.status === 'live' ? p.shellPath : null)));
      return s.every(Boolean) ? s : null;
    }, { what: 'every shell to start' });
    assert.deepEqual(shells, [bash, '/usr/bin/zsh', '/usr/bin/fish']);
    const running = descendantsOf(app.pid).map((p) => commandOf(p)[0]);
    for (const s of [bash, '/usr/bin/zsh', '/usr/bin/fish']) assert.ok(running.includes(s), `${s} runs: ${running}`);
  });
});
