// The assistant panel: the chat list, the conversation, the prompt with its attachments, snippets
// and dictation, the to-dos of the chat, and the run of an answer with its tool calls, each of which
// waits for the person's approval.
import './assistant.css';
import { dictationButton } from '../dictation/api.ts';
import { copyText } from '../lib/clipboard.ts';
import { errorText, invoke } from '../lib/bridge.ts';
import type { WorkbenchContext } from '../panels/context.ts';
import type { PanelView } from '../panels/registry.ts';
import { confirmDialog } from '../ui/dialog.ts';
import { h, iconButton } from '../ui/dom.ts';
import { visibleText } from '../ui/visible_text.ts';
import { formatOf, loadProviders, onProviders, providerReady, readKey, startingProvider, type ProviderConfig } from './providers.ts';
import { renderMarkdown, type CodeActions } from './render.ts';
import {
  deleteChatData,
  loadAgents,
  loadMessages,
  loadSessions,
  loadSnippets,
  loadTodos,
  newId,
  saveAgents,
  saveMessages,
  saveSessions,
  saveSnippets,
  saveTodos,
  type ChatSession,
  type CustomAgent,
  type Snippet,
  type Todo,
} from './store.ts';
import { streamAnswer, type AnswerRun } from './stream.ts';
import { TOOL_NAMES, planCall, toolOutput, toolSpecs, type ToolPlan } from './tools.ts';
import { buildChatRequest, type Attachment, type ChatMessage, type ToolResult } from './wire.ts';

const DEFAULT_SYSTEM =
  'You are the assistant inside Orvem, a terminal. Answer concisely in Markdown. Put shell commands in fenced code blocks. ' +
  'You can use the tools offered; each call is shown to the person, who approves or refuses it.';
const MAX_TOOL_ROUNDS = 25;
const NEW_TITLE = 'New chat';

function on<T extends HTMLElement>(el: T, fn: () => unknown): T {
  el.addEventListener('click', () => void fn());
  return el;
}

interface Approval {
  resolve(ok: boolean): void;
}

export class AssistantView implements PanelView {
  readonly element: HTMLElement;
  private sessions: ChatSession[] = [];
  private activeId: string | null = null;
  private messages: ChatMessage[] = [];
  private providers: ProviderConfig[] = [];
  private agents: CustomAgent[] = [];
  private snippets: Snippet[] = [];
  private todos: Todo[] = [];
  private attachments: Attachment[] = [];
  private run: AnswerRun | null = null;
  private busy = false;
  private stopRequested = false;
  private pendingApproval: Approval | null = null;
  private liveText: HTMLElement | null = null;
  private liveFrame = 0;

  private readonly chatSelect = h('select', { class: 'ai-select', 'data-ai': 'chat-select', 'aria-label': 'Chat' });
  private readonly providerSelect = h('select', { class: 'ai-select', 'data-ai': 'provider', 'aria-label': 'Provider' });
  private readonly modelInput = h('input', { class: 'ai-input', 'data-ai': 'model', 'aria-label': 'Model', placeholder: 'model', spellcheck: false });
  private readonly modelList = h('datalist', {});
  private readonly agentSelect = h('select', { class: 'ai-select', 'data-ai': 'agent', 'aria-label': 'Agent' });
  private readonly list = h('div', { class: 'ai-messages', 'data-ai': 'messages', role: 'log', 'aria-live': 'polite' });
  private readonly prompt = h('textarea', { class: 'ai-prompt-input', 'data-ai': 'prompt', rows: 3, placeholder: 'Ask anything (Enter sends, Shift+Enter for a new line)' });
  private readonly chips = h('div', { class: 'ai-chips', 'data-ai': 'attachments' });
  private readonly sendButton = h('button', { class: 'button primary', type: 'button', 'data-ai': 'send' }, 'Send');
  private readonly stopButton = h('button', { class: 'button danger', type: 'button', 'data-ai': 'stop', hidden: true }, 'Stop');
  private readonly retryButton = h('button', { class: 'button', type: 'button', 'data-ai': 'retry' }, 'Retry');
  private readonly todoBox = h('details', { class: 'ai-todos', 'data-ai': 'todos' });
  private readonly popover = h('div', { class: 'ai-popover', hidden: true });
  private readonly agentEditor = h('div', { class: 'ai-agent-editor', hidden: true, 'data-ai': 'agent-editor' });
  private readonly fileRow = h('div', { class: 'ai-file-row', hidden: true });
  private readonly actions: CodeActions;

