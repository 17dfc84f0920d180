// The agent panel and the agent's settings against the real program. The `claude` it drives is the
// stand-in of tests/support/fake_claude.mjs: the real agent cannot sign in on a machine without a
// network. The stand-in is found the way the real one is, on the login search path ($HOME/bin, put
// first by the temporary home's .profile), and keeps its account, plugins, marketplaces and
// connectors in $HOME/fake-claude/state.json; chat turns play $HOME/fake-claude/scenario.json.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, it } from 'node:test';
import { App, makeHome, running, startXvfb, waitFor } from './harness.mjs';
import { chord, keepScreenshot, run, switchTo, typeText, waitForInterface, waitForPrompt } from './interface.mjs';

const FAKE = fileURLToPath(new URL('../support/fake_claude.mjs', import.meta.url));

const init = (sid) => ({ type: 'system', subtype: 'init', session_id: sid, model: 'stand-in' });
const delta = (text) => ({ type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text } } });
const toolUse = (id, name, input) => ({ type: 'assistant', message: { content: [{ type: 'tool_use', id, name, input }] } });
const toolResult = (id, text) => ({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: id, content: text }] } });
const result = (sid) => ({ type: 'result', session_id: sid, usage: { input_tokens: 12, output_tokens: 7 }, total_cost_usd: 0.001 });

