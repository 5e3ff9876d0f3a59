// Copying text for the user, and offering a path to copy where the desktop could not open it.
import { call } from './bridge.js';
import { el, replace } from './dom.js';
import { showBanner, showResult, toast } from './feedback.js';
import { t } from './strings.js';

export async function copyText(text) {
  try {
    if (await call('copy_text', text)) {
      toast(t('copied'));
      return;
    }
  } catch (error) {
    console.warn('copy_text failed:', error.message);
  }
  showBanner(t('copy_failed'));
}

// Says in node (a status line beside the control) that something could not be opened, with the
// path to copy instead; the desktop's own reason goes to the console, not into the page.
export function offerPath(node, message, path, id) {
  if (!node) return;
  showResult(node, message, 'error');
  if (!path) return;
  replace(node, message, ' ', t('path_to_copy'), ' ',
    el('code', { class: 'path', id: id + '-path', text: path }), ' ',
    el('button', { type: 'button', class: 'link-button', id: id + '-copy-path', text: t('btn_copy_path'),
      on: { click: () => copyText(path) } }));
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
