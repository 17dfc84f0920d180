import assert from 'node:assert/strict';
import { test } from 'node:test';
import { visibleText } from './visible_text.ts';

test('invisible and reordering characters are spelt out, everything else is left as it is', () => {
  const cases: [string, string][] = [
    ['bidi\u202Etxt.exe', 'bidi<U+202E>txt.exe'],
    ['a\u2066b\u2069c\u200Fd\u200Ee\u061Cf', 'a<U+2066>b<U+2069>c<U+200F>d<U+200E>e<U+061C>f'],
    ['admin\u200B', 'admin<U+200B>'],
    ['\uFEFFmain', '<U+FEFF>main'],
    ['soft\u00ADhyphen', 'soft<U+00AD>hyphen'],
    ['tag\u{E0041}\u{E007F}', 'tag<U+E0041><U+E007F>'],
    ['line\nbreak\ttab\r', 'line<U+000A>break<U+0009>tab<U+000D>'],
    ['esc\u001b[31m', 'esc<U+001B>[31m'],
    ['c1\u0085', 'c1<U+0085>'],
    ['sep\u2028\u2029', 'sep<U+2028><U+2029>'],
    ['blank\u3164\u115F', 'blank<U+3164><U+115F>'],
    // Joiners stay where they join something; beside ASCII they are shown.
    ['\u{1F468}\u200D\u{1F469}', '\u{1F468}\u200D\u{1F469}'],
    ['\u0645\u06CC\u200C\u0634\u0648\u062F', '\u0645\u06CC\u200C\u0634\u0648\u062F'],
    ['pay\u200Dpal', 'pay<U+200D>pal'],
    ['\u200D', '<U+200D>'],
    // Ordinary text, right-to-left letters and emoji with their variation selector are untouched.
    ['README.md', 'README.md'],
    ['שלום.txt', 'שלום.txt'],
    ['❤\uFE0F fix', '❤\uFE0F fix'],
    ['naïve café', 'naïve café'],
    ['', ''],
  ];
  for (const [text, shown] of cases) assert.equal(visibleText(text), shown, JSON.stringify(text));
});

test('a multi-line text keeps its line breaks and tabs, nothing else', () => {
  assert.equal(visibleText('git push\n\torigin \u202Emain\r\n', { lines: true }), 'git push\n\torigin <U+202E>main<U+000D>\n');
});
