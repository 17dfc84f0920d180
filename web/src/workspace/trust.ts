// Trusted folders, as the interface sees them: the back end decides and enforces (git only reads an
// untrusted repository, language servers do not start there); this module asks, offers the trust step
// and follows changes, which every window hears as "workspace:trust-changed".
import './trust.css';
import { errorText, invoke, listen } from '../lib/bridge.ts';
import { h } from '../ui/dom.ts';
import { visibleText } from '../ui/visible_text.ts';

export interface TrustState {
  /** The folder whose trust counts: the repository's top level, else the folder asked about. */
  folder: string | null;
  trusted: boolean;
  folders: string[];
}

export function trustState(path: string): Promise<TrustState> {
  return invoke<TrustState>('workspace_trust_state', { path });
}

export async function trustedFolders(): Promise<string[]> {
  return (await invoke<TrustState>('workspace_trust_state', {})).folders;
}

export function setTrust(path: string, trusted: boolean): Promise<null> {
  return invoke<null>('workspace_trust', { path, trusted });
}

type Listener = (folders: string[]) => void;
const listeners = new Set<Listener>();
let listening = false;

/** Calls `l` with the new list whenever a folder is trusted or withdrawn, in any window. */
export function onTrustChanged(l: Listener): () => void {
  listeners.add(l);
  if (!listening) {
    listening = true;
    void listen<{ folders?: unknown }>('workspace:trust-changed', (p) => {
      const folders = Array.isArray(p?.folders) ? p.folders.filter((f): f is string => typeof f === 'string') : [];
      for (const x of [...listeners]) x(folders);
    });
  }
  return () => listeners.delete(l);
}

/** Whether a command was refused because its folder is not trusted. */
export function isUntrustedError(text: string): boolean {
  return text.startsWith('folder not trusted: ') || text.startsWith('lsp: folder not trusted: ');
}

function parentOf(folder: string): string | null {
  const cut = folder.replace(/\/+$/, '').lastIndexOf('/');
  return cut > 0 ? folder.slice(0, cut) : null;
}

let home: Promise<string | null> | null = null;
function homeDir(): Promise<string | null> {
  home ??= invoke<string>('plugin:path|resolve_directory', { directory: 'home' }).catch(() => null);
  return home;
}

export interface PromptOptions {
  /** What trust would turn on here, said in the first sentence. */
  what: 'git' | 'editor';
  /** Called once the folder is trusted. */
  onTrusted?: () => void;
}

/**
 * The trust step: what the folder could run, and a button that trusts it (or, ticked, its parent
 * folder with every project in it). Offered for the parent unless that is "/" or the home folder.
 */
export function trustPrompt(folder: string, o: PromptOptions): HTMLElement {
  const error = h('div', { class: 'field-error', role: 'alert' });
  const button = h('button', { class: 'button primary', type: 'button', 'data-action': 'trust-folder' }, 'Trust this folder');
  const parentBox = h('input', { type: 'checkbox', 'data-role': 'trust-parent' }) as HTMLInputElement;
  const parentLine = h('label', { class: 'trust-parent', hidden: true }, parentBox, h('span', {}));
  const parent = parentOf(folder);
  if (parent) {
    void homeDir().then((hd) => {
      if (hd && parent.replace(/\/+$/, '') === hd.replace(/\/+$/, '')) return;
      (parentLine.lastChild as HTMLElement).textContent = `Also trust every folder in ${visibleText(parent)}`;
      parentLine.hidden = false;
    });
  }
  parentBox.addEventListener('change', () => (button.textContent = parentBox.checked ? 'Trust these folders' : 'Trust this folder'));
  button.addEventListener('click', () => {
    button.disabled = true;
    error.textContent = '';
    setTrust(parentBox.checked && parent ? parent : folder, true).then(
      () => o.onTrusted?.(),
      (e) => {
        error.textContent = `Not trusted: ${errorText(e)}`;
        button.disabled = false;
      },
    );
  });
  const off =
    o.what === 'git'
      ? 'Git only reads this repository until you trust it: staging, committing, branches, the stash and the remote wait.'
      : 'Code intelligence is off: no language server starts for this folder until you trust it.';
  button.title = 'You can take it back in Settings → Trusted Folders';
  return h(
    'div',
    { class: 'trust-prompt', role: 'region', 'aria-label': 'Restricted folder', 'data-role': 'trust-prompt', 'data-folder': folder },
    h('div', { class: 'trust-title' }, 'Do you trust the authors of this folder?'),
    h('div', { class: 'trust-folder', title: visibleText(folder) }, `\u200e${visibleText(folder)}\u200e`),
    h('p', { class: 'trust-text' }, off),
    h('p', { class: 'trust-text' }, 'Trusting lets its git hooks and settings, and the code its language servers load (such as its node_modules), run programs on this computer.'),
    parentLine,
    h('div', { class: 'trust-actions' }, button),
    error,
  );
}

