// The settings window's Voice section: the speech models (download with progress, delete), and the
// model and language dictation uses.
import { errorText, invoke, listen } from '../lib/bridge.ts';
import { fieldError, registerSettingsSection, row, section } from '../settings/sections.ts';
import { onSetting, readSetting, writeSetting } from '../settings/extra.ts';
import { confirmDialog } from '../ui/dialog.ts';
import { h } from '../ui/dom.ts';
import './dictation.css';
import { LANGUAGES, MODEL_INFO, MODELS, SHORTCUT_LABEL, sttLanguage, sttModel, type SttModel } from './settings.ts';

interface ModelState {
  model: SttModel;
  installed: boolean;
  downloading: boolean;
  sizeBytes: number | null;
}

interface Progress {
  model: string;
  downloaded: number;
  total: number | null;
}

export function formatBytes(n: number): string {
  if (n < 1024 * 1024) return `${Math.max(0, Math.round(n / 1024))} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

async function render(): Promise<HTMLElement> {
  const rows = new Map<SttModel, ModelRow>();
  const installed = new Set<string>();
  const modelNote = h('div', { class: 'voice-note', 'data-voice': 'model-note' });
  const noteFor = (m: string) => (modelNote.textContent = installed.has(m) ? '' : `“${m}” is not downloaded yet: download it above to dictate.`);
  const refresh = async () => {
    try {
      const states = await invoke<ModelState[]>('stt_model_states');
      installed.clear();
      for (const s of states) {
        rows.get(s.model)?.state(s);
        if (s.installed) installed.add(s.model);
      }
      noteFor(modelSelect.value);
    } catch (e) {
      for (const r of rows.values()) r.error(errorText(e));
    }
  };
  for (const m of MODELS) rows.set(m, new ModelRow(m, refresh));
  await listen<Progress>('orvem:stt-download-progress', (p) => {
    if (p && typeof p.model === 'string') rows.get(p.model as SttModel)?.progress(p);
  }).catch((e) => console.error('download progress cannot be followed:', e));

  const modelSelect = h('select', { class: 'select', id: 'stt-model', 'data-voice': 'model' }) as HTMLSelectElement;
  for (const m of MODELS) modelSelect.append(h('option', { value: m }, `${m} (${MODEL_INFO[m].size})`));
  modelSelect.value = await readSetting(sttModel);
  const modelError = fieldError();
  modelSelect.addEventListener('change', () => {
    modelError.textContent = '';
    noteFor(modelSelect.value);
    writeSetting(sttModel, modelSelect.value as SttModel).catch((e) => (modelError.textContent = errorText(e)));
  });
  void onSetting(sttModel, (v) => {
    modelSelect.value = v;
    noteFor(v);
  });

  const langSelect = h('select', { class: 'select', id: 'stt-language', 'data-voice': 'language' }) as HTMLSelectElement;
  for (const [code, name] of LANGUAGES) langSelect.append(h('option', { value: code }, name));
  langSelect.value = await readSetting(sttLanguage);
  const langError = fieldError();
  langSelect.addEventListener('change', () => {
    langError.textContent = '';
    writeSetting(sttLanguage, langSelect.value).catch((e) => (langError.textContent = errorText(e)));
  });
  void onSetting(sttLanguage, (v) => (langSelect.value = v));

  await refresh();
  return section(
    'Voice',
    h(
      'p',
      { class: 'settings-hint voice-intro' },
      `Dictation records from the default microphone and recognises the speech on this computer; nothing is sent anywhere. Press ${SHORTCUT_LABEL} in a terminal or a prompt to start, press it again to insert the text, Escape to cancel. Text typed into a terminal is never run.`,
    ),
    ...[...rows.values()].map((r) => r.el),
    row('Model', 'The model dictation uses; it must be downloaded first.', h('div', { class: 'voice-control' }, modelSelect, modelNote, modelError)),
    row('Language', 'The language you speak; automatic detection is slower and may guess wrong on short phrases.', h('div', { class: 'voice-control' }, langSelect, langError)),
  );
}

class ModelRow {
  readonly el: HTMLElement;
  private readonly stateText = h('span', { class: 'voice-state' });
  private readonly bar = h('progress', { class: 'voice-progress', max: 1, hidden: true }) as HTMLProgressElement;
  private readonly download = h('button', { class: 'button', type: 'button', 'data-voice-action': 'download' }, 'Download');
  private readonly remove = h('button', { class: 'button danger', type: 'button', 'data-voice-action': 'delete' }, 'Delete');
  private readonly err = fieldError();
  private busy = false;
  private stopped = false;

  constructor(
    private readonly model: SttModel,
    private readonly refresh: () => Promise<void>,
  ) {
    this.el = row(
      `Model “${model}”`,
      `About ${MODEL_INFO[model].size}; ${MODEL_INFO[model].note}.`,
      h('div', { class: 'voice-model', 'data-voice-model': model }, h('div', { class: 'voice-model-line' }, this.stateText, this.download, this.remove), this.bar, this.err),
    );
    this.download.addEventListener('click', () => void this.fetch());
    this.remove.addEventListener('click', () => void this.delete());
  }

  state(s: ModelState): void {
    this.el.querySelector('.voice-model')!.setAttribute('data-state', s.installed ? 'installed' : s.downloading ? 'downloading' : 'absent');
    if (s.downloading) {
      if (!this.stateText.textContent?.startsWith('Downloading')) this.stateText.textContent = 'Downloading…';
      this.bar.hidden = false;
    } else {
      this.bar.hidden = true;
      this.bar.removeAttribute('value');
      this.stateText.textContent = s.installed ? `Installed · ${formatBytes(s.sizeBytes ?? 0)}` : 'Not installed';
    }
    this.download.hidden = s.installed;
    this.download.disabled = s.downloading;
    this.remove.hidden = !s.installed && !s.downloading;
    this.remove.textContent = s.downloading ? 'Cancel' : 'Delete';
  }

  progress(p: Progress): void {
    this.bar.hidden = false;
    if (p.total) {
      this.bar.value = Math.min(1, p.downloaded / p.total);
      this.stateText.textContent = `Downloading… ${formatBytes(p.downloaded)} of ${formatBytes(p.total)}`;
    } else {
      this.bar.removeAttribute('value');
      this.stateText.textContent = `Downloading… ${formatBytes(p.downloaded)}`;
    }
  }

  error(text: string): void {
    this.err.textContent = text;
  }

  private async fetch(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.err.textContent = '';
    this.stopped = false;
    const started = this.refresh();
    try {
      const run = invoke<null>('stt_download_model', { model: this.model });
      await started;
      await this.refresh();
      await run;
    } catch (e) {
      // Stopping a download removes its file, which ends the download with an error nobody needs to read.
      if (!this.stopped) this.err.textContent = `The download failed: ${errorText(e)}`;
    } finally {
      this.busy = false;
      await this.refresh();
    }
  }

  private async delete(): Promise<void> {
    const downloading = this.remove.textContent === 'Cancel';
    const ok = await confirmDialog({
      title: downloading ? `Stop downloading “${this.model}”?` : `Delete the model “${this.model}”?`,
      message: downloading ? 'The part downloaded so far is removed.' : 'Dictation with this model needs it downloaded again.',
      confirmLabel: downloading ? 'Stop download' : 'Delete',
      danger: true,
    });
    if (!ok) return;
    this.err.textContent = '';
    if (downloading) this.stopped = true;
    try {
      await invoke<null>('stt_delete_model', { model: this.model });
    } catch (e) {
      this.err.textContent = errorText(e);
    }
    await this.refresh();
  }
}

registerSettingsSection({ id: 'voice', label: 'Voice', order: 60, render });
