// A model provider on loopback for the assistant's tests. It speaks the Anthropic messages format
// (POST /v1/messages, key in x-api-key) and the OpenAI chat-completions format (POST
// /v1/chat/completions, key as a bearer token), both streamed as server-sent events, and lists its
// models at GET /v1/models. What it answers depends on the last thing the person wrote:
//   "code"              an answer with a shell code block, in several pieces
//   "html"              an answer carrying markup, script and an image that points back here
//   "slow"              a word every 100 ms for a long time (for stopping mid-stream)
//   "tool touch PATH"   a call of shell_run_command that touches PATH; once the result came, a
//                       sentence that quotes the result
// It records every request, every hit on /beacon (nothing may load it) and every stream the client
// closed before its end. With `key` null it asks for no key, as a local model server does.
import http from 'node:http';

export async function startFakeProvider({ key }) {
  const requests = [];
  const beacons = [];
  const abandoned = [];
  const server = http.createServer(async (req, res) => {
    let body = '';
    for await (const c of req) body += c;
    const entry = { method: req.method, url: req.url, headers: req.headers, body: body ? JSON.parse(body) : null };
    requests.push(entry);
    if (req.url.startsWith('/beacon')) {
      beacons.push(req.url);
      res.writeHead(200, { 'content-type': 'image/png' });
      return res.end();
    }
    const anthropic = 'x-api-key' in req.headers || req.url.startsWith('/v1/messages');
    const given = anthropic ? req.headers['x-api-key'] : (req.headers.authorization ?? '').replace(/^Bearer /, '');
    if (key !== null && given !== key) {
      res.writeHead(401, { 'content-type': 'application/json' });
      const message = anthropic ? 'invalid x-api-key' : 'Incorrect API key provided.';
      return res.end(JSON.stringify(anthropic ? { type: 'error', error: { type: 'authentication_error', message } } : { error: { message, type: 'invalid_request_error' } }));
    }
    if (req.method === 'GET' && req.url.startsWith('/v1/models')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ data: [{ id: 'fake-small' }, { id: 'fake-large' }] }));
    }
    if (req.method !== 'POST' || !(req.url === '/v1/messages' || req.url === '/v1/chat/completions')) {
      res.writeHead(404);
      return res.end();
    }
    const origin = `http://127.0.0.1:${server.address().port}`;
    await answer(anthropic ? 'anthropic' : 'openai', entry.body, res, origin, () => abandoned.push(req.url));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    beacons,
    abandoned,
    stop: () => new Promise((r) => server.close(r)),
  };
}

// The last thing the person wrote, and whether a tool result came after it.
function lastTurn(format, body) {
  const msgs = body.messages ?? [];
  const last = msgs[msgs.length - 1];
  if (format === 'openai') {
    if (last?.role === 'tool') return { toolResult: last.content, text: textOfOpenai(msgs) };
    return { toolResult: null, text: typeof last?.content === 'string' ? last.content : '' };
  }
  const blocks = Array.isArray(last?.content) ? last.content : [];
  const result = blocks.find((b) => b.type === 'tool_result');
  if (result) return { toolResult: result.content, text: textOfAnthropic(msgs) };
  return { toolResult: null, text: blocks.filter((b) => b.type === 'text').map((b) => b.text).join('\n') };
}

function textOfOpenai(msgs) {
  const u = [...msgs].reverse().find((m) => m.role === 'user');
  return u?.content ?? '';
}

