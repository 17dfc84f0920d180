import assert from 'node:assert/strict';
import { test } from 'node:test';
import { OrderedWriter } from './writer.ts';

test('one write in flight at a time; what comes meanwhile leaves as one body, in order', async () => {
  const sent: string[] = [];
  const answers: (() => void)[] = [];
  const w = new OrderedWriter(
    (bytes) => {
      sent.push(new TextDecoder().decode(bytes));
      return new Promise<void>((r) => answers.push(r));
    },
    () => assert.fail('no error expected'),
  );
  w.write('a');
  w.write('b');
  w.write(new TextEncoder().encode('c'));
  assert.deepEqual(sent, ['a']);
  answers.shift()!();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(sent, ['a', 'bc']);
  answers.shift()!();
  await new Promise((r) => setTimeout(r, 0));
  w.write('d');
  assert.deepEqual(sent, ['a', 'bc', 'd']);
});

test('a failed write is reported and later input still goes out', async () => {
  const sent: string[] = [];
  const errors: unknown[] = [];
  let fail = true;
  const w = new OrderedWriter(
    async (bytes) => {
      sent.push(new TextDecoder().decode(bytes));
      if (fail) {
        fail = false;
        throw 'no session';
      }
    },
    (e) => errors.push(e),
  );
  w.write('x');
  w.write('y');
  await new Promise((r) => setTimeout(r, 0));
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(sent, ['x', 'y']);
  assert.deepEqual(errors, ['no session']);
  w.close();
  w.write('z');
  assert.deepEqual(sent, ['x', 'y']);
});
