import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Text } from '@codemirror/state';
import { offsetOf, positionOf } from './positions.ts';
import { editsByUri, firstLocation, hoverText } from './protocol.ts';
import { RpcConnection, RpcError } from './rpc.ts';
import { fileUri, pathOfUri } from './uri.ts';

test('file URIs round-trip paths with spaces, percent signs, colons and non-ASCII names', () => {
  const cases: [string, string][] = [
    ['/home/me/a b/main.c', 'file:///home/me/a%20b/main.c'],
    ['/tmp/100%/x#y?.ts', 'file:///tmp/100%25/x%23y%3F.ts'],
    ['/srv/c:d/é.rs', 'file:///srv/c%3Ad/%C3%A9.rs'],
  ];
  for (const [path, uri] of cases) {
    assert.equal(fileUri(path), uri);
    assert.equal(pathOfUri(uri), path);
  }
  // Servers also write unescaped colons and a localhost authority.
  assert.equal(pathOfUri('file://localhost/a/b:c.h'), '/a/b:c.h');
  for (const bad of ['https://x/y', 'file:relative', 'file:///a/%00b', 'file:///a/%FF']) assert.equal(pathOfUri(bad), null, bad);
});

test('positions clamp past line ends and past the last line, in UTF-16 units', () => {
  const doc = Text.of(['int x;', 'π = "😀";', '']);
  assert.equal(offsetOf(doc, { line: 1, character: 6 }), 7 + 6);
  assert.equal(offsetOf(doc, { line: 0, character: 99 }), 6);
  assert.equal(offsetOf(doc, { line: 7, character: 0 }), doc.length);
  // The emoji is two code units, as the server counts it.
  assert.deepEqual(positionOf(doc, 7 + 8), { line: 1, character: 8 });
  assert.deepEqual(positionOf(doc, doc.length + 5), { line: 2, character: 0 });
});

test('a definition answer in any of its forms gives its first location', () => {
  const range = { start: { line: 3, character: 4 }, end: { line: 3, character: 9 } };
  const sel = { start: { line: 3, character: 5 }, end: { line: 3, character: 6 } };
  assert.deepEqual(firstLocation({ uri: 'file:///a.h', range }), { uri: 'file:///a.h', range });
  assert.deepEqual(firstLocation([{ uri: 'file:///b.h', range }]), { uri: 'file:///b.h', range });
  assert.deepEqual(firstLocation([{ targetUri: 'file:///c.h', targetRange: range, targetSelectionRange: sel }]), { uri: 'file:///c.h', range: sel });
  for (const none of [null, [], [{ uri: 'file:///x' }], [{ uri: 1, range }], { range }]) assert.equal(firstLocation(none), null);
});

test('rename edits are gathered per file from either form, file operations left out', () => {
  const e = (l: number) => ({ range: { start: { line: l, character: 0 }, end: { line: l, character: 1 } }, newText: 'y' });
  assert.deepEqual([...editsByUri({ changes: { 'file:///a': [e(1), e(2)] } })], [['file:///a', [e(1), e(2)]]]);
  const byDoc = editsByUri({
    documentChanges: [
      { textDocument: { uri: 'file:///a' }, edits: [e(1)] },
      { kind: 'rename' },
      { textDocument: { uri: 'file:///a' }, edits: [e(3), { bogus: true } as never] },
    ],
  });
  assert.deepEqual([...byDoc], [['file:///a', [e(1), e(3)]]]);
  assert.equal(editsByUri(null).size, 0);
});

test('hover text from strings, marked strings and markup', () => {
  assert.equal(hoverText('plain'), 'plain');
  assert.equal(hoverText([{ language: 'c', value: 'int f(void)' }, 'doc']), 'int f(void)\n\ndoc');
  assert.equal(hoverText({ kind: 'markdown', value: '```c\nint f(void)\n```\nReturns.' }), 'int f(void)\n\nReturns.');
  assert.equal(hoverText(null), '');
});

function pair() {
  const sent: Array<Record<string, unknown>> = [];
  let release: (() => void) | null = null;
  const conn = new RpcConnection(
    async (text) => {
      sent.push(JSON.parse(text));
      // The first write is slow: the next must still wait for it.
      if (sent.length === 1) await new Promise<void>((r) => (release = r));
    },
    {
      notification: (m, p) => notes.push([m, p]),
      request: (m) => {
        if (m === 'workspace/configuration') return [null];
        throw new RpcError(-32601, 'no');
      },
    },
  );
  const notes: Array<[string, unknown]> = [];
  return { conn, sent, notes, release: () => release?.() };
}

