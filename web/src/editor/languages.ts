// Which language a file is in: its editor mode, the id a language server knows it by, and the server
// that serves it. Pure and small, so that the start of the window can ask without loading an editor.

export type ServerKey = 'clangd' | 'typescript' | 'rust-analyzer' | 'pyright' | 'gopls';

export type ModeKey =
  | 'cpp'
  | 'rust'
  | 'go'
  | 'python'
  | 'javascript'
  | 'jsx'
  | 'typescript'
  | 'tsx'
  | 'json'
  | 'markdown'
  | 'shell'
  | 'html'
  | 'css'
  | 'yaml'
  | 'toml'
  | 'plain';

export interface FileLanguage {
  mode: ModeKey;
  /** The languageId of didOpen; null when no server serves it. */
  languageId: string | null;
  server: ServerKey | null;
  label: string;
}

const BY_EXT: Record<string, FileLanguage> = {};
function add(exts: string[], lang: FileLanguage): void {
  for (const e of exts) BY_EXT[e] = lang;
}
add(['c', 'h'], { mode: 'cpp', languageId: 'c', server: 'clangd', label: 'C' });
add(['cc', 'cpp', 'cxx', 'c++', 'hh', 'hpp', 'hxx', 'h++', 'ipp', 'inl'], { mode: 'cpp', languageId: 'cpp', server: 'clangd', label: 'C++' });
add(['rs'], { mode: 'rust', languageId: 'rust', server: 'rust-analyzer', label: 'Rust' });
add(['go'], { mode: 'go', languageId: 'go', server: 'gopls', label: 'Go' });
add(['py', 'pyi', 'pyw'], { mode: 'python', languageId: 'python', server: 'pyright', label: 'Python' });
add(['js', 'mjs', 'cjs'], { mode: 'javascript', languageId: 'javascript', server: 'typescript', label: 'JavaScript' });
add(['jsx'], { mode: 'jsx', languageId: 'javascriptreact', server: 'typescript', label: 'JavaScript JSX' });
add(['ts', 'mts', 'cts'], { mode: 'typescript', languageId: 'typescript', server: 'typescript', label: 'TypeScript' });
add(['tsx'], { mode: 'tsx', languageId: 'typescriptreact', server: 'typescript', label: 'TypeScript JSX' });
add(['json', 'jsonc', 'json5'], { mode: 'json', languageId: null, server: null, label: 'JSON' });
add(['md', 'markdown', 'mdown', 'mkd'], { mode: 'markdown', languageId: null, server: null, label: 'Markdown' });
add(['sh', 'bash', 'zsh', 'ksh'], { mode: 'shell', languageId: null, server: null, label: 'Shell' });
add(['html', 'htm', 'xhtml'], { mode: 'html', languageId: null, server: null, label: 'HTML' });
add(['css', 'scss', 'less'], { mode: 'css', languageId: null, server: null, label: 'CSS' });
add(['yaml', 'yml'], { mode: 'yaml', languageId: null, server: null, label: 'YAML' });
add(['toml'], { mode: 'toml', languageId: null, server: null, label: 'TOML' });

const BY_NAME: Record<string, FileLanguage> = {
  '.bashrc': BY_EXT.sh,
  '.bash_profile': BY_EXT.sh,
  '.profile': BY_EXT.sh,
  '.zshrc': BY_EXT.sh,
  'Cargo.lock': BY_EXT.toml,
  'Pipfile': BY_EXT.toml,
};

const PLAIN: FileLanguage = { mode: 'plain', languageId: null, server: null, label: 'Plain text' };

export function baseName(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? path : path.slice(i + 1);
}

export function dirName(path: string): string {
  const i = path.lastIndexOf('/');
  return i <= 0 ? '/' : path.slice(0, i);
}

/** The language of a file by its name, and for a file without a known extension by its first line. */
export function languageOf(path: string, firstLine = ''): FileLanguage {
  const name = baseName(path);
  if (BY_NAME[name]) return BY_NAME[name];
  const dot = name.lastIndexOf('.');
  if (dot > 0) {
    const lang = BY_EXT[name.slice(dot + 1).toLowerCase()];
    if (lang) return lang;
  }
  const shebang = /^#!\s*(?:\/usr\/bin\/env\s+(?:-\S+\s+)*)?\S*?([a-z0-9]+)(?:\s|$)/.exec(firstLine);
  if (shebang) {
    const prog = shebang[1];
    if (/^(ba|z|k|da)?sh$/.test(prog)) return BY_EXT.sh;
    if (/^python[0-9.]*$/.test(prog)) return BY_EXT.py;
    if (prog === 'node') return BY_EXT.js;
  }
  return PLAIN;
}

const IMAGE_EXTS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'svg', 'avif']);

export function isImagePath(path: string): boolean {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 && IMAGE_EXTS.has(name.slice(dot + 1).toLowerCase());
}
