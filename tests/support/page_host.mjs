// The page side of PacedPage (paced_page.h): runs the host's real bridge script, as the web view does
// at the start of every document, and hands it the host's batches the way the program's web process
// extension does (the entries as JSON text, the raw bytes as a Uint8Array). What the script reports,
// in the value of each batch and with calls of its own (fetch), goes back to the host. Its channels
// are made with the script's own Channel; a paced one stands for a terminal: its handler returns a
// promise that settles once the message is "parsed", one after another at the page's set pace, or not
// at all while the page is held (a busy script, which runs no batch either).
//
// Frames both ways: a type byte, a 32-bit little-endian length, the payload.
//   from the host  S script to run | D batch (u32 entries length, entries, bytes) | C new channel
//                  (u8 paced) | R rate (decimal bytes per second, 0: at once) | H hold ("1"/"0") |
//                  X close a channel (u32 id) | A a call's answer (u32 call, u8 ok, body)
//   to the host    d the batch's value (JSON text or empty) | c the channel's id (u32) |
//                  m a message a channel got (u32 id, u8 kind 0 JSON / 1 bytes, payload) |
//                  p a paced channel parsed a message (u32 id, u32 bytes) |
//                  I a call (u32 call, u32 url length, url, body)
import vm from 'node:vm';

const out = process.stdout;
function send(type, ...parts) {
  const bufs = parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : Buffer.from(p.buffer, p.byteOffset, p.byteLength)));
  const head = Buffer.alloc(5);
  head[0] = type.charCodeAt(0);
  head.writeUInt32LE(bufs.reduce((n, b) => n + b.length, 0), 1);
  out.write(Buffer.concat([head, ...bufs]));
}
const u32 = (n) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n, 0);
  return b;
};

// ---- the page's pace ----
let rate = 0;
let held = false;
let unheld = [];
const whileHeld = () => (held ? new Promise((r) => unheld.push(r)) : Promise.resolve());
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- what the bridge script needs of a window ----
let nextCall = 1;
const calls = new Map();
globalThis.window = globalThis;
globalThis.document = { addEventListener() {}, baseURI: 'orvem://localhost/index.html' };
globalThis.addEventListener = () => {};
globalThis.fetch = (url, init) =>
  new Promise((resolve) => {
    const id = nextCall++;
    calls.set(id, resolve);
    const body = init && init.body !== undefined ? init.body : '';
    send('I', u32(id), u32(Buffer.byteLength(String(url))), String(url), typeof body === 'string' ? body : new Uint8Array(body));
  });

// ---- channels ----
const channels = new Map();
function record(id, value) {
  if (value instanceof Uint8Array) send('m', u32(id), Buffer.from([1]), value);
  else send('m', u32(id), Buffer.from([0]), JSON.stringify(value === undefined ? null : value));
}
function newChannel(paced) {
  let tail = Promise.resolve();
  let doneAt = 0;
  // Each message is done size / rate after the one before it, or after it arrived.
  const consume = async (size) => {
    await whileHeld();
    if (rate > 0 && size > 0) {
      doneAt = Math.max(doneAt, performance.now()) + (size * 1000) / rate;
      const wait = doneAt - performance.now();
      if (wait > 0) await sleep(wait);
    }
    await whileHeld();
  };
  const ch = new window.__ORVEM__.Channel((value) => {
    record(ch.id, value);
    if (!paced) return undefined;
    const size = value instanceof Uint8Array ? value.length : 0;
    // Said before the promise settles, so the host hears of the parse before the page's report of it.
    tail = tail.then(() => consume(size)).then(() => send('p', u32(ch.id), u32(size)));
    return tail;
  });
  channels.set(ch.id, ch);
  return ch.id;
}

// ---- frames from the host, handled in order ----
let work = Promise.resolve();
async function handle(type, p) {
  switch (type) {
    case 'S':
      vm.runInThisContext(p.toString('utf8'));
      return;
    case 'D': {
      await whileHeld();
      const n = p.readUInt32LE(0);
      const entries = p.subarray(4, 4 + n).toString('utf8');
      const bytes = new Uint8Array(p.buffer, p.byteOffset + 4 + n, p.length - 4 - n).slice();
      const deliver = window.__ORVEM_DELIVER__;
      const value = deliver ? deliver(entries, bytes) : undefined;
      send('d', Array.isArray(value) ? JSON.stringify(value) : '');
      return;
    }
    case 'C':
      send('c', u32(newChannel(p[0] === 1)));
      return;
    case 'R':
      rate = Number(p.toString('utf8'));
      return;
    case 'H':
      held = p.toString('utf8') === '1';
      if (!held) {
        for (const r of unheld.splice(0)) r();
      }
      return;
    case 'X': {
      const ch = channels.get(p.readUInt32LE(0));
      channels.delete(p.readUInt32LE(0));
      ch?.close();
      return;
    }
    case 'A': {
      const resolve = calls.get(p.readUInt32LE(0));
      calls.delete(p.readUInt32LE(0));
      const ok = p[4] === 1;
      const body = p.subarray(5).toString('utf8');
      resolve?.({ ok, status: ok ? 200 : 400, text: async () => body });
      return;
    }
    default:
      throw new Error(`unknown frame ${type}`);
  }
}

// Chunks are joined only once a whole frame is there: a batch of a megabyte comes in many pieces.
let chunks = [];
let buffered = 0;
process.stdin.on('data', (chunk) => {
  chunks.push(chunk);
  buffered += chunk.length;
  for (;;) {
    if (buffered < 5) return;
    if (chunks[0].length < 5) chunks = [Buffer.concat(chunks)];
    const len = chunks[0].readUInt32LE(1);
    if (buffered < 5 + len) return;
    const all = chunks.length === 1 ? chunks[0] : Buffer.concat(chunks);
    const type = String.fromCharCode(all[0]);
    const payload = Buffer.from(all.subarray(5, 5 + len));
    const rest = all.subarray(5 + len);
    chunks = rest.length ? [rest] : [];
    buffered = rest.length;
    // Answers, the pace and the hold act at once (a held page still hears them); the rest in order.
    if (type === 'A' || type === 'H' || type === 'R') {
      handle(type, payload);
    } else {
      work = work.then(() => handle(type, payload)).catch((e) => {
        console.error(e);
        process.exit(1);
      });
    }
  }
});
process.stdin.on('end', () => process.exit(0));
