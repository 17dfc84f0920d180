// Starts a language server over stdio and takes it through initialize, shutdown and exit; fails
// unless it answers each request and ends with status 0 within a minute.
//
// node lsp_hello.mjs SERVER [ARG...]   (--stdio is added)
import { spawn } from 'node:child_process';

const [server, ...args] = process.argv.slice(2);
const child = spawn(server, [...args, '--stdio'], { stdio: ['pipe', 'pipe', 'inherit'] });
const timer = setTimeout(() => fail('no answer within 60 s'), 60000);

function fail(why) {
  console.error(`${server}: ${why}`);
  child.kill('SIGKILL');
  process.exit(1);
}

function send(message) {
  const body = Buffer.from(JSON.stringify({ jsonrpc: '2.0', ...message }));
  child.stdin.write(`Content-Length: ${body.length}\r\n\r\n`);
  child.stdin.write(body);
}

const waiting = new Map();
function request(id, method, params) {
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    send({ id, method, params });
  });
}

let buffered = Buffer.alloc(0);
child.stdout.on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  for (;;) {
    const end = buffered.indexOf('\r\n\r\n');
    if (end < 0) return;
    const length = /content-length: *(\d+)/i.exec(buffered.subarray(0, end).toString('latin1'));
    if (!length) fail('a message without Content-Length');
    const size = Number(length[1]);
    if (buffered.length < end + 4 + size) return;
    let message;
    try {
      message = JSON.parse(buffered.subarray(end + 4, end + 4 + size).toString('utf8'));
    } catch {
      fail('a message that is not JSON');
    }
    buffered = buffered.subarray(end + 4 + size);
    if (message.method !== undefined) continue; // the server's own requests and notifications
    if (message.error) fail(`error reply: ${JSON.stringify(message.error)}`);
    waiting.get(message.id)?.(message.result);
  }
});
child.on('error', (e) => fail(e.message));
let ended = (code) => fail(`ended with ${code} before it was asked to`);
child.on('exit', (code, signal) => ended(signal ?? code));

const init = await request(1, 'initialize', { processId: process.pid, rootUri: null, capabilities: {} });
if (!init || typeof init.capabilities !== 'object') fail('initialize answered without capabilities');
send({ method: 'initialized', params: {} });
await request(2, 'shutdown', null);
const code = await new Promise((resolve) => {
  ended = resolve;
  send({ method: 'exit' });
});
clearTimeout(timer);
if (code !== 0) fail(`ended with ${code}`);
