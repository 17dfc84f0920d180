import type { Terminal } from '@xterm/xterm';

// xterm.js moves its scroll bar to the buffer's end on every line that scrolls, at once: under a flood
// that is one scroll-bar update (and a timer for hiding the bar) per line, and it took more than half
// of the time spent parsing `cat`'s output here. Only the last of those updates within one parse
// matters, so they are held while output is parsed and the last is made when the parse returns. No
// key, wheel or frame callback runs inside a parse, so nothing sees the bar behind the buffer.

// The parts of xterm.js this relies on. Checked at run time: an xterm.js that changed them only loses
// the shortcut.
interface Parser {
  parse(data: string | Uint8Array, promiseResult?: boolean): void | Promise<boolean>;
}
interface Viewport {
  _sync(ydisp?: number): void;
}

function partsOf(term: Terminal): { parser: Parser; viewport: Viewport } | null {
  const core = (term as unknown as { _core?: { _inputHandler?: Partial<Parser>; _viewport?: Partial<Viewport> } })._core;
  const parser = core?._inputHandler;
  const viewport = core?._viewport;
  if (!parser || typeof parser.parse !== 'function' || !viewport || typeof viewport._sync !== 'function') return null;
  return { parser: parser as Parser, viewport: viewport as Viewport };
}

/** Makes the terminal's scroll bar follow its output once per parse; call after the terminal is opened. */
export function syncViewportOncePerParse(term: Terminal): boolean {
  const parts = partsOf(term);
  if (!parts) return false;
  const { parser, viewport } = parts;
  const parse = parser.parse;
  const sync = viewport._sync;
  let depth = 0;
  let held = false;
  viewport._sync = function (this: Viewport, ydisp?: number) {
    // Only the follow-the-buffer form (no position given) is held; a position asked for is kept.
    if (depth > 0 && ydisp === undefined) {
      held = true;
      return;
    }
    sync.call(this, ydisp);
  };
  parser.parse = function (this: Parser, data, promiseResult) {
    depth++;
    try {
      return parse.call(this, data, promiseResult);
    } finally {
      depth--;
      if (depth === 0 && held) {
        held = false;
        sync.call(viewport);
      }
    }
  };
  return true;
}
