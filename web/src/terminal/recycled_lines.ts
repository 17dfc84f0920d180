import type { Terminal } from '@xterm/xterm';

// Once the scrollback is full, every line that scrolls in reuses the oldest line, and xterm.js gives
// that line two new empty objects (its wide-character and attribute maps) each time. Under `yes`
// those were most of what the web process's collector had to catch up with: its peak grew by about
// 300 MB in 10 s, half that without them. Where both lines' maps are empty the copy keeps the
// target's own empty maps, which is the same line; any other copy is left as it was.

// The part of xterm.js this relies on: its buffer line. Checked at run time: an xterm.js that changed
// it only loses the shortcut.
interface Line {
  length: number;
  isWrapped: boolean;
  _data: Uint32Array;
  _combined: object;
  _extendedAttrs: object;
  copyFrom(line: Line): void;
}

const patched = new WeakSet<object>();

function isEmpty(o: object): boolean {
  for (const key in o) {
    void key;
    return false;
  }
  return true;
}

function lineOf(term: Terminal): Partial<Line> | null {
  const lines = (term as unknown as { _core?: { buffer?: { lines?: { get?(i: number): unknown } } } })._core?.buffer?.lines;
  const line = typeof lines?.get === 'function' ? lines.get(0) : null;
  return line && typeof line === 'object' ? (line as Partial<Line>) : null;
}

/** Lets the terminal's line copy keep empty maps instead of making new ones. */
export function reuseEmptyLineMaps(term: Terminal): boolean {
  const line = lineOf(term);
  if (!line) return false;
  const proto = Object.getPrototypeOf(line) as Partial<Line> | null;
  if (!proto || patched.has(proto)) return Boolean(proto);
  const copyFrom = proto.copyFrom;
  if (
    typeof copyFrom !== 'function' ||
    !(line._data instanceof Uint32Array) ||
    typeof line._combined !== 'object' ||
    typeof line._extendedAttrs !== 'object'
  ) {
    return false;
  }
  proto.copyFrom = function (this: Line, from: Line) {
    if (
      from instanceof (proto.constructor as new () => Line) &&
      this.length === from.length &&
      this._data.length === from._data.length &&
      isEmpty(this._combined) &&
      isEmpty(from._combined) &&
      isEmpty(this._extendedAttrs) &&
      isEmpty(from._extendedAttrs)
    ) {
      this._data.set(from._data);
      this.isWrapped = from.isWrapped;
      return;
    }
    copyFrom.call(this, from);
  };
  patched.add(proto);
  return true;
}
