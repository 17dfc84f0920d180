/*
 * Builds the script set up in each page: a self-contained function, run once per window since it
 * returns when window.__ORVEM__ exists, with placeholders filled in by page_bridge_script. It
 * exposes invoke, Channel, listen, unlisten and emit as a frozen object, and defines the deliver
 * function that unpacks a host batch of entries and raw bytes and returns the report
 * PageOutbox::page_progress reads. Consumption finished later is reported through the extension's
 * report function when present, else by progress calls, one at a time. It also turns presses on
 * drag regions into window commands and sends clicked web and mail links to the opener.
 */
#include "host/page_script.h"

#include "host/ipc_wire.h"

namespace orvem::host {

namespace {
// @KEY@, @ORIGIN@, @DELIVER@, @PROGRESS@ and @REPORT@ are replaced by JSON string literals.
constexpr std::string_view kBridge = R"JS((function () {
  'use strict';
  if (window.__ORVEM__) return;
  const KEY = @KEY@;
  const ORIGIN = @ORIGIN@;
  // Taken now, before any page script could wrap them and see the key go by.
  const fetch_ = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  // The web process extension's way to send the page's progress, when it is there: taken, and taken
  // away from the window before any other script runs.
  const sendReport = typeof window[@REPORT@] === 'function' ? window[@REPORT@] : null;
  delete window[@REPORT@];

  // Large replies come with the batches, when the extension carries those (the host's ipc_wire.h):
  // the page numbers its calls, and the call's own response then says the reply went that way.
  let nextCall = 1;
  const replies = new Map();  // call -> { resolve } while awaited, or { ok, value } when it came first
  function batchReply(call) {
    const r = replies.get(call);
    if (r && !r.resolve) {
      replies.delete(call);
      return Promise.resolve(r);
    }
    return new Promise((resolve) => replies.set(call, { resolve }));
  }
  function settleReply(call, ok, value) {
    const w = replies.get(call);
    if (w && w.resolve) {
      replies.delete(call);
      w.resolve({ ok, value });
    } else {
      replies.set(call, { ok, value });
    }
  }

  const channels = new Map();
  let nextChannelId = 1;
  const listeners = new Map();

  function isBytes(v) {
    return v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  }

  async function invoke(cmd, args, options) {
    const headers = {};
    if (options && options.headers) {
      const h = options.headers instanceof Headers ? Object.fromEntries(options.headers.entries()) : options.headers;
      for (const k of Object.keys(h)) {
        if (k.toLowerCase() !== 'orvem-reply-call') headers[k] = String(h[k]);
      }
    }
    let body;
    if (isBytes(args)) {
      body = args;
      headers['Content-Type'] = 'application/octet-stream';
    } else {
      body = stringify(args === undefined ? {} : args);
      headers['Content-Type'] = 'application/json';
    }
    headers['Orvem-Invoke-Key'] = KEY;
    const call = sendReport ? nextCall++ : 0;
    if (call) headers['Orvem-Reply-Call'] = String(call);
    const res = await fetch_(ORIGIN + '/ipc/' + encode(String(cmd)), {
      method: 'POST', body, headers, cache: 'no-store', credentials: 'omit',
    });
    if (call && res.headers.get('Orvem-Reply-In-Batch')) {
      const r = await batchReply(call);
      if (r.ok) return r.value;
      throw r.value;
    }
    const text = await res.text();
    let value = null;
    if (text.length) {
      try { value = parse(text); } catch (e) { value = text; }
    }
    if (res.ok) return value;
    throw value;
  }

