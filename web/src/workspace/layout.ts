// The arrangement of panes in a tab: a tree whose leaves are panes and whose inner nodes split
// their area into a row (side by side) or a column (one above the other), with a share per child.

export type Direction = 'row' | 'column';

export type LayoutNode<T> =
  | { kind: 'leaf'; item: T }
  | { kind: 'split'; direction: Direction; children: LayoutNode<T>[]; shares: number[] };

export const leaf = <T>(item: T): LayoutNode<T> => ({ kind: 'leaf', item });

export function items<T>(node: LayoutNode<T>): T[] {
  return node.kind === 'leaf' ? [node.item] : node.children.flatMap(items);
}

/** Puts `item` beside `target`, after it, in `direction`; the target's share is halved. */
export function splitBeside<T>(root: LayoutNode<T>, target: T, item: T, direction: Direction): LayoutNode<T> {
  const visit = (node: LayoutNode<T>): LayoutNode<T> => {
    if (node.kind === 'leaf') {
      if (node.item !== target) return node;
      return { kind: 'split', direction, children: [node, leaf(item)], shares: [0.5, 0.5] };
    }
    const at = node.children.findIndex((c) => c.kind === 'leaf' && c.item === target);
    if (at >= 0 && node.direction === direction) {
      const children = [...node.children];
      const shares = [...node.shares];
      const half = shares[at] / 2;
      children.splice(at + 1, 0, leaf(item));
      shares.splice(at, 1, half, half);
      return { ...node, children, shares };
    }
    return { ...node, children: node.children.map(visit) };
  };
  return visit(root);
}

/** The tree without `target`; its share goes to its neighbours. Null when nothing is left. */
export function remove<T>(root: LayoutNode<T>, target: T): LayoutNode<T> | null {
  if (root.kind === 'leaf') return root.item === target ? null : root;
  const children: LayoutNode<T>[] = [];
  const shares: number[] = [];
  root.children.forEach((c, i) => {
    const kept = remove(c, target);
    if (kept) {
      children.push(kept);
      shares.push(root.shares[i]);
    }
  });
  if (children.length === 0) return null;
  if (children.length === 1) return children[0];
  const total = shares.reduce((a, b) => a + b, 0);
  return { ...root, children, shares: shares.map((s) => s / total) };
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Each item's area within the unit square. */
export function rects<T>(root: LayoutNode<T>, area: Rect = { x: 0, y: 0, w: 1, h: 1 }): Map<T, Rect> {
  const out = new Map<T, Rect>();
  const visit = (node: LayoutNode<T>, r: Rect) => {
    if (node.kind === 'leaf') {
      out.set(node.item, r);
      return;
    }
    let offset = 0;
    node.children.forEach((c, i) => {
      const s = node.shares[i];
      const sub =
        node.direction === 'row'
          ? { x: r.x + offset * r.w, y: r.y, w: s * r.w, h: r.h }
          : { x: r.x, y: r.y + offset * r.h, w: r.w, h: s * r.h };
      offset += s;
      visit(c, sub);
    });
  };
  visit(root, area);
  return out;
}

export type Heading = 'left' | 'right' | 'up' | 'down';

/** The pane next to `from` in a heading: the nearest one whose area lies that way and overlaps it. */
export function neighbour<T>(root: LayoutNode<T>, from: T, heading: Heading): T | null {
  const all = rects(root);
  const a = all.get(from);
  if (!a) return null;
  const eps = 1e-9;
  let best: T | null = null;
  let bestDistance = Infinity;
  for (const [item, b] of all) {
    if (item === from) continue;
    let distance: number;
    let overlaps: boolean;
    if (heading === 'left' || heading === 'right') {
      distance = heading === 'left' ? a.x - (b.x + b.w) : b.x - (a.x + a.w);
      overlaps = b.y < a.y + a.h - eps && b.y + b.h > a.y + eps;
    } else {
      distance = heading === 'up' ? a.y - (b.y + b.h) : b.y - (a.y + a.h);
      overlaps = b.x < a.x + a.w - eps && b.x + b.w > a.x + eps;
    }
    if (!overlaps || distance < -eps) continue;
    if (distance < bestDistance - eps) {
      bestDistance = distance;
      best = item;
    }
  }
  return best;
}

/** Moves the boundary after child `index` of `split` by `delta` (a share), keeping each child at `min`. */
export function resizeShares(shares: number[], index: number, delta: number, min = 0.08): number[] {
  const out = [...shares];
  const pair = out[index] + out[index + 1];
  const first = Math.min(Math.max(out[index] + delta, min), pair - min);
  out[index] = first;
  out[index + 1] = pair - first;
  return out;
}
