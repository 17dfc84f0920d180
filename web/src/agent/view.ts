// The agent panel: the account, the chat, and the agents working in the terminals.
import type { WorkbenchContext } from '../panels/context.ts';
import type { PanelView } from '../panels/registry.ts';
import { h } from '../ui/dom.ts';
import { AccountView } from './account.ts';
import { AgentsListView } from './agents_list.ts';
import { AgentChatView } from './chat_view.ts';
import './agent.css';

export class AgentPanel implements PanelView {
  readonly element: HTMLElement;
  readonly account = new AccountView();
  readonly chat: AgentChatView;
  readonly agents = new AgentsListView();
  private started = false;

  constructor(ctx: WorkbenchContext) {
    this.chat = new AgentChatView(ctx, () => void this.account.signIn());
    const agents = h('details', { class: 'agent-agents-box', open: true, 'data-agent-agents': true }, h('summary', {}, 'Agents in terminals'), this.agents.element);
    this.element = h('div', { class: 'agent-panel', 'data-agent-panel': true }, this.account.element, this.chat.element, agents);
  }

  shown(): void {
    if (!this.started) {
      this.started = true;
      void this.account.refresh();
      void this.agents.refresh();
    }
  }
}
