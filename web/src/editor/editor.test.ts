import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isImagePath, languageOf } from './languages.ts';
import { imageFilePath } from './markdown.ts';
import { cleanEnabledServers } from './settings.ts';

test('languages by extension, by name and by the first line', () => {
  const cases: [string, string, string, string | null][] = [
    ['/p/main.c', '', 'cpp', 'clangd'],
    ['/p/x.HPP', '', 'cpp', 'clangd'],
    ['/p/lib.rs', '', 'rust', 'rust-analyzer'],
    ['/p/a.tsx', '', 'tsx', 'typescript'],
    ['/p/a.mjs', '', 'javascript', 'typescript'],
    ['/p/Cargo.lock', '', 'toml', null],
    ['/p/.bashrc', '', 'shell', null],
    ['/p/run', '#!/usr/bin/env python3', 'python', 'pyright'],
    ['/p/run', '#!/bin/bash -e', 'shell', null],
    ['/p/.hidden', '', 'plain', null],
    ['/p/README', 'hello', 'plain', null],
  ];
  for (const [path, first, mode, server] of cases) {
    const l = languageOf(path, first);
    assert.equal(l.mode, mode, path);
    assert.equal(l.server, server, path);
  }
  assert.equal(languageOf('/p/main.c').languageId, 'c');
  assert.equal(languageOf('/p/main.cpp').languageId, 'cpp');
  assert.ok(isImagePath('/a/b.PNG') && !isImagePath('/a/png'));
});

test('preview images resolve against the Markdown file; other URLs are not files', () => {
  const md = '/home/me/docs/readme.md';
  const cases: [string, string | null][] = [
    ['img/a.png', '/home/me/docs/img/a.png'],
    ['./a%20b.png?x=1', '/home/me/docs/a b.png'],
    ['../../etc/x.png', '/home/etc/x.png'],
    ['/abs/y.png', '/abs/y.png'],
    ['file:///abs/z.png', '/abs/z.png'],
    ['https://example.com/a.png', null],
    ['//cdn/a.png', null],
    ['javascript:alert(1)', null],
  ];
  for (const [src, want] of cases) assert.equal(imageFilePath(src, md), want, src);
});

test('the enabled-servers setting keeps known servers, turns on missing ones, refuses non-objects', () => {
  assert.deepEqual(cleanEnabledServers({ clangd: false, pyright: 'no', other: false }), {
    clangd: false,
    typescript: true,
    'rust-analyzer': true,
    pyright: true,
    gopls: true,
  });
  for (const bad of [null, [], 'x', 3]) assert.equal(cleanEnabledServers(bad), null);
});

test('a file’s indentation is read from its text: tabs, or the width it steps by', async () => {
  const { detectIndent } = await import('./indent.ts');
  const cases: [string, string, string | null][] = [
    ['two spaces, nested', 'int f() {\n  if (x) {\n    g();\n  }\n  return 0;\n}\n', '  '],
    ['four spaces with a deep dedent', 'def f():\n    if x:\n        if y:\n            g()\n    return 1\n', '    '],
    ['tabs', 'int f() {\n\tif (x) {\n\t\tg();\n\t}\n}\n', '\t'],
    ['CRLF two spaces', 'a {\r\n  b;\r\n  c {\r\n    d;\r\n  }\r\n}\r\n', '  '],
    // A doc comment's " * " lines are alignment, not a one-space level.
    ['block comment in a 2-space file', '/**\n * Says hello.\n * More.\n */\nvoid f() {\n  g();\n  if (a) {\n    h();\n  }\n}\n', '  '],
    ['nothing indented', 'a\nb\nc\n', null],
    ['empty', '', null],
  ];
  for (const [what, text, want] of cases) assert.equal(detectIndent(text), want, what);
});
