import assert from 'node:assert/strict';
import { test } from 'node:test';
import { displayPath, parseOsc133, parseOsc7 } from './marks.ts';

test('OSC 133 marks', () => {
  const cases: [string, ReturnType<typeof parseOsc133>][] = [
    ['A', { kind: 'prompt-start' }],
    ['B', { kind: 'prompt-end' }],
    ['C;ls -la', { kind: 'command-start', command: 'ls -la' }],
    ['C;echo a;b', { kind: 'command-start', command: 'echo a;b' }],
    ['C', { kind: 'command-start', command: '' }],
    ['D;0', { kind: 'command-end', exitCode: 0 }],
    ['D;130', { kind: 'command-end', exitCode: 130 }],
    ['D;1;aid=5', { kind: 'command-end', exitCode: 1 }],
    ['D;148;stopped', { kind: 'command-end', exitCode: 148, stopped: true }],
    ['D;;stopped', { kind: 'command-end', exitCode: null }],
    ['D', { kind: 'command-end', exitCode: null }],
    ['D;', { kind: 'command-end', exitCode: null }],
    ['D;abc', { kind: 'command-end', exitCode: null }],
    ['D;1.5', { kind: 'command-end', exitCode: null }],
    ['D;99999999999', { kind: 'command-end', exitCode: null }],
    ['P;k=i', null],
    ['', null],
  ];
  for (const [payload, want] of cases) assert.deepEqual(parseOsc133(payload), want, payload);
});

test('OSC 7 directories: host skipped, path percent-decoded', () => {
  const cases: [string, string | null][] = [
    ['file://box/tmp', '/tmp'],
    ['file:///home/ann', '/home/ann'],
    ['file://box/home/ann/My%20Files', '/home/ann/My Files'],
    ['file://box/home/%C3%A9t%C3%A9', '/home/été'],
    ['file://box/%2Fodd%zz', '//odd%zz'],
    ['file://box/caf\u00e9', '/café'],
    ['FILE://box/x', '/x'],
    ['file://box', null],
    ['http://box/tmp', null],
    ['file://box/bad%FF', null],
    ['file://box/nul%00x', null],
  ];
  for (const [payload, want] of cases) assert.equal(parseOsc7(payload), want, payload);
});

test('paths under the home folder read with "~"', () => {
  assert.equal(displayPath('/home/ann', '/home/ann'), '~');
  assert.equal(displayPath('/home/ann/src', '/home/ann'), '~/src');
  assert.equal(displayPath('/home/anna', '/home/ann'), '/home/anna');
  assert.equal(displayPath('/tmp', null), '/tmp');
  assert.equal(displayPath('/etc', '/'), '/etc');
});
