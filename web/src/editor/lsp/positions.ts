// LSP positions (line, UTF-16 character) to and from offsets in a CodeMirror document, whose offsets
// are UTF-16 code units too. Positions past a line's end or the last line are clamped, as servers
// describe ranges of text that changed since.
import type { Text } from '@codemirror/state';
import type { Position } from './protocol.ts';

export function offsetOf(doc: Text, p: Position): number {
  if (p.line >= doc.lines) return doc.length;
  const line = doc.line(p.line + 1);
  return Math.min(line.from + p.character, line.to);
}

export function positionOf(doc: Text, offset: number): Position {
  const at = Math.max(0, Math.min(offset, doc.length));
  const line = doc.lineAt(at);
  return { line: line.number - 1, character: at - line.from };
}
