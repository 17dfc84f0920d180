// Chats with the claude agent: each message is one turn of the tool in the conversation's folder,
// its events drawn as they come. Self-contained, so that it can sit in a panel of its own or in a tab
// of another. Everything the tool sends is drawn as text.
import { renderMarkdown, type CodeActions } from '../assistant/render.ts';
import { copyText } from '../lib/clipboard.ts';
import { errorText } from '../lib/bridge.ts';
import type { WorkbenchContext } from '../panels/context.ts';
import { cleanChoice, defineSetting, readSetting, writeSetting } from '../settings/extra.ts';
import { dictationButton } from '../dictation/api.ts';
import { h } from '../ui/dom.ts';
import * as api from './api.ts';
import { fileEditOf, lineDiff, type FileEdit } from './edit_diff.ts';
import {
  addUserMessage,
  applyEvent,
  deserialize,
  errorItem,
  newConversation,
  serialize,
  toolInputText,
  toolSummary,
  type ChatEvent,
  type Conversation,
  type Item,
} from './transcript.ts';

const MODELS = ['', 'sonnet', 'opus', 'haiku'] as const;
const MODEL_LABEL: Record<(typeof MODELS)[number], string> = { '': 'Default model', sonnet: 'Sonnet', opus: 'Opus', haiku: 'Haiku' };
const modelSetting = defineSetting('agentModel', '', cleanChoice(...MODELS));

const STORE_KEY = 'orvem-agent-conversations';
/** How much of the terminal goes to the agent when the person attaches it. */
const TERMINAL_LINES = 300;

interface Turn {
  chatId: string;
  conversation: Conversation;
  cancelled: boolean;
}

let turnCounter = 0;

function loadConversations(): Conversation[] {
  try {
    return deserialize(localStorage.getItem(STORE_KEY));
  } catch {
    return [];
  }
}

export class AgentChatView {
  readonly element: HTMLElement;
  private conversations: Conversation[] = loadConversations();
  private current: Conversation;
  private turn: Turn | null = null;
  private attachTerminal = false;
  private readonly log: HTMLElement;
  private readonly history: HTMLSelectElement;
  private readonly input: HTMLTextAreaElement;
  private readonly model: HTMLSelectElement;
  private readonly attach: HTMLButtonElement;
  private readonly folder: HTMLElement;
  private readonly sendButton: HTMLButtonElement;
  private readonly drawn = new Map<Item, HTMLElement>();
  private readonly dirty = new Set<Item>();
  private flushQueued = false;
  private readonly actions: CodeActions;