  class Channel {
    #id;
    #onmessage = null;
    constructor(onmessage) {
      this.#id = nextChannelId++;
      channels.set(this.#id, this);
      if (onmessage) this.#onmessage = onmessage;
    }
    get id() { return this.#id; }
    get onmessage() { return this.#onmessage; }
    set onmessage(fn) { this.#onmessage = fn; }
    // Stops delivery to this channel and lets it be collected; the host stops sending on it, also
    // when it waits for messages that will never be reported consumed.
    close() {
      if (!channels.delete(this.#id)) return;
      if (sendReport) sendReport(stringify([[this.#id], []]));
      else invoke(@PROGRESS@, [[this.#id], []]).catch(() => {});
    }
    toJSON() { return '__CHANNEL__:' + this.#id; }
  }

  function decodeBytes(b64) {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(b64);
    const s = atob(b64);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  async function listen(event, handler) {
    const id = await invoke('plugin:event|listen', { event });
    let forEvent = listeners.get(event);
    if (!forEvent) listeners.set(event, (forEvent = new Map()));
    forEvent.set(id, handler);
    return () => unlisten(event, id);
  }

  async function unlisten(event, id) {
    const forEvent = listeners.get(event);
    if (forEvent) {
      forEvent.delete(id);
      if (forEvent.size === 0) listeners.delete(event);
    }
    await invoke('plugin:event|unlisten', { event, eventId: id });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }

  // Flow control: the host counts every channel message against its channel's budget until the page
  // reports it consumed. A handler that returns a promise (a terminal that has parsed its output)
  // consumes the message when the promise settles; any other handler when it returns. Later
  // consumption is reported on its own, gathering what finished meanwhile: through the extension's
  // function, or by a call, one at a time. The report goes as soon as the task that consumed ends:
  // a timer would wait behind the terminal's next slice of parsing, and the host would send nothing
  // meanwhile.
  const later = new Map();
  let reporting = false;
  function consumedLater(id) {
    later.set(id, (later.get(id) || 0) + 1);
    if (!reporting) {
      reporting = true;
      queueMicrotask(report);
    }
  }
  function report() {
    if (later.size === 0) {
      reporting = false;
      return;
    }
    const counts = [];
    for (const [id, n] of later) counts.push(id, n);
    later.clear();
    if (sendReport) {
      sendReport(stringify([[], counts]));
      reporting = false;
      return;
    }
    invoke(@PROGRESS@, [[], counts]).then(report, report);
  }

  // A batch from the host: its entries (a JSON text, or the array itself in a script) and the raw
  // bytes of its byte messages one after another (a Uint8Array, or base64 text in a script):
  //   [0, channel, value]   [1, channel, length]   [2, event, payload]
  //   [3, call, ok, value]  a call's reply (ok 1 or 0)
  // Returns the ids of channels this page no longer has, so that the host stops sending on them, and
  // the messages consumed already: [[id, ...], [id, count, id, count, ...]].
  function deliver(entries, bytes) {
    const batch = typeof entries === 'string' ? parse(entries) : entries;
    const raw = typeof bytes === 'string' ? decodeBytes(bytes) : bytes;
    let at = 0;
    const released = [];
    const consumed = new Map();
    for (const m of batch) {
      try {
        if (m[0] === 2) {
          const forEvent = listeners.get(m[1]);
          if (!forEvent) continue;
          for (const [id, handler] of Array.from(forEvent)) handler({ event: m[1], id, payload: m[2] });
          continue;
        }
        if (m[0] === 3) {
          settleReply(m[1], m[2] === 1, m[3]);
          continue;
        }
        let value = m[2];
        if (m[0] === 1) {
          value = raw.subarray(at, at + value);
          at += value.length;
        }
        const id = m[1];
        const ch = channels.get(id);
        if (!ch) {
          if (!released.includes(id)) released.push(id);
          continue;
        }
        let pending = false;
        try {
          const r = ch.onmessage ? ch.onmessage(value) : undefined;
          if (r && typeof r.then === 'function') {
            pending = true;
            r.then(() => consumedLater(id), () => consumedLater(id));
          }
        } finally {
          if (!pending) consumed.set(id, (consumed.get(id) || 0) + 1);
        }
      } catch (e) {
        console.error(e);
      }
    }
    if (released.length === 0 && consumed.size === 0) return undefined;
    const counts = [];
    for (const [id, n] of consumed) counts.push(id, n);
    return [released, counts];
  }

  Object.defineProperty(window, @DELIVER@, { value: deliver });
  Object.defineProperty(window, '__ORVEM__', {
    value: Object.freeze({ invoke, Channel, listen, unlisten, emit }),
  });

  // Drag regions: a press on an element marked data-orvem-drag-region (or inside one, unless on
  // something the user interacts with) moves the window; a double press toggles maximize.
  const INTERACTIVE = 'a,button,input,select,textarea,label,[contenteditable=""],[contenteditable="true"],[data-orvem-no-drag]';
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.defaultPrevented || !(e.target instanceof Element)) return;
    const region = e.target.closest('[data-orvem-drag-region]');
    if (!region) return;
    const interactive = e.target.closest(INTERACTIVE);
    if (interactive && region.contains(interactive) && interactive !== region) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(cmd).catch((err) => console.error('window drag failed:', err));
  });

  // Links never move the page (the host refuses it anyway): a person's click on a web or mail
  // address hands it to the system opener, and nothing else a link can name (a relative address,
  // another scheme) does anything. SVG links (href or xlink:href) and image-map areas are links too.
  // A click made by a script is not a person's: it opens nothing.
  const OPENABLE = ['http:', 'https:', 'mailto:'];
  const XLINK = 'http://www.w3.org/1999/xlink';
  function linkAt(node) {
    for (let el = node instanceof Element ? node : null; el; el = el.parentElement) {
      if (el.localName !== 'a' && el.localName !== 'area') continue;
      const address = el.getAttribute('href') ?? el.getAttributeNS(XLINK, 'href');
      if (address !== null) return address;
    }
    return null;
  }
  function onLinkClick(e) {
    const address = linkAt(e.target);
    if (address === null) return;
    const handled = e.defaultPrevented;
    e.preventDefault();
    if (handled || !e.isTrusted || e.type !== 'click' || e.button !== 0 || e.metaKey || e.altKey) return;
    let url;
    try { url = new URL(address, document.baseURI); } catch (err) { return; }
    if (!OPENABLE.includes(url.protocol)) return;
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error('open url failed:', err));
  }
  window.addEventListener('click', onLinkClick);
  window.addEventListener('auxclick', onLinkClick);
})();
)JS";

// Every occurrence is replaced, not just the first.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that itself contains the
  // placeholder is not expanded again. Example: "@K@@K@" with "\"x\"" replaces at 0, then resumes
  // at 3 and replaces the second.
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size())) {
    s.replace(pos, what.size(), with);
  }
}
}  // namespace

// Each value is JSON-encoded so it lands in the script as a quoted, escaped string literal; quotes
// or backslashes in it cannot end the literal early. Each placeholder stands where the script
// expects an expression, and @REPORT@ appears three times, all replaced.
std::string page_bridge_script(std::string_view invoke_key) {
  std::string s(kBridge);
  // The key is held only in the script's closure and sent as the Orvem-Invoke-Key header on every
  // invoke; it is never stored on window.
  replace_all(s, "@KEY@", ipc::to_json_text(Json(std::string(invoke_key))));
  // invoke posts to this origin plus "/ipc/" and the URI-encoded command name.
  replace_all(s, "@ORIGIN@", ipc::to_json_text(Json(std::string(ipc::kAppOrigin))));
  // The script defines this window property through defineProperty without writable or
  // configurable, so page scripts cannot replace it; script_of calls the same constant, which
  // keeps the two paired.
  replace_all(s, "@DELIVER@", ipc::to_json_text(Json(std::string(ipc::kDeliverFunction))));
  // The command the page invokes with [[released ids], [id, count, ...]] when the extension's
  // report function is absent, both from Channel.close and from report, which chains the next
  // report after each call settles.
  replace_all(s, "@PROGRESS@", ipc::to_json_text(Json(std::string(ipc::kProgressCall))));
  // When this function exists, invoke numbers its calls and sends them as Orvem-Reply-Call; a
  // response carrying Orvem-Reply-In-Batch then waits for the matching [3, call, ok, value] entry
  // delivered in a batch. Without it, calls are numbered 0 and every reply is read from the HTTP
  // response.
  replace_all(s, "@REPORT@", ipc::to_json_text(Json(std::string(ipc::kReportFunction))));
  return s;
}

}  // namespace orvem::host
