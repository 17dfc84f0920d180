// Whether the agent is installed and signed in, and signing in and out. The sign-in address the tool
// prints is opened only when it is an https address; the code the browser shows is pasted back here.
import { errorText, invoke } from '../lib/bridge.ts';
import { h } from '../ui/dom.ts';
import * as api from './api.ts';

export type AccountState = { kind: 'checking' } | { kind: 'missing' } | { kind: 'ready'; status: api.AgentStatus };

/** Only a well-formed https address is handed to the browser. */
export function signInAddress(url: unknown): string | null {
  if (typeof url !== 'string') return null;
  try {
    const u = new URL(url);
    return u.protocol === 'https:' && u.hostname ? u.href : null;
  } catch {
    return null;
  }
}

export class AccountView {
  readonly element: HTMLElement;
  state: AccountState = { kind: 'checking' };
  private readonly listeners = new Set<(s: AccountState) => void>();
  private readonly line: HTMLElement;
  private readonly actions: HTMLElement;
  private readonly signInBox: HTMLElement;
  private readonly error: HTMLElement;
  private signingIn = false;
  /** Counts sign-ins, so that one the person gave up on cannot report over a newer one. */
  private attempt = 0;

  constructor() {
    this.line = h('div', { class: 'agent-account-line' });
    this.actions = h('div', { class: 'agent-account-actions' });
    this.signInBox = h('div', { class: 'agent-signin', hidden: true });
    this.error = h('div', { class: 'agent-account-error', role: 'alert' });
    this.element = h('div', { class: 'agent-account', 'data-agent-account': 'checking' }, h('div', { class: 'agent-account-row' }, this.line, this.actions), this.signInBox, this.error);
    this.draw();
  }

  onChange(l: (s: AccountState) => void): void {
    this.listeners.add(l);
  }

  async refresh(): Promise<void> {
    this.state = { kind: 'checking' };
    this.draw();
    try {
      const status = await api.detect();
      this.state = status ? { kind: 'ready', status } : { kind: 'missing' };
      this.error.textContent = '';
    } catch (e) {
      this.state = { kind: 'missing' };
      this.error.textContent = `Could not check for Claude Code: ${errorText(e)}`;
    }
    this.draw();
    for (const l of this.listeners) l(this.state);
  }

  private button(label: string, action: string, onClick: () => void, primary = false): HTMLButtonElement {
    const b = h('button', { class: primary ? 'button primary' : 'button', type: 'button', 'data-action': action }, label);
    b.addEventListener('click', onClick);
    return b;
  }

  private draw(): void {
    const s = this.state;
    const kind = s.kind === 'ready' ? (s.status.loggedIn ? 'signed-in' : 'signed-out') : s.kind;
    this.element.dataset.agentAccount = kind;
    this.actions.replaceChildren();
    if (s.kind === 'checking') {
      this.line.replaceChildren(h('span', { class: 'agent-muted' }, 'Looking for Claude Code…'));
    } else if (s.kind === 'missing') {
      this.line.replaceChildren(
        h('span', { class: 'agent-dot' }),
        h('span', {}, 'Claude Code is not installed. Install it, then check again.'),
      );
      this.actions.append(this.button('Check again', 'agent-detect', () => void this.refresh()));
    } else if (s.status.loggedIn) {
      this.line.replaceChildren(
        h('span', { class: 'agent-dot ok' }),
        h('span', { class: 'agent-account-name', title: s.status.path }, s.status.email ? `Signed in as ${s.status.email}` : 'Signed in'),
      );
      this.actions.append(this.button('Sign out', 'agent-sign-out', () => void this.signOut()));
    } else {
      this.line.replaceChildren(h('span', { class: 'agent-dot warn' }), h('span', { title: s.status.path }, 'Claude Code is installed but not signed in.'));
      if (!this.signingIn) this.actions.append(this.button('Sign in', 'agent-sign-in', () => void this.signIn(), true));
    }
  }

  private async signOut(): Promise<void> {
    this.error.textContent = '';
    try {
      await api.logout();
    } catch (e) {
      this.error.textContent = `Sign-out failed: ${errorText(e)}`;
    }
    await this.refresh();
  }

  /** Starts a sign-in: the page opens in the browser and a field takes the code it shows. */
  async signIn(): Promise<void> {
    if (this.signingIn) return;
    this.signingIn = true;
    const attempt = ++this.attempt;
    this.error.textContent = '';
    const status = h('div', { class: 'agent-muted' }, 'Starting the sign-in…');
    const code = h('input', { class: 'text-input', type: 'text', placeholder: 'Paste the code from your browser', 'aria-label': 'Sign-in code', 'data-agent-code': true, autocomplete: 'off', spellcheck: false });
    const codeError = h('div', { class: 'agent-account-error', role: 'alert' });
    const submit = this.button('Submit code', 'agent-submit-code', () => void sendCode(), true);
    const form = h('div', { class: 'agent-signin-form', hidden: true }, code, submit);
    // Giving up leaves the tool waiting for a code; the next sign-in takes its place and ends it.
    const cancel = this.button('Cancel', 'agent-cancel-sign-in', () => {
      if (attempt !== this.attempt) return;
      this.attempt++;
      this.signingIn = false;
      this.signInBox.hidden = true;
      this.signInBox.replaceChildren();
      this.draw();
    });
    this.signInBox.replaceChildren(status, form, h('div', { class: 'agent-signin-actions' }, cancel), codeError);
    this.signInBox.hidden = false;
    this.draw();
    const sendCode = async () => {
      codeError.textContent = '';
      submit.disabled = true;
      try {
        await api.submitLoginCode(code.value);
        status.textContent = 'Checking the code…';
        form.hidden = true;
      } catch (e) {
        codeError.textContent = errorText(e);
      } finally {
        submit.disabled = false;
      }
    };
    code.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        void sendCode();
      }
    });
    try {
      await api.login((e) => {
        if (e?.kind !== 'url' || attempt !== this.attempt) return;
        const url = signInAddress(e.url);
        if (!url) {
          status.textContent = 'Claude Code gave a sign-in address that is not https; it was not opened.';
          return;
        }
        status.replaceChildren(
          'The sign-in page opened in your browser. Sign in there and paste the code it shows. ',
          h('span', { class: 'agent-url', title: url }, url),
        );
        form.hidden = false;
        code.focus();
        invoke('plugin:opener|open_url', { url }).catch((err) => (codeError.textContent = `Could not open the browser: ${errorText(err)}`));
      });
      if (attempt !== this.attempt) return;
      this.signInBox.hidden = true;
    } catch (e) {
      if (attempt !== this.attempt) return;
      this.signInBox.hidden = true;
      this.error.textContent = `Sign-in failed: ${errorText(e)}`;
    } finally {
      if (attempt === this.attempt) {
        this.signingIn = false;
        this.signInBox.replaceChildren();
      }
    }
    await this.refresh();
  }
}
