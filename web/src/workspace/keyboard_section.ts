// The Keyboard section of the settings window: every key of the main window, from the same table
// that binds them, with the panels' keys and those other areas announce.
import { registerSettingsSection, section } from '../settings/sections.ts';
import { h } from '../ui/dom.ts';
import { shortcutList } from './keys.ts';
import { shortcutGroups } from './shortcuts_view.ts';

registerSettingsSection({
  id: 'keyboard',
  label: 'Keyboard',
  order: 85,
  async render() {
    // The panels register themselves as their modules load; only their registrations are needed here.
    await import('../panels/index.ts');
    const { panelSpecs } = await import('../panels/registry.ts');
    return section(
      'Keyboard',
      h('p', { class: 'settings-hint' }, 'The keys of the main window. Ctrl+Shift+? shows this list there.'),
      shortcutGroups(shortcutList(panelSpecs())),
    );
  },
});