function textOfAnthropic(msgs) {
  const u = [...msgs].reverse().find((m) => m.role === 'user' && m.content.some((b) => b.type === 'text'));
  return u ? u.content.filter((b) => b.type === 'text').map((b) => b.text).join('\n') : '';
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

async function answer(format, body, res, origin, onAbandon) {
  const { text, toolResult } = lastTurn(format, body);
  let closed = false;
  res.on('close', () => {
    if (!res.writableFinished) {
      closed = true;
      onAbandon();
    }
  });
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const stream = format === 'anthropic' ? anthropicStream(res, body.model) : openaiStream(res, body.model);
  stream.start();
  const touch = /tool touch (\S+)/.exec(text);
  if (touch && toolResult === null) {
    stream.toolCall('call_touch_1', 'shell_run_command', { command: `touch ${touch[1]}` });
    return stream.finish(true);
  }
  if (touch) {
    const said = typeof toolResult === 'string' ? toolResult : JSON.stringify(toolResult);
    stream.text(`The tool answered: ${said.slice(0, 120)}`);
    return stream.finish(false);
  }
  if (/slow/.test(text)) {
    for (let i = 0; i < 600 && !closed; i++) {
      stream.text(`word${i} `);
      await pause(100);
    }
    return closed ? undefined : stream.finish(false);
  }
  let pieces;
  if (/html/.test(text))
    pieces = [
      'Here is markup: <script>window.__aiPwned = 1</script> and ',
      `<img src="${origin}/beacon/img" onerror="window.__aiPwned = 2"> and `,
      `![pic](${origin}/beacon/md-image) and [a link](javascript:window.__aiPwned=3)\n\n`,
      `<iframe src="${origin}/beacon/frame"></iframe>\n\n<b>not bold</b>`,
    ];
  else if (/code/.test(text))
    pieces = ['To list the files **with details**, run:\n\n', '```sh\nls -la --color', '=never /tmp\n```\n\n', 'Then look at the `size` column.'];
  else pieces = [`You said: ${text.slice(-80)}`];
  for (const p of pieces) {
    stream.text(p);
    await pause(30);
  }
  stream.finish(false);
}

function sse(res, event, data) {
  res.write((event ? `event: ${event}\n` : '') + `data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`);
}

function anthropicStream(res, model) {
  let index = -1;
  let open = null;
  const close = () => {
    if (open !== null) sse(res, 'content_block_stop', { type: 'content_block_stop', index });
    open = null;
  };
  return {
    start: () => sse(res, 'message_start', { type: 'message_start', message: { id: 'msg_1', type: 'message', role: 'assistant', model, content: [] } }),
    text(t) {
      if (open !== 'text') {
        close();
        index++;
        open = 'text';
        sse(res, 'content_block_start', { type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
      }
      sse(res, 'content_block_delta', { type: 'content_block_delta', index, delta: { type: 'text_delta', text: t } });
    },
    toolCall(id, name, input) {
      close();
      index++;
      open = 'tool';
      sse(res, 'content_block_start', { type: 'content_block_start', index, content_block: { type: 'tool_use', id, name, input: {} } });
      const json = JSON.stringify(input);
      const half = Math.floor(json.length / 2);
      for (const part of [json.slice(0, half), json.slice(half)])
        sse(res, 'content_block_delta', { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: part } });
    },
    finish(tool) {
      close();
      sse(res, 'message_delta', { type: 'message_delta', delta: { stop_reason: tool ? 'tool_use' : 'end_turn' } });
      sse(res, 'message_stop', { type: 'message_stop' });
      res.end();
    },
  };
}

function openaiStream(res, model) {
  const chunk = (delta, finish = null) => sse(res, null, { id: 'c1', object: 'chat.completion.chunk', model, choices: [{ index: 0, delta, finish_reason: finish }] });
  return {
    start: () => chunk({ role: 'assistant', content: '' }),
    text: (t) => chunk({ content: t }),
    toolCall(id, name, input) {
      const json = JSON.stringify(input);
      const half = Math.floor(json.length / 2);
      chunk({ tool_calls: [{ index: 0, id, type: 'function', function: { name, arguments: json.slice(0, half) } }] });
      chunk({ tool_calls: [{ index: 0, function: { arguments: json.slice(half) } }] });
    },
    finish(tool) {
      chunk({}, tool ? 'tool_calls' : 'stop');
      sse(res, null, '[DONE]');
      res.end();
    },
  };
}
