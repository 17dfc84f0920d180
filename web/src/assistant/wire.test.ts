import assert from 'node:assert/strict';
import { test } from 'node:test';
import { markdownTree, type MdNode } from './markdown.ts';
import { SseParser } from './sse.ts';
import { planCall, resolvePath } from './tools.ts';
import { StreamDecoder, buildChatRequest, httpErrorText, parseModels, transportErrorText, type ChatMessage, type WireFormat } from './wire.ts';

const enc = new TextEncoder();

const ANTHROPIC_STREAM =
  'event: message_start\ndata: {"type":"message_start","message":{"id":"m1"}}\n\n' +
  'event: content_block_start\ndata: {"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}\n\n' +
  'event: ping\ndata: {"type":"ping"}\n\n' +
  'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Héllo 🔑 "}}\n\n' +
  'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"world"}}\n\n' +
  'event: content_block_start\ndata: {"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"fs_read_file","input":{}}}\n\n' +
  'event: content_block_delta\ndata: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\\"path\\": \\"RE"}}\n\n' +
  'event: content_block_delta\ndata: {"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"ADME.md\\"}"}}\n\n' +
  'event: message_delta\ndata: {"type":"message_delta","delta":{"stop_reason":"tool_use"}}\n\n' +
  'event: message_stop\ndata: {"type":"message_stop"}\n\n';

const OPENAI_STREAM =
  'data: {"choices":[{"index":0,"delta":{"role":"assistant","content":"Héllo 🔑 "}}]}\r\n\r\n' +
  ': keep-alive\r\n\r\n' +
  'data: {"choices":[{"index":0,"delta":{"content":"world"}}]}\r\n\r\n' +
  'data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_9","type":"function","function":{"name":"fs_read_file","arguments":"{\\"path\\": \\"RE"}}]}}]}\r\n\r\n' +
  'data: {"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"ADME.md\\"}"}}]}}]}\r\n\r\n' +
  'data: {"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]}\r\n\r\n' +
  'data: [DONE]\r\n\r\n';

function decodeSplit(format: WireFormat, stream: string, splits: number[]) {
  const bytes = enc.encode(stream);
  const parser = new SseParser();
  const decoder = new StreamDecoder(format);
  let shown = '';
  let at = 0;
  for (const cut of [...splits, bytes.length]) {
    for (const ev of parser.push(bytes.slice(at, cut))) shown += decoder.feed(ev);
    at = cut;
  }
  for (const ev of parser.end()) shown += decoder.feed(ev);
  return { shown, outcome: decoder.outcome() };
}

test('both streaming formats decode to the same answer wherever the bytes are split', () => {
  for (const [format, stream, stop] of [
    ['anthropic', ANTHROPIC_STREAM, 'tool_use'],
    ['openai', OPENAI_STREAM, 'tool_calls'],
  ] as const) {
    const n = enc.encode(stream).length;
    for (let cut = 0; cut <= n; cut++) {
      const { shown, outcome } = decodeSplit(format, stream, [cut]);
      assert.equal(shown, 'Héllo 🔑 world', `${format} split at ${cut}`);
      assert.equal(outcome.text, 'Héllo 🔑 world');
      assert.equal(outcome.stopReason, stop);
      assert.equal(outcome.error, null);
      assert.equal(outcome.toolCalls.length, 1);
      assert.deepEqual(outcome.toolCalls[0].input, { path: 'README.md' });
      assert.equal(outcome.toolCalls[0].name, 'fs_read_file');
    }
  }
});

test('an error event in the stream becomes the answer error', () => {
  const a = decodeSplit('anthropic', 'event: error\ndata: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}\n\n', []);
  assert.equal(a.outcome.error, 'Overloaded');
  const o = decodeSplit('openai', 'data: {"error":{"message":"quota exceeded"}}\n\n', []);
  assert.equal(o.outcome.error, 'quota exceeded');
  // The last event needs no closing empty line.
  const t = decodeSplit('openai', 'data: {"choices":[{"delta":{"content":"tail"}}]}', []);
  assert.equal(t.outcome.text, 'tail');
});

