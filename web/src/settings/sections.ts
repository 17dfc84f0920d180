// Sections of the settings window that areas add (editor, language servers, providers, agents,
// voice...). Each registers itself from its own module, listed in sections_index.ts; a section is
// drawn the first time it is shown.
import { h } from '../ui/dom.ts';

export interface SettingsSection {
  /** Also the value of the window's ?tab= and of the "orvem:settings-tab" event. */
  id: string;
  label: string;
  /** Place in the list: Appearance 10, Terminal 20, General 90. */
  order: number;
  render(): HTMLElement | Promise<HTMLElement>;
}

const sections: SettingsSection[] = [];

export function registerSettingsSection(s: SettingsSection): void {
  if (sections.some((x) => x.id === s.id)) throw new Error(`settings section ${s.id} registered twice`);
  sections.push(s);
}

export function settingsSections(): readonly SettingsSection[] {
  return sections;
}

// The building blocks every section uses, so that they all look alike.

export function section(title: string, ...rows: HTMLElement[]): HTMLElement {
  return h('section', { class: 'settings-section' }, h('h1', { class: 'settings-heading' }, title), ...rows);
}

export function row(label: string, hint: string, control: HTMLElement): HTMLElement {
  return h(
    'div',
    { class: 'settings-row' },
    h('div', { class: 'settings-label' }, h('div', { class: 'settings-label-text' }, label), h('div', { class: 'settings-hint' }, hint)),
    h('div', { class: 'settings-control' }, control),
  );
}

export function fieldError(): HTMLElement {
  return h('div', { class: 'field-error', role: 'alert' });
}
