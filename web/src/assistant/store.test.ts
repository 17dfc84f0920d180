import assert from 'node:assert/strict';
import { test } from 'node:test';
import { cleanProviders } from './providers.ts';
import { cleanAgent, cleanMessage, cleanSession } from './store.ts';

test('stored chats that are damaged cost only what is wrong in them', () => {
  assert.equal(cleanSession({ id: '../x', title: 't' }), null);
  assert.deepEqual(cleanSession({ id: 'ab12', title: 5, createdAt: 'x', model: 'm' }), {
    id: 'ab12',
    title: 'Chat',
    createdAt: 0,
    updatedAt: 0,
    providerId: null,
    model: 'm',
    agentId: null,
  });
  const cases: [unknown, unknown][] = [
    [{ role: 'user', text: 'hi', attachments: [{ kind: 'file', label: 'f', text: 'x' }, { kind: 'evil', label: 'f', text: 'x' }] }, { role: 'user', text: 'hi', attachments: [{ kind: 'file', label: 'f', text: 'x' }] }],
    [{ role: 'assistant', text: 'a', toolCalls: [{ id: '1', name: 'fs_glob', input: [] }, { id: '2', name: 'fs_glob', input: {} }], stopped: true }, { role: 'assistant', text: 'a', toolCalls: [{ id: '2', name: 'fs_glob', input: {} }], stopped: true }],
    [{ role: 'tool', results: [{ callId: '2', name: 'fs_glob', output: 'x', isError: 'yes' }, { callId: 3 }] }, { role: 'tool', results: [{ callId: '2', name: 'fs_glob', output: 'x', isError: false }] }],
    [{ role: 'system', text: 'x' }, null],
    [null, null],
  ];
  for (const [stored, want] of cases) assert.deepEqual(cleanMessage(stored), want);
  assert.deepEqual(cleanAgent({ id: 'a', name: 'Reader', tools: ['fs_read_file', 7] })?.tools, ['fs_read_file']);
});

test('the built-in providers are always there, and a bad entry is dropped', () => {
  const list = cleanProviders([{ id: 'custom-1', kind: 'compat', name: 'Mine', baseUrl: 'http://10.0.0.2/v1', allowPrivateNetwork: 'yes' }, { id: 'Bad Id', kind: 'compat' }, { id: 'x', kind: 'ftp' }])!;
  assert.deepEqual(list.map((p) => p.id), ['anthropic', 'openai', 'openrouter', 'local', 'custom-1']);
  // Only true opts in.
  assert.equal(list[4].allowPrivateNetwork, false);
  assert.equal(cleanProviders('nope'), null);
});
