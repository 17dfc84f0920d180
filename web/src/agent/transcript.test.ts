import assert from 'node:assert/strict';
import { test } from 'node:test';
import { addUserMessage, applyEvent, deserialize, newConversation, serialize, toolSummary, usageText, type ChatEvent } from './transcript.ts';

function run(events: ChatEvent[]) {
  const c = newConversation('c1', '/work', 1);
  addUserMessage(c, '  list   the files\n please ', false, 2);
  for (const e of events) applyEvent(c, e);
  return c;
}

test('a turn folds into text, a tool call with its result, and keeps the session to resume', () => {
  const c = run([
    { kind: 'started', session_id: 's-1', model: 'm' },
    { kind: 'delta', text: 'Let me ' },
    { kind: 'delta', text: 'look.' },
    { kind: 'toolUse', id: 't1', name: 'Bash', input: { command: 'ls -la' } },
    { kind: 'toolUse', id: 't2', name: 'Read', input: { file_path: '/x' } },
    { kind: 'toolResult', tool_use_id: 't1', output: 'a\nb', is_error: false },
    { kind: 'toolResult', tool_use_id: 't2', output: 'denied', is_error: true },
    { kind: 'delta', text: 'Done.' },
    { kind: 'done', session_id: 's-1', usage: null },
  ]);
  assert.equal(c.title, 'list the files please');
  assert.equal(c.sessionId, 's-1');
  assert.deepEqual(c.items, [
    { kind: 'user', text: '  list   the files\n please ' },
    { kind: 'text', text: 'Let me look.' },
    { kind: 'tool', id: 't1', name: 'Bash', input: { command: 'ls -la' }, result: { output: 'a\nb', isError: false } },
    { kind: 'tool', id: 't2', name: 'Read', input: { file_path: '/x' }, result: { output: 'denied', isError: true } },
    { kind: 'text', text: 'Done.' },
  ]);
});

test('errors keep their words; a refused sign-in is marked so the view can offer one', () => {
  const c = run([
    { kind: 'error', message: 'CLAUDE_AUTH_REQUIRED: Not signed in to Claude Code.' },
    { kind: 'error', message: 'rate limited' },
    // A result for a call never seen still shows, and odd shapes are ignored rather than thrown on.
    { kind: 'toolResult', tool_use_id: 'zz', output: 'out', is_error: false },
    { kind: 'delta', text: 5 } as unknown as ChatEvent,
    null as unknown as ChatEvent,
  ]);
  assert.deepEqual(c.items.slice(1), [
    { kind: 'error', text: 'Not signed in to Claude Code.', signIn: true },
    { kind: 'error', text: 'rate limited' },
    { kind: 'tool', id: 'zz', name: 'Tool', input: null, result: { output: 'out', isError: false } },
  ]);
});

test('tool summaries name the command or file, on one line', () => {
  assert.equal(toolSummary({ command: 'git status\n  && ls' }), 'git status && ls');
  assert.equal(toolSummary({ file_path: '/a/b.ts', limit: 3 }), '/a/b.ts');
  assert.equal(toolSummary({ other: 1 }), '');
  assert.equal(toolSummary(null), '');
  assert.equal(toolSummary({ command: 'x'.repeat(300) }).length, 120);
});

test('kept conversations come back; unsaved, malformed and oversized parts do not', () => {
  const a = run([{ kind: 'started', session_id: 's-a', model: null }, { kind: 'toolUse', id: 't', name: 'Bash', input: { command: 'ls' } }, { kind: 'toolResult', tool_use_id: 't', output: 'y'.repeat(50_000), is_error: false }]);
  const b = run([]); // never started: nothing to resume
  const back = deserialize(serialize([a, b]));
  assert.equal(back.length, 1);
  assert.equal(back[0].sessionId, 's-a');
  assert.equal(back[0].cwd, '/work');
  const tool = back[0].items[1];
  assert.ok(tool.kind === 'tool' && tool.result && tool.result.output.length < 21_000);

  for (const bad of [null, '', 'not json', '{}', '[1, null, {"id": "x"}]']) assert.deepEqual(deserialize(bad), []);
  const mixed = deserialize(JSON.stringify([{ id: 'x', sessionId: 's', items: [{ kind: 'user', text: 'hi' }, { kind: 'script', text: 'no' }, { kind: 'tool', id: 1 }] }]));
  assert.deepEqual(mixed[0].items, [{ kind: 'user', text: 'hi' }]);
});

test('a finished turn notes what it cost, when the tool says', () => {
  const usage = { inputTokens: 1000, outputTokens: 56, cacheReadInputTokens: 200, cacheCreationInputTokens: 34, numTurns: 3, totalCostUsd: 0.01234 };
  assert.equal(usageText(usage), '3 steps · 1,234 tokens in · 56 out · $0.0123');
  assert.equal(usageText({ ...usage, numTurns: 1, totalCostUsd: null }), '1,234 tokens in · 56 out');
  assert.equal(usageText({ ...usage, inputTokens: 0, outputTokens: 0, cacheReadInputTokens: 0, cacheCreationInputTokens: 0 }), '');
  assert.equal(usageText(null), '');
  const c = run([{ kind: 'done', session_id: 's', usage }]);
  assert.deepEqual(c.items.at(-1), { kind: 'note', text: '3 steps · 1,234 tokens in · 56 out · $0.0123' });
});
