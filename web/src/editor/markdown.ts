// The Markdown preview: rendered by marked, cleaned by DOMPurify before it reaches the page. Images
// with a relative or absolute file path are loaded through the asset protocol; links never navigate
// the window (a file's text may not choose what the window opens): no element keeps an address to
// follow, whatever it is (HTML or SVG link, image-map area, href or xlink:href anywhere), and no
// element keeps a style of its own, so content cannot lie over the rest of the window.
import DOMPurify from 'dompurify';
import { marked } from 'marked';
import { dirName } from './languages.ts';

export function assetUrl(path: string): string {
  return 'asset://localhost/' + encodeURIComponent(path);
}

/** The file an image source names, relative to the Markdown file's folder; null for other URLs. */
export function imageFilePath(src: string, mdPath: string): string | null {
  if (/^[a-z][a-z0-9+.-]*:/i.test(src) || src.startsWith('//')) {
    const m = /^file:\/\/(\/[^?#]*)/i.exec(src);
    if (!m) return null;
    try {
      return decodeURIComponent(m[1]);
    } catch {
      return null;
    }
  }
  let path = src.split(/[?#]/)[0];
  try {
    path = decodeURIComponent(path);
  } catch {
    // Taken as written.
  }
  if (!path) return null;
  const full = path.startsWith('/') ? path : `${dirName(mdPath)}/${path}`;
  const parts: string[] = [];
  for (const p of full.split('/')) {
    if (p === '..') parts.pop();
    else if (p && p !== '.') parts.push(p);
  }
  return '/' + parts.join('/');
}

const XLINK = 'http://www.w3.org/1999/xlink';
const HTML = 'http://www.w3.org/1999/xhtml';

let hooked = false;

export function renderMarkdown(source: string, mdPath: string, into: HTMLElement): void {
  if (!hooked) {
    hooked = true;
    DOMPurify.addHook('afterSanitizeAttributes', (node) => {
      const el = node as Element;
      if (el.tagName === 'IMG') {
        const base = el.getAttribute('data-md-path') ?? '';
        const src = el.getAttribute('src') ?? '';
        const file = src.startsWith('data:') ? null : imageFilePath(src, base);
        if (file) el.setAttribute('src', assetUrl(file));
        else if (!src.startsWith('data:image/')) el.removeAttribute('src');
        el.removeAttribute('data-md-path');
      }
      const href = el.getAttribute('href') ?? el.getAttributeNS(XLINK, 'href');
      // An HTML link shows where it points on hover.
      if (href && el.localName === 'a' && el.namespaceURI === HTML) el.setAttribute('title', href);
      el.removeAttribute('href');
      el.removeAttributeNS(XLINK, 'href');
      el.removeAttribute('xlink:href');
      el.removeAttribute('target');
    });
  }
  const html = marked.parse(source, { async: false, gfm: true }) as string;
  // The Markdown file's path travels to the hook on each image; the hook removes it again.
  const marked_ = html.replace(/<img /g, `<img data-md-path="${escapeAttr(mdPath)}" `);
  const clean = DOMPurify.sanitize(marked_, { ADD_ATTR: ['data-md-path'], FORBID_TAGS: ['style', 'form', 'input', 'button', 'iframe'], FORBID_ATTR: ['style'], RETURN_DOM_FRAGMENT: true });
  into.replaceChildren(...(clean ? [clean] : []));
}

function escapeAttr(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}