  constructor(private readonly ctx: WorkbenchContext) {
    this.actions = {
      copy: (code) => void copyText(code).then(() => ctx.notice('Copied.'), (e) => ctx.notice(`Could not copy: ${errorText(e)}`)),
      insert: (code) =>
        void ctx.insertIntoTerminal(code.replace(/\n+$/, '')).then((ok) => {
          if (!ok) ctx.notice('No terminal to insert into.');
        }),
    };
    this.modelInput.setAttribute('list', `ai-models-${Math.random().toString(36).slice(2)}`);
    this.modelList.id = this.modelInput.getAttribute('list')!;
    this.element = h(
      'div',
      { class: 'assistant', 'data-panel-body': 'assistant' },
      h(
        'div',
        { class: 'ai-bar' },
        this.chatSelect,
        iconButton('plus', 'New chat', () => void this.newChat(), 'icon-button ai-new'),
        on(h('button', { class: 'ai-text-button', type: 'button', 'data-ai': 'rename', title: 'Rename this chat'}, 'Rename'), () => this.rename()),
        on(h('button', { class: 'ai-text-button', type: 'button', 'data-ai': 'delete', title: 'Delete this chat'}, 'Delete'), () => void this.deleteChat()),
      ),
      h('div', { class: 'ai-bar' }, this.providerSelect, this.modelInput, this.modelList),
      h(
        'div',
        { class: 'ai-bar' },
        this.agentSelect,
        on(h('button', { class: 'ai-text-button', type: 'button', 'data-ai': 'agents'}, 'Agents…'), () => this.toggleAgentEditor()),
      ),
      this.agentEditor,
      this.todoBox,
      this.list,
      h(
        'div',
        { class: 'ai-compose' },
        this.chips,
        this.fileRow,
        this.prompt,
        this.popover,
        h(
          'div',
          { class: 'ai-compose-bar' },
          on(h('button', { class: 'ai-text-button', type: 'button', 'data-ai': 'attach-terminal', title: 'Attach the last command of the active terminal and its output'}, '+ Terminal'), () => this.attachTerminal()),
          on(h('button', { class: 'ai-text-button', type: 'button', 'data-ai': 'attach-file', title: 'Attach a file'}, '+ File'), () => this.showFileRow()),
          on(h('button', { class: 'ai-text-button', type: 'button', 'data-ai': 'attach-selection', title: 'Attach the selected text'}, '+ Selection'), () => this.attachSelection()),
          on(h('button', { class: 'ai-text-button', type: 'button', 'data-ai': 'snippets', title: 'Prompt snippets'}, 'Snippets'), () => this.toggleSnippets()),
          h('span', { class: 'ai-fill' }),
          this.retryButton,
          this.stopButton,
          this.sendButton,
        ),
      ),
    );
    const dictation = dictationButton({
      insertText: (text) => {
        this.insertIntoPrompt(text);
      },
    });
    if (dictation) this.element.querySelector('.ai-compose-bar')!.insertBefore(dictation, this.element.querySelector('.ai-fill'));

    // The selection must still be there when the button is pressed.
    this.element.querySelector('[data-ai="attach-selection"]')!.addEventListener('mousedown', (e) => e.preventDefault());
    this.modelInput.spellcheck = false;
    this.chatSelect.addEventListener('change', () => void this.switchTo(this.chatSelect.value));
    this.providerSelect.addEventListener('change', () => void this.chooseProvider(this.providerSelect.value));
    this.modelInput.addEventListener('change', () => void this.chooseModel(this.modelInput.value.trim()));
    this.agentSelect.addEventListener('change', () => void this.chooseAgent(this.agentSelect.value || null));
    this.sendButton.addEventListener('click', () => void this.send());
    this.stopButton.addEventListener('click', () => this.stop());
    this.retryButton.addEventListener('click', () => void this.retry());
    this.prompt.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        void this.send();
      } else if (e.key === 'Escape' && this.busy) {
        e.preventDefault();
        this.stop();
      }
    });
  }

  async start(): Promise<void> {
    const [sessions, providers, agents] = await Promise.all([loadSessions(), loadProviders(), loadAgents()]);
    this.sessions = sessions.sessions;
    this.providers = providers;
    this.agents = agents.agents;
    void onProviders((list) => {
      this.providers = list;
      this.fillProviders();
    });
    if (this.sessions.length === 0) await this.newChat(agents.activeId);
    else {
      const id = sessions.activeId ?? this.sortedSessions()[0].id;
      // A chat not begun yet moves to a provider that works, if its own has no key.
      const chat = this.sessions.find((s) => s.id === id);
      if (chat && (await loadMessages(id)).length === 0) {
        const pick = await this.startingProvider(chat.providerId);
        if (pick !== chat.providerId) {
          chat.providerId = pick;
          chat.model = null;
        }
      }
      await this.switchTo(id);
    }
    void loadSnippets().then((s) => (this.snippets = s), (e) => console.error('snippets:', e));
  }

  shown(): void {
    this.prompt.focus();
  }

  // Chats

  private sortedSessions(): ChatSession[] {
    return [...this.sessions].sort((a, b) => b.updatedAt - a.updatedAt || b.createdAt - a.createdAt);
  }

  private get chat(): ChatSession | undefined {
    return this.sessions.find((s) => s.id === this.activeId);
  }

  private fillChats(): void {
    this.chatSelect.replaceChildren(...this.sortedSessions().map((s) => h('option', { value: s.id, selected: s.id === this.activeId }, s.title)));
    this.chatSelect.value = this.activeId ?? '';
  }

  private async persistSessions(): Promise<void> {
    try {
      await saveSessions(this.sessions, this.activeId);
    } catch (e) {
      this.ctx.notice(`The chats could not be saved: ${errorText(e)}`);
    }
  }

  private async persistMessages(chatId: string, messages: ChatMessage[]): Promise<void> {
    try {
      await saveMessages(chatId, messages);
    } catch (e) {
      this.ctx.notice(`The chat could not be saved: ${errorText(e)}`);
    }
  }

  private async newChat(agentId?: string | null): Promise<void> {
    if (this.busy) this.stop();
    const current = this.chat;
    const now = Date.now();
    const s: ChatSession = {
      id: newId(),
      title: NEW_TITLE,
      createdAt: now,
      updatedAt: now,
      providerId: null,
      model: null,
      agentId: agentId !== undefined ? agentId : (current?.agentId ?? null),
    };
    s.providerId = await this.startingProvider(current?.providerId);
    if (s.providerId === current?.providerId) s.model = current?.model ?? null;
    this.sessions.push(s);
    await this.switchTo(s.id);
    this.prompt.focus();
  }

  /** The provider a new chat starts with: the one before if it works, else the first that works. */
  private async startingProvider(preferred: string | null | undefined): Promise<string | null> {
    const keys = new Set<string>();
    await Promise.all(
      this.providers.map(async (p) => {
        if (await readKey(p).catch(() => null)) keys.add(p.id);
      }),
    );
    return startingProvider(this.providers, preferred, (p) => providerReady(p, keys.has(p.id)));
  }

  private async switchTo(id: string): Promise<void> {
    if (!this.sessions.some((s) => s.id === id)) return;
    if (this.busy) this.stop();
    this.activeId = id;
    this.messages = await loadMessages(id);
    this.todos = await loadTodos(id);
    this.attachments = [];
    this.fillChats();
    this.fillProviders();
    this.fillAgents();
    this.renderChips();
    this.renderTodos();
    this.renderMessages();
    // Not awaited: whoever switched goes on at once (a new chat's prompt takes the focus now, not
    // after the write, when the person may already be elsewhere).
    void this.persistSessions();
  }

  private rename(): void {
    const chat = this.chat;
    if (!chat) return;
    const input = h('input', { class: 'ai-input', 'data-ai': 'rename-input', value: chat.title, 'aria-label': 'Chat name' });
    const bar = this.chatSelect.parentElement!;
    this.chatSelect.hidden = true;
    bar.prepend(input);
    input.focus();
    input.select();
    let done = false;
    const finish = (keep: boolean) => {
      if (done) return;
      done = true;
      const name = input.value.trim();
      input.remove();
      this.chatSelect.hidden = false;
      if (keep && name) {
        chat.title = name.slice(0, 200);
        this.fillChats();
        void this.persistSessions();
      }
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') finish(true);
      else if (e.key === 'Escape') finish(false);
      else return;
      e.preventDefault();
      e.stopPropagation();
    });
    input.addEventListener('blur', () => finish(true));
  }

  private async deleteChat(): Promise<void> {
    const chat = this.chat;
    if (!chat) return;
    const ok = await confirmDialog({ title: 'Delete chat', message: `Delete “${chat.title}” and its messages?`, confirmLabel: 'Delete', danger: true });
    if (!ok) return;
    if (this.busy) this.stop();
    this.sessions = this.sessions.filter((s) => s.id !== chat.id);
    try {
      await deleteChatData(chat.id);
    } catch (e) {
      this.ctx.notice(`Could not delete the chat's messages: ${errorText(e)}`);
    }
    if (this.sessions.length === 0) await this.newChat();
    else await this.switchTo(this.sortedSessions()[0].id);
  }

  // Provider, model and agent of the chat

  private provider(): ProviderConfig | undefined {
    const chat = this.chat;
    const agent = this.agent();
    const id = agent?.providerId ?? chat?.providerId;
    return this.providers.find((p) => p.id === id) ?? this.providers[0];
  }

  private model(p: ProviderConfig | undefined): string {
    const agent = this.agent();
    return (agent?.model || this.chat?.model || p?.defaultModel || '').trim();
  }

  private agent(): CustomAgent | undefined {
    const id = this.chat?.agentId;
    return id ? this.agents.find((a) => a.id === id) : undefined;
  }

  private fillProviders(): void {
    const p = this.provider();
    this.providerSelect.replaceChildren(...this.providers.map((x) => h('option', { value: x.id, selected: x.id === p?.id }, x.name)));
    if (p) this.providerSelect.value = p.id;
    this.modelInput.value = this.chat?.model || p?.defaultModel || '';
    this.modelList.replaceChildren(...(p?.models ?? []).map((m) => h('option', { value: m })));
  }

  private async chooseProvider(id: string): Promise<void> {
    const chat = this.chat;
    if (!chat) return;
    chat.providerId = id;
    chat.model = null;
    this.fillProviders();
    await this.persistSessions();
  }

  private async chooseModel(model: string): Promise<void> {
    const chat = this.chat;
    if (!chat) return;
    chat.model = model || null;
    await this.persistSessions();
  }

  private fillAgents(): void {
    const current = this.chat?.agentId ?? '';
    this.agentSelect.replaceChildren(
      h('option', { value: '' }, 'Default assistant'),
      ...this.agents.map((a) => h('option', { value: a.id, selected: a.id === current }, a.name)),
    );
    this.agentSelect.value = this.agents.some((a) => a.id === current) ? current : '';
  }

  private async chooseAgent(id: string | null): Promise<void> {
    const chat = this.chat;
    if (!chat) return;
    chat.agentId = id;
    this.fillProviders();
    await this.persistSessions();
    await saveAgents(this.agents, id).catch((e) => this.ctx.notice(`Could not save the agents: ${errorText(e)}`));
  }

  private toggleAgentEditor(): void {
    if (!this.agentEditor.hidden) {
      this.agentEditor.hidden = true;
      return;
    }
    this.editAgent(this.agent() ?? null);
  }

  private editAgent(agent: CustomAgent | null): void {
    const draft: CustomAgent = agent ? { ...agent, tools: [...agent.tools] } : { id: newId(), name: '', systemPrompt: '', providerId: null, model: null, tools: [...TOOL_NAMES] };
    const pick = h('select', { class: 'ai-select', 'aria-label': 'Agent to edit' }, h('option', { value: '' }, 'New agent'), ...this.agents.map((a) => h('option', { value: a.id, selected: a.id === draft.id }, a.name)));
    pick.addEventListener('change', () => this.editAgent(this.agents.find((a) => a.id === pick.value) ?? null));
    const name = h('input', { class: 'ai-input', 'data-ai': 'agent-name', value: draft.name, placeholder: 'Name' });
    const system = h('textarea', { class: 'ai-input', 'data-ai': 'agent-system', rows: 4, placeholder: 'System prompt' });
    system.value = draft.systemPrompt;
    const provider = h('select', { class: 'ai-select', 'aria-label': 'Provider' }, h('option', { value: '' }, 'Provider of the chat'), ...this.providers.map((p) => h('option', { value: p.id, selected: p.id === draft.providerId }, p.name)));
    const model = h('input', { class: 'ai-input', value: draft.model ?? '', placeholder: 'Model of the chat' });
    const tools = TOOL_NAMES.map((t) => {
      const box = h('input', { type: 'checkbox', checked: draft.tools.includes(t), 'data-tool': t });
      return { t, box, label: h('label', { class: 'ai-tool-check' }, box, ` ${t}`) };
    });
    const error = h('div', { class: 'field-error', role: 'alert' });
    const save = h('button', { class: 'button primary', type: 'button', 'data-ai': 'agent-save' }, 'Save agent');
    const del = h('button', { class: 'button danger', type: 'button', hidden: !agent }, 'Delete agent');
    save.addEventListener('click', () => {
      const n = name.value.trim();
      if (!n) {
        error.textContent = 'Give the agent a name.';
        return;
      }
      const next: CustomAgent = {
        id: draft.id,
        name: n.slice(0, 200),
        systemPrompt: system.value,
        providerId: provider.value || null,
        model: model.value.trim() || null,
        tools: tools.filter((x) => x.box.checked).map((x) => x.t),
      };
      const i = this.agents.findIndex((a) => a.id === next.id);
      if (i >= 0) this.agents[i] = next;
      else this.agents.push(next);
      this.agentEditor.hidden = true;
      void this.chooseAgent(next.id).then(() => this.fillAgents());
    });
    del.addEventListener('click', () => {
      this.agents = this.agents.filter((a) => a.id !== draft.id);
      for (const s of this.sessions) if (s.agentId === draft.id) s.agentId = null;
      this.agentEditor.hidden = true;
      this.fillAgents();
      void this.chooseAgent(null);
    });
    this.agentEditor.replaceChildren(
      pick,
      name,
      system,
      h('div', { class: 'ai-bar' }, provider, model),
      h('div', { class: 'ai-tool-checks' }, h('div', { class: 'ai-hint' }, 'Tools it may ask for (each call still needs your approval):'), ...tools.map((x) => x.label)),
      error,
      h('div', { class: 'ai-bar' }, save, del, on(h('button', { class: 'button', type: 'button'}, 'Close'), () => (this.agentEditor.hidden = true))),
    );
    this.agentEditor.hidden = false;
    name.focus();
  }

  // To-dos

  private renderTodos(): void {
    const items = this.todos.map((t) => {
      const box = h('input', { type: 'checkbox', checked: t.done, 'aria-label': 'Done' });
      box.addEventListener('change', () => {
        t.done = box.checked;
        this.saveTodos();
      });
      const remove = iconButton('close', 'Remove', () => {
        this.todos = this.todos.filter((x) => x !== t);
        this.saveTodos();
        this.renderTodos();
      });
      return h('li', { class: t.done ? 'ai-todo done' : 'ai-todo' }, box, h('span', { class: 'ai-todo-text' }, t.text), remove);
    });
    const input = h('input', { class: 'ai-input', 'data-ai': 'todo-input', placeholder: 'Add a to-do and press Enter' });
    input.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      const text = input.value.trim();
      if (!text) return;
      this.todos.push({ id: newId(), text: text.slice(0, 2000), done: false });
      this.saveTodos();
      this.renderTodos();
      (this.todoBox.querySelector('[data-ai="todo-input"]') as HTMLInputElement | null)?.focus();
    });
    const open = this.todoBox.open;
    const left = this.todos.filter((t) => !t.done).length;
    this.todoBox.replaceChildren(h('summary', {}, `To-dos${this.todos.length ? ` (${left} open)` : ''}`), h('ul', { class: 'ai-todo-list' }, ...items), input);
    this.todoBox.open = open;
  }

  private saveTodos(): void {
    const id = this.activeId;
    if (id) void saveTodos(id, this.todos).catch((e) => this.ctx.notice(`Could not save the to-dos: ${errorText(e)}`));
  }

  // Snippets

  private toggleSnippets(): void {
    if (!this.popover.hidden) {
      this.popover.hidden = true;
      return;
    }
    this.renderSnippets();
    this.popover.hidden = false;
  }

  private renderSnippets(): void {
    const items = this.snippets.map((s) => {
      const use = h('button', { class: 'ai-snippet', type: 'button', 'data-ai': 'snippet', title: s.text }, s.name);
      use.addEventListener('click', () => {
        this.insertIntoPrompt(s.text);
        this.popover.hidden = true;
      });
      const del = iconButton('close', 'Delete snippet', () => {
        this.snippets = this.snippets.filter((x) => x !== s);
        void saveSnippets(this.snippets);
        this.renderSnippets();
      });
      return h('div', { class: 'ai-snippet-row' }, use, del);
    });
    const save = h('button', { class: 'ai-text-button', type: 'button', 'data-ai': 'snippet-save' }, 'Save the prompt as a snippet');
    save.addEventListener('click', () => {
      const text = this.prompt.value.trim();
      if (!text) {
        this.ctx.notice('Write the prompt to keep first.');
        return;
      }
      this.snippets.push({ id: newId(), name: text.split('\n')[0].slice(0, 60), text });
      void saveSnippets(this.snippets);
      this.renderSnippets();
    });
    this.popover.replaceChildren(...items, save);
  }

  private insertIntoPrompt(text: string): void {
    const p = this.prompt;
    const start = p.selectionStart ?? p.value.length;
    const end = p.selectionEnd ?? p.value.length;
    p.value = p.value.slice(0, start) + text + p.value.slice(end);
    p.selectionStart = p.selectionEnd = start + text.length;
    p.focus();
  }

  // Attachments

  private attachTerminal(): void {
    const text = this.ctx.terminalText(200);
    if (!text.trim()) {
      this.ctx.notice('The active terminal shows nothing to attach.');
      return;
    }
    this.attachments.push({ kind: 'terminal', label: 'Terminal output', text });
    this.renderChips();
  }

  private attachSelection(): void {
    const text = window.getSelection()?.toString() ?? '';
    if (!text.trim()) {
      this.ctx.notice('Select some text first.');
      return;
    }
    this.attachments.push({ kind: 'selection', label: 'Selected text', text });
    this.renderChips();
  }

  private showFileRow(): void {
    const input = h('input', { class: 'ai-input', 'data-ai': 'file-path', placeholder: 'Path of the file (relative to the terminal folder)' });
    const error = h('div', { class: 'field-error', role: 'alert' });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') this.fileRow.hidden = true;
      if (e.key !== 'Enter') return;
      e.preventDefault();
      void this.attachFile(input.value.trim(), error);
    });
    this.fileRow.replaceChildren(input, error);
    this.fileRow.hidden = false;
    input.focus();
  }

  private async attachFile(path: string, error: HTMLElement): Promise<void> {
    if (!path) return;
    const cwd = this.ctx.activeFolder();
    const full = path.startsWith('/') ? path : cwd ? `${cwd.replace(/\/$/, '')}/${path}` : path;
    try {
      const f = await invoke<{ kind: string; content?: string; size: number }>('fs_read_file', { path: full });
      if (f.kind !== 'text' || typeof f.content !== 'string') {
        error.textContent = f.kind === 'binary' ? 'That file is not text.' : 'That file is too large to attach.';
        return;
      }
      this.attachments.push({ kind: 'file', label: `File ${full}`, text: f.content });
      this.fileRow.hidden = true;
      this.renderChips();
    } catch (e) {
      error.textContent = `Could not read the file: ${errorText(e)}`;
    }
  }

  private renderChips(): void {
    this.chips.replaceChildren(
      ...this.attachments.map((a, i) =>
        h(
          'span',
          { class: 'ai-chip', title: a.text.slice(0, 500) },
          `${a.label} (${a.text.split('\n').length} lines)`,
          iconButton('close', 'Remove attachment', () => {
            this.attachments.splice(i, 1);
            this.renderChips();
          }),
        ),
      ),
    );
  }

  // The conversation

  private renderMessages(): void {
    this.list.replaceChildren();
    this.liveText = null;
    for (const m of this.messages) this.list.append(this.messageElement(m));
    if (this.messages.length === 0) this.list.append(h('div', { class: 'ai-empty' }, 'Ask about your terminal, your code, or anything else.'));
    this.updateButtons();
    this.scrollDown();
  }

  private messageElement(m: ChatMessage): HTMLElement {
    if (m.role === 'user') {
      return h(
        'div',
        { class: 'ai-msg ai-user', 'data-role': 'user' },
        ...(m.attachments ?? []).map((a) => h('div', { class: 'ai-chip static' }, `${a.label} (${a.text.split('\n').length} lines)`)),
        h('div', { class: 'ai-user-text' }, m.text),
      );
    }
    if (m.role === 'tool') {
      return h(
        'div',
        { class: 'ai-msg ai-tool-results', 'data-role': 'tool' },
        ...m.results.map((r) =>
          h('details', { class: r.isError ? 'ai-tool-result error' : 'ai-tool-result', 'data-tool-result': r.name }, h('summary', {}, `${r.name}: ${r.isError ? 'not run or failed' : 'result'}`), h('pre', {}, r.output)),
        ),
      );
    }
    const el = h('div', { class: 'ai-msg ai-assistant', 'data-role': 'assistant' });
    const body = h('div', { class: 'ai-md', 'data-ai': 'answer' });
    body.append(renderMarkdown(m.text, this.actions));
    el.append(body);
    for (const c of m.toolCalls ?? []) el.append(h('div', { class: 'ai-tool-call' }, `Asked to use ${c.name}`));
    if (m.stopped) el.append(h('div', { class: 'ai-note', 'data-ai': 'stopped' }, 'Stopped.'));
    if (m.error) el.append(h('div', { class: 'ai-error', role: 'alert', 'data-ai': 'error' }, m.error));
    return el;
  }

  private scrollDown(): void {
    this.list.scrollTop = this.list.scrollHeight;
  }

  private updateButtons(): void {
    this.sendButton.hidden = this.busy;
    this.stopButton.hidden = !this.busy;
    this.retryButton.hidden = this.busy || !this.messages.some((m) => m.role === 'user');
    this.element.dataset.busy = String(this.busy);
  }

  private async send(): Promise<void> {
    if (this.busy) return;
    const text = this.prompt.value.trim();
    if (!text && this.attachments.length === 0) return;
    const chat = this.chat;
    if (!chat) return;
    const msg: ChatMessage = this.attachments.length ? { role: 'user', text, attachments: this.attachments } : { role: 'user', text };
    this.messages.push(msg);
    this.prompt.value = '';
    this.attachments = [];
    this.renderChips();
    if (chat.title === NEW_TITLE && text) chat.title = text.split('\n')[0].slice(0, 60);
    chat.updatedAt = Date.now();
    this.fillChats();
    this.renderMessages();
    await Promise.all([this.persistMessages(chat.id, this.messages), this.persistSessions()]);
    await this.answer();
  }

  private async retry(): Promise<void> {
    if (this.busy) return;
    const lastUser = this.messages.map((m) => m.role).lastIndexOf('user');
    if (lastUser < 0) return;
    this.messages = this.messages.slice(0, lastUser + 1);
    this.renderMessages();
    await this.answer();
  }

  stop(): void {
    if (!this.busy) return;
    this.stopRequested = true;
    this.run?.stop();
    this.pendingApproval?.resolve(false);
  }

  private async answer(): Promise<void> {
    const chat = this.chat;
    if (!chat) return;
    const chatId = chat.id;
    const messages = this.messages;
    this.busy = true;
    this.stopRequested = false;
    this.updateButtons();
    try {
      for (let round = 0; round < MAX_TOOL_ROUNDS; round++) {
        const more = await this.oneAnswer(chatId, messages);
        await this.persistMessages(chatId, messages);
        if (!more || this.stopRequested) break;
      }
    } finally {
      this.busy = false;
      this.run = null;
      this.pendingApproval = null;
      const c = this.sessions.find((s) => s.id === chatId);
      if (c) c.updatedAt = Date.now();
      await this.persistSessions();
      if (this.activeId === chatId) this.updateButtons();
    }
  }

  /** One answer of the model; true when it asked for tools and their results went back. */
  private async oneAnswer(chatId: string, messages: ChatMessage[]): Promise<boolean> {
    const visible = () => this.activeId === chatId && this.messages === messages;
    const p = this.provider();
    const model = this.model(p);
    const answer: ChatMessage & { role: 'assistant' } = { role: 'assistant', text: '', model };
    const fail = (error: string) => {
      answer.error = error;
      messages.push(answer);
      if (visible()) this.list.append(this.messageElement(answer));
      this.scrollDown();
      return false;
    };
    if (!p) return fail('No provider is set up. Add one in Settings › Assistant.');
    if (!model) return fail(`Choose a model for ${p.name} first.`);
    let key: string | null;
    try {
      key = await readKey(p);
    } catch (e) {
      return fail(`Could not read the API key from the keychain: ${errorText(e)}`);
    }
    if (!key && (p.kind === 'anthropic' || p.kind === 'openai' || p.kind === 'openrouter'))
      return fail(`No API key for ${p.name}. Add it in Settings › Assistant.`);
    const agent = this.agent();
    const allowed = agent ? agent.tools : null;
    const format = formatOf(p.kind);
    const req = buildChatRequest(format, {
      baseUrl: p.baseUrl,
      apiKey: key,
      model,
      system: agent?.systemPrompt.trim() || DEFAULT_SYSTEM,
      messages,
      tools: toolSpecs(allowed),
    });
    key = null;

    messages.push(answer);
    const el = h('div', { class: 'ai-msg ai-assistant streaming', 'data-role': 'assistant' });
    const body = h('div', { class: 'ai-md', 'data-ai': 'answer' });
    el.append(body, h('div', { class: 'ai-typing', 'aria-label': 'Answering' }));
    if (visible()) {
      this.list.querySelector('.ai-empty')?.remove();
      this.list.append(el);
      this.scrollDown();
    }
    this.liveText = body;
    this.run = streamAnswer(format, req, p.allowPrivateNetwork, (_added, total) => {
      answer.text = total;
      this.scheduleLive(body, answer);
    });
    const result = await this.run.done;
    this.run = null;
    cancelAnimationFrame(this.liveFrame);
    answer.text = result.text;
    if (result.error) answer.error = result.error;
    if (result.stopped) answer.stopped = true;
    if (result.toolCalls.length > 0 && !result.stopped && !result.error) answer.toolCalls = result.toolCalls;
    const done = this.messageElement(answer);
    if (el.isConnected) el.replaceWith(done);
    this.liveText = null;
    if (!answer.toolCalls) return false;

    // The calls, one by one, each after the person said yes.
    const results: ToolResult[] = [];
    const cwd = this.ctx.activeFolder();
    for (const call of answer.toolCalls) {
      if (this.stopRequested) break;
      const plan = planCall(call.name, call.input, cwd, allowed);
      if (typeof plan === 'string') {
        results.push({ callId: call.id, name: call.name, output: `Not run: ${plan}`, isError: true });
        continue;
      }
      const approved = visible() ? await this.askApproval(plan) : false;
      if (!approved) {
        results.push({ callId: call.id, name: call.name, output: 'Not run: the person refused this call.', isError: true });
        continue;
      }
      try {
        const reply = await invoke<unknown>(call.name, plan.args);
        results.push({ callId: call.id, name: call.name, output: toolOutput(reply), isError: false });
      } catch (e) {
        results.push({ callId: call.id, name: call.name, output: `Failed: ${errorText(e)}`, isError: true });
      }
    }
    const toolMsg: ChatMessage = { role: 'tool', results };
    messages.push(toolMsg);
    if (visible()) {
      this.list.append(this.messageElement(toolMsg));
      this.scrollDown();
    }
    return !this.stopRequested;
  }

  private scheduleLive(body: HTMLElement, answer: { text: string }): void {
    cancelAnimationFrame(this.liveFrame);
    this.liveFrame = requestAnimationFrame(() => {
      if (this.liveText !== body) return;
      const atBottom = this.list.scrollHeight - this.list.scrollTop - this.list.clientHeight < 40;
      body.replaceChildren(renderMarkdown(answer.text, this.actions));
      if (atBottom) this.scrollDown();
    });
  }

  private askApproval(plan: ToolPlan): Promise<boolean> {
    return new Promise((resolve) => {
      const approve = h('button', { class: 'button primary', type: 'button', 'data-ai': 'approve' }, 'Run');
      const refuse = h('button', { class: 'button', type: 'button', 'data-ai': 'refuse' }, 'Refuse');
      const card = h(
        'div',
        { class: 'ai-approval', 'data-ai': 'approval', role: 'group', 'aria-label': 'Tool call waiting for approval' },
        h('div', { class: 'ai-approval-title' }, visibleText(`${plan.summary}${plan.detail ? ` ${plan.detail}` : ''}`)),
        h('pre', { class: 'ai-approval-command', 'data-ai': 'approval-command' }, visibleText(plan.command, { lines: true })),
        h('div', { class: 'ai-bar' }, approve, refuse),
      );
      const finish = (ok: boolean) => {
        this.pendingApproval = null;
        card.classList.add(ok ? 'approved' : 'refused');
        approve.disabled = refuse.disabled = true;
        card.querySelector('.ai-bar')!.replaceWith(h('div', { class: 'ai-note' }, ok ? 'Approved.' : 'Refused.'));
        resolve(ok);
      };
      this.pendingApproval = { resolve: finish };
      approve.addEventListener('click', () => finish(true));
      refuse.addEventListener('click', () => finish(false));
      // Not focused: a key meant for the prompt must never approve a call.
      this.list.append(card);
      this.scrollDown();
    });
  }
}
