import type { Terminal } from '@xterm/xterm';

// xterm.js asks for its selection to be drawn again after every scroll, and its DOM renderer answers
// by drawing every row again at once, besides the frame's own drawing: under a flood of output every
// frame drew all rows twice. With no selection before the change and none after it there is nothing
// to draw, so that call is let go.

// The part of xterm.js this relies on. Checked at run time: an xterm.js that changed it only loses
// the shortcut.
type Position = [number, number] | undefined;
interface RenderService {
  handleSelectionChanged(start: Position, end: Position, columnSelectMode: boolean): void;
}

/** Call after the terminal is opened. Returns whether the shortcut is in place. */
export function skipEmptySelectionRedraws(term: Terminal): boolean {
  const core = (term as unknown as { _core?: { _renderService?: Partial<RenderService> } })._core;
  const service = core?._renderService;
  const handle = service?.handleSelectionChanged;
  if (!service || typeof handle !== 'function') return false;
  // Not known at first, so the first call always goes through.
  let drawn = true;
  service.handleSelectionChanged = function (this: RenderService, start: Position, end: Position, columnSelectMode: boolean) {
    const selected = start !== undefined && end !== undefined;
    if (!selected && !drawn) return;
    drawn = selected;
    handle.call(this, start, end, columnSelectMode);
  };
  return true;
}
