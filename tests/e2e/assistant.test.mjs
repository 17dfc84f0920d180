// The assistant against the real program, a loopback model provider that speaks both streaming
// formats, and a keychain of the test's own: providers set up in the settings window (the key goes
// to the keychain and nowhere else), streamed answers with a code block, markup that stays text,
// stopping mid-answer, a refused key, tool calls approved and refused, and the chats after a restart.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, makeHome, startKeyring, startXvfb, waitFor } from './harness.mjs';
import { chord, keepScreenshot, run, switchTo, typeText, waitForInterface, waitForPrompt, waitForRow } from './interface.mjs';
import { startFakeProvider } from './fake_provider.mjs';

const KEY = 'sk-test-5f1c9a2e7b3d4c8a9e0f1a2b3c4d5e6f';

// Sets a text field as a person would and leaves it (Tab), so that its change is taken.
async function fill(browser, el, text) {
  await el.setValue(text);
  await browser.keys('\uE004');
}

const panelState = (browser) =>
  browser.execute(() => {
    const root = document.querySelector('.assistant');
    if (!root) return null;
    const answers = [...root.querySelectorAll('[data-role="assistant"]')];
    const last = answers[answers.length - 1];
    return {
      busy: root.dataset.busy === 'true',
      answers: answers.length,
      lastText: last?.querySelector('[data-ai="answer"]')?.textContent ?? '',
      lastError: last?.querySelector('[data-ai="error"]')?.textContent ?? '',
      lastStopped: Boolean(last?.querySelector('[data-ai="stopped"]')),
      approval: root.querySelector('[data-ai="approval"]:not(.approved):not(.refused) [data-ai="approval-command"]')?.textContent ?? null,
      chats: [...root.querySelectorAll('[data-ai="chat-select"] option')].map((o) => o.textContent),
    };
  });

async function ask(browser, text) {
  const before = (await panelState(browser)).answers;
  const prompt = await browser.$('[data-ai="prompt"]');
  await prompt.setValue(text);
  await (await browser.$('[data-ai="send"]')).click();
  await waitFor(async () => (await panelState(browser)).answers > before, { what: 'an answer to start' });
}

const settled = (browser) => waitFor(async () => { const s = await panelState(browser); return !s.busy && s; }, { what: 'the answer to end' });

async function choose(browser, providerId, model) {
  const select = await browser.$('[data-ai="provider"]');
  await select.selectByAttribute('value', providerId);
  const input = await browser.$('[data-ai="model"]');
  await input.setValue(model);
  await browser.execute(() => document.querySelector('[data-ai="model"]').dispatchEvent(new Event('change')));
}

// A store file once it holds what `ok` looks for (stores are written a moment after a change).
async function storeFile(home, name, ok) {
  const file = path.join(home.dataDir, name);
  const read = () => {
    try {
      return JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch {
      return null;
    }
  };
  await waitFor(() => { const v = read(); return v && ok(v); }, { what: `${name} to be written` });
  return read();
}

function filesUnder(dir) {
  const out = [];
  let entries;
  try {
    entries = fs.readdirSync(dir, { withFileTypes: true });
  } catch (e) {
    if (e.code === 'ENOENT') return out;
    throw e;
  }
  for (const e of entries) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...filesUnder(p));
    else if (e.isFile()) out.push(p);
  }
  return out;
}

