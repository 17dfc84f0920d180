// Draws the command blocks over the terminal: a header in the blank row the shell leaves above each
// command line (its directory, exit status and duration, and buttons to copy or select the output
// and to run the command again), and a bar beside the block's rows. Drawn for the rows in view
// only, again whenever the terminal renders or scrolls.
import type { Terminal } from '@xterm/xterm';
import { h, icon } from '../ui/dom.ts';
import type { Block, BlockTracker } from './blocks.ts';
import { formatDuration } from './format.ts';
import { displayPath } from './marks.ts';
import { blockLastLine, blockTopLine, headerLine, liveLine, type Spot } from './spots.ts';

export interface BlockActions {
  copyOutput(b: Block<Spot>): void;
  selectOutput(b: Block<Spot>): void;
  rerun(b: Block<Spot>): void;
}

type Status = 'pending' | 'running' | 'ok' | 'failed' | 'stopped' | 'done';

function statusOf(b: Block<Spot>): Status {
  if (!b.end) return 'running';
  if (b.stopped) return 'stopped';
  if (b.exitCode === null) return 'done';
  return b.exitCode === 0 ? 'ok' : 'failed';
}

interface HeaderView {
  el: HTMLElement;
  status: HTMLElement;
  cwd: HTMLElement;
  time: HTMLElement;
  actions: HTMLElement | null;
}

export class BlockOverlay {
  private readonly root: HTMLElement;
  private readonly headers = new Map<string, HeaderView>();
  private readonly bars = new Map<number, HTMLElement>();
  private frame = 0;
  private ticker = 0;
  private highlighted: number | null = null;
  private hovered: number | null = null;
  private cellHeight = 0;
  private readonly disposables: { dispose(): void }[] = [];

  constructor(
    private readonly term: Terminal,
    private readonly tracker: BlockTracker<Spot>,
    private readonly home: string | null,
    private readonly actions: BlockActions,
  ) {
    this.root = h('div', { class: 'block-overlay', 'aria-hidden': 'false' });
    term.element?.append(this.root);
    this.disposables.push(
      term.onRender(() => this.invalidate()),
      term.onScroll(() => this.invalidate()),
      term.onResize(() => {
        this.cellHeight = 0;
        this.invalidate();
      }),
    );
    // The headers let the pointer through to the terminal (for selecting and scrolling), so the
    // block under the pointer is worked out from its row, to show that block's buttons.
    const el = term.element;
    if (el) {
      const move = (e: MouseEvent) => this.hover(this.blockAtPoint(e.clientY));
      const leave = () => this.hover(null);
      el.addEventListener('mousemove', move, { passive: true });
      el.addEventListener('mouseleave', leave);
      this.disposables.push({
        dispose: () => {
          el.removeEventListener('mousemove', move);
          el.removeEventListener('mouseleave', leave);
        },
      });
    }
  }

  private hover(id: number | null): void {
    if (id === this.hovered) return;
    this.hovered = id;
    this.invalidate();
  }

  private blockAtPoint(clientY: number): number | null {
    const rowH = this.rowHeight();
    if (!rowH || this.root.hidden) return null;
    const line = this.term.buffer.active.viewportY + Math.floor((clientY - this.root.getBoundingClientRect().top) / rowH);
    const blocks = this.tracker.blocks;
    for (let i = blocks.length - 1; i >= 0; i--) {
      const first = blockTopLine(blocks[i]);
      const lastRow = blockLastLine(blocks[i], this.term);
      if (first === null || lastRow === null) continue;
      // A header drawn below the output (after a clear) belongs to its block too.
      const last = Math.max(lastRow, headerLine(blocks[i]) ?? lastRow);
      if (line > last) return null;
      if (line >= first) return blocks[i].id;
    }
    return null;
  }

