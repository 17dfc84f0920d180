import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ActivityTracker, describeSummary, shortSummary, summaryState } from './activity.ts';
import { signInAddress } from './account.ts';

test('activity per agent follows its terminals, the most urgent first', () => {
  const t = new ActivityTracker();
  assert.equal(t.apply({ id: 1, kind: 'working', agent: null }), false); // nothing started there
  t.apply({ id: 1, kind: 'started', agent: 'claude' });
  t.apply({ id: 2, kind: 'started', agent: 'claude' });
  t.apply({ id: 3, kind: 'started', agent: 'codex' });
  t.apply({ id: 2, kind: 'attention', agent: null });
  assert.deepEqual(t.summary('claude'), { working: 1, attention: 1, finished: 0 });
  assert.equal(describeSummary(t.summary('claude')), 'Needs attention in 1 terminal · working in 1 terminal');
  assert.equal(summaryState(t.summary('claude')), 'attention');
  assert.equal(shortSummary(t.summary('claude')), 'needs you');
  t.apply({ id: 1, kind: 'attention', agent: null });
  assert.equal(shortSummary(t.summary('claude')), 'needs you ×2');
  t.apply({ id: 3, kind: 'finished', agent: null });
  assert.equal(describeSummary(t.summary('codex')), 'Finished in 1 terminal');
  t.apply({ id: 3, kind: 'exited', agent: null });
  assert.equal(describeSummary(t.summary('codex')), '');
  assert.equal(summaryState(t.summary('gemini')), 'idle');
  assert.equal(shortSummary(t.summary('gemini')), 'idle');
});

test('only an https address is opened for signing in', () => {
  const cases: [unknown, string | null][] = [
    ['https://sign-in.example/oauth?code=1&state=x', 'https://sign-in.example/oauth?code=1&state=x'],
    ['http://sign-in.example/', null],
    ['file:///etc/passwd', null],
    ['javascript:alert(1)', null],
    ['https://', null],
    ['not a url', null],
    [42, null],
  ];
  for (const [input, want] of cases) assert.equal(signInAddress(input), want, String(input));
});
