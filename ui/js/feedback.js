// What the page tells the user besides its views: short notes (a polite live region), progress
// for screen readers, the alert banner, results shown beside the control that asked, and the
// confirmation dialog.
import { TOAST_MS } from './constants.js';
import { el, replace, setText, show } from './dom.js';
import { t } from './strings.js';

let toastTimer = 0;

// A short note about something with no control of its own in sight (a session kept or discarded, a
// recording saved from the extension). It shows in the strip under the content, never over it.
export function toast(text) {
  const node = document.getElementById('toast');
  setText(node, text);
  show(node, true);
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => show(node, false), TOAST_MS);
}

// Progress for screen readers; repeated texts are not read again.
export function announceProgress(text) {
  setText(document.getElementById('progress-live'), text);
}

// The banner sits in the strip under the content: the content only scrolls within less room, so
// nothing in it moves or is covered. Each showing has its own token: whoever showed it may take it back without hiding a later one.
let bannerToken = 0;

export function showBanner(text) {
  setText(document.getElementById('banner-text'), text);
  show(document.getElementById('banner'), true);
  bannerToken += 1;
  return bannerToken;
}

export function hideBanner(token) {
  if (token !== undefined && token !== bannerToken) return;
  show(document.getElementById('banner'), false);
}

export function bannerShown(token) {
  return token === bannerToken && !document.getElementById('banner').hidden;
}

// The text of a failed call, in the page's language around the failure's own words.
export function failureText(error) {
  return t('call_failed') + (error && error.message ? error.message : String(error));
}

// A failed call with nowhere better to say it.
export function reportFailure(error) {
  showBanner(failureText(error));
}

// A result beside the control that asked for it: node is that control's status line; kind is
// 'error', 'ok' or '' (progress). detail, when given, follows on a line of its own: the words of
// another party (a service's refusal, the system's reason) or a path. The line is brought into
// sight when it is out of view.
export function showResult(node, text, kind, detail) {
  if (!node) return;
  if (detail) replace(node, text, el('span', { class: 'detail', text: detail }));
  else setText(node, text);
  node.classList.toggle('error', kind === 'error');
  node.classList.toggle('ok', kind === 'ok');
  if (text && typeof node.scrollIntoView === 'function') node.scrollIntoView({ block: 'nearest' });
}

// A refusal's own words and its detail: the text the controller answered, up to the detail that it
// ends with (given apart as answer.detail), as a sentence of its own.
export function refusalParts(answer, fallback) {
  const text = (answer && answer.error) || fallback;
  const detail = answer && typeof answer.detail === 'string' ? answer.detail : '';
  if (!detail || !text.endsWith(detail) || text === detail) return { text: sentence(text), detail: '' };
  return { text: sentence(text.slice(0, -detail.length)), detail };
}

// A text that ends in a colon, with nothing after it, ends in a full stop instead.
export function sentence(text) {
  return String(text).replace(/:\s*$/, '.');
}

// Asks the user; resolves true when confirmed. Escape and Cancel answer false.
// options: ok and cancel (the buttons' texts), danger (the confirming button is destructive).
export function confirmAction(text, options) {
  const o = options || {};
  const dialog = document.getElementById('confirm-dialog');
  const ok = document.getElementById('confirm-ok');
  const cancel = document.getElementById('confirm-cancel');
  setText(document.getElementById('confirm-text'), text);
  setText(ok, o.ok || t('btn_confirm'));
  setText(cancel, o.cancel || t('btn_cancel'));
  ok.classList.toggle('danger', Boolean(o.danger));
  return new Promise((resolve) => {
    const finish = (answer) => {
      ok.removeEventListener('click', onOk);
      cancel.removeEventListener('click', onCancel);
      dialog.removeEventListener('cancel', onCancel);
      if (dialog.open) dialog.close();
      resolve(answer);
    };
    const onOk = () => finish(true);
    const onCancel = (event) => {
      if (event) event.preventDefault();
      finish(false);
    };
    ok.addEventListener('click', onOk);
    cancel.addEventListener('click', onCancel);
    dialog.addEventListener('cancel', onCancel);
    dialog.showModal();
    cancel.focus();
  });
}

export function dialogOpen() {
  return document.getElementById('confirm-dialog').open;
}

export function wireFeedback() {
  document.getElementById('banner-close').addEventListener('click', () => hideBanner());
}
