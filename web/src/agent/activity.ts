// Which agents are busy in which terminals, from the activity the terminals report
// ("orvem:agent-signal": the agent's hooks or its command line starting and ending).

export interface AgentSignal {
  id: number;
  kind: string;
  agent: string | null;
}

export type Activity = 'working' | 'attention' | 'finished';

export interface AgentSummary {
  working: number;
  attention: number;
  finished: number;
}

export class ActivityTracker {
  private readonly terminals = new Map<number, { agent: string; activity: Activity }>();

  /** True when the signal changed anything. */
  apply(s: AgentSignal): boolean {
    if (!s || typeof s.id !== 'number' || typeof s.kind !== 'string') return false;
    const known = this.terminals.get(s.id);
    switch (s.kind) {
      case 'started':
        if (typeof s.agent !== 'string' || !s.agent) return false;
        this.terminals.set(s.id, { agent: s.agent, activity: 'working' });
        return true;
      case 'working':
      case 'attention':
      case 'finished':
        if (!known || known.activity === s.kind) return false;
        known.activity = s.kind;
        return true;
      case 'exited':
        return this.terminals.delete(s.id);
      default:
        return false;
    }
  }

  summary(agent: string): AgentSummary {
    const out: AgentSummary = { working: 0, attention: 0, finished: 0 };
    for (const t of this.terminals.values()) if (t.agent === agent) out[t.activity]++;
    return out;
  }
}

/** "Needs attention in 1 terminal · working in 2", or "" when idle; the most urgent first. */
export function describeSummary(s: AgentSummary): string {
  const terms = (n: number) => `${n} terminal${n === 1 ? '' : 's'}`;
  const parts: string[] = [];
  if (s.attention) parts.push(`needs attention in ${terms(s.attention)}`);
  if (s.working) parts.push(`working in ${terms(s.working)}`);
  if (s.finished) parts.push(`finished in ${terms(s.finished)}`);
  const text = parts.join(' · ');
  return text ? text[0].toUpperCase() + text.slice(1) : '';
}

/** The state the list's dot shows. */
export function summaryState(s: AgentSummary): Activity | 'idle' {
  return s.attention ? 'attention' : s.working ? 'working' : s.finished ? 'finished' : 'idle';
}

/** A few words for a narrow list: the most urgent state, and how many terminals are in it. */
export function shortSummary(s: AgentSummary): string {
  const state = summaryState(s);
  if (state === 'idle') return 'idle';
  const n = s[state];
  const word = state === 'attention' ? 'needs you' : state;
  return n > 1 ? `${word} ×${n}` : word;
}
