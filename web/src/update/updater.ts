// Self-update in the interface: a quiet check at start, a check on request, and a dialog that says
// what is new and installs only when the person agrees, then offers to restart. The notes are the
// feed's text: shown as text, never as markup.
import { channel, errorText, invoke } from '../lib/bridge.ts';
import { h } from '../ui/dom.ts';
import { DownloadProgress, offerSummary, type UpdateEvent, type UpdateOffer } from './progress.ts';

export const checkForUpdate = () => invoke<UpdateOffer | null>('plugin:updater|check');

/** The updater's answer, at once and without going to the network, in a build without update settings. */
export const NOT_CONFIGURED = 'Updates are not configured for this build';

let open = false;

/** At start: an offer is shown; no update, no network or a broken feed show nothing. */
export async function checkAtStart(): Promise<void> {
  try {
    const offer = await checkForUpdate();
    if (offer) await showOffer(offer);
  } catch (e) {
    console.debug('update check:', errorText(e));
  }
}

/** On request: the outcome goes to `status`; an offer opens the dialog. */
export async function checkOnRequest(button: HTMLButtonElement, status: HTMLElement): Promise<void> {
  button.disabled = true;
  status.textContent = 'Checking…';
  let retry = true;
  try {
    const offer = await checkForUpdate();
    if (!offer) {
      const version = await invoke<string>('plugin:app|version').catch(() => '');
      status.textContent = `Orvem${version ? ` ${version}` : ''} is up to date.`;
      return;
    }
    status.textContent = `Orvem ${offer.version} is available.`;
    await showOffer(offer);
  } catch (e) {
    const why = errorText(e);
    // Nothing to try again in such a build: the button stays off.
    retry = why !== NOT_CONFIGURED;
    status.textContent = retry ? `Could not check for updates: ${why}` : `${NOT_CONFIGURED}.`;
  } finally {
    button.disabled = !retry;
  }
}

/** The update dialog; resolves when it is closed. */
export function showOffer(offer: UpdateOffer): Promise<void> {
  if (open) return Promise.resolve();
  open = true;
  return new Promise((resolve) => {
    const previous = document.activeElement as HTMLElement | null;
    const titleId = `update-title-${Math.random().toString(36).slice(2)}`;
    const title = h('h2', { class: 'dialog-title', id: titleId }, 'Update available');
    const message = h('p', { class: 'dialog-message', 'data-update-message': true }, offerSummary(offer));
    const notes = offer.notes ? h('pre', { class: 'dialog-detail', 'data-update-notes': true }, offer.notes) : null;
    const bar = h('progress', { class: 'update-progress', max: 1 }) as HTMLProgressElement;
    bar.hidden = true;
    const later = h('button', { class: 'button', type: 'button', 'data-update-later': true }, 'Later');
    const act = h('button', { class: 'button primary', type: 'button', 'data-update-install': true }, 'Install');
    const box = h(
      'div',
      { class: 'dialog update-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId },
      title,
      message,
      notes,
      bar,
      h('div', { class: 'dialog-buttons' }, later, act),
    );
    const backdrop = h('div', { class: 'dialog-backdrop' }, box);
    let busy = false;
    let installed = false;

    const close = () => {
      backdrop.remove();
      document.removeEventListener('keydown', onKey, true);
      previous?.focus?.();
      open = false;
      resolve();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || busy) return;
      e.preventDefault();
      e.stopPropagation();
      close();
    };

    const install = async () => {
      busy = true;
      act.disabled = later.disabled = true;
      bar.hidden = false;
      bar.removeAttribute('value');
      message.textContent = 'Downloading…';
      const progress = new DownloadProgress();
      const events = channel<UpdateEvent>((e) => {
        const view = progress.apply(e);
        message.textContent = view.text;
        if (view.fraction === null) bar.removeAttribute('value');
        else bar.value = view.fraction;
      });
      try {
        await invoke('plugin:updater|download_and_install', { onEvent: events });
        installed = true;
        title.textContent = 'Update installed';
        message.textContent = `Orvem ${offer.version} is installed. Restart Orvem to use it; open terminals will close.`;
        notes?.remove();
        bar.hidden = true;
        act.textContent = 'Restart now';
        later.textContent = 'Later';
      } catch (e) {
        title.textContent = 'Update not installed';
        const why = errorText(e);
        message.textContent = `${why.charAt(0).toUpperCase()}${why.slice(1)}. Nothing was changed.`;
        bar.hidden = true;
        act.hidden = true;
        later.textContent = 'Close';
      } finally {
        events.close();
        busy = false;
        act.disabled = later.disabled = false;
        (act.hidden ? later : act).focus();
      }
    };

    act.addEventListener('click', () => {
      if (busy) return;
      if (installed) {
        act.disabled = true;
        invoke('plugin:process|restart').catch((e) => {
          act.disabled = false;
          message.textContent = `Could not restart: ${errorText(e)}`;
        });
        return;
      }
      void install();
    });
    later.addEventListener('click', () => {
      if (!busy) close();
    });
    document.addEventListener('keydown', onKey, true);
    document.body.append(backdrop);
    act.focus();
  });
}
