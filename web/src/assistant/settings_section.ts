// Settings › Assistant: the model providers. Each has its address, the explicit opt-in for
// addresses on this computer or the local network, its API key (written to the keychain, never
// shown again, never kept in a settings file) and the models it lists.
import './assistant.css';
import { errorText, invoke } from '../lib/bridge.ts';
import { registerSettingsSection, section } from '../settings/sections.ts';
import { h } from '../ui/dom.ts';
import {
  LOCAL_CANDIDATES,
  deleteKey,
  listModels,
  loadProviders,
  readKey,
  saveProviders,
  storeKey,
  type ProviderConfig,
} from './providers.ts';

registerSettingsSection({
  id: 'assistant',
  label: 'Assistant',
  order: 50,
  render: () => new ProvidersSection().render(),
});

class ProvidersSection {
  private providers: ProviderConfig[] = [];
  private readonly list = h('div', { class: 'ai-providers' });

  async render(): Promise<HTMLElement> {
    this.providers = await loadProviders();
    this.draw();
    const add = h('button', { class: 'button', type: 'button', 'data-ai': 'add-provider' }, 'Add an OpenAI-compatible provider');
    add.addEventListener('click', () => void this.addCompatible());
    return section(
      'Assistant',
      h('p', { class: 'settings-hint' }, 'Model providers for the assistant panel. API keys are kept in the system keychain, never in a settings file, and are not shown again once saved.'),
      this.list,
      add,
    );
  }

  private draw(): void {
    this.list.replaceChildren(...this.providers.map((p) => this.card(p)));
  }

  private async update(p: ProviderConfig, change: Partial<ProviderConfig>): Promise<void> {
    Object.assign(p, change);
    try {
      await saveProviders(this.providers);
    } catch (e) {
      console.error('the providers could not be saved:', e);
    }
  }

  private async addCompatible(): Promise<void> {
    let n = 1;
    while (this.providers.some((p) => p.id === `custom-${n}`)) n++;
    this.providers.push({ id: `custom-${n}`, kind: 'compat', name: `Custom provider ${n}`, baseUrl: 'https://', allowPrivateNetwork: false, models: [], defaultModel: '' });
    await saveProviders(this.providers);
    this.draw();
  }

