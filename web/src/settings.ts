// The settings window: appearance (theme), terminal (font, size, shell) and general (start at
// login). Every change is kept at once and the main window follows it.
import './styles/fonts.css';
import './styles/base.css';
import './styles/settings.css';
import { errorText, invoke, listen } from './lib/bridge.ts';
import * as pty from './lib/pty.ts';
import { showAfterFirstRender } from './lib/window.ts';
import {
  DEFAULT_SETTINGS,
  EMBEDDED_MONO_FONT,
  FONT_SIZE_MAX,
  FONT_SIZE_MIN,
  cleanFontFamily,
  cleanFontSize,
  terminalFontStack,
  type SettingKey,
  type Settings,
  type ThemeChoice,
} from './settings/schema.ts';
import { loadSettings, mirrorTheme, onSettingChanged, saveSetting } from './settings/store.ts';
import { fieldError, row, section, settingsSections } from './settings/sections.ts';
import './settings/sections_index.ts';
import { h } from './ui/dom.ts';
import { applyScheme, currentScheme, watchSystemScheme } from './ui/theme.ts';
import { checkOnRequest } from './update/updater.ts';
import { installTextMenu } from './workspace/text_menu.ts';

const BUILT_IN = [
  { id: 'appearance', label: 'Appearance', order: 10 },
  { id: 'terminal', label: 'Terminal', order: 20 },
  { id: 'general', label: 'General', order: 90 },
] as const;
type BuiltInId = (typeof BUILT_IN)[number]['id'];
type TabId = string;
const DEFAULT_TAB: TabId = 'appearance';

/** The window's own sections and those the areas added, in their order. */
function tabs(): { id: string; label: string; order: number }[] {
  return [...BUILT_IN, ...settingsSections()].sort((a, b) => a.order - b.order);
}

const FONT_SUGGESTIONS = [EMBEDDED_MONO_FONT, 'DejaVu Sans Mono', 'Liberation Mono', 'Noto Sans Mono', 'Ubuntu Mono', 'monospace'];

function isTab(v: unknown): v is TabId {
  return tabs().some((t) => t.id === v);
}

class SettingsPage {
  private settings: Settings;
  private readonly panels = new Map<TabId, HTMLElement>();
  private readonly navButtons = new Map<TabId, HTMLElement>();
  private readonly controls: Partial<Record<SettingKey, (value: unknown) => void>> = {};
  private readonly lazy = new Map<TabId, HTMLElement>();

  constructor(
    private readonly root: HTMLElement,
    settings: Settings,
  ) {
    this.settings = { ...settings };
  }

  render(tab: TabId): void {
    const nav = h('nav', { class: 'settings-nav', role: 'tablist', 'aria-orientation': 'vertical' });
    const content = h('div', { class: 'settings-content' });
    for (const t of tabs()) {
      const b = h('button', { class: 'settings-nav-item', type: 'button', role: 'tab', 'data-tab': t.id }, t.label);
      b.addEventListener('click', () => this.show(t.id));
      nav.append(b);
      this.navButtons.set(t.id, b);
    }
    const builtIn: Record<BuiltInId, () => HTMLElement> = {
      appearance: () => this.appearance(),
      terminal: () => this.terminal(),
      general: () => this.general(),
    };
    for (const t of tabs()) {
      let panel: HTMLElement;
      if (t.id in builtIn) panel = builtIn[t.id as BuiltInId]();
      else {
        // Added sections are drawn when first shown, so that the window opens as fast as before.
        panel = h('div', { class: 'settings-lazy' });
        this.lazy.set(t.id, panel);
      }
      panel.dataset.panel = t.id;
      panel.setAttribute('role', 'tabpanel');
      this.panels.set(t.id, panel);
      content.append(panel);
    }
    const bar = h(
      'header',
      { class: 'settings-titlebar', 'data-orvem-drag-region': true },
      h('span', { class: 'settings-title', 'data-orvem-drag-region': true }, 'Settings'),
    );
    this.root.replaceChildren(bar, h('div', { class: 'settings-body' }, nav, content));
    this.show(tab);
  }

  show(tab: TabId): void {
    this.drawLazy(tab);
    for (const [id, panel] of this.panels) panel.hidden = id !== tab;
    for (const [id, b] of this.navButtons) {
      b.classList.toggle('active', id === tab);
      b.setAttribute('aria-selected', String(id === tab));
    }
    document.body.dataset.tab = tab;
  }