describe('assistant', () => {
  let x, home, keyring, provider, app;
  const shots = process.env.ORVEM_E2E_SCREENSHOTS;

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    keyring = await startKeyring({ busAddress: x.busAddress, home });
    provider = await startFakeProvider({ key: KEY });
  });

  after(async () => {
    await app?.stop();
    await provider?.stop();
    await keyring?.stop();
    await x?.stop();
    home?.remove();
  });

  it('sets up both providers in the settings window; the key goes to the keychain only', async () => {
    app = await App.start({ display: x.display, home });
    await waitForInterface(app.browser);
    const browser = app.browser;
    await app.ok('orvem_test_set_window_rect', { label: 'main', x: 0, y: 0, width: 1280, height: 800 });
    await app.ok('open_settings_window', { tab: 'assistant' });
    await switchTo(browser, 'settings.html');
    const card = (id) => browser.$(`[data-provider="${id}"]`);
    await (await card('anthropic')).waitForDisplayed();

    for (const [id, base] of [
      ['anthropic', provider.origin],
      ['openai', `${provider.origin}/v1`],
    ]) {
      const c = await card(id);
      await fill(browser, await c.$('[data-ai="base-url"]'), base);
      await (await c.$('[data-ai="key-input"]')).setValue(KEY);
      await (await c.$('[data-ai="key-save"]')).click();
      await waitFor(async () => (await (await c.$('[data-ai="key-state"]')).getText()) === 'Key saved in the keychain', { what: `${id}'s key saved` });
      assert.equal(await (await c.$('[data-ai="key-input"]')).getValue(), '', 'the key is not shown after entry');
    }

    // Without the opt-in a loopback address is refused, and the person is told why and what to do.
    const openai = await card('openai');
    await (await openai.$('[data-ai="load-models"]')).click();
    const status = await openai.$('[data-ai="provider-status"]');
    await waitFor(async () => /Refused address: .*requires explicit opt-in.*Allow private network/.test(await status.getText()), { what: 'the refusal' });
    assert.equal(provider.requests.length, 0);

    for (const id of ['anthropic', 'openai']) {
      const c = await card(id);
      await (await c.$('[data-ai="allow-private"]')).click();
      await (await c.$('[data-ai="load-models"]')).click();
      await waitFor(async () => (await (await c.$('[data-ai="provider-status"]')).getText()) === '2 models found.', { what: `${id}'s models` });
    }
    assert.deepEqual(
      provider.requests.map((r) => [r.method, r.url, r.headers['x-api-key'] ?? r.headers.authorization]),
      [
        ['GET', '/v1/models?limit=1000', KEY],
        ['GET', '/v1/models', `Bearer ${KEY}`],
      ],
    );
    if (shots) await keepScreenshot(x.display, 'providers-settings.png');

    assert.equal(keyring.lookup({ service: 'orvem-ai', account: 'anthropic-api-key' }), KEY);
    assert.equal(keyring.lookup({ service: 'orvem-ai', account: 'openai-compatible-api-key' }), KEY);
    const settings = await storeFile(home, 'orvem-settings.json', (v) => v.aiProviders?.every((p) => p.id !== 'openai' || p.models.length === 2));
    const anthropic = settings.aiProviders.find((p) => p.id === 'anthropic');
    assert.equal(anthropic.baseUrl, provider.origin);
    assert.equal(anthropic.allowPrivateNetwork, true);
    assert.deepEqual(anthropic.models, ['fake-large', 'fake-small']);

    await switchTo(browser, 'index.html');
    await app.invoke('plugin:window|destroy', { label: 'settings' });
  });

  it('streams an answer with a code block that can be inserted into the terminal, not run', async () => {
    const browser = app.browser;
    await waitForPrompt(browser);
    await chord(browser, ['ctrl', 'shift'], 'a');
    await (await browser.$('[data-ai="prompt"]')).waitForDisplayed();
    await choose(browser, 'anthropic', 'fake-large');
    // The terminal's last output goes along with the question.
    await browser.execute(() => window.__orvemDebug.workspace.activePane.focus());
    await run(browser, 'echo attach-marker-$((40 + 2))');
    await (await browser.$('[data-ai="attach-terminal"]')).click();
    await waitFor(() => browser.execute(() => /Terminal output/.test(document.querySelector('[data-ai="attachments"]').textContent)), { what: 'the attachment' });
    await ask(browser, 'show me code');
    const s = await settled(browser);
    assert.equal(s.lastError, '');
    assert.match(s.lastText, /To list the files with details, run:/);
    const code = await browser.execute(() => [...document.querySelectorAll('.assistant .ai-code')].map((c) => ({ lang: c.dataset.lang, code: c.querySelector('code').textContent })));
    assert.deepEqual(code, [{ lang: 'sh', code: 'ls -la --color=never /tmp' }]);
    const req = provider.requests.at(-1);
    assert.equal(req.url, '/v1/messages');
    assert.equal(req.body.model, 'fake-large');
    assert.equal(req.body.stream, true);
    assert.ok(req.body.tools.some((t) => t.name === 'shell_run_command'));
    const asked = req.body.messages[0].content[0].text;
    assert.match(asked, /^Terminal output:\n```\n[^]*\nattach-marker-42\n[^]*```\n\nshow me code$/);
    if (shots) {
      // Wider, as a person would drag the dock's edge, for a picture one can read.
      const grip = await browser.$('.dock-grip-right');
      await browser.action('pointer').move({ origin: grip }).down().move({ origin: 'pointer', x: -260, y: 0, duration: 200 }).up().perform();
      await keepScreenshot(x.display, 'chat-code-block.png');
    }

    await (await browser.$('.assistant [data-ai="insert"]')).click();
    await waitForRow(browser, (r) => r.endsWith('ls -la --color=never /tmp'), 'the code at the prompt');
    // Inserted, never run: no block started for it.
    const ran = await browser.execute(() => window.__orvemDebug.workspace.activePane.blocks.some((b) => /ls -la --color/.test(b.command ?? '')));
    assert.equal(ran, false);
    await browser.keys(['Control', 'u']);
  });

  it('shows markup, script and images in an answer as text; nothing runs or loads', async () => {
    const browser = app.browser;
    await ask(browser, 'some html please');
    const s = await settled(browser);
    assert.match(s.lastText, /<script>window.__aiPwned = 1<\/script>/);
    assert.match(s.lastText, /<iframe src="http:\/\/127\.0\.0\.1:\d+\/beacon\/frame"><\/iframe>/);
    assert.match(s.lastText, /\[image: pic\]/);
    const dom = await browser.execute(() => ({
      pwned: window.__aiPwned ?? null,
      elements: document.querySelectorAll('.assistant .ai-messages :is(script, img, iframe, a, b, object, embed, style)').length,
    }));
    assert.deepEqual(dom, { pwned: null, elements: 0 });
    assert.deepEqual(provider.beacons, []);
  });

  it('stops an answer mid-stream; the transfer ends and what came stays', async () => {
    const browser = app.browser;
    await choose(browser, 'openai', 'fake-small');
    await ask(browser, 'be slow');
    await waitFor(async () => /word3 /.test((await panelState(browser)).lastText), { what: 'some words' });
    await (await browser.$('[data-ai="stop"]')).click();
    const s = await settled(browser);
    assert.equal(s.lastStopped, true);
    assert.match(s.lastText, /^word0 word1 word2 word3 /);
    await waitFor(() => provider.abandoned.includes('/v1/chat/completions'), { what: 'the provider to see the stream closed' });
    const after = (await panelState(browser)).lastText;
    assert.equal(after, s.lastText, 'nothing arrives after stopping');
    assert.equal(provider.requests.at(-1).headers.authorization, `Bearer ${KEY}`);
  });

  it("shows a refused key's error plainly, and retry works once the key is right", async () => {
    const browser = app.browser;
    await app.ok('secrets_set', { service: 'orvem-ai', account: 'openai-compatible-api-key', password: 'sk-wrong' });
    await ask(browser, 'hello there');
    let s = await settled(browser);
    assert.match(s.lastError, /The provider refused the API key \(HTTP 401\): Incorrect API key provided\. Check the key in Settings › Assistant\./);
    await app.ok('secrets_set', { service: 'orvem-ai', account: 'openai-compatible-api-key', password: KEY });
    await (await browser.$('[data-ai="retry"]')).click();
    await waitFor(async () => (await panelState(browser)).lastText === 'You said: hello there', { what: 'the retried answer' });
    s = await settled(browser);
    assert.equal(s.lastError, '');
  });

  for (const [format, providerId, model] of [
    ['Anthropic', 'anthropic', 'fake-large'],
    ['OpenAI', 'openai', 'fake-small'],
  ]) {
    it(`runs a tool call only when approved, showing the exact command (${format} format)`, async () => {
      const browser = app.browser;
      await choose(browser, providerId, model);
      const approved = path.join(home.HOME, `approved-${providerId}`);
      const refused = path.join(home.HOME, `refused-${providerId}`);

      await ask(browser, `please tool touch ${approved}`);
      await waitFor(async () => (await panelState(browser)).approval, { what: 'the approval' });
      assert.equal((await panelState(browser)).approval, `touch ${approved}`);
      assert.equal(fs.existsSync(approved), false, 'nothing runs before the approval');
      await (await browser.$('.assistant [data-ai="approve"]')).click();
      await waitFor(async () => /^The tool answered: /.test((await panelState(browser)).lastText), { what: 'the answer after the tool' });
      await settled(browser);
      assert.equal(fs.existsSync(approved), true);
      const result = provider.requests.at(-1).body.messages.at(-1);
      assert.match(JSON.stringify(result), /\\"exit_code\\": 0/);

      await ask(browser, `please tool touch ${refused}`);
      await waitFor(async () => (await panelState(browser)).approval, { what: 'the second approval' });
      await (await browser.$('.assistant [data-ai="refuse"]')).click();
      await waitFor(async () => /refused this call/.test((await panelState(browser)).lastText), { what: 'the answer after the refusal' });
      await settled(browser);
      assert.equal(fs.existsSync(refused), false);
    });
  }

  it("a custom agent's system prompt, model and tool permissions shape the request", async () => {
    const browser = app.browser;
    await (await browser.$('[data-ai="agents"]')).click();
    await (await browser.$('[data-ai="agent-name"]')).setValue('Reader');
    await (await browser.$('[data-ai="agent-system"]')).setValue('You only read files.');
    // Only fs_read_file stays allowed.
    await browser.execute(() => {
      for (const box of document.querySelectorAll('.assistant [data-tool]')) if (box.checked !== (box.dataset.tool === 'fs_read_file')) box.click();
    });
    await (await browser.$('[data-ai="agent-save"]')).click();
    await waitFor(() => browser.execute(() => document.querySelector('[data-ai="agent"]').selectedOptions[0]?.textContent === 'Reader'), { what: 'the agent chosen' });
    await ask(browser, 'hello agent');
    await settled(browser);
    const body = provider.requests.at(-1).body;
    assert.deepEqual(body.tools.map((t) => t.function?.name ?? t.name), ['fs_read_file']);
    const system = body.system ?? body.messages.find((m) => m.role === 'system')?.content;
    assert.equal(system, 'You only read files.');
    const kept = await storeFile(home, 'orvem-ai-agents.json', (v) => v.customAgents?.length === 1 && v.activeAgentId);
    assert.equal(kept.customAgents[0].name, 'Reader');
    assert.deepEqual(kept.customAgents[0].tools, ['fs_read_file']);
    assert.equal(kept.activeAgentId, kept.customAgents[0].id);
    // Back to the default assistant for what follows.
    await (await browser.$('[data-ai="agent"]')).selectByAttribute('value', '');
  });

  it('keeps a to-do list per chat and seeds the prompt snippets once', async () => {
    const browser = app.browser;
    await (await browser.$('[data-ai="todos"] summary')).click();
    const input = await browser.$('[data-ai="todo-input"]');
    await input.setValue('check the logs');
    await browser.keys('\uE007');
    const chatId = await browser.execute(() => document.querySelector('[data-ai="chat-select"]').value);
    const todos = path.join(home.dataDir, 'orvem-ai-todos.json');
    await waitFor(() => fs.existsSync(todos) && JSON.parse(fs.readFileSync(todos, 'utf8'))[`todos:${chatId}`]?.[0]?.text === 'check the logs', { what: 'the to-do kept' });
    await (await browser.$('[data-ai="snippets"]')).click();
    await waitFor(async () => (await browser.$$('[data-ai="snippet"]')).length >= 3, { what: 'the preset snippets' });
    await (await browser.$$('[data-ai="snippet"]'))[0].click();
    assert.match(await (await browser.$('[data-ai="prompt"]')).getValue(), /Explain what the terminal output/);
    await (await browser.$('[data-ai="prompt"]')).clearValue();
    const snippets = await storeFile(home, 'orvem-ai-snippets.json', (v) => v['presets-seeded'] === true);
    assert.equal(snippets['presets-seeded'], true);
    assert.equal(snippets.snippets.length, 3);
  });

  it('keeps the chats across a restart; the key is in no file of the program', async () => {
    let browser = app.browser;
    // A second chat, renamed, to come back too.
    await (await browser.$('.assistant .ai-new')).click();
    await waitFor(async () => (await panelState(browser)).chats.length === 2, { what: 'the new chat' });
    await (await browser.$('[data-ai="rename"]')).click();
    // Typed as a person would: the name field has the focus with the old name selected (a
    // WebDriver clear would blur it, which ends the renaming).
    await (await browser.$('[data-ai="rename-input"]')).waitForDisplayed();
    await typeText(browser, 'Second chat\n');
    await waitFor(async () => (await panelState(browser)).chats.includes('Second chat'), { what: 'the renamed chat' });
    const before = await panelState(browser);
    const file = path.join(home.dataDir, 'orvem-ai-sessions.json');
    await waitFor(() => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).sessions?.length === 2, { what: 'the chats kept' });
    await app.stop();

    const kept = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.equal(kept.sessions.length, 2);
    assert.ok(kept.activeId);
    const first = kept.sessions.find((s) => s.title !== 'Second chat');
    assert.ok(kept[`messages:${first.id}`].some((m) => m.role === 'assistant' && /ls -la --color=never/.test(m.text)));

    app = await App.start({ display: x.display, home });
    browser = app.browser;
    await waitForInterface(browser);
    // The panel was open when the window closed, so it is back.
    await waitFor(async () => (await panelState(browser))?.chats.length === 2, { what: 'the chats after the restart' });
    assert.deepEqual((await panelState(browser)).chats.sort(), before.chats.sort());
    await (await browser.$('[data-ai="chat-select"]')).selectByAttribute('value', first.id);
    await waitFor(() => browser.execute(() => document.querySelectorAll('.assistant .ai-code').length === 1), { what: 'the code block again' });

    // Deleting a chat takes its messages and to-dos out of the files.
    await (await browser.$('[data-ai="delete"]')).click();
    await (await browser.$('[data-dialog-confirm]')).click();
    const left = await storeFile(home, 'orvem-ai-sessions.json', (v) => v.sessions.length === 1);
    assert.equal(left.sessions[0].title, 'Second chat');
    assert.equal(left[`messages:${first.id}`], undefined);
    await storeFile(home, 'orvem-ai-todos.json', (v) => !(`todos:${first.id}` in v));
    await app.stop();
    app = null;

    // The web view's processes may still remove their scratch files while this looks.
    const holds = (f) => {
      try {
        return fs.readFileSync(f).includes(KEY);
      } catch (e) {
        if (e.code === 'ENOENT') return false;
        throw e;
      }
    };
    const leaks = filesUnder(home.HOME).filter(holds);
    assert.deepEqual(leaks, []);
    assert.equal(keyring.lookup({ service: 'orvem-ai', account: 'anthropic-api-key' }), KEY);
  });
});