const CONVERSATION: ChatMessage[] = [
  { role: 'user', text: 'What is in the readme?', attachments: [{ kind: 'terminal', label: 'Terminal output', text: '$ ls\nREADME.md' }] },
  { role: 'assistant', text: '', error: 'rate limited' },
  { role: 'user', text: 'Try again' },
  { role: 'assistant', text: 'Let me look.', toolCalls: [{ id: 't1', name: 'fs_read_file', input: { path: 'README.md' } }, { id: 't2', name: 'fs_glob', input: { pattern: '*' } }] },
  { role: 'tool', results: [{ callId: 't1', name: 'fs_read_file', output: '# Hi', isError: false }] },
];

test('requests in the Anthropic format keep turns alternating and answer every tool call', () => {
  const req = buildChatRequest('anthropic', { baseUrl: 'https://api.example/', apiKey: 'sk-a', model: 'm', system: 'sys', messages: CONVERSATION, tools: [] });
  assert.equal(req.url, 'https://api.example/v1/messages');
  assert.equal(req.headers['x-api-key'], 'sk-a');
  const body = JSON.parse(req.body);
  assert.equal(body.system, 'sys');
  assert.equal(body.stream, true);
  assert.equal(body.tools, undefined);
  assert.deepEqual(body.messages.map((m: { role: string }) => m.role), ['user', 'assistant', 'user']);
  // The failed answer is left out, so the two questions are one turn.
  assert.equal(body.messages[0].content.length, 2);
  assert.match(body.messages[0].content[0].text, /Terminal output:\n```\n\$ ls\nREADME.md\n```\n\nWhat is in the readme\?/);
  assert.deepEqual(body.messages[1].content[1], { type: 'tool_use', id: 't1', name: 'fs_read_file', input: { path: 'README.md' } });
  const results = body.messages[2].content;
  assert.deepEqual(results[0], { type: 'tool_result', tool_use_id: 't1', content: '# Hi' });
  assert.equal(results[1].tool_use_id, 't2');
  assert.equal(results[1].is_error, true);
});

test('requests in the OpenAI format carry tool calls and one tool message per result', () => {
  const req = buildChatRequest('openai', {
    baseUrl: 'http://127.0.0.1:9/v1',
    apiKey: null,
    model: 'm',
    system: 'sys',
    messages: CONVERSATION,
    tools: [{ name: 'fs_glob', description: 'd', parameters: { type: 'object' } }],
  });
  assert.equal(req.url, 'http://127.0.0.1:9/v1/chat/completions');
  assert.equal(req.headers.authorization, undefined);
  const body = JSON.parse(req.body);
  assert.deepEqual(body.messages.map((m: { role: string }) => m.role), ['system', 'user', 'user', 'assistant', 'tool', 'tool']);
  assert.equal(body.messages[3].tool_calls[0].function.arguments, '{"path":"README.md"}');
  assert.equal(body.messages[5].tool_call_id, 't2');
  assert.equal(body.tools[0].function.name, 'fs_glob');
});

test('provider failures read plainly', () => {
  const cases: [string, string | RegExp][] = [
    [httpErrorText(401, '{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}'), /refused the API key \(HTTP 401\): invalid x-api-key/],
    [httpErrorText(429, '{"error":{"message":"Slow down"}}'), /rate limiting requests \(HTTP 429\): Slow down/],
    [httpErrorText(500, '<html>oops</html>'), /server error \(HTTP 500\): <html>oops<\/html>/],
    [httpErrorText(400, ''), 'The provider refused the request (HTTP 400).'],
    [transportErrorText('host 127.0.0.1 resolves to a private/loopback address; this endpoint requires explicit opt-in'), /^Refused address: .*Allow private network/],
    [transportErrorText('host not allowed: 169.254.169.254'), 'Refused address: host not allowed: 169.254.169.254'],
    [transportErrorText('error sending request for url (https://x/)'), /^Could not reach the provider/],
  ];
  for (const [got, want] of cases) {
    if (typeof want === 'string') assert.equal(got, want);
    else assert.match(got, want);
  }
  assert.deepEqual(parseModels('{"data":[{"id":"b"},{"id":"a"},{"id":"a"},{"id":5}]}'), ['a', 'b']);
  assert.deepEqual(parseModels('not json'), []);
});

