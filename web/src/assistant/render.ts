// The Markdown tree of an answer as page elements, built with text nodes only.
import './markdown.css';
import { h, icon } from '../ui/dom.ts';
import { markdownTree, treeText, type MdNode } from './markdown.ts';

export interface CodeActions {
  copy(code: string): void;
  insert(code: string): void;
}

function iconLabelButton(name: string, label: string, action: string, onClick: () => void): HTMLButtonElement {
  const b = h('button', { class: 'ai-code-button', type: 'button', title: label, 'data-ai': action });
  b.append(icon(name), document.createTextNode(label));
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick();
  });
  return b;
}

function codeBlock(lang: string, code: string, actions: CodeActions): HTMLElement {
  const pre = h('pre', { class: 'ai-code-body' }, h('code', {}, code));
  return h(
    'div',
    { class: 'ai-code', 'data-lang': lang },
    h(
      'div',
      { class: 'ai-code-header' },
      h('span', { class: 'ai-code-lang' }, lang || 'text'),
      iconLabelButton('copy', 'Copy', 'copy', () => actions.copy(code)),
      iconLabelButton('select', 'Insert into terminal', 'insert', () => actions.insert(code)),
    ),
    pre,
  );
}

function node(n: MdNode, actions: CodeActions): Node {
  if (typeof n === 'string') return document.createTextNode(n);
  switch (n.tag) {
    case 'codeblock':
      return codeBlock(n.lang, n.code, actions);
    case 'link': {
      // The address is shown, not followed: what an answer links to is the person's to open.
      const label = treeText(n.children);
      const span = h('span', { class: 'ai-link', title: n.href });
      for (const c of n.children) span.append(node(c, actions));
      if (label.trim() !== n.href) span.append(h('span', { class: 'ai-link-url' }, ` <${n.href}>`));
      return span;
    }
    case 'ol': {
      const ol = h('ol', { start: n.start });
      for (const c of n.children) ol.append(node(c, actions));
      return ol;
    }
    default: {
      const e = document.createElement(n.tag);
      for (const c of n.children) e.append(node(c, actions));
      return e;
    }
  }
}

export function renderMarkdown(text: string, actions: CodeActions): DocumentFragment {
  const frag = document.createDocumentFragment();
  for (const n of markdownTree(text)) frag.append(node(n, actions));
  return frag;
}
