// A model's answer as Markdown, turned into a tree of a few known elements. The parser only
// tokenises; what it finds becomes text or one of the elements below, so HTML, script, styles,
// images and links in an answer can neither run nor load anything: raw HTML is shown as the text it
// is, an image as its description and address, a link as its text with its address beside it.
import { Lexer, type Token, type Tokens } from 'marked';

export type MdNode =
  | string
  | { tag: MdTag; children: MdNode[] }
  | { tag: 'codeblock'; lang: string; code: string }
  | { tag: 'link'; href: string; children: MdNode[] }
  | { tag: 'ol'; start: number; children: MdNode[] };

export type MdTag =
  | 'p' | 'h1' | 'h2' | 'h3' | 'h4' | 'h5' | 'h6' | 'ul' | 'li' | 'blockquote' | 'strong' | 'em' | 'code'
  | 'del' | 'br' | 'hr' | 'table' | 'thead' | 'tbody' | 'tr' | 'th' | 'td';

function el(tag: MdTag, children: MdNode[] = []): MdNode {
  return { tag, children };
}

export function markdownTree(text: string): MdNode[] {
  let tokens: Token[];
  try {
    tokens = new Lexer({ gfm: true, breaks: false }).lex(text);
  } catch {
    return [el('p', [text])];
  }
  return blocks(tokens);
}

function blocks(tokens: Token[]): MdNode[] {
  const out: MdNode[] = [];
  for (const t of tokens) out.push(...block(t));
  return out;
}

function block(t: Token): MdNode[] {
  switch (t.type) {
    case 'space':
    case 'def':
      return [];
    case 'code':
      return [{ tag: 'codeblock', lang: String((t as Tokens.Code).lang ?? '').split(/\s/)[0], code: (t as Tokens.Code).text }];
    case 'heading': {
      const depth = Math.min(6, Math.max(1, (t as Tokens.Heading).depth));
      return [el(`h${depth}` as MdTag, inline((t as Tokens.Heading).tokens))];
    }
    case 'paragraph':
      return [el('p', inline((t as Tokens.Paragraph).tokens))];
    case 'text': {
      const tt = t as Tokens.Text;
      return [el('p', tt.tokens ? inline(tt.tokens) : [tt.text])];
    }
    case 'blockquote':
      return [el('blockquote', blocks((t as Tokens.Blockquote).tokens))];
    case 'hr':
      return [el('hr')];
    case 'list': {
      const l = t as Tokens.List;
      const items = l.items.map((item) => el('li', listItem(item)));
      if (l.ordered) {
        const start = Number(l.start);
        return [{ tag: 'ol', start: Number.isInteger(start) && start >= 0 ? start : 1, children: items }];
      }
      return [el('ul', items)];
    }
    case 'table': {
      const tb = t as Tokens.Table;
      const head = el('thead', [el('tr', tb.header.map((c) => el('th', inline(c.tokens))))]);
      const body = el('tbody', tb.rows.map((r) => el('tr', r.map((c) => el('td', inline(c.tokens))))));
      return [el('table', [head, body])];
    }
    case 'html':
      // Shown as written, never parsed as markup.
      return [el('p', [(t as Tokens.HTML).text])];
    default: {
      const raw = (t as { raw?: unknown }).raw;
      return typeof raw === 'string' && raw.trim() ? [el('p', [raw])] : [];
    }
  }
}

function listItem(item: Tokens.ListItem): MdNode[] {
  // The task's box comes from the item: marked 15 gives no checkbox token, later versions do.
  const out: MdNode[] = item.task ? [item.checked ? '☑ ' : '☐ '] : [];
  for (const t of item.tokens) {
    if ((t.type as string) === 'checkbox') continue;
    if (t.type === 'text' && !item.loose) {
      const tt = t as Tokens.Text;
      out.push(...(tt.tokens ? inline(tt.tokens) : [tt.text]));
    } else out.push(...block(t));
  }
  return out;
}

function inline(tokens: Token[] | undefined): MdNode[] {
  const out: MdNode[] = [];
  for (const t of tokens ?? []) {
    switch (t.type) {
      case 'text': {
        const tt = t as Tokens.Text;
        if (tt.tokens && tt.tokens.length > 0) out.push(...inline(tt.tokens));
        else out.push(tt.text);
        break;
      }
      case 'escape':
        out.push((t as Tokens.Escape).text);
        break;
      case 'strong':
        out.push(el('strong', inline((t as Tokens.Strong).tokens)));
        break;
      case 'em':
        out.push(el('em', inline((t as Tokens.Em).tokens)));
        break;
      case 'del':
        out.push(el('del', inline((t as Tokens.Del).tokens)));
        break;
      case 'codespan':
        out.push(el('code', [(t as Tokens.Codespan).text]));
        break;
      case 'br':
        out.push(el('br'));
        break;
      case 'link': {
        const l = t as Tokens.Link;
        out.push({ tag: 'link', href: l.href, children: inline(l.tokens) });
        break;
      }
      case 'image': {
        // Never loaded: an answer must not make the page fetch anything.
        const im = t as Tokens.Image;
        out.push(`[image: ${im.text || 'untitled'}] (${im.href})`);
        break;
      }
      case 'html':
        out.push((t as Tokens.HTML).text);
        break;
      default: {
        const raw = (t as { raw?: unknown }).raw;
        if (typeof raw === 'string') out.push(raw);
      }
    }
  }
  return out;
}

/** The plain text of a tree (what a link or a heading says). */
export function treeText(nodes: MdNode[]): string {
  let s = '';
  for (const n of nodes) {
    if (typeof n === 'string') s += n;
    else if (n.tag === 'codeblock') s += n.code;
    else s += treeText(n.children);
  }
  return s;
}