  private card(p: ProviderConfig): HTMLElement {
    const status = h('div', { class: 'ai-status', role: 'status', 'data-ai': 'provider-status' });
    const say = (text: string, error = false) => {
      status.textContent = text;
      status.classList.toggle('error', error);
    };

    const name = h('input', { class: 'text-input', value: p.name, 'aria-label': 'Name', 'data-ai': 'provider-name' });
    name.addEventListener('change', () => void this.update(p, { name: name.value.trim() || p.name }));

    const url = h('input', { class: 'text-input', value: p.baseUrl, 'aria-label': 'Address', 'data-ai': 'base-url', spellcheck: false });
    url.addEventListener('change', () => {
      const v = url.value.trim();
      if (!/^https?:\/\/[^/]/i.test(v)) {
        say('The address must start with http:// or https:// and name a host.', true);
        return;
      }
      say('');
      void this.update(p, { baseUrl: v });
    });

    const privateBox = h('input', { type: 'checkbox', class: 'switch', role: 'switch', checked: p.allowPrivateNetwork, 'data-ai': 'allow-private' });
    privateBox.addEventListener('change', () => void this.update(p, { allowPrivateNetwork: privateBox.checked }));
    const privateLabel = h(
      'label',
      { class: 'ai-provider-controls' },
      privateBox,
      h('span', {}, 'Allow private network: let requests reach this computer and the local network (for a model server you run yourself)'),
    );

    // The key: entered once, then only its presence is shown.
    const keyState = h('span', { class: 'ai-key-state', 'data-ai': 'key-state' }, '…');
    const keyInput = h('input', { class: 'text-input', type: 'password', autocomplete: 'off', placeholder: 'Paste the API key', 'aria-label': 'API key', 'data-ai': 'key-input' });
    const saveKey = h('button', { class: 'button primary', type: 'button', 'data-ai': 'key-save' }, 'Save key');
    const removeKey = h('button', { class: 'button', type: 'button', 'data-ai': 'key-remove' }, 'Remove key');
    const showKeyState = (saved: boolean) => {
      keyState.textContent = saved ? 'Key saved in the keychain' : 'No key';
      keyState.classList.toggle('saved', saved);
      removeKey.hidden = !saved;
    };
    void readKey(p).then(
      (k) => showKeyState(!!k),
      (e) => {
        keyState.textContent = `Keychain unavailable: ${errorText(e)}`;
      },
    );
    const doSave = async () => {
      const key = keyInput.value.trim();
      if (!key) {
        say('Paste a key first.', true);
        return;
      }
      try {
        await storeKey(p, key);
        keyInput.value = '';
        showKeyState(true);
        say('Key saved.');
      } catch (e) {
        say(`Could not save the key: ${errorText(e)}`, true);
      }
    };
    saveKey.addEventListener('click', () => void doSave());
    keyInput.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') void doSave();
    });
    removeKey.addEventListener('click', async () => {
      try {
        await deleteKey(p);
        showKeyState(false);
        say('Key removed.');
      } catch (e) {
        say(`Could not remove the key: ${errorText(e)}`, true);
      }
    });

    // Models
    const model = h('input', { class: 'text-input', value: p.defaultModel, placeholder: 'Default model', 'aria-label': 'Default model', 'data-ai': 'default-model', spellcheck: false });
    const listId = `ai-models-${p.id}`;
    model.setAttribute('list', listId);
    const datalist = h('datalist', { id: listId }, ...p.models.map((m) => h('option', { value: m })));
    model.addEventListener('change', () => void this.update(p, { defaultModel: model.value.trim() }));
    const load = h('button', { class: 'button', type: 'button', 'data-ai': 'load-models' }, 'List models');
    load.addEventListener('click', async () => {
      load.disabled = true;
      say('Asking the provider for its models…');
      try {
        const models = await listModels(p);
        // A default the provider does not list (the built-in guess, a retired model) gives way to one it does.
        await this.update(p, { models, defaultModel: models.length === 0 || models.includes(p.defaultModel) ? p.defaultModel : models[0] });
        datalist.replaceChildren(...models.map((m) => h('option', { value: m })));
        model.value = p.defaultModel;
        say(models.length ? `${models.length} models found.` : 'The provider listed no models.');
      } catch (e) {
        say(errorText(e), true);
      } finally {
        load.disabled = false;
      }
    });

    const extra: HTMLElement[] = [];
    if (p.kind === 'local') {
      const find = h('button', { class: 'button', type: 'button', 'data-ai': 'find-local' }, 'Find a server');
      find.addEventListener('click', async () => {
        find.disabled = true;
        say('Looking for a model server on this computer…');
        try {
          for (const candidate of [p.baseUrl, ...LOCAL_CANDIDATES.filter((c) => c !== p.baseUrl)]) {
            try {
              const status = await invoke<number>('lm_ping', { baseUrl: candidate });
              if (status > 0 && status < 500) {
                url.value = candidate;
                await this.update(p, { baseUrl: candidate });
                say(
                  p.allowPrivateNetwork
                    ? `Found a server at ${candidate} (HTTP ${status}).`
                    : `Found a server at ${candidate} (HTTP ${status}). Turn on “Allow private network” to use it.`,
                );
                return;
              }
            } catch {
              // Nothing there; try the next.
            }
          }
          say('No model server answered. Start one (such as Ollama or LM Studio) or enter its address.', true);
        } finally {
          find.disabled = false;
        }
      });
      extra.push(find);
    }

    const head = h('div', { class: 'ai-provider-head' }, h('span', { class: 'ai-provider-name' }, p.name), keyState);
    const rows: (HTMLElement | null)[] = [
      p.kind === 'compat' ? h('div', { class: 'ai-provider-row' }, h('label', {}, 'Name'), name) : null,
      h('div', { class: 'ai-provider-row' }, h('label', {}, 'Address'), h('div', { class: 'ai-provider-controls' }, url, ...extra)),
      h('div', { class: 'ai-provider-row' }, h('label', {}, 'API key'), h('div', { class: 'ai-provider-controls' }, keyInput, saveKey, removeKey)),
      h('div', { class: 'ai-provider-row' }, h('label', {}, 'Model'), h('div', { class: 'ai-provider-controls' }, model, datalist, load)),
      h('div', { class: 'ai-provider-row' }, h('span', {}), privateLabel),
    ];
    const card = h('div', { class: 'ai-provider', 'data-provider': p.id }, head, ...rows.filter((r): r is HTMLElement => r !== null), status);
    if (p.kind === 'compat') {
      const del = h('button', { class: 'button danger', type: 'button' }, 'Remove provider');
      del.addEventListener('click', async () => {
        try {
          await deleteKey(p);
        } catch {
          // Gone already, or the keychain is away; the provider goes either way.
        }
        this.providers = this.providers.filter((x) => x.id !== p.id);
        await saveProviders(this.providers);
        this.draw();
      });
      head.append(del);
    }
    return card;
  }
}