test('messages leave in order, one after another, and replies find their requests', async () => {
  const { conn, sent, notes, release } = pair();
  const a = conn.request<number>('a');
  void conn.notify('didChange', { v: 2 });
  const b = conn.request<string>('b');
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(sent.length, 1, 'nothing overtakes a write in progress');
  release();
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(
    sent.map((m) => m.method),
    ['a', 'didChange', 'b'],
  );
  conn.receive(JSON.stringify({ jsonrpc: '2.0', id: sent[2].id, result: 'B' }));
  conn.receive(JSON.stringify({ jsonrpc: '2.0', id: sent[0].id, error: { code: -32000, message: 'broken' } }));
  assert.equal(await b, 'B');
  await assert.rejects(a, (e: unknown) => e instanceof RpcError && e.code === -32000 && e.message === 'broken');
  conn.receive('not json');
  conn.receive(JSON.stringify({ jsonrpc: '2.0', method: 'textDocument/publishDiagnostics', params: { x: 1 } }));
  assert.deepEqual(notes, [['textDocument/publishDiagnostics', { x: 1 }]]);
});

test('server requests are answered, unknown ones with an error; closing fails what waits', async () => {
  const { conn, sent, release } = pair();
  release();
  void conn.notify('first');
  await new Promise((r) => setTimeout(r, 5));
  release();
  conn.receive(JSON.stringify({ jsonrpc: '2.0', id: 7, method: 'workspace/configuration', params: { items: [{}] } }));
  conn.receive(JSON.stringify({ jsonrpc: '2.0', id: 'x', method: 'window/unknown' }));
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(sent.find((m) => m.id === 7), { jsonrpc: '2.0', id: 7, result: [null] });
  assert.equal((sent.find((m) => m.id === 'x')?.error as { code: number }).code, -32601);
  const waiting = conn.request('slow');
  conn.close(new Error('server ended'));
  await assert.rejects(waiting, /server ended/);
  await assert.rejects(conn.request('after'), /server ended/);
});

test('accepting a completion replaces the server’s range, including what was typed since', async () => {
  const { completionChanges } = await import('./completion.ts');
  const applyChanges = (text: string, changes: { from: number; to: number; insert: string }[]) => {
    let out = text;
    for (const ch of [...changes].sort((a, b) => b.from - a.from)) out = out.slice(0, ch.from) + ch.insert + out.slice(ch.to);
    return out;
  };
  const apply = (doc: Text, c: { changes: { from: number; to: number; insert: string }[] }) => applyChanges(doc.toString(), c.changes);
  const line = (n: number, a: number, b: number) => ({ start: { line: n, character: a }, end: { line: n, character: b } });
  // typescript-language-server after "u.": the edit replaces the dot with ".name".
  const ts = Text.of(['const u = user;', 'u.']);
  const tsItem = { label: 'name', filterText: '.name', textEdit: { range: line(1, 1, 2), newText: '.name' } };
  let r = completionChanges(ts, tsItem, null, { requested: ts.length, wordFrom: ts.length, cursor: ts.length }, ts);
  assert.equal(apply(ts, r), 'const u = user;\nu.name');
  assert.equal(r.cursor, applyChanges(ts.toString(), r.changes).length);
  // The same item accepted after "na" was typed with the list open.
  const typed = Text.of(['const u = user;', 'u.na']);
  r = completionChanges(typed, tsItem, null, { requested: ts.length, wordFrom: ts.length, cursor: typed.length }, ts);
  assert.equal(apply(typed, r), 'const u = user;\nu.name');
  // clangd: the edit covers the word being typed.
  const c = Text.of(['s.na']);
  r = completionChanges(c, { label: ' name', textEdit: { range: line(0, 2, 4), newText: 'name' } }, null, { requested: 4, wordFrom: 2, cursor: 4 }, c);
  assert.equal(apply(c, r), 's.name');
  // No edit: the word before the cursor is replaced; a snippet loses its placeholders.
  r = completionChanges(c, { label: 'native', insertText: 'native(${1:x})$0', insertTextFormat: 2 }, null, { requested: 4, wordFrom: 2, cursor: 4 }, c);
  assert.equal(apply(c, r), 's.native(x)');
  // The list's default range (LSP 3.17) and an InsertReplaceEdit's insert range.
  r = completionChanges(c, { label: 'name', textEditText: 'name' }, { editRange: line(0, 2, 4) }, { requested: 4, wordFrom: 2, cursor: 4 }, c);
  assert.equal(apply(c, r), 's.name');
  r = completionChanges(c, { label: 'name', textEdit: { insert: line(0, 2, 4), replace: line(0, 2, 4), newText: 'name' } }, null, { requested: 4, wordFrom: 2, cursor: 4 }, c);
  assert.equal(apply(c, r), 's.name');
  // An import added at the top goes in too, and the cursor lands after the completed word.
  const imp = Text.of(['', 'gre']);
  r = completionChanges(imp, { label: 'greet', textEdit: { range: line(1, 0, 3), newText: 'greet' }, additionalTextEdits: [{ range: line(0, 0, 0), newText: "import { greet } from './lib';" }] }, null, { requested: 4, wordFrom: 1, cursor: 4 }, imp);
  const out = applyChanges(imp.toString(), r.changes);
  assert.equal(out, "import { greet } from './lib';\ngreet");
  assert.equal(r.cursor, out.length);
});