  private drawLazy(tab: TabId): void {
    const holder = this.lazy.get(tab);
    const spec = settingsSections().find((x) => x.id === tab);
    if (!holder || !spec) return;
    this.lazy.delete(tab);
    Promise.resolve()
      .then(() => spec.render())
      .then(
        (el) => holder.replaceChildren(el),
        (e) => {
          console.error(`the ${spec.label} settings failed to draw:`, e);
          holder.replaceChildren(section(spec.label, h('p', { class: 'field-error' }, `These settings could not be shown: ${errorText(e)}`)));
        },
      );
  }

  /** A change made in another window (or this one) shows in the controls. */
  external(key: SettingKey, value: unknown): void {
    (this.settings as unknown as Record<string, unknown>)[key] = value;
    this.controls[key]?.(value);
    if (key === 'theme') applyScheme(currentScheme(this.settings.theme));
  }

  private async save<K extends SettingKey>(key: K, value: Settings[K], error: HTMLElement): Promise<boolean> {
    try {
      await saveSetting(key, value);
      this.settings[key] = value;
      error.textContent = '';
      return true;
    } catch (e) {
      error.textContent = `Not saved: ${errorText(e)}`;
      return false;
    }
  }

  private appearance(): HTMLElement {
    const error = fieldError();
    const group = h('div', { class: 'segmented', role: 'radiogroup', 'aria-label': 'Theme' });
    const choices: { value: ThemeChoice; label: string }[] = [
      { value: 'dark', label: 'Dark' },
      { value: 'light', label: 'Light' },
      { value: 'system', label: 'System' },
    ];
    const radios = choices.map((c) => {
      const input = h('input', { type: 'radio', name: 'theme', value: c.value, id: `theme-${c.value}` }) as HTMLInputElement;
      input.checked = this.settings.theme === c.value;
      input.addEventListener('change', async () => {
        if (!input.checked) return;
        const previous = this.settings.theme;
        applyScheme(currentScheme(c.value));
        if (await this.save('theme', c.value, error)) mirrorTheme(this.settings);
        else {
          applyScheme(currentScheme(previous));
          this.controls.theme?.(previous);
        }
      });
      group.append(h('label', { class: 'segment', for: `theme-${c.value}`, 'data-theme-choice': c.value }, input, h('span', {}, c.label)));
      return input;
    });
    this.controls.theme = (v) => radios.forEach((r) => (r.checked = r.value === v));
    return section(
      'Appearance',
      row('Theme', 'System follows the desktop’s light or dark preference.', h('div', {}, group, error)),
    );
  }

