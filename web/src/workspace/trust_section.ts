// The Trusted Folders section of the settings window: the folders whose git hooks and settings and
// language servers may run programs, each of which can be taken off the list.
import { errorText } from '../lib/bridge.ts';
import { fieldError, registerSettingsSection, section } from '../settings/sections.ts';
import { h } from '../ui/dom.ts';
import { visibleText } from '../ui/visible_text.ts';
import { onTrustChanged, setTrust, trustedFolders } from './trust.ts';

registerSettingsSection({
  id: 'trust',
  label: 'Trusted Folders',
  order: 85,
  async render() {
    const error = fieldError();
    const list = h('ul', { class: 'trust-list', 'data-role': 'trusted-folders' });
    const draw = (folders: string[]) => {
      if (!folders.length) {
        list.replaceChildren(h('li', { class: 'settings-hint', 'data-role': 'none' }, 'No folder is trusted yet.'));
        return;
      }
      list.replaceChildren(
        ...folders.map((f) => {
          const remove = h('button', { class: 'button', type: 'button', 'data-action': 'remove', title: `Stop trusting ${visibleText(f)}` }, 'Remove');
          remove.addEventListener('click', () => {
            remove.disabled = true;
            setTrust(f, false).then(
              () => (error.textContent = ''),
              (e) => {
                error.textContent = `Not removed: ${errorText(e)}`;
                remove.disabled = false;
              },
            );
          });
          return h('li', { 'data-folder': f }, h('span', { title: visibleText(f) }, `\u200e${visibleText(f)}\u200e`), remove);
        }),
      );
    };
    onTrustChanged(draw);
    draw(await trustedFolders());
    return section(
      'Trusted Folders',
      h(
        'p',
        { class: 'settings-hint' },
        'In these folders and every folder below them, git runs the repository’s own hooks and settings and language servers start, so their programs can run on this computer. Other folders are restricted: the git panel only reads them and code intelligence is off until you trust them. The terminal works everywhere.',
      ),
      list,
      error,
    );
  },
});
