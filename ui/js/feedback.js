// What the page tells the user besides its views: short notes (a polite live region), progress
// for screen readers, the alert banner, and the confirmation dialog.
import { TOAST_MS } from './constants.js';
import { setText, show } from './dom.js';
import { t } from './strings.js';

let toastTimer = 0;

export function toast(text) {
  const node = document.getElementById('toast');
  setText(node, text);
  node.classList.add('visible');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => node.classList.remove('visible'), TOAST_MS);
}

// Progress for screen readers; repeated texts are not read again.
export function announceProgress(text) {
  setText(document.getElementById('progress-live'), text);
}

export function showBanner(text) {
  setText(document.getElementById('banner-text'), text);
  show(document.getElementById('banner'), true);
}

export function hideBanner() {
  show(document.getElementById('banner'), false);
}

// A failed call, shown with its own text.
export function reportFailure(error) {
  showBanner(t('call_failed') + (error && error.message ? error.message : String(error)));
}

// Asks the user; resolves true when confirmed. Escape and Cancel answer false.
export function confirmAction(text) {
  const dialog = document.getElementById('confirm-dialog');
  const ok = document.getElementById('confirm-ok');
  const cancel = document.getElementById('confirm-cancel');
  setText(document.getElementById('confirm-text'), text);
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

export function wireFeedback() {
  document.getElementById('banner-close').addEventListener('click', hideBanner);
}
