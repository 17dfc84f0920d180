// The Problems panel: every diagnostic the language servers published, by file, and the servers
// themselves with their state (a server that stopped can be restarted here).
import type { WorkbenchContext } from '../panels/context.ts';
import type { PanelView } from '../panels/registry.ts';
import { h } from '../ui/dom.ts';
import { baseName, dirName } from './languages.ts';
import { severityOf } from './lsp/protocol.ts';
import { allDiagnostics, onDiagnostics, onServersChanged, runningServers } from './lsp/servers.ts';
import { visibleText } from '../ui/visible_text.ts';

const MAX_SHOWN = 2000;

export function createProblemsPanel(ctx: WorkbenchContext): PanelView {
  const servers = h('div', { class: 'problems-servers' });
  const list = h('div', { class: 'problems-list', role: 'list' });
  const element = h('div', { class: 'problems-panel' }, servers, list);
  let scheduled = false;
  const render = () => {
    scheduled = false;
    servers.replaceChildren(
      ...runningServers().map((s) => {
        const st = s.status;
        const row = h(
          'div',
          { class: 'problems-server', 'data-state': st.state, title: visibleText(s.root) },
          h('span', { class: 'problems-server-name' }, s.label),
          h('span', { class: 'problems-server-root' }, visibleText(baseName(s.root))),
          h('span', { class: 'problems-server-state' }, st.state === 'exited' || st.state === 'failed' ? `${st.state === 'exited' ? 'stopped' : 'failed'}: ${st.detail}` : st.state),
        );
        if (st.state === 'exited' || st.state === 'failed') {
          const b = h('button', { class: 'editor-restart', type: 'button' }, 'Restart');
          b.addEventListener('click', () => s.restart());
          row.append(b);
        }
        return row;
      }),
    );
    const files = allDiagnostics().sort((a, b) => a.path.localeCompare(b.path));
    const out: HTMLElement[] = [];
    let shown = 0;
    for (const f of files) {
      if (shown >= MAX_SHOWN) break;
      out.push(h('div', { class: 'problems-file', title: visibleText(f.path) }, h('span', {}, visibleText(baseName(f.path))), h('span', { class: 'problems-dir' }, visibleText(dirName(f.path))), h('span', { class: 'problems-count' }, String(f.diags.length))));
      const sorted = [...f.diags].sort((a, b) => a.range.start.line - b.range.start.line || a.range.start.character - b.range.start.character);
      for (const d of sorted) {
        if (shown++ >= MAX_SHOWN) break;
        const sev = severityOf(d.severity);
        const item = h(
          'div',
          { class: `problems-item sev-${sev}`, role: 'listitem', tabIndex: 0, 'data-path': f.path, 'data-line': d.range.start.line + 1 },
          h('span', { class: 'problems-sev' }, sev),
          h('span', { class: 'problems-msg' }, d.message),
          h('span', { class: 'problems-pos' }, `${d.range.start.line + 1}:${d.range.start.character + 1}`),
        );
        const go = () => void ctx.open({ kind: 'file', path: f.path, line: d.range.start.line + 1, column: d.range.start.character + 1 });
        item.addEventListener('click', go);
        item.addEventListener('keydown', (e) => {
          if (e.key === 'Enter') go();
        });
        out.push(item);
      }
    }
    if (out.length === 0) out.push(h('div', { class: 'problems-empty' }, 'No problems reported.'));
    list.replaceChildren(...out);
  };
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(render);
  };
  onDiagnostics(schedule);
  onServersChanged(schedule);
  render();
  return { element, shown: schedule };
}
