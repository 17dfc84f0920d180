// Connectors, plugins, marketplaces and skills of the claude agent, in the settings window. The lists
// come from the tool and from files in the home folder: all of it is drawn as text.
import { errorText } from '../lib/bridge.ts';
import { fieldError, row, section } from '../settings/sections.ts';
import { h } from '../ui/dom.ts';
import * as api from './api.ts';
import './agent.css';

function button(label: string, action: string, onClick: () => void, cls = 'button'): HTMLButtonElement {
  const b = h('button', { class: cls, type: 'button', 'data-action': action }, label);
  b.addEventListener('click', onClick);
  return b;
}

/** Runs `work` with `b` showing it is busy; the error goes to `error`. True when it went well. */
async function busy(b: HTMLButtonElement | HTMLInputElement, error: HTMLElement, work: () => Promise<unknown>): Promise<boolean> {
  b.disabled = true;
  error.textContent = '';
  try {
    await work();
    return true;
  } catch (e) {
    error.textContent = errorText(e);
    return false;
  } finally {
    b.disabled = false;
  }
}

function connectors(): HTMLElement {
  const name = h('input', { class: 'text-input', type: 'text', placeholder: 'github', 'aria-label': 'Connector name', 'data-connector': 'name', spellcheck: false });
  const kind = h('select', { class: 'select', 'aria-label': 'Connector kind', 'data-connector': 'kind' }, h('option', { value: 'remote' }, 'Remote server (URL)'), h('option', { value: 'local' }, 'Local command'));
  const transport = h('select', { class: 'select', 'aria-label': 'Transport', 'data-connector': 'transport' }, h('option', { value: 'http' }, 'HTTP'), h('option', { value: 'sse' }, 'Server-sent events'));
  const value = h('input', { class: 'text-input', type: 'text', placeholder: 'https://example.com/mcp', 'aria-label': 'URL or command', 'data-connector': 'value', spellcheck: false });
  const scope = h('select', { class: 'select', 'aria-label': 'Scope', 'data-connector': 'scope' }, h('option', { value: 'user' }, 'All my projects'), h('option', { value: 'project' }, 'One project folder'));
  const folder = h('input', { class: 'text-input', type: 'text', placeholder: '/home/me/project', 'aria-label': 'Project folder', 'data-connector': 'cwd', spellcheck: false });
  const folderRow = row('Project folder', 'The connector is written to this folder’s .mcp.json.', folder);
  const transportRow = row('Transport', 'How the agent talks to the server.', transport);
  const sync = () => {
    const remote = kind.value === 'remote';
    value.placeholder = remote ? 'https://example.com/mcp' : 'npx -y some-mcp-server --flag';
    transportRow.hidden = !remote;
    folderRow.hidden = scope.value !== 'project';
  };
  kind.addEventListener('change', sync);
  scope.addEventListener('change', sync);
  sync();
  const error = fieldError();
  const done = h('div', { class: 'agent-ok', role: 'status', 'data-connector-result': true });
  const add = button('Add connector', 'add-connector', () => {
    done.textContent = '';
    const input: api.ConnectorInput = {
      name: name.value,
      kind: kind.value === 'local' ? 'local' : 'remote',
      value: value.value,
      scope: scope.value === 'project' ? 'project' : 'user',
    };
    if (input.kind === 'remote') input.transport = transport.value === 'sse' ? 'sse' : 'http';
    if (input.scope === 'project') {
      if (!folder.value.trim()) {
        error.textContent = 'Choose the project folder.';
        return;
      }
      input.cwd = folder.value.trim();
    }
    void busy(add, error, () => api.addConnector(input)).then((ok) => {
      if (!ok) return;
      done.textContent = `Added “${input.name.trim()}”. New agent chats can use it.`;
      name.value = '';
      value.value = '';
    });
  }, 'button primary');
  return section(
    'Connectors',
    h('p', { class: 'agent-section-hint' }, 'Connectors (MCP servers) give the agent tools and data from other programs and services.'),
    row('Name', 'What the agent calls the connector.', name),
    row('Kind', 'A server on the network, or a program the agent starts.', kind),
    transportRow,
    row('URL or command', 'The address of the server, or the command line that starts it.', value),
    row('Scope', 'Every project, or only the one folder.', scope),
    folderRow,
    h('div', { class: 'agent-form-actions' }, add, done),
    error,
  );
}

