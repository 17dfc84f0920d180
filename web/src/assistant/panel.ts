// The assistant beside the terminals: chats with model providers. Its code loads when it is first shown.
import { registerPanel } from '../panels/registry.ts';

registerPanel({
  id: 'assistant',
  title: 'Assistant',
  icon: '<path d="M3 4.5A1.5 1.5 0 0 1 4.5 3h7A1.5 1.5 0 0 1 13 4.5v5a1.5 1.5 0 0 1-1.5 1.5H7l-3 2.5V11h.5"/><path d="M6 6.5h4M6 8.5h2.5"/>',
  side: 'right',
  order: 20,
  shortcut: { label: 'Ctrl+Shift+A', ctrl: true, shift: true, key: 'a' },
  async create(ctx) {
    const { AssistantView } = await import('./view.ts');
    const view = new AssistantView(ctx);
    await view.start();
    return view;
  },
});