/** The trust step in a dialog of its own, for places without room for it. Resolves once closed. */
export function askToTrust(folder: string, what: PromptOptions['what']): Promise<void> {
  return new Promise((resolve) => {
    const previous = document.activeElement as HTMLElement | null;
    const close = () => {
      backdrop.remove();
      document.removeEventListener('keydown', onKey, true);
      previous?.focus?.();
      resolve();
    };
    const prompt = trustPrompt(folder, { what, onTrusted: close });
    const cancel = h('button', { class: 'button', type: 'button', 'data-dialog-cancel': true }, 'Not now');
    cancel.addEventListener('click', close);
    prompt.querySelector('.trust-actions')?.prepend(cancel);
    const box = h('div', { class: 'dialog trust-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Trust this folder' }, prompt);
    const backdrop = h('div', { class: 'dialog-backdrop' }, box);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopPropagation();
      close();
    };
    document.addEventListener('keydown', onKey, true);
    document.body.append(backdrop);
    prompt.querySelector<HTMLButtonElement>('[data-action="trust-folder"]')?.focus();
  });
}

/** The editor's word for a server that was not started: code intelligence is off, and a way to trust. */
export function untrustedNotice(root: string): HTMLElement {
  const button = h('button', { class: 'editor-restart', type: 'button', 'data-action': 'trust-folder' }, 'Trust folder…');
  button.addEventListener('click', () => {
    void trustState(root)
      .then((st) => askToTrust(st.folder ?? root, 'editor'))
      .catch(() => askToTrust(root, 'editor'));
  });
  return h(
    'span',
    { class: 'trust-notice', 'data-role': 'trust-notice', title: `${root} is not a trusted folder: no language server is started for it` },
    h('span', {}, 'Code intelligence is off: this folder is not trusted'),
    button,
  );
}

/**
 * The git panel's trust step: shown above the panel while its repository's folder is not trusted. The
 * answer for a folder is kept until trust changes anywhere.
 */
export class TrustBanner {
  readonly element = h('div', { class: 'trust-banner', hidden: true, 'data-role': 'trust' });
  private readonly known = new Map<string, TrustState>();
  private shown: string | null = null;

  constructor(private readonly what: PromptOptions['what']) {
    onTrustChanged(() => this.known.clear());
  }

  /** Shows or hides the step for `path` (none: hidden); resolves with whether its folder is trusted. */
  async update(path: string | null): Promise<boolean> {
    if (!path) return this.hide();
    let st = this.known.get(path);
    if (!st) {
      try {
        st = await trustState(path);
      } catch {
        // The back end still refuses what needs trust; only the step is not offered.
        return this.hide();
      }
      this.known.set(path, st);
    }
    if (st.trusted || !st.folder) return this.hide();
    if (this.shown !== st.folder || this.element.hidden) {
      this.element.replaceChildren(trustPrompt(st.folder, { what: this.what }));
      this.shown = st.folder;
    }
    this.element.hidden = false;
    return false;
  }

  private hide(): true {
    this.element.hidden = true;
    this.element.replaceChildren();
    this.shown = null;
    return true;
  }
}
