// The coding agents that run in the terminals: for each, whether its hooks report its activity to the
// terminals (a switch), and what it is doing in them now.
import { errorText, listen } from '../lib/bridge.ts';
import { h } from '../ui/dom.ts';
import { ActivityTracker, describeSummary, shortSummary, summaryState, type AgentSignal } from './activity.ts';
import * as api from './api.ts';

const LABEL: Record<api.AgentName, string> = { claude: 'Claude Code', codex: 'Codex', gemini: 'Gemini CLI' };

export class AgentsListView {
  readonly element: HTMLElement;
  private readonly tracker = new ActivityTracker();
  private readonly rows = new Map<api.AgentName, { activity: HTMLElement; dot: HTMLElement; toggle: HTMLInputElement; error: HTMLElement }>();

  constructor() {
    const list = h('div', { class: 'agent-list', role: 'list' });
    for (const agent of api.AGENTS) {
      const toggle = h('input', { type: 'checkbox', class: 'agent-switch', role: 'switch', disabled: true, 'aria-label': `Report ${LABEL[agent]} activity to the terminals`, 'data-agent-hooks': agent });
      toggle.addEventListener('change', () => void this.set(agent, toggle.checked));
      const dot = h('span', { class: 'agent-activity-dot', 'data-state': 'idle' });
      const activity = h('div', { class: 'agent-activity', 'data-agent-activity': agent });
      const error = h('div', { class: 'agent-account-error', role: 'alert' });
      list.append(
        h(
          'div',
          { class: 'agent-list-item', role: 'listitem', 'data-agent': agent },
          h(
            'div',
            { class: 'agent-list-row' },
            dot,
            h('span', { class: 'agent-list-name' }, LABEL[agent]),
            activity,
            h('label', { class: 'agent-switch-label', title: 'Hooks: the agent tells the terminal when it works, waits for you or is done' }, h('span', { class: 'agent-muted' }, 'Hooks'), toggle),
          ),
          error,
        ),
      );
      this.rows.set(agent, { activity, dot, toggle, error });
    }
    this.element = h('div', { class: 'agent-agents' }, list);
    void listen<AgentSignal>('orvem:agent-signal', (s) => {
      if (this.tracker.apply(s)) this.drawActivity();
    }).catch((e) => console.error('cannot follow agent activity:', e));
    this.drawActivity();
  }

  async refresh(): Promise<void> {
    await Promise.all(
      api.AGENTS.map(async (agent) => {
        const row = this.rows.get(agent)!;
        try {
          row.toggle.checked = await api.hooksStatus(agent);
          row.toggle.disabled = false;
        } catch (e) {
          row.error.textContent = errorText(e);
        }
      }),
    );
  }

  private async set(agent: api.AgentName, on: boolean): Promise<void> {
    const row = this.rows.get(agent)!;
    row.toggle.disabled = true;
    row.error.textContent = '';
    try {
      await (on ? api.enableHooks(agent) : api.disableHooks(agent));
    } catch (e) {
      row.error.textContent = `Could not ${on ? 'install' : 'remove'} the hooks: ${errorText(e)}`;
    }
    try {
      row.toggle.checked = await api.hooksStatus(agent);
    } catch {
      row.toggle.checked = !on;
    }
    row.toggle.disabled = false;
  }

  private drawActivity(): void {
    for (const [agent, row] of this.rows) {
      const s = this.tracker.summary(agent);
      row.activity.textContent = shortSummary(s);
      row.activity.title = describeSummary(s) || 'Not running in a terminal';
      row.dot.dataset.state = summaryState(s);
      row.activity.dataset.state = summaryState(s);
    }
  }
}
