// The Notifications section of the settings window: when the end of a long command is announced.
import { errorText } from '../lib/bridge.ts';
import { onSetting, readSetting, writeSetting } from '../settings/extra.ts';
import { fieldError, registerSettingsSection, row, section } from '../settings/sections.ts';
import { h } from '../ui/dom.ts';
import { NOTIFY_AFTER_SECONDS } from './notify_setting.ts';

const MAX = 86400;

registerSettingsSection({
  id: 'notifications',
  label: 'Notifications',
  order: 25,
  async render() {
    const initial = await readSetting(NOTIFY_AFTER_SECONDS);
    const error = fieldError();
    const input = h('input', { class: 'text-input number-input', type: 'number', id: 'notify-after', min: 0, max: MAX, step: 1 }) as HTMLInputElement;
    input.value = String(initial);
    input.addEventListener('change', () => {
      const n = NOTIFY_AFTER_SECONDS.clean(Number(input.value));
      if (n === null || input.value.trim() === '') {
        error.textContent = `Enter a whole number of seconds from 0 to ${MAX}.`;
        return;
      }
      writeSetting(NOTIFY_AFTER_SECONDS, n).then(
        () => (error.textContent = ''),
        (e) => (error.textContent = `Not saved: ${errorText(e)}`),
      );
    });
    void onSetting(NOTIFY_AFTER_SECONDS, (v) => (input.value = String(v)));
    return section(
      'Notifications',
      row(
        'Long commands',
        'When a command that ran at least this many seconds ends while the window is in the background, the desktop shows a notification. 0 turns it off.',
        h('div', {}, input, error),
      ),
    );
  },
});
