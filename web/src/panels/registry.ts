// The side panels: each area registers one (file tree, git, assistant...), and the window shows it
// in the dock of its side. A panel is made the first time it is shown, so that a panel nobody opens
// costs nothing at start; `create` may load its code on demand with a dynamic import.
import type { WorkbenchContext } from './context.ts';

export interface PanelView {
  readonly element: HTMLElement;
  /** After the panel became visible (focus its main control, refresh). */
  shown?(): void;
  hidden?(): void;
}

export interface PanelSpec {
  id: string;
  title: string;
  /** An icon name of ui/dom.ts's set, or the inner markup of a 16x16 stroked SVG. */
  icon: string;
  side: 'left' | 'right';
  /** Place in the activity bar, smaller first. */
  order: number;
  /** The key that toggles it, as shown in tooltips ("Ctrl+Shift+E"); handled by the window. */
  shortcut?: { label: string; ctrl?: boolean; shift?: boolean; alt?: boolean; key: string };
  create(ctx: WorkbenchContext): PanelView | Promise<PanelView>;
}

const specs: PanelSpec[] = [];

export function registerPanel(spec: PanelSpec): void {
  if (specs.some((s) => s.id === spec.id)) throw new Error(`panel ${spec.id} registered twice`);
  specs.push(spec);
  specs.sort((a, b) => a.order - b.order);
}

export function panelSpecs(): readonly PanelSpec[] {
  return specs;
}
