// A list of fixed-height rows of which only those in view (and a few beyond) are in the page, so a
// folder of many thousands of entries costs as much to show as a folder of forty.
import { h } from '../ui/dom.ts';

export class VirtualList {
  readonly el: HTMLElement;
  private readonly spacer: HTMLElement;
  private readonly pool: HTMLElement[] = [];
  private count = 0;
  private frame = 0;

  constructor(
    private readonly rowHeight: number,
    /** Fills a row element for the row at `index`; the element is reused for other rows. */
    private readonly fill: (el: HTMLElement, index: number) => void,
    cls: string,
  ) {
    this.spacer = h('div', { class: 'vlist-spacer' });
    this.el = h('div', { class: `vlist ${cls}`, tabIndex: 0 }, this.spacer);
    this.el.addEventListener('scroll', () => this.schedule(), { passive: true });
    new ResizeObserver(() => this.schedule()).observe(this.el);
  }

  setCount(n: number): void {
    this.count = n;
    this.spacer.style.height = `${n * this.rowHeight}px`;
    this.schedule();
  }

  /** Draws now, rather than at the next frame. */
  render(): void {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    const height = this.el.clientHeight || 600;
    const first = Math.max(0, Math.floor(this.el.scrollTop / this.rowHeight) - 8);
    const last = Math.min(this.count, Math.ceil((this.el.scrollTop + height) / this.rowHeight) + 8);
    const needed = Math.max(0, last - first);
    while (this.pool.length < needed) {
      const row = h('div', { class: 'vlist-row' });
      row.style.height = `${this.rowHeight}px`;
      this.pool.push(row);
      this.el.append(row);
    }
    for (let k = 0; k < this.pool.length; k++) {
      const row = this.pool[k];
      const index = first + k;
      if (k >= needed) {
        if (!row.hidden) {
          // A spare row says nothing of the row it last showed.
          row.hidden = true;
          row.className = 'vlist-row';
          for (const key of Object.keys(row.dataset)) delete row.dataset[key];
          row.replaceChildren();
        }
        continue;
      }
      row.hidden = false;
      row.style.transform = `translateY(${index * this.rowHeight}px)`;
      row.dataset.index = String(index);
      this.fill(row, index);
    }
  }

  /** Scrolls so that the row at `index` is in view. */
  reveal(index: number): void {
    const top = index * this.rowHeight;
    const bottom = top + this.rowHeight;
    if (top < this.el.scrollTop) this.el.scrollTop = top;
    else if (bottom > this.el.scrollTop + this.el.clientHeight) this.el.scrollTop = bottom - this.el.clientHeight;
    this.schedule();
  }

  /** The row index under an event inside the list, or -1. */
  indexAt(target: EventTarget | null): number {
    const row = (target as HTMLElement | null)?.closest?.('.vlist-row') as HTMLElement | null;
    return row?.dataset.index ? Number(row.dataset.index) : -1;
  }

  private schedule(): void {
    if (!this.frame) this.frame = requestAnimationFrame(() => this.render());
  }
}
