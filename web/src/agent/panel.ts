// The agent's panel on the right; its code loads the first time it is shown.
import { registerPanel } from '../panels/registry.ts';

registerPanel({
  id: 'agent',
  title: 'Agent',
  icon: '<path d="M8 2.5l1.4 3.1 3.1 1.4-3.1 1.4L8 11.5 6.6 8.4 3.5 7l3.1-1.4z"/><path d="M12.5 11l.6 1.4 1.4.6-1.4.6-.6 1.4-.6-1.4-1.4-.6 1.4-.6z"/>',
  side: 'right',
  order: 40,
  async create(ctx) {
    const { AgentPanel } = await import('./view.ts');
    return new AgentPanel(ctx);
  },
});