function plugins(): { element: HTMLElement; refresh: () => Promise<void> } {
  const list = h('div', { class: 'agent-rows', 'data-plugin-list': true });
  const error = fieldError();
  const refresh = async () => {
    list.replaceChildren(h('div', { class: 'agent-muted' }, 'Loading…'));
    error.textContent = '';
    let items: api.Plugin[];
    try {
      items = await api.listPlugins();
    } catch (e) {
      list.replaceChildren();
      error.textContent = errorText(e);
      return;
    }
    list.replaceChildren();
    if (!items.length) list.append(h('div', { class: 'agent-muted' }, 'No plugins installed. Add a marketplace, then install plugins from it with Claude Code.'));
    for (const p of items) {
      const toggle = h('input', { type: 'checkbox', class: 'switch', role: 'switch', 'aria-label': `Enable ${p.name}`, 'data-plugin': p.id });
      toggle.checked = p.enabled;
      const rowError = fieldError();
      toggle.addEventListener('change', () => {
        const want = toggle.checked;
        void busy(toggle, rowError, () => api.setPluginEnabled(p.id, want)).then((ok) => {
          if (!ok) toggle.checked = !want;
        });
      });
      const detail = [p.marketplace && `from ${p.marketplace}`, p.version && `v${p.version}`, p.scope, p.mcpServerCount ? `${p.mcpServerCount} connector${p.mcpServerCount === 1 ? '' : 's'}` : ''].filter(Boolean).join(' · ');
      list.append(
        h('div', { class: 'agent-item', 'data-plugin-row': p.id }, h('div', { class: 'agent-item-main' }, h('div', { class: 'agent-item-name' }, p.name), h('div', { class: 'agent-muted' }, detail), rowError), toggle),
      );
    }
  };
  const element = section('Plugins', h('div', { class: 'agent-section-bar' }, h('p', { class: 'agent-section-hint' }, 'Plugins add commands, agents, hooks and connectors to Claude Code.'), button('Refresh', 'refresh-plugins', () => void refresh())), list, error);
  return { element, refresh };
}

function marketplaces(onChange: () => void): { element: HTMLElement; refresh: () => Promise<void> } {
  const list = h('div', { class: 'agent-rows', 'data-marketplace-list': true });
  const error = fieldError();
  const refresh = async () => {
    error.textContent = '';
    let items: api.Marketplace[];
    try {
      items = await api.listMarketplaces();
    } catch (e) {
      list.replaceChildren();
      error.textContent = errorText(e);
      return;
    }
    list.replaceChildren();
    if (!items.length) list.append(h('div', { class: 'agent-muted' }, 'No marketplaces yet.'));
    for (const m of items) {
      const rowError = fieldError();
      const remove = button('Remove', 'remove-marketplace', () => {
        void busy(remove, rowError, () => api.removeMarketplace(m.name)).then((ok) => {
          if (ok) {
            void refresh();
            onChange();
          }
        });
      });
      remove.dataset.marketplace = m.name;
      list.append(
        h('div', { class: 'agent-item', 'data-marketplace-row': m.name }, h('div', { class: 'agent-item-main' }, h('div', { class: 'agent-item-name' }, m.name), h('div', { class: 'agent-muted', title: m.origin }, [m.source, m.origin].filter(Boolean).join(' · ')), rowError), remove),
      );
    }
  };
  const source = h('input', { class: 'text-input', type: 'text', placeholder: 'owner/repo, a git URL or a folder', 'aria-label': 'Marketplace source', 'data-marketplace-source': true, spellcheck: false });
  const add = button('Add', 'add-marketplace', () => {
    void busy(add, error, () => api.addMarketplace(source.value)).then((ok) => {
      if (!ok) return;
      source.value = '';
      void refresh();
      onChange();
    });
  }, 'button primary');
  source.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') add.click();
  });
  const element = section('Marketplaces', h('p', { class: 'agent-section-hint' }, 'Where plugins come from: a GitHub repository, a git address or a folder.'), list, h('div', { class: 'agent-form-actions' }, source, add), error);
  return { element, refresh };
}

function skills(): { element: HTMLElement; refresh: () => Promise<void> } {
  const list = h('div', { class: 'agent-rows', 'data-skill-list': true });
  const body = h('pre', { class: 'agent-skill-body', hidden: true, 'data-skill-body': true });
  const error = fieldError();
  const refresh = async () => {
    error.textContent = '';
    let items: api.Skill[];
    try {
      items = await api.listSkills();
    } catch (e) {
      error.textContent = errorText(e);
      return;
    }
    list.replaceChildren();
    if (!items.length) list.append(h('div', { class: 'agent-muted' }, 'No skills. A skill is a folder in ~/.claude/skills holding a SKILL.md.'));
    for (const s of items) {
      const open = h('button', { class: 'agent-item agent-item-button', type: 'button', 'data-skill': s.name, title: s.path }, h('div', { class: 'agent-item-main' }, h('div', { class: 'agent-item-name' }, s.name), h('div', { class: 'agent-muted' }, s.description)));
      open.addEventListener('click', () => {
        for (const b of list.querySelectorAll('.agent-item-button')) b.classList.toggle('active', b === open);
        void busy(open, error, async () => {
          body.textContent = await api.readSkill(s.path);
          body.hidden = false;
        });
      });
      list.append(open);
    }
  };
  const element = section('Skills', h('div', { class: 'agent-section-bar' }, h('p', { class: 'agent-section-hint' }, 'Instructions Claude Code uses when a task calls for them. Choose one to read it.'), button('Refresh', 'refresh-skills', () => void refresh())), list, body, error);
  return { element, refresh };
}

export function agentSettings(): HTMLElement {
  const p = plugins();
  const m = marketplaces(() => void p.refresh());
  const s = skills();
  void p.refresh();
  void m.refresh();
  void s.refresh();
  return h('div', { class: 'agent-settings' }, connectors(), p.element, m.element, s.element);
}