  invalidate(): void {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.render();
    });
  }

  highlight(id: number | null): void {
    this.highlighted = id;
    this.invalidate();
  }

  dispose(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    if (this.ticker) clearInterval(this.ticker);
    for (const d of this.disposables) d.dispose();
    this.root.remove();
  }

  private rowHeight(): number {
    if (!this.cellHeight) {
      const screen = this.term.element?.querySelector<HTMLElement>('.xterm-screen');
      const height = screen?.getBoundingClientRect().height ?? 0;
      this.cellHeight = height > 0 && this.term.rows > 0 ? height / this.term.rows : 0;
    }
    return this.cellHeight;
  }

  private render(): void {
    const buf = this.term.buffer.active;
    // Full-screen programs draw on the alternate screen, where blocks mean nothing.
    this.root.hidden = buf.type === 'alternate';
    const rowH = this.rowHeight();
    if (this.root.hidden || rowH === 0) return;

    this.tracker.forget((s) => liveLine(s) === null);
    const top = buf.viewportY;
    const bottom = top + this.term.rows - 1;
    const usedHeaders = new Set<string>();
    const usedBars = new Set<number>();
    let running = false;

    const blocks = this.tracker.blocks;
    for (let i = blocks.length - 1; i >= 0; i--) {
      const b = blocks[i];
      const first = blockTopLine(b);
      const last = blockLastLine(b, this.term);
      if (first === null || last === null) continue;
      const header = headerLine(b);
      // The header of a command that cleared the screen is drawn below its (maybe empty) output.
      if (Math.max(last, header ?? last) < top) break;
      if (first > bottom) continue;
      const status = statusOf(b);
      if (status === 'running') running = true;
      if (header !== null && header >= top && header <= bottom && this.rowIsBlank(header)) {
        const key = `b${b.id}`;
        usedHeaders.add(key);
        this.drawHeader(key, header - top, rowH, b, status);
      }
      usedBars.add(b.id);
      this.drawBar(b.id, Math.max(first, top) - top, Math.min(last, bottom) - Math.max(first, top) + 1, rowH, status);
    }

    const pending = this.tracker.pending;
    if (pending && this.tracker.phase === 'input') {
      const input = liveLine(pending.input);
      if (input !== null && input > 0 && input - 1 >= top && input - 1 <= bottom && this.rowIsBlank(input - 1)) {
        usedHeaders.add('pending');
        this.drawHeader('pending', input - 1 - top, rowH, null, 'pending', pending.cwd);
      }
    }

    for (const [key, v] of this.headers) if (!usedHeaders.has(key)) (v.el.remove(), this.headers.delete(key));
    for (const [id, el] of this.bars) if (!usedBars.has(id)) (el.remove(), this.bars.delete(id));

    if (running && !this.ticker) this.ticker = window.setInterval(() => this.invalidate(), 1000);
    if (!running && this.ticker) {
      clearInterval(this.ticker);
      this.ticker = 0;
    }
  }

  private rowIsBlank(line: number): boolean {
    return (this.term.buffer.active.getLine(line)?.translateToString(true) ?? '') === '';
  }

  private drawHeader(key: string, row: number, rowH: number, b: Block<Spot> | null, status: Status, pendingCwd?: string | null): void {
    let v = this.headers.get(key);
    if (!v) {
      v = this.makeHeader(b);
      this.headers.set(key, v);
      this.root.append(v.el);
    }
    const el = v.el;
    el.style.top = `${row * rowH}px`;
    el.style.height = `${rowH}px`;
    el.style.fontSize = `${Math.max(9, Math.min(12, rowH * 0.7))}px`;
    el.dataset.status = status;
    el.classList.toggle('highlighted', b !== null && b.id === this.highlighted);
    el.classList.toggle('hovered', b !== null && b.id === this.hovered);
    const cwd = b ? b.cwd : (pendingCwd ?? null);
    setText(v.cwd, cwd ? displayPath(cwd, this.home) : '');

    if (!b) {
      setText(v.status, '❯');
      setText(v.time, '');
      return;
    }
    el.dataset.exitCode = b.exitCode === null ? '' : String(b.exitCode);
    const elapsed = (b.finishedAt ?? Date.now()) - b.startedAt;
    switch (status) {
      case 'running':
        setText(v.status, '');
        setText(v.time, formatDuration(Math.floor(elapsed / 1000) * 1000));
        break;
      case 'ok':
        setText(v.status, '✓');
        setText(v.time, formatDuration(elapsed));
        break;
      case 'failed':
        setText(v.status, `✗ ${b.exitCode}`);
        setText(v.time, formatDuration(elapsed));
        break;
      case 'stopped':
        setText(v.status, '⏸ stopped');
        setText(v.time, formatDuration(elapsed));
        break;
      default:
        setText(v.status, '•');
        setText(v.time, formatDuration(elapsed));
    }
    v.status.title =
      status === 'failed'
        ? `Exited with status ${b.exitCode}`
        : status === 'ok'
          ? 'Succeeded'
          : status === 'running'
            ? 'Running'
            : status === 'stopped'
              ? 'Stopped (suspended as a job: fg resumes it)'
              : '';
  }

  private makeHeader(b: Block<Spot>| null): HeaderView {
    const status = h('span', { class: 'block-status' });
    const cwd = h('span', { class: 'block-cwd' });
    const time = h('span', { class: 'block-time' });
    const el = h('div', { class: 'block-header' }, status, cwd, time);
    let actions: HTMLElement | null = null;
    if (b) {
      el.dataset.blockId = String(b.id);
      el.title = b.command;
      const button = (name: string, label: string, action: string, run: () => void) => {
        const btn = h('button', { class: 'block-action', type: 'button', title: label, 'aria-label': label, 'data-action': action });
        btn.append(icon(name));
        btn.addEventListener('mousedown', (e) => e.preventDefault());
        btn.addEventListener('click', (e) => {
          e.stopPropagation();
          run();
        });
        return btn;
      };
      actions = h(
        'span',
        { class: 'block-actions' },
        button('copy', 'Copy output', 'copy-output', () => this.actions.copyOutput(b)),
        button('select', 'Select output', 'select-output', () => this.actions.selectOutput(b)),
      );
      // Only a command known whole can run again, and the button says exactly what it runs.
      if (b.command && !b.commandCut) {
        actions.append(button('rerun', `Run again: ${b.command}`, 'rerun', () => this.actions.rerun(b)));
      }
      el.append(actions);
    }
    return { el, status, cwd, time, actions };
  }

  private drawBar(id: number, row: number, rows: number, rowH: number, status: Status): void {
    let el = this.bars.get(id);
    if (!el) {
      el = h('div', { class: 'block-bar' });
      this.bars.set(id, el);
      this.root.append(el);
    }
    el.style.top = `${row * rowH}px`;
    el.style.height = `${Math.max(rows, 1) * rowH}px`;
    el.dataset.status = status;
    el.classList.toggle('highlighted', id === this.highlighted);
  }
}

function setText(el: HTMLElement, text: string): void {
  if (el.textContent !== text) el.textContent = text;
}
