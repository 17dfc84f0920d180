// The files panel's icons: fixed markup in the stroked 16x16 style of the page's own.
import { h } from '../ui/dom.ts';

const ICONS: Record<string, string> = {
  file: '<path d="M4 1.8h5.2L12.5 5v9.2H4z"/><path d="M9 1.8V5.2h3.5"/>',
  folder: '<path d="M1.8 4.2c0-.6.4-1 1-1h3.4l1.4 1.6h5.6c.6 0 1 .4 1 1v6.6c0 .6-.4 1-1 1H2.8c-.6 0-1-.4-1-1z"/>',
  link: '<path d="M6.5 9.5l3-3"/><path d="M7.5 4.5l1-1a2.5 2.5 0 0 1 3.5 3.5l-1 1M8.5 11.5l-1 1A2.5 2.5 0 0 1 4 9l1-1"/>',
  right: '<path d="M6 4l4 4-4 4"/>',
  down: '<path d="M4 6l4 4 4-4"/>',
  fileAdd: '<path d="M8.5 1.8H4v12.4h4"/><path d="M8.5 1.8L12 5.2V8"/><path d="M12 10v4.5M9.8 12.2h4.4"/>',
  folderAdd: '<path d="M7.5 12.8H2.8c-.6 0-1-.4-1-1V4.2c0-.6.4-1 1-1h3.4l1.4 1.6h5.6c.6 0 1 .4 1 1V8"/><path d="M12 10v4.5M9.8 12.2h4.4"/>',
  refresh: '<path d="M12.5 8a4.5 4.5 0 1 1-1.3-3.2"/><path d="M12.8 2.5v2.8H10"/>',
  collapse: '<rect x="2.5" y="2.5" width="11" height="11" rx="1.5"/><path d="M5.5 8h5"/>',
  eye: '<path d="M1.5 8s2.4-4.5 6.5-4.5S14.5 8 14.5 8s-2.4 4.5-6.5 4.5S1.5 8 1.5 8z"/><circle cx="8" cy="8" r="1.8"/>',
  folderOpen: '<path d="M1.8 12V4.2c0-.6.4-1 1-1h3.4l1.4 1.6h4.6c.6 0 1 .4 1 1V7"/><path d="M1.8 12.8l2-5.3h10.5l-2 5.3z"/>',
  search: '<circle cx="7" cy="7" r="4.2"/><path d="M10.2 10.2l3.6 3.6"/>',
  close: '<path d="M4 4l8 8M12 4l-8 8"/>',
};

const made = new Map<string, SVGSVGElement>();

/** An icon of the table; each is parsed once and then copied, as tree rows draw many. */
export function fileIcon(name: string): SVGSVGElement {
  let svg = made.get(name);
  if (!svg) {
    svg = makeIcon(name);
    made.set(name, svg);
  }
  return svg.cloneNode(true) as SVGSVGElement;
}

function makeIcon(name: string): SVGSVGElement {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  for (const [k, v] of Object.entries({ viewBox: '0 0 16 16', width: '14', height: '14', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.3', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true' }))
    svg.setAttribute(k, v);
  // Fixed markup from the table above, never from data.
  svg.innerHTML = ICONS[name] ?? '';
  return svg;
}

/** The inner markup of an icon, for the activity bar. */
export function iconMarkup(name: string): string {
  return ICONS[name] ?? '';
}

export function toolButton(name: string, label: string, action: string, onClick: () => void): HTMLButtonElement {
  const b = h('button', { class: 'icon-button', type: 'button', title: label, 'aria-label': label, 'data-action': action });
  b.append(fileIcon(name));
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick();
  });
  return b;
}