  constructor(
    private readonly ctx: WorkbenchContext,
    private readonly signIn: () => void,
  ) {
    this.actions = {
      copy: (code) => void copyText(code).then(() => ctx.notice('Copied.'), (e) => ctx.notice(`Could not copy: ${errorText(e)}`)),
      insert: (code) =>
        void ctx.insertIntoTerminal(code.replace(/\n+$/, '')).then((ok) => {
          if (!ok) ctx.notice('No terminal to insert into.');
        }),
    };
    this.current = this.fresh();
    this.history = h('select', { class: 'select agent-history', 'aria-label': 'Conversation', 'data-agent-history': true });
    this.history.addEventListener('change', () => this.pick(this.history.value));
    const newButton = h('button', { class: 'button', type: 'button', 'data-action': 'agent-new-chat', title: 'Start a new conversation' }, 'New');
    newButton.addEventListener('click', () => this.startNew());

    this.log = h('div', { class: 'agent-log', role: 'log', 'aria-live': 'polite', 'data-agent-log': true });
    this.input = h('textarea', { class: 'agent-input', rows: 3, placeholder: 'Ask Claude Code… (Enter sends, Shift+Enter for a new line)', 'aria-label': 'Message to the agent', 'data-agent-input': true });
    this.input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        void this.send();
      } else if (e.key === 'Escape' && this.turn) {
        e.preventDefault();
        void this.stop();
      }
    });
    this.model = h('select', { class: 'select agent-model', 'aria-label': 'Model', 'data-agent-model': true });
    for (const m of MODELS) this.model.append(h('option', { value: m }, MODEL_LABEL[m]));
    this.model.addEventListener('change', () => void writeSetting(modelSetting, this.model.value as (typeof MODELS)[number]).catch(() => undefined));
    void readSetting(modelSetting).then((m) => (this.model.value = m)).catch(() => undefined);

    this.attach = h('button', { class: 'button agent-attach', type: 'button', 'aria-pressed': 'false', 'data-action': 'agent-attach-terminal', title: 'Let the agent read the last command of the active terminal and its output with this message' }, 'Terminal');
    this.attach.addEventListener('click', () => this.setAttach(!this.attachTerminal));
    this.folder = h('div', { class: 'agent-folder', 'data-agent-folder': true });
    this.sendButton = h('button', { class: 'button primary agent-send', type: 'button', 'data-action': 'agent-send' }, 'Send');
    this.sendButton.addEventListener('click', () => (this.turn ? void this.stop() : void this.send()));

    this.element = h(
      'div',
      { class: 'agent-chat' },
      h('div', { class: 'agent-chat-bar' }, this.history, newButton),
      this.log,
      h(
        'div',
        { class: 'agent-composer' },
        this.input,
        h(
          'div',
          { class: 'agent-composer-row' },
          this.model,
          this.attach,
          h('div', { class: 'agent-fill' }),
          dictationButton({ insertText: (t) => this.insertText(t) }),
          this.sendButton,
        ),
        this.folder,
      ),
    );
    ctx.onActiveFolderChange(() => this.drawFolder());
    this.drawHistory();
    this.drawAll();
  }

  focus(): void {
    this.input.focus();
  }

  private insertText(text: string): void {
    const { selectionStart: a, selectionEnd: b, value } = this.input;
    this.input.value = value.slice(0, a) + text + value.slice(b);
    this.input.selectionStart = this.input.selectionEnd = a + text.length;
    this.input.focus();
  }

  private fresh(): Conversation {
    return newConversation(`c${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`, null, Date.now());
  }

  /** A conversation with no message yet goes where the active terminal is. */
  private folderOf(c: Conversation): string | null {
    return c.items.length === 0 ? this.ctx.activeFolder() : c.cwd;
  }

  private drawFolder(): void {
    const f = this.folderOf(this.current);
    this.folder.textContent = f ? `In ${f}` : 'No folder: open a terminal to work in one';
    this.folder.title = f ?? '';
  }

  private drawHistory(): void {
    this.history.replaceChildren(h('option', { value: '' }, this.current.items.length && !this.conversations.includes(this.current) ? this.current.title : 'New conversation'));
    for (const c of this.conversations) {
      const o = h('option', { value: c.id }, c.title);
      this.history.append(o);
    }
    this.history.value = this.conversations.includes(this.current) ? this.current.id : '';
    this.history.disabled = this.turn !== null;
  }

  private pick(id: string): void {
    if (this.turn) return;
    const c = this.conversations.find((x) => x.id === id);
    this.current = c ?? this.fresh();
    this.drawHistory();
    this.drawAll();
  }

  private startNew(): void {
    if (this.turn) return;
    this.current = this.fresh();
    this.drawHistory();
    this.drawAll();
    this.input.focus();
  }

  private setAttach(on: boolean): void {
    this.attachTerminal = on;
    this.attach.setAttribute('aria-pressed', String(on));
    this.attach.classList.toggle('on', on);
  }

  private keep(): void {
    if (this.current.sessionId && !this.conversations.includes(this.current)) this.conversations.unshift(this.current);
    try {
      localStorage.setItem(STORE_KEY, serialize(this.conversations));
    } catch {
      // Without storage the conversations last as long as the window.
    }
    this.drawHistory();
  }

  private async send(): Promise<void> {
    if (this.turn) return;
    const prompt = this.input.value.trim();
    if (!prompt) return;
    const c = this.current;
    if (c.items.length === 0) c.cwd = this.ctx.activeFolder();
    const snapshot = this.attachTerminal ? this.ctx.terminalText(TERMINAL_LINES) || null : null;
    // The terminal may show secrets: it goes with this one message only.
    this.setAttach(false);
    this.input.value = '';
    this.added(addUserMessage(c, prompt, snapshot !== null, Date.now()));
    const turn: Turn = { chatId: `agent-${++turnCounter}-${Date.now().toString(36)}`, conversation: c, cancelled: false };
    this.turn = turn;
    c.model = this.model.value || null;
    this.busy(true);
    try {
      await api.send(
        { id: turn.chatId, prompt, cwd: c.cwd, resume: c.sessionId, model: c.model, terminalSnapshot: snapshot },
        (e: ChatEvent) => this.event(turn, e),
      );
    } catch (e) {
      // The tool's own error came as an event already; a refused call did not.
      const last = c.items[c.items.length - 1];
      if (!turn.cancelled && !(last?.kind === 'error')) this.append(turn, errorItem(errorText(e)));
    } finally {
      if (turn.cancelled) this.append(turn, { kind: 'note', text: 'Stopped.' });
      c.updatedAt = Date.now();
      this.turn = null;
      this.busy(false);
      this.keep();
      if (c === this.current) for (const i of c.items) if (i.kind === 'tool' && !i.result) this.changed(i);
    }
  }

  private async stop(): Promise<void> {
    const turn = this.turn;
    if (!turn || turn.cancelled) return;
    turn.cancelled = true;
    try {
      await api.cancel(turn.chatId);
    } catch (e) {
      this.ctx.notice(`Could not stop the agent: ${errorText(e)}`);
    }
  }

  private busy(on: boolean): void {
    this.sendButton.textContent = on ? 'Stop' : 'Send';
    this.sendButton.dataset.action = on ? 'agent-stop' : 'agent-send';
    this.sendButton.classList.toggle('primary', !on);
    this.element.classList.toggle('running', on);
    this.history.disabled = on;
    this.drawFolder();
  }

  private event(turn: Turn, e: ChatEvent): void {
    // What a stopped run still sends (its error on being ended) is not news.
    if (turn.cancelled && e?.kind === 'error') return;
    const change = applyEvent(turn.conversation, e);
    if (!change || turn.conversation !== this.current) return;
    if ('added' in change) this.added(change.added);
    else this.changed(change.updated);
  }

  private append(turn: Turn, item: Item): void {
    turn.conversation.items.push(item);
    if (turn.conversation === this.current) this.added(item);
  }

  // Drawing

  private drawAll(): void {
    this.drawn.clear();
    this.dirty.clear();
    this.log.replaceChildren();
    if (this.current.items.length === 0) {
      this.log.append(h('div', { class: 'agent-empty' }, 'Ask the agent to explain, change or run something in this folder. Attach the terminal output to let it read what the terminal shows.'));
    }
    for (const i of this.current.items) this.added(i, false);
    this.drawFolder();
    this.log.scrollTop = this.log.scrollHeight;
  }

  private atBottom(): boolean {
    return this.log.scrollHeight - this.log.scrollTop - this.log.clientHeight < 40;
  }

  private added(item: Item, scroll = true): void {
    this.log.querySelector('.agent-empty')?.remove();
    const stick = scroll && this.atBottom();
    const el = this.render(item);
    this.drawn.set(item, el);
    this.log.append(el);
    if (stick) this.log.scrollTop = this.log.scrollHeight;
  }

  /** Deltas come many a second: an item that grew is drawn again once a frame. */
  private changed(item: Item): void {
    this.dirty.add(item);
    if (this.flushQueued) return;
    this.flushQueued = true;
    requestAnimationFrame(() => {
      this.flushQueued = false;
      const stick = this.atBottom();
      for (const i of this.dirty) {
        const old = this.drawn.get(i);
        if (!old) continue;
        const el = this.render(i, old);
        if (el !== old) {
          old.replaceWith(el);
          this.drawn.set(i, el);
        }
      }
      this.dirty.clear();
      if (stick) this.log.scrollTop = this.log.scrollHeight;
    });
  }

  private render(item: Item, old?: HTMLElement): HTMLElement {
    switch (item.kind) {
      case 'user':
        return h(
          'div',
          { class: 'agent-msg agent-user', 'data-item': 'user' },
          h('div', { class: 'agent-text' }, item.text),
          item.withTerminal ? h('div', { class: 'agent-attached' }, 'Terminal output attached') : null,
        );
      case 'text': {
        // The agent writes Markdown: drawn as a tree of known elements, never as markup of its own.
        const body = old?.firstElementChild ?? h('div', { class: 'agent-md ai-md' });
        body.replaceChildren(renderMarkdown(item.text, this.actions));
        return old ?? h('div', { class: 'agent-msg agent-reply', 'data-item': 'text' }, body);
      }
      case 'tool': {
        const summary = toolSummary(item.input);
        const edit = fileEditOf(item.name, item.input);
        const input = edit ? '' : toolInputText(item.input);
        const head = h('div', { class: 'agent-tool-head' }, h('span', { class: 'agent-tool-name' }, item.name), summary ? h('span', { class: 'agent-tool-summary', title: summary }, summary) : null);
        const inputView = input ? h('details', { class: 'agent-tool-input' }, h('summary', {}, 'Input'), h('pre', {}, input)) : null;
        let resultView: HTMLElement;
        if (item.result) {
          const lines = item.result.output ? item.result.output.split('\n').length : 0;
          const label = item.result.isError ? 'Error' : lines ? `Result (${lines} line${lines === 1 ? '' : 's'})` : 'Result (empty)';
          resultView = h('details', { class: item.result.isError ? 'agent-tool-result error' : 'agent-tool-result', 'data-tool-result': true }, h('summary', {}, label), h('pre', {}, item.result.output));
        } else {
          const running = this.turn !== null && this.turn.conversation === this.current;
          resultView = h('div', { class: 'agent-tool-pending agent-muted' }, running ? 'Running…' : 'No result');
        }
        if (inputView && old?.querySelector<HTMLDetailsElement>('.agent-tool-input')?.open) inputView.open = true;
        return h('div', { class: 'agent-tool', 'data-item': 'tool', 'data-tool': item.name }, head, edit ? editView(edit) : null, inputView, resultView);
      }
      case 'error': {
        const el = h('div', { class: 'agent-msg agent-error', role: 'alert', 'data-item': 'error' }, h('div', { class: 'agent-text' }, item.text));
        if (item.signIn) {
          const b = h('button', { class: 'button', type: 'button', 'data-action': 'agent-sign-in-from-error' }, 'Sign in');
          b.addEventListener('click', () => this.signIn());
          el.append(b);
        }
        return el;
      }
      case 'note':
        return h('div', { class: 'agent-note', 'data-item': 'note' }, item.text);
    }
  }
}

