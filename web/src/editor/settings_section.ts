// The Editor section of the settings window: the editor's font, tab size, word wrap, formatting on
// save, and which language servers run.
import { errorText } from '../lib/bridge.ts';
import { EMBEDDED_MONO_FONT, FONT_SIZE_MAX, FONT_SIZE_MIN } from '../settings/schema.ts';
import { onSetting, readSetting, writeSetting, type Setting } from '../settings/extra.ts';
import { fieldError, registerSettingsSection, row, section } from '../settings/sections.ts';
import { h } from '../ui/dom.ts';
import './settings_section.css';
import {
  editorFontFamily,
  editorFontSize,
  editorFormatOnSave,
  editorTabSize,
  editorWordWrap,
  lspEnabledServers,
  SERVER_KEYS,
  SERVER_LABELS,
  type EnabledServers,
} from './settings.ts';

async function store<T>(s: Setting<T>, value: T, error: HTMLElement): Promise<boolean> {
  try {
    await writeSetting(s, value);
    error.textContent = '';
    return true;
  } catch (e) {
    error.textContent = `Not saved: ${errorText(e)}`;
    return false;
  }
}

function numberField(id: string, s: Setting<number>, min: number, max: number, initial: number): HTMLElement {
  const error = fieldError();
  const input = h('input', { class: 'text-input number-input', type: 'number', id, min, max, step: 1 }) as HTMLInputElement;
  input.value = String(initial);
  input.addEventListener('change', () => {
    const n = s.clean(Number(input.value));
    if (n === null || n < min || n > max) {
      error.textContent = `Enter a whole number from ${min} to ${max}.`;
      return;
    }
    void store(s, n, error);
  });
  void onSetting(s, (v) => (input.value = String(v)));
  return h('div', {}, input, error);
}

function switchField(id: string, s: Setting<boolean>, initial: boolean): HTMLElement {
  const error = fieldError();
  const toggle = h('input', { type: 'checkbox', class: 'switch', id, role: 'switch' }) as HTMLInputElement;
  toggle.checked = initial;
  toggle.addEventListener('change', () => void store(s, toggle.checked, error).then((ok) => ok || (toggle.checked = !toggle.checked)));
  void onSetting(s, (v) => (toggle.checked = v));
  return h('div', {}, toggle, error);
}

registerSettingsSection({
  id: 'editor',
  label: 'Editor',
  order: 30,
  async render() {
    const [family, size, tab, wrap, format, servers] = await Promise.all([
      readSetting(editorFontFamily),
      readSetting(editorFontSize),
      readSetting(editorTabSize),
      readSetting(editorWordWrap),
      readSetting(editorFormatOnSave),
      readSetting(lspEnabledServers),
    ]);

    const fontError = fieldError();
    const font = h('input', { class: 'text-input', type: 'text', id: 'editor-font-family', spellcheck: false, autocomplete: 'off' }) as HTMLInputElement;
    font.value = family;
    font.addEventListener('change', () => {
      const clean = editorFontFamily.clean(font.value);
      if (!clean) {
        fontError.textContent = 'Enter a font name made of letters, digits, spaces, "-", "_" or ".".';
        return;
      }
      font.value = clean;
      void store(editorFontFamily, clean, fontError);
    });
    void onSetting(editorFontFamily, (v) => (font.value = v));

    let current: EnabledServers = servers;
    const serverError = fieldError();
    const serverBoxes = SERVER_KEYS.map((k) => {
      const box = h('input', { type: 'checkbox', class: 'switch', id: `lsp-${k}`, role: 'switch', 'data-server': k }) as HTMLInputElement;
      box.checked = current[k];
      box.addEventListener('change', async () => {
        const next = { ...current, [k]: box.checked };
        if (await store(lspEnabledServers, next, serverError)) current = next;
        else box.checked = current[k];
      });
      return h('label', { class: 'editor-server-choice', for: `lsp-${k}` }, box, h('span', {}, SERVER_LABELS[k]));
    });
    void onSetting(lspEnabledServers, (v) => {
      current = v;
      serverBoxes.forEach((l, i) => ((l.querySelector('input') as HTMLInputElement).checked = v[SERVER_KEYS[i]]));
    });

    return section(
      'Editor',
      row('Font', `${EMBEDDED_MONO_FONT} is built in; any monospaced font installed here works too.`, h('div', {}, font, fontError)),
      row('Font size', `In pixels, ${FONT_SIZE_MIN} to ${FONT_SIZE_MAX}.`, numberField('editor-font-size', editorFontSize, FONT_SIZE_MIN, FONT_SIZE_MAX, size)),
      row('Tab size', 'Columns per tab and per indentation step, 1 to 16.', numberField('editor-tab-size', editorTabSize, 1, 16, tab)),
      row('Word wrap', 'Wrap long lines at the edge of the editor.', switchField('editor-word-wrap', editorWordWrap, wrap)),
      row('Format on save', 'Ask the language server to format a file before it is saved.', switchField('editor-format-on-save', editorFormatOnSave, format)),
      row(
        'Language servers',
        'Servers are started for open files when found on your login PATH.',
        h('div', { class: 'editor-server-choices' }, ...serverBoxes, serverError),
      ),
    );
  },
});
