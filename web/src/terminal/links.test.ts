import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openableUrl } from './links.ts';

test('only web and mail addresses are opened from a terminal', () => {
  const cases: [string, string | null][] = [
    ['https://example.com/a?b=c#d', 'https://example.com/a?b=c#d'],
    ['http://example.com', 'http://example.com/'],
    ['HTTPS://Example.COM/x', 'https://example.com/x'],
    ['mailto:someone@example.com', 'mailto:someone@example.com'],
    ['file:///etc/passwd', null],
    ['javascript:alert(1)', null],
    ['JavaScript:alert(1)', null],
    ['orvem://localhost/index.html', null],
    ['data:text/html,<script>1</script>', null],
    ['ssh://host', null],
    ['http:/relative', 'http://relative/'],
    ['https://', null],
    ['not a url', null],
    ['', null],
  ];
  for (const [uri, want] of cases) assert.equal(openableUrl(uri), want, uri);
});
