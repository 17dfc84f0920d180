// The agent's section of the settings window; drawn the first time it is shown.
import { registerSettingsSection } from '../settings/sections.ts';

registerSettingsSection({
  id: 'agent',
  label: 'Agent',
  order: 60,
  async render() {
    const { agentSettings } = await import('./settings_view.ts');
    return agentSettings();
  },
});
