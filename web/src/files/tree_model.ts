// The file tree's state: folders read one at a time as they are opened, flattened into the rows
// that are showing. It knows nothing of the page: the reader of a folder is given to it.
import { joinPath } from './paths.ts';

export interface DirEntry {
  name: string;
  kind: 'dir' | 'file' | 'symlink';
  size: number;
  mtime: number;
  gitignored: boolean;
}

export interface TreeNode {
  path: string;
  name: string;
  kind: DirEntry['kind'];
  ignored: boolean;
  depth: number;
  expanded: boolean;
  /** null until the folder was read. */
  children: TreeNode[] | null;
  loading: boolean;
  error: string | null;
}

export type DirReader = (path: string) => Promise<DirEntry[]>;

export class TreeModel {
  root: TreeNode | null = null;
  private flat: TreeNode[] | null = null;
  private readonly byPath = new Map<string, TreeNode>();
  // Each read of a folder takes a ticket; an answer that is not the folder's latest is dropped.
  private readonly tickets = new Map<string, number>();
  private nextTicket = 1;

  constructor(
    private readonly read: DirReader,
    private readonly changed: () => void,
  ) {}

  /** Shows `path` as the root, opened. */
  async setRoot(path: string): Promise<void> {
    this.byPath.clear();
    this.tickets.clear();
    const name = path === '/' ? '/' : path.slice(path.lastIndexOf('/') + 1);
    this.root = { path, name, kind: 'dir', ignored: false, depth: -1, expanded: true, children: null, loading: false, error: null };
    this.byPath.set(path, this.root);
    this.invalidate();
    await this.load(this.root);
  }

  /** The rows that show: the root's entries and, below each open folder, its own. */
  rows(): TreeNode[] {
    if (!this.flat) {
      const out: TreeNode[] = [];
      const walk = (n: TreeNode) => {
        for (const c of n.children ?? []) {
          out.push(c);
          if (c.expanded && c.children) walk(c);
        }
      };
      if (this.root) walk(this.root);
      this.flat = out;
    }
    return this.flat;
  }

  node(path: string): TreeNode | undefined {
    return this.byPath.get(path);
  }

  /** The folders whose entries show (the root among them), for watching. */
  openFolders(): string[] {
    const out: string[] = [];
    const walk = (n: TreeNode) => {
      if (!n.expanded || !n.children) return;
      out.push(n.path);
      for (const c of n.children) if (c.kind === 'dir') walk(c);
    };
    if (this.root) walk(this.root);
    return out;
  }

  async expand(node: TreeNode): Promise<void> {
    if (node.kind !== 'dir' || node.expanded) return;
    node.expanded = true;
    this.invalidate();
    if (!node.children) await this.load(node);
  }

  collapse(node: TreeNode): void {
    if (!node.expanded) return;
    node.expanded = false;
    this.invalidate();
  }

  async toggle(node: TreeNode): Promise<void> {
    if (node.expanded) this.collapse(node);
    else await this.expand(node);
  }

  /** Reads a folder again, if it was read; its open sub-folders stay open as they were. */
  async reload(path: string): Promise<void> {
    const node = this.byPath.get(path);
    if (!node || node.kind !== 'dir' || !node.children) return;
    await this.load(node);
  }

  private async load(node: TreeNode): Promise<void> {
    const ticket = this.nextTicket++;
    this.tickets.set(node.path, ticket);
    node.loading = true;
    this.changed();
    let entries: DirEntry[];
    try {
      entries = await this.read(node.path);
    } catch (e) {
      if (this.tickets.get(node.path) !== ticket || this.byPath.get(node.path) !== node) return;
      node.loading = false;
      node.error = typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
      node.children = node.children ?? [];
      this.invalidate();
      return;
    }
    // A newer read of this folder, or a new root, took over while this one ran.
    if (this.tickets.get(node.path) !== ticket || this.byPath.get(node.path) !== node) return;
    node.loading = false;
    node.error = null;
    const before = new Map((node.children ?? []).map((c) => [c.name, c]));
    const kept = new Set<TreeNode>();
    node.children = entries.map((e) => {
      const old = before.get(e.name);
      if (old && old.kind === e.kind) {
        old.ignored = e.gitignored;
        kept.add(old);
        return old;
      }
      const child: TreeNode = {
        path: joinPath(node.path, e.name),
        name: e.name,
        kind: e.kind,
        ignored: e.gitignored,
        depth: node.depth + 1,
        expanded: false,
        children: null,
        loading: false,
        error: null,
      };
      this.byPath.set(child.path, child);
      return child;
    });
    for (const old of before.values()) if (!kept.has(old)) this.forget(old);
    this.invalidate();
  }

  private forget(node: TreeNode): void {
    if (this.byPath.get(node.path) === node) this.byPath.delete(node.path);
    this.tickets.delete(node.path);
    for (const c of node.children ?? []) this.forget(c);
  }

  private invalidate(): void {
    this.flat = null;
    this.changed();
  }
}
