// The main window's tabs and panes kept across starts in "orvem-spaces.json": the list of spaces,
// the active one, and per space its tabs (each a layout of panes with their directories and
// shells). The directories and the shell programs come back; the sessions and their output are new.
import { invoke } from '../lib/bridge.ts';
import type { Direction, LayoutNode } from './layout.ts';

export const SPACES_STORE = 'orvem-spaces.json';
export const SPACES_WRITE_DELAY_MS = 500;
const DEFAULT_SPACE = { id: 'default', name: 'Default' };

export interface SavedPane {
  cwd: string | null;
  /** The shell program the pane ran; absent in files written before it was kept. */
  shell?: string | null;
}

export interface SavedTab {
  layout: LayoutNode<SavedPane>;
  /** Index of the active pane among the layout's panes, in order. */
  active: number;
}

export interface SpaceState {
  tabs: SavedTab[];
  activeTab: number;
}

const MAX_TABS = 64;
const MAX_PANES = 32;
const MAX_DEPTH = 8;

/** A stored space state, or null when it is missing or not of the expected shape. */
export function parseSpaceState(v: unknown): SpaceState | null {
  if (!isObject(v) || !Array.isArray(v.tabs) || v.tabs.length === 0 || v.tabs.length > MAX_TABS) return null;
  const tabs: SavedTab[] = [];
  for (const t of v.tabs) {
    if (!isObject(t)) return null;
    let panes = 0;
    const layout = parseLayout(t.layout, 0, () => ++panes <= MAX_PANES);
    if (!layout) return null;
    tabs.push({ layout, active: index(t.active, panes) });
  }
  return { tabs, activeTab: index(v.activeTab, tabs.length) };
}

function parseLayout(v: unknown, depth: number, countPane: () => boolean): LayoutNode<SavedPane> | null {
  if (!isObject(v) || depth > MAX_DEPTH) return null;
  if (v.kind === 'leaf') {
    if (!isObject(v.item) || !countPane()) return null;
    const { cwd, shell } = v.item;
    return {
      kind: 'leaf',
      item: {
        cwd: typeof cwd === 'string' && cwd.startsWith('/') ? cwd : null,
        shell: typeof shell === 'string' && shell.startsWith('/') ? shell : null,
      },
    };
  }
  if (v.kind !== 'split' || (v.direction !== 'row' && v.direction !== 'column')) return null;
  if (!Array.isArray(v.children) || !Array.isArray(v.shares) || v.children.length < 2 || v.children.length !== v.shares.length) return null;
  const shares = v.shares.map((s) => (typeof s === 'number' && Number.isFinite(s) && s > 0 ? s : NaN));
  if (shares.some(Number.isNaN)) return null;
  const children: LayoutNode<SavedPane>[] = [];
  for (const c of v.children) {
    const child = parseLayout(c, depth + 1, countPane);
    if (!child) return null;
    children.push(child);
  }
  const total = shares.reduce((a, b) => a + b, 0);
  return { kind: 'split', direction: v.direction as Direction, children, shares: shares.map((s) => s / total) };
}

function index(v: unknown, length: number): number {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0 && v < length ? v : 0;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The active space's saved state; null when there is none (or it cannot be read). */
export async function loadSpace(): Promise<SpaceState | null> {
  await invoke('plugin:store|load', { store: SPACES_STORE, autoSave: SPACES_WRITE_DELAY_MS });
  const activeId = await invoke<unknown>('plugin:store|get', { store: SPACES_STORE, key: 'activeId' });
  const id = typeof activeId === 'string' && activeId ? activeId : DEFAULT_SPACE.id;
  return parseSpaceState(await invoke<unknown>('plugin:store|get', { store: SPACES_STORE, key: `state:${id}` }));
}

export async function saveSpace(state: SpaceState): Promise<void> {
  const spaces = await invoke<unknown>('plugin:store|get', { store: SPACES_STORE, key: 'spaces' });
  if (!Array.isArray(spaces) || spaces.length === 0) {
    await invoke('plugin:store|set', { store: SPACES_STORE, key: 'spaces', value: [DEFAULT_SPACE] });
    await invoke('plugin:store|set', { store: SPACES_STORE, key: 'activeId', value: DEFAULT_SPACE.id });
  }
  const activeId = await invoke<unknown>('plugin:store|get', { store: SPACES_STORE, key: 'activeId' });
  const id = typeof activeId === 'string' && activeId ? activeId : DEFAULT_SPACE.id;
  await invoke('plugin:store|set', { store: SPACES_STORE, key: `state:${id}`, value: state });
}
