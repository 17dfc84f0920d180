// A list of fixed-height rows that draws only the rows in view, so thousands of changes or commits
// cost what a screenful does. Rows are made anew on each draw; the list keeps its scroll position
// across new items, so a refresh never jumps or blanks.
import { h } from '../ui/dom.ts';

export class VirtualList<T> {
  readonly el: HTMLElement;
  private readonly spacer: HTMLElement;
  private readonly layer: HTMLElement;
  private items: readonly T[] = [];
  private frame = 0;
  onNearEnd: (() => void) | null = null;

  constructor(
    private readonly rowHeight: number,
    private readonly draw: (item: T, index: number) => HTMLElement,
    cls: string,
  ) {
    this.layer = h('div', { class: 'git-vlist-layer' });
    this.spacer = h('div', { class: 'git-vlist-spacer' }, this.layer);
    this.el = h('div', { class: `git-vlist ${cls}`, role: 'list' }, this.spacer);
    this.el.addEventListener('scroll', () => this.schedule());
    new ResizeObserver(() => this.schedule()).observe(this.el);
  }

  setItems(items: readonly T[]): void {
    this.items = items;
    this.render();
  }

  get length(): number {
    return this.items.length;
  }

  /** Draws again now (after a change to what rows show, such as the selection). */
  render(): void {
    cancelAnimationFrame(this.frame);
    this.frame = 0;
    const n = this.items.length;
    this.spacer.style.height = `${n * this.rowHeight}px`;
    const view = this.el.clientHeight || 600;
    const first = Math.max(0, Math.floor(this.el.scrollTop / this.rowHeight) - 5);
    const last = Math.min(n, Math.ceil((this.el.scrollTop + view) / this.rowHeight) + 5);
    this.layer.style.transform = `translateY(${first * this.rowHeight}px)`;
    const rows: HTMLElement[] = [];
    for (let i = first; i < last; i++) {
      const row = this.draw(this.items[i] as T, i);
      row.style.height = `${this.rowHeight}px`;
      rows.push(row);
    }
    this.layer.replaceChildren(...rows);
    if (this.onNearEnd && n > 0 && last >= n - 10) this.onNearEnd();
  }

  scrollToIndex(i: number): void {
    const top = i * this.rowHeight;
    if (top < this.el.scrollTop) this.el.scrollTop = top;
    else if (top + this.rowHeight > this.el.scrollTop + this.el.clientHeight) this.el.scrollTop = top + this.rowHeight - this.el.clientHeight;
    this.render();
  }

  private schedule(): void {
    if (!this.frame) this.frame = requestAnimationFrame(() => this.render());
  }
}