const MAX_EDIT_LINES = 400;

/** A file edit as its lines: removed ones marked "-", added ones "+", a few unchanged around them. */
function editView(edit: FileEdit): HTMLElement {
  const box = h('div', { class: 'agent-edit', 'data-edit': true });
  if (edit.all) box.append(h('div', { class: 'agent-muted agent-edit-note' }, 'Every occurrence is replaced.'));
  for (const change of edit.changes) {
    const pre = h('pre', { class: 'agent-diff', 'data-diff': true });
    const lines = lineDiff(change.before, change.after);
    // A whole file written is long: its start shows, and how much more there is.
    for (const line of lines.slice(0, MAX_EDIT_LINES)) {
      if (line.kind === 'skip') pre.append(h('div', { class: 'agent-diff-skip' }, `… ${line.count} unchanged line${line.count === 1 ? '' : 's'}`));
      else pre.append(h('div', { class: `agent-diff-${line.kind}`, 'data-line': line.kind }, `${line.kind === 'del' ? '-' : line.kind === 'add' ? '+' : ' '} ${line.text}`));
    }
    if (lines.length > MAX_EDIT_LINES) pre.append(h('div', { class: 'agent-diff-skip' }, `… ${lines.length - MAX_EDIT_LINES} more lines`));
    box.append(pre);
  }
  return box;
}