function flat(nodes: MdNode[]): string[] {
  const tags: string[] = [];
  const walk = (n: MdNode) => {
    if (typeof n === 'string') return;
    tags.push(n.tag);
    if ('children' in n) n.children.forEach(walk);
  };
  nodes.forEach(walk);
  return tags;
}

function text(nodes: MdNode[]): string {
  return nodes.map((n) => (typeof n === 'string' ? n : n.tag === 'codeblock' ? n.code : text(n.children))).join('');
}

test('markup in an answer stays text; only known elements are made', () => {
  const md =
    '<script>window.pwned=1</script>\n\nHi <img src=x onerror="window.pwned=2"> **bold** [click](javascript:alert(1)) ![pic](http://evil/x.png)\n\n' +
    '```sh\necho "<b>"\n```\n\n- [x] done\n- [ ] to do\n\n<iframe src="http://evil"></iframe>';
  const tree = markdownTree(md);
  const allowed = new Set(['p', 'strong', 'link', 'codeblock', 'ul', 'li']);
  for (const t of flat(tree)) assert.ok(allowed.has(t), `unexpected ${t}`);
  const all = text(tree);
  assert.match(all, /<script>window.pwned=1<\/script>/);
  assert.match(all, /<img src=x onerror="window.pwned=2">/);
  assert.match(all, /\[image: pic\] \(http:\/\/evil\/x.png\)/);
  assert.match(all, /<iframe src="http:\/\/evil"><\/iframe>/);
  assert.match(all, /☑ done☐ to do/);
  const code = tree.find((n) => typeof n !== 'string' && n.tag === 'codeblock');
  assert.deepEqual(code, { tag: 'codeblock', lang: 'sh', code: 'echo "<b>"' });
  // An answer cut off inside a code block (still streaming) shows the code so far.
  assert.deepEqual(markdownTree('```py\nprint(1)'), [{ tag: 'codeblock', lang: 'py', code: 'print(1)' }]);
});

test('tool calls are checked before anyone is asked to approve them', () => {
  const cwd = '/home/me/project';
  assert.equal(resolvePath('src/../README.md', cwd), '/home/me/project/README.md');
  assert.equal(resolvePath('/etc/hosts', cwd), '/etc/hosts');
  const run = planCall('shell_run_command', { command: 'ls -la' }, cwd, null);
  assert.deepEqual(run, { summary: 'Run a command', detail: `in ${cwd}`, command: 'ls -la', args: { command: 'ls -la', cwd } });
  const read = planCall('fs_read_file', { path: 'a.txt' }, cwd, null);
  assert.equal(typeof read !== 'string' && read.args.path, '/home/me/project/a.txt');
  const refused: [string, Record<string, unknown>, readonly string[] | null, RegExp][] = [
    ['shell_run_command', { command: ['rm', '-rf'] }, null, /must be a string/],
    ['shell_run_command', {}, null, /missing argument "command"/],
    ['shell_session_run', { id: -1, command: 'x' }, null, /whole number/],
    ['fs_grep', { pattern: 'x', glob: 'oops' }, null, /list of strings/],
    ['open_settings_window', {}, null, /unknown tool/],
    ['shell_run_command', { command: 'ls' }, ['fs_read_file'], /not allowed for this agent/],
  ];
  for (const [name, input, allowed, want] of refused) {
    const plan = planCall(name, input, cwd, allowed);
    assert.equal(typeof plan, 'string', name);
    assert.match(plan as string, want);
  }
  assert.match(planCall('shell_run_command', { command: 'ls' }, null, null) as string, /no folder/);
});