describe('agent', () => {
  let x, home, app, fakeDir, browser;

  const state = () => JSON.parse(fs.readFileSync(path.join(fakeDir, 'state.json'), 'utf8'));
  const writeState = (s) => fs.writeFileSync(path.join(fakeDir, 'state.json'), JSON.stringify(s));
  const scenario = (s) => fs.writeFileSync(path.join(fakeDir, 'scenario.json'), JSON.stringify(s));
  const calls = () =>
    fs.existsSync(path.join(fakeDir, 'calls.jsonl'))
      ? fs.readFileSync(path.join(fakeDir, 'calls.jsonl'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
      : [];
  const chatCalls = () => calls().filter((c) => c.args?.[0] === '-p');
  const install = () => fs.symlinkSync(FAKE, path.join(home.HOME, 'bin', 'claude'));

  const $ = (sel) => browser.$(sel);
  const click = async (sel) => (await $(sel)).click();
  const account = () => browser.execute(() => document.querySelector('[data-agent-account]')?.dataset.agentAccount ?? null);
  const waitAccount = (kind) => waitFor(async () => (await account()) === kind, { what: `the account to read ${kind}` });
  const logText = () => browser.execute(() => document.querySelector('[data-agent-log]').textContent);
  const sendMessage = async (text) => {
    await click('[data-agent-input]');
    await typeText(browser, text);
    await typeText(browser, '\n');
  };
  const idle = () => waitFor(() => browser.execute(() => Boolean(document.querySelector('[data-action="agent-send"]'))), { what: 'the turn to end' });

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    fs.writeFileSync(path.join(home.HOME, '.profile'), 'PATH="$HOME/bin:$PATH"; export PATH\n');
    fs.mkdirSync(path.join(home.HOME, 'bin'));
    fakeDir = path.join(home.HOME, 'fake-claude');
    fs.mkdirSync(fakeDir);
    scenario({});
    app = await App.start({ display: x.display, home });
    browser = app.browser;
    await waitForInterface(browser);
  });

  after(async () => {
    if (app) {
      await switchTo(browser, 'index.html').catch(() => undefined);
      await app.invoke('plugin:window|destroy', { label: 'settings' }).catch(() => undefined);
      await app.stop();
    }
    await x?.stop();
    home?.remove();
  });

  it('tells apart not installed, signed out and signed in, and signs in with a pasted code', async () => {
    await click('[data-panel="agent"]');
    await waitAccount('missing');

    install();
    writeState({ loggedIn: false, validCode: 'code-from-browser', loginEmail: 'dev@example.com', url: 'https://sign-in.example/oauth/authorize?state=xyz' });
    await click('[data-action="agent-detect"]');
    await waitAccount('signed-out');

    // A sign-in given up on, then one gone through: the address goes to the desktop's browser (the
    // home's recorder) each time, and a field takes the code.
    const opened = (n) => waitFor(() => home.openedUrls().filter((u) => u === 'https://sign-in.example/oauth/authorize?state=xyz').length === n, { what: `sign-in page ${n} to open` });
    await click('[data-action="agent-sign-in"]');
    await opened(1);
    await click('[data-action="agent-cancel-sign-in"]');
    await click('[data-action="agent-sign-in"]');
    await opened(2);
    await click('[data-agent-code]');
    await typeText(browser, 'code-from-browser');
    await click('[data-action="agent-submit-code"]');
    await waitAccount('signed-in');
    const line = await browser.execute(() => document.querySelector('.agent-account-name').textContent);
    assert.equal(line, 'Signed in as dev@example.com');
    assert.deepEqual(
      calls().filter((c) => 'code' in c),
      [{ code: 'code-from-browser' }],
    );
  });

  it('streams a chat with a tool call in the terminal’s folder, and hands over the terminal output when asked', async () => {
    const folder = fs.mkdtempSync(path.join(home.HOME, 'project-'));
    await browser.execute(() => window.__orvemDebug.workspace.activePane.focus());
    await waitForPrompt(browser);
    await run(browser, `cd ${folder} && echo terminal-marker-$((6*7))`);
    await waitFor(async () => (await browser.execute(() => document.querySelector('[data-agent-folder]').textContent)) === `In ${folder}`, {
      what: 'the chat to follow the terminal’s folder',
    });

    scenario({
      lines: [
        init('s-1'),
        delta('Listing '),
        delta('the files. <img src=x onerror="document.title=\'owned\'">'),
        toolUse('t1', 'Bash', { command: 'ls -a', description: 'List files' }),
        toolResult('t1', 'a.txt\nb.txt'),
        delta('\nTwo files.'),
        result('s-1'),
      ],
    });
    await click('[data-action="agent-attach-terminal"]');
    await sendMessage('What is in this folder?');
    await idle();
    await waitFor(async () => (await logText()).includes('Two files.'), { what: 'the reply' });
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('[data-agent-log] [data-tool-result]'))), { what: 'the tool’s result' });

    const shown = await browser.execute(() => {
      const log = document.querySelector('[data-agent-log]');
      const tool = log.querySelector('[data-item="tool"]');
      const res = tool.querySelector('[data-tool-result]');
      return {
        items: [...log.querySelectorAll('[data-item]')].map((e) => e.dataset.item),
        reply: log.querySelector('[data-item="text"]').textContent,
        tool: tool.querySelector('.agent-tool-name').textContent,
        summary: tool.querySelector('.agent-tool-summary').textContent,
        resultOpen: res.open,
        resultLabel: res.querySelector('summary').textContent,
        resultText: res.querySelector('pre').textContent,
        images: log.querySelectorAll('img').length,
        attached: log.querySelector('.agent-attached')?.textContent ?? null,
        title: document.title,
        usage: log.querySelector('[data-item="note"]').textContent,
      };
    });
    assert.deepEqual(shown.items, ['user', 'text', 'tool', 'text', 'note']);
    assert.equal(shown.usage, '12 tokens in · 7 out · $0.0010');
    assert.equal(shown.reply, 'Listing the files. <img src=x onerror="document.title=\'owned\'">');
    assert.equal(shown.images, 0);
    assert.notEqual(shown.title, 'owned');
    assert.equal(shown.tool, 'Bash');
    assert.equal(shown.summary, 'ls -a');
    assert.equal(shown.resultOpen, false);
    assert.equal(shown.resultLabel, 'Result (2 lines)');
    assert.equal(shown.resultText, 'a.txt\nb.txt');
    assert.equal(shown.attached, 'Terminal output attached');

    const turn = chatCalls().at(-1);
    assert.equal(turn.cwd, folder);
    assert.deepEqual(turn.args.slice(-2), ['--', 'What is in this folder?']);
    assert.ok(!turn.args.includes('--resume'));
    const config = turn.args[turn.args.indexOf('--mcp-config') + 1];
    const snapshot = fs.readFileSync(path.join(path.dirname(config), 'terminal-snapshot.txt'), 'utf8');
    assert.match(snapshot, /terminal-marker-42/);
    // The terminal goes with that one message only.
    assert.equal(await browser.execute(() => document.querySelector('[data-action="agent-attach-terminal"]').getAttribute('aria-pressed')), 'false');

    // For the picture: the result open, and room for the whole turn.
    await browser.execute(() => {
      document.querySelector('[data-tool-result]').setAttribute('open', '');
      document.querySelector('[data-agent-agents]').open = false;
      document.querySelector('[data-agent-log]').scrollTop = 0;
    });
    await keepScreenshot(x.display, 'agent-chat.png');
  });

  it('resumes the conversation, also after switching away and back, with the model chosen', async () => {
    scenario({ lines: [init('s-1'), delta('The hidden one is .env.'), result('s-1')] });
    await sendMessage('And hidden files?');
    await idle();
    await waitFor(async () => (await logText()).includes('The hidden one is .env.'), { what: 'the second reply' });
    let turn = chatCalls().at(-1);
    assert.deepEqual(turn.args.slice(turn.args.indexOf('--resume'), turn.args.indexOf('--resume') + 2), ['--resume', 's-1']);
    const firstCwd = turn.cwd;

    // A new conversation starts without a session; the earlier one is in the list.
    await click('[data-action="agent-new-chat"]');
    assert.equal(await browser.execute(() => document.querySelectorAll('[data-agent-log] [data-item]').length), 0);
    const options = await browser.execute(() => [...document.querySelectorAll('[data-agent-history] option')].map((o) => o.textContent));
    assert.ok(options.includes('What is in this folder?'), JSON.stringify(options));

    // Back to it, with another model and from a terminal elsewhere: it goes on where it was.
    await browser.execute(() => window.__orvemDebug.workspace.activePane.focus());
    await run(browser, 'cd /');
    await browser.execute(() => {
      const s = document.querySelector('[data-agent-history]');
      s.value = [...s.options].find((o) => o.textContent === 'What is in this folder?').value;
      s.dispatchEvent(new Event('change'));
      const m = document.querySelector('[data-agent-model]');
      m.value = 'opus';
      m.dispatchEvent(new Event('change'));
    });
    assert.match(await logText(), /The hidden one is \.env\./);
    scenario({ lines: [init('s-1'), delta('Yes.'), result('s-1')] });
    await sendMessage('Sure?');
    await idle();
    turn = chatCalls().at(-1);
    assert.equal(turn.cwd, firstCwd);
    assert.ok(turn.args.join(' ').includes('--resume s-1'), turn.args.join(' '));
    assert.ok(turn.args.join(' ').includes('--model opus'), turn.args.join(' '));
  });

  it('stops a running turn and the agent’s process with it', async () => {
    const pidFile = path.join(home.HOME, 'chat.pid');
    scenario({ lines: [init('s-2'), delta('Working on it')], sleep: true, pidFile });
    await click('[data-action="agent-new-chat"]');
    await sendMessage('Refactor everything');
    await waitFor(async () => (await logText()).includes('Working on it'), { what: 'the streamed text while it runs' });
    await waitFor(() => fs.existsSync(pidFile), { what: 'the pid' });
    const pid = Number(fs.readFileSync(pidFile, 'utf8'));
    assert.ok(running(pid));
    // Escape in the message field stops it, as the Stop button does.
    assert.ok(await browser.execute(() => Boolean(document.querySelector('[data-action="agent-stop"]'))));
    await click('[data-agent-input]');
    await typeText(browser, '\uE00C');
    await idle();
    await waitFor(() => !running(pid), { what: 'the agent to end' });
    await waitFor(async () => (await logText()).includes('Stopped.'), { what: 'the note' });
    assert.equal(await browser.execute(() => document.querySelectorAll('[data-agent-log] [data-item="error"]').length), 0);
  });

  it('switches one agent’s hooks on and off, leaving another tool’s entry, and lists agent activity', async () => {
    const settings = path.join(home.HOME, '.claude', 'settings.json');
    fs.mkdirSync(path.dirname(settings), { recursive: true });
    const foreign = { matcher: '', hooks: [{ type: 'command', command: 'other-tool --notify' }] };
    fs.writeFileSync(settings, JSON.stringify({ model: 'x', hooks: { Stop: [foreign] } }, null, 2));
    await browser.execute(() => (document.querySelector('[data-agent-agents]').open = true));
    const toggle = '[data-agent-hooks="claude"]';
    await waitFor(() => browser.execute((s) => !document.querySelector(s).disabled, toggle), { what: 'the hooks state' });
    assert.equal(await browser.execute((s) => document.querySelector(s).checked, toggle), false);

    await click(toggle);
    await waitFor(() => browser.execute((s) => document.querySelector(s).checked && !document.querySelector(s).disabled, toggle), { what: 'hooks on' });
    let file = JSON.parse(fs.readFileSync(settings, 'utf8'));
    assert.equal(file.model, 'x');
    assert.deepEqual(Object.keys(file.hooks).sort(), ['Notification', 'Stop', 'UserPromptSubmit']);
    assert.deepEqual(file.hooks.Stop[0], foreign);
    assert.equal(file.hooks.Stop.length, 2);
    assert.equal(await app.ok('agent_hooks_status', { agent: 'codex' }), false);

    await click(toggle);
    await waitFor(() => browser.execute((s) => !document.querySelector(s).checked && !document.querySelector(s).disabled, toggle), { what: 'hooks off' });
    file = JSON.parse(fs.readFileSync(settings, 'utf8'));
    assert.deepEqual(file, { model: 'x', hooks: { Stop: [foreign] } });
    assert.equal(await app.ok('agent_hooks_status', { agent: 'claude' }), false);

    // What an agent's hook prints in a terminal shows in the list.
    const activity = () =>
      browser.execute(() => {
        const a = document.querySelector('[data-agent-activity="codex"]');
        return `${a.textContent} (${a.title})`;
      });
    assert.equal(await activity(), 'idle (Not running in a terminal)');
    await browser.execute(() => window.__orvemDebug.workspace.activePane.focus());
    await typeText(browser, "printf '\\033]777;notify;Orvem;codex;attention\\007'; sleep 60\n");
    await waitFor(async () => (await activity()) === 'needs you (Needs attention in 1 terminal)', { what: 'codex to need attention' });
    await chord(browser, ['ctrl'], 'c');
    await waitFor(async () => (await activity()) === 'idle (Not running in a terminal)', { what: 'codex to end' });
  });

  it('leaves a settings file it could not write back exactly as it was, says why, and keeps running', async () => {
    const settings = path.join(home.HOME, '.codex', 'hooks.json');
    fs.mkdirSync(path.dirname(settings), { recursive: true });
    await browser.execute(() => (document.querySelector('[data-agent-agents]').open = true));
    const toggle = '[data-agent-hooks="codex"]';
    const alert = () => browser.execute(() => document.querySelector('[data-agent="codex"] [role="alert"]').textContent);
    // 1e400 used to end the whole program; the long integer was written back rounded.
    for (const [text, number] of [
      ['{"limits": {"max": 1e400}}\n', '1e400'],
      ['{"id": 12345678901234567890123, "hooks": {}}\n', '12345678901234567890123'],
    ]) {
      fs.writeFileSync(settings, text);
      await waitFor(() => browser.execute((s) => !document.querySelector(s).disabled, toggle), { what: 'the hooks state' });
      await click(toggle);
      await waitFor(async () => (await alert()).includes(number), { what: `the error naming ${number}` });
      assert.equal(
        await alert(),
        `Could not install the hooks: ${settings} holds the number ${number}, which would not be written back exactly; refusing to overwrite`,
      );
      await waitFor(() => browser.execute((s) => !document.querySelector(s).checked && !document.querySelector(s).disabled, toggle), { what: 'hooks still off' });
      assert.equal(fs.readFileSync(settings, 'utf8'), text);
      assert.equal(await app.ok('agent_hooks_status', { agent: 'codex' }), false);
    }
    await keepScreenshot(x.display, 'agent-hooks-refused.png');
    fs.rmSync(settings);
  });

  it('adds a connector, toggles a plugin, adds and removes a marketplace and reads a skill in the settings window', async () => {
    writeState({
      ...state(),
      plugins: [
        { id: 'formatter@acme-tools', version: '1.2.0', scope: 'user', enabled: true, mcpServers: { fmt: {} } },
        { id: 'reviewer@acme-tools', version: '0.3.1', scope: 'project', enabled: false },
      ],
      marketplaces: [{ name: 'acme-tools', source: 'github', repo: 'acme/acme-tools' }],
    });
    const skill = path.join(home.HOME, '.claude', 'skills', 'review');
    fs.mkdirSync(skill, { recursive: true });
    fs.writeFileSync(path.join(skill, 'SKILL.md'), '---\nname: review\ndescription: Review a change for bugs\n---\n\nRead the diff. <b>Report</b> each bug.\n');

    await app.ok('open_settings_window', { tab: 'agent' });
    await switchTo(browser, 'settings.html');
    await waitFor(() => browser.execute(() => document.querySelectorAll('[data-plugin-row]').length === 2), { what: 'the plugins' });

    // A connector: a remote server for every project.
    await click('[data-connector="name"]');
    await typeText(browser, 'docs');
    await click('[data-connector="value"]');
    await typeText(browser, 'https://mcp.example/docs');
    await click('[data-action="add-connector"]');
    await waitFor(() => browser.execute(() => document.querySelector('[data-connector-result]').textContent), { what: 'the connector to be added' });
    assert.deepEqual(state().mcp.map((m) => [m.name, m.args]), [['docs', ['--scope', 'user', '--transport', 'http', 'https://mcp.example/docs']]]);
    // The same name again: the tool's refusal is shown.
    await click('[data-connector="name"]');
    await typeText(browser, 'docs');
    await click('[data-connector="value"]');
    await typeText(browser, 'https://mcp.example/other');
    await click('[data-action="add-connector"]');
    await waitFor(() => browser.execute(() => document.querySelector('.agent-settings .field-error').textContent.includes('already exists')), { what: 'the refusal' });

    await keepScreenshot(x.display, 'agent-settings-connectors-plugins.png');

    // A plugin off.
    await click('[data-plugin="formatter@acme-tools"]');
    await waitFor(() => state().plugins[0].enabled === false, { what: 'the plugin to be disabled' });
    await waitFor(() => browser.execute(() => !document.querySelector('[data-plugin="formatter@acme-tools"]').disabled), { what: 'the switch' });
    assert.equal(await browser.execute(() => document.querySelector('[data-plugin="formatter@acme-tools"]').checked), false);

    // A marketplace in and out.
    await click('[data-marketplace-source]');
    await typeText(browser, 'someone/more-plugins');
    await click('[data-action="add-marketplace"]');
    await waitFor(() => browser.execute(() => Boolean(document.querySelector('[data-marketplace-row="more-plugins"]'))), { what: 'the new marketplace' });
    assert.deepEqual(state().marketplaces.map((m) => m.name), ['acme-tools', 'more-plugins']);
    await click('[data-marketplace="more-plugins"]');
    await waitFor(() => browser.execute(() => !document.querySelector('[data-marketplace-row="more-plugins"]')), { what: 'the marketplace to go' });
    assert.deepEqual(state().marketplaces.map((m) => m.name), ['acme-tools']);

    // A skill, read as text.
    // On a loaded machine a click was seen to leave the skill unread: click again after a while
    // (opening is idempotent), and say what the section showed if it never opens.
    await click('[data-skill="review"]');
    let clicked = Date.now();
    await waitFor(
      async () => {
        if (await browser.execute(() => !document.querySelector('[data-skill-body]').hidden)) return true;
        if (Date.now() - clicked > 3000) {
          await click('[data-skill="review"]');
          clicked = Date.now();
        }
        return false;
      },
      { what: 'the skill', timeout: 30000 },
    ).catch(async (e) => {
      throw new Error(`${e.message}: ${await browser.execute(() => document.querySelector('.agent-settings')?.innerText.slice(-400))}`);
    });
    const body = await browser.execute(() => ({ text: document.querySelector('[data-skill-body]').textContent, bold: document.querySelectorAll('[data-skill-body] b').length }));
    assert.deepEqual(body, { text: 'Read the diff. <b>Report</b> each bug.', bold: 0 });
    await browser.execute(() => document.querySelector('[data-skill-list]').scrollIntoView());
    await keepScreenshot(x.display, 'agent-settings-marketplaces-skills.png');
  });

  it('signs out', async () => {
    await switchTo(browser, 'index.html');
    await click('[data-action="agent-sign-out"]');
    await waitAccount('signed-out');
    assert.equal(state().loggedIn, false);
  });
});
