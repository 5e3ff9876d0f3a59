// Copying text for the user, and offering a path to copy where the desktop could not open it.
import { call } from './bridge.js';
import { el, replace } from './dom.js';
import { showResult } from './feedback.js';
import { t } from './strings.js';

// Copies text and says how it went in node, the status line under the button that asked.
export async function copyText(text, node) {
  try {
    if (await call('copy_text', text)) {
      showResult(node, t('copied'), 'ok');
      return;
    }
  } catch (error) {
    console.warn('copy_text failed:', error.message);
  }
  showResult(node, t('copy_failed'), 'error');
}

// Says in node (a status line beside the control) that something could not be opened, with the
// path to copy instead; the desktop's own reason goes to the console, not into the page.
export function offerPath(node, message, path, id) {
  if (!node) return;
  showResult(node, message, 'error');
  if (!path) return;
  const copied = el('span', { class: 'result', id: id + '-copy-result', role: 'status' });
  replace(node, message, ' ', t('path_to_copy'), ' ',
    el('code', { class: 'path', id: id + '-path', text: path }), ' ',
    el('button', { type: 'button', class: 'link-button', id: id + '-copy-path', text: t('btn_copy_path'),
      on: { click: () => copyText(path, copied) } }), ' ', copied);
}

// The per-user folder, for the paths offered; null when the settings cannot be read.
export async function dataFolder() {
  try {
    return (await call('settings')).data_dir || null;
  } catch (error) {
    console.warn('settings failed:', error.message);
    return null;
  }
}