  private terminal(): HTMLElement {
    // Font face
    const fontError = fieldError();
    const list = h('datalist', { id: 'font-suggestions' });
    for (const f of FONT_SUGGESTIONS) list.append(h('option', { value: f }));
    const font = h('input', {
      class: 'text-input',
      type: 'text',
      id: 'font-family',
      spellcheck: false,
      autocomplete: 'off',
    }) as HTMLInputElement;
    font.setAttribute('list', 'font-suggestions');
    font.value = this.settings.terminalFontFamily;
    const preview = h('div', { class: 'font-preview', 'aria-hidden': 'true' }, 'ls -la ~/projects  → 0O 1lI {}[] ✓');
    const updatePreview = () => {
      preview.style.fontFamily = terminalFontStack(this.settings.terminalFontFamily);
      preview.style.fontSize = `${this.settings.terminalFontSize}px`;
    };
    const commitFont = async () => {
      const clean = cleanFontFamily(font.value);
      if (!clean) {
        fontError.textContent = 'Enter a font name made of letters, digits, spaces, "-", "_" or ".".';
        return;
      }
      font.value = clean;
      if (clean !== this.settings.terminalFontFamily && (await this.save('terminalFontFamily', clean, fontError))) updatePreview();
      else if (clean === this.settings.terminalFontFamily) fontError.textContent = '';
    };
    font.addEventListener('change', () => void commitFont());
    font.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') void commitFont();
    });
    this.controls.terminalFontFamily = (v) => {
      font.value = String(v);
      updatePreview();
    };

    // Size
    const sizeError = fieldError();
    const size = h('input', {
      class: 'text-input number-input',
      type: 'number',
      id: 'font-size',
      min: FONT_SIZE_MIN,
      max: FONT_SIZE_MAX,
      step: 1,
    }) as HTMLInputElement;
    size.value = String(this.settings.terminalFontSize);
    const commitSize = async () => {
      const n = cleanFontSize(Number(size.value));
      if (n === null) {
        sizeError.textContent = `Enter a whole number from ${FONT_SIZE_MIN} to ${FONT_SIZE_MAX}.`;
        return;
      }
      if (n !== this.settings.terminalFontSize && (await this.save('terminalFontSize', n, sizeError))) updatePreview();
      else if (n === this.settings.terminalFontSize) sizeError.textContent = '';
    };
    size.addEventListener('change', () => void commitSize());
    this.controls.terminalFontSize = (v) => {
      size.value = String(v);
      updatePreview();
    };

    // Shell
    const shellError = fieldError();
    const shell = h('select', { class: 'select', id: 'default-shell' }) as HTMLSelectElement;
    shell.append(h('option', { value: '' }, 'Login shell'));
    const fillShells = async () => {
      try {
        const [shells, loginName] = await Promise.all([pty.listShells(), pty.shellName().catch(() => '')]);
        shell.options[0].textContent = loginName ? `Login shell (${loginName})` : 'Login shell';
        for (const s of shells) {
          const label = s.integrated ? s.path : `${s.path} (no command blocks)`;
          shell.append(h('option', { value: s.path }, label));
        }
      } catch (e) {
        shellError.textContent = `The shells could not be listed: ${errorText(e)}`;
      }
      const current = this.settings.terminalShell;
      if (current && ![...shell.options].some((o) => o.value === current)) {
        shell.append(h('option', { value: current }, `${current} (not found)`));
      }
      shell.value = current ?? '';
    };
    void fillShells();
    shell.addEventListener('change', () => void this.save('terminalShell', shell.value || null, shellError));
    this.controls.terminalShell = (v) => (shell.value = typeof v === 'string' ? v : '');

    updatePreview();
    return section(
      'Terminal',
      row('Font', `${EMBEDDED_MONO_FONT} is built in; any monospaced font installed on this computer works too.`, h('div', {}, font, list, fontError)),
      row('Font size', `In pixels, ${FONT_SIZE_MIN} to ${FONT_SIZE_MAX}.`, h('div', {}, size, sizeError)),
      h('div', { class: 'settings-row preview-row' }, preview),
      row('Shell', 'Used by new terminals.', h('div', {}, shell, shellError)),
    );
  }

  private general(): HTMLElement {
    const error = fieldError();
    const toggle = h('input', { type: 'checkbox', class: 'switch', id: 'start-at-login', role: 'switch' }) as HTMLInputElement;
    toggle.checked = this.settings.startAtLogin;
    toggle.addEventListener('change', async () => {
      const on = toggle.checked;
      toggle.disabled = true;
      try {
        await invoke(on ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
        await this.save('startAtLogin', on, error);
      } catch (e) {
        toggle.checked = !on;
        error.textContent = `Could not ${on ? 'turn on' : 'turn off'} start at login: ${errorText(e)}`;
      } finally {
        toggle.disabled = false;
      }
    });
    this.controls.startAtLogin = (v) => (toggle.checked = v === true);
    // What the desktop will actually do wins over what was stored.
    invoke<boolean>('plugin:autostart|is_enabled')
      .then((enabled) => {
        if (enabled === this.settings.startAtLogin) return;
        toggle.checked = enabled;
        void this.save('startAtLogin', enabled, error);
      })
      .catch((e) => console.debug('autostart state unknown:', e));
    const check = h('button', { class: 'button', type: 'button', id: 'check-for-updates' }, 'Check for updates');
    const updateStatus = h('div', { class: 'settings-hint', role: 'status', 'data-update-status': true });
    check.addEventListener('click', () => void checkOnRequest(check, updateStatus));
    return section(
      'General',
      row('Start at login', 'Open Orvem when you log in to the desktop.', h('div', {}, toggle, error)),
      row('Updates', 'Orvem also looks for a newer version when it starts.', h('div', {}, check, updateStatus)),
    );
  }
}

async function start(): Promise<void> {
  installTextMenu();
  let settings: Settings;
  try {
    settings = await loadSettings();
  } catch (e) {
    console.error('settings could not be read; showing the defaults:', e);
    settings = { ...DEFAULT_SETTINGS };
  }
  applyScheme(currentScheme(settings.theme));
  const requested = new URLSearchParams(location.search).get('tab');
  const page = new SettingsPage(document.getElementById('settings-root')!, settings);
  page.render(isTab(requested) ? requested : DEFAULT_TAB);
  showAfterFirstRender('settings show failed:');

  watchSystemScheme(() => applyScheme(currentScheme(settings.theme)));
  onSettingChanged((c) => {
    (settings as unknown as Record<string, unknown>)[c.key] = c.value;
    page.external(c.key, c.value);
  }).catch((e) => console.error('cannot follow settings changes:', e));
  listen<string>('orvem:settings-tab', (tab) => {
    if (isTab(tab)) page.show(tab);
  }).catch((e) => console.error('cannot follow the requested tab:', e));
}

start().catch((e) => console.error('the settings page failed to start:', e));
