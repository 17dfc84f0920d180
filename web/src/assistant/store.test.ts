import assert from 'node:assert/strict';
import { test } from 'node:test';
import { BUILT_IN, cleanProviders, providerReady, startingProvider } from './providers.ts';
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

test('a new chat starts with a provider that works, the one before when it does', () => {
  const list = BUILT_IN.map((p) => ({ ...p }));
  const local = list.find((p) => p.id === 'local')!;
  const keys = new Set<string>();
  const pick = (preferred: string | null) => startingProvider(list, preferred, (p) => providerReady(p, keys.has(p.id)));
  // Nothing set up: the first, or the one before.
  assert.equal(pick(null), 'anthropic');
  assert.equal(pick('openrouter'), 'openrouter');
  // A local server that listed its models needs no key: it wins over keyless hosted ones.
  local.models = ['llama3'];
  assert.equal(pick(null), 'local');
  assert.equal(pick('anthropic'), 'local');
  // A key makes a provider usable, and the one before stays when it is.
  keys.add('openai');
  assert.equal(pick('openai'), 'openai');
  assert.equal(pick(null), 'openai');
  // A compatible server on the local network counts only once it was allowed and answered.
  const compat = { ...local, id: 'lan', kind: 'compat' as const, allowPrivateNetwork: false, models: ['m'] };
  assert.equal(providerReady(compat, false), false);
  assert.equal(providerReady({ ...compat, allowPrivateNetwork: true }, false), true);
});
