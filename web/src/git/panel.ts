// The git panel's registration: its code, and the diff viewer's, load the first time it is shown.
import { registerPanel } from '../panels/registry.ts';

registerPanel({
  id: 'git',
  title: 'Source Control',
  icon: '<circle cx="4.5" cy="3.5" r="1.5"/><circle cx="4.5" cy="12.5" r="1.5"/><circle cx="11.5" cy="5.5" r="1.5"/><path d="M4.5 5v6M11.5 7c0 3-7 2-7 4"/>',
  side: 'left',
  order: 30,
  shortcut: { label: 'Ctrl+Shift+G', ctrl: true, shift: true, key: 'g' },
  async create(ctx) {
    const { GitPanel } = await import('./view.ts');
    return new GitPanel(ctx);
  },
});
