import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DownloadProgress, offerSummary, releaseDate } from './progress.ts';

test('download events become a bar and a text', () => {
  const p = new DownloadProgress();
  assert.deepEqual(p.apply({ event: 'started', contentLength: 4 * 1024 * 1024 }), { fraction: 0, text: 'Downloading… 0 B of 4.0 MB' });
  assert.deepEqual(p.apply({ event: 'progress', downloaded: 1024 * 1024, contentLength: 4 * 1024 * 1024 }), {
    fraction: 0.25,
    text: 'Downloading… 1.0 MB of 4.0 MB',
  });
  // A replaced (coalesced) message never moves the bar back.
  assert.equal(p.apply({ event: 'progress', downloaded: 10, contentLength: 4 * 1024 * 1024 }).fraction, 0.25);
  assert.deepEqual(p.apply({ event: 'finished' }), { fraction: 1, text: 'Checking the download…' });
});

test('a download of unknown size shows what has come so far', () => {
  const p = new DownloadProgress();
  assert.deepEqual(p.apply({ event: 'started', contentLength: null }), { fraction: null, text: 'Downloading… 0 B' });
  assert.deepEqual(p.apply({ event: 'progress', downloaded: 2048, contentLength: null }), { fraction: null, text: 'Downloading… 2 KB' });
});

test('the offer reads as a sentence whatever the feed wrote as its date', () => {
  const offer = { version: '1.0.0', currentVersion: '0.9.0', notes: null };
  const cases: [string | null, string][] = [
    ['2026-12-01T09:00:00Z', 'Orvem 1.0.0 is available, released 1 December 2026. You have 0.9.0.'],
    [null, 'Orvem 1.0.0 is available. You have 0.9.0.'],
    ['next week', 'Orvem 1.0.0 is available, released next week. You have 0.9.0.'],
    ['2026-13-01', 'Orvem 1.0.0 is available, released 2026-13-01. You have 0.9.0.'],
  ];
  for (const [date, text] of cases) assert.equal(offerSummary({ ...offer, date }), text);
  assert.equal(releaseDate('x'.repeat(60)), `${'x'.repeat(40)}…`);
});
