// Places in a terminal's buffer, kept as xterm.js markers so they move with the text, and the
// reading of the lines between them.
import type { IMarker, Terminal } from '@xterm/xterm';
import type { Block } from './blocks.ts';

export interface Spot {
  marker: IMarker | null;
  col: number;
}

/** The buffer line of a spot, or null once it has scrolled out of the history or was cleared. */
export function liveLine(s: Spot | null): number | null {
  if (!s?.marker || s.marker.isDisposed || s.marker.line < 0) return null;
  return s.marker.line;
}

/**
 * The row above a block's command line, where its header is drawn; null without one. A block whose
 * command cleared the screen has no row above it: its header goes in the row after its output,
 * once it has ended.
 */
export function headerLine(b: Block<Spot>): number | null {
  if (b.cleared) {
    const end = b.end ? liveLine(b.end) : null;
    if (end === null || !b.end) return null;
    return b.end.col === 0 ? end : end + 1;
  }
  const input = liveLine(b.input);
  return input !== null && input > 0 ? input - 1 : null;
}

/**
 * The first line that belongs to a block on screen. A block whose beginning has scrolled out of the
 * history while its end has not (a long flood of output) begins at the history's first line.
 */
export function blockTopLine(b: Block<Spot>): number | null {
  const top = (b.cleared ? null : headerLine(b)) ?? liveLine(b.input) ?? liveLine(b.output);
  if (top !== null) return top;
  const endKept = b.end === null || liveLine(b.end) !== null;
  return endKept && b.output.marker !== null ? 0 : null;
}

export function cursorLine(term: Terminal): number {
  const buf = term.buffer.active;
  return buf.baseY + buf.cursorY;
}

/** The last line of a block: the line before its done mark, or the cursor's while it runs. */
export function blockLastLine(b: Block<Spot>, term: Terminal): number | null {
  if (!b.end) return cursorLine(term);
  const end = liveLine(b.end);
  if (end === null) return null;
  return b.end.col === 0 ? end - 1 : end;
}

/** The lines that hold a block's output, or null when it printed nothing or has scrolled away. */
export function outputRange(b: Block<Spot>, term: Terminal): { start: number; end: number } | null {
  const start = liveLine(b.output);
  const end = blockLastLine(b, term);
  if (start === null || end === null) return null;
  return end >= start ? { start, end } : null;
}

/** The text from one spot to a position, rows joined with line breaks unless they wrapped. */
export function readText(term: Terminal, from: Spot, to: { line: number; col: number }): string {
  const startLine = liveLine(from);
  if (startLine === null) return '';
  const buf = term.buffer.active;
  let text = '';
  for (let y = startLine; y <= to.line; y++) {
    const line = buf.getLine(y);
    if (!line) continue;
    const startCol = y === startLine ? from.col : 0;
    const endCol = y === to.line ? to.col : undefined;
    if (y > startLine && !line.isWrapped) text += '\n';
    text += line.translateToString(true, startCol, endCol);
  }
  return text;
}

/** A block's output as text: wrapped rows joined, trailing blank lines dropped. */
export function outputText(b: Block<Spot>, term: Terminal): string {
  const range = outputRange(b, term);
  if (!range) return '';
  const buf = term.buffer.active;
  let text = '';
  for (let y = range.start; y <= range.end; y++) {
    const line = buf.getLine(y);
    if (!line) continue;
    const wrapsOn = y < range.end && buf.getLine(y + 1)?.isWrapped === true;
    text += line.translateToString(!wrapsOn) + (wrapsOn ? '' : '\n');
  }
  return text.replace(/\n+$/, '');
}

/**
 * What a person means by "the last output": the last command's block, as its command line and its
 * output. Null when the terminal has no block (a shell without the integration).
 */
export function lastCommandText(blocks: readonly Block<Spot>[], term: Terminal): string | null {
  const b = blocks[blocks.length - 1];
  if (!b) return null;
  const output = outputText(b, term);
  const lines = [b.command ? `$ ${b.command}` : '$'];
  if (output) lines.push(output);
  if (b.exitCode !== null && b.exitCode !== 0 && !b.stopped) lines.push(`(exit code ${b.exitCode})`);
  return lines.join('\n');
}

/** The last rows of the buffer as text, rows a long line wrapped onto joined back to that line. */
export function recentText(term: Terminal, maxLines: number): string {
  const buf = term.buffer.active;
  const lines: string[] = [];
  const first = Math.max(0, buf.length - maxLines);
  for (let y = first; y < buf.length; y++) {
    const line = buf.getLine(y);
    if (!line) continue;
    const text = line.translateToString(buf.getLine(y + 1)?.isWrapped !== true);
    if (line.isWrapped && y > first && lines.length) lines[lines.length - 1] += text;
    else lines.push(text);
  }
  return lines.join('\n').trimEnd();
}
