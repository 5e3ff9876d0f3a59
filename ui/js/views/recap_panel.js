// A session's recap as the user reads it: the text, copy and save to a file, and the e-mail section.
// Shared by the finished call on Record and the session detail of Archive. Each outcome shows under
// the buttons that asked for it.
import { call } from '../bridge.js';
import { el } from '../dom.js';
import { copyText } from '../clipboard.js';
import { showResult } from '../feedback.js';
import { recapDocument } from '../recap_document.js';
import { t } from '../strings.js';

// The saved file's path is said; a cancelled dialog says nothing.
async function saveToFile(ts, result) {
  try {
    const saved = await call('save_recap_file', ts);
    if (typeof saved === 'string' && saved) showResult(result, t('saved_to_file_at'), 'ok', saved);
    else if (saved) showResult(result, t('saved_to_file'), 'ok');
    else showResult(result, '', '');
  } catch (error) {
    // The desktop's own reason is for the console; the user reads the page's words.
    console.warn('save_recap_file failed:', error.message);
    showResult(result, t('save_file_failed'), 'error');
  }
}

// detail: a SessionDetail; prefix keeps the ids of the two places apart.
export function recapPanel(detail, prefix) {
  const result = el('p', { class: 'result', id: prefix + '-recap-result', role: 'status' });
  const emailResult = el('p', { class: 'result', id: prefix + '-email-result', role: 'status' });
  // Only the last action's outcome stays: an older one is no longer news.
  const only = (node) => {
    for (const other of [result, emailResult]) if (other !== node) showResult(other, '', '');
    return node;
  };
  // Copy and save hand on the file's own text, not the document drawn from it.
  const actions = el('div', { class: 'actions' },
    el('button', { type: 'button', id: prefix + '-copy', text: t('btn_copy'), on: { click: () => copyText(detail.recap, only(result)) } }),
    el('button', { type: 'button', id: prefix + '-save-file', text: t('btn_save_file'), on: { click: () => saveToFile(detail.ts, only(result)) } }));
  const email = detail.email
    ? el('section', { class: 'email', 'aria-labelledby': prefix + '-email-heading' },
      el('div', { class: 'section-head' },
        el('h3', { id: prefix + '-email-heading', text: t('email_section') }),
        el('button', { type: 'button', id: prefix + '-copy-email', text: t('btn_copy_email'), on: { click: () => copyText(detail.email, only(emailResult)) } })),
      emailResult,
      el('div', { class: 'prose', id: prefix + '-email', text: detail.email }))
    : null;
  return el('div', { class: 'recap-panel' },
    actions,
    result,
    el('article', { class: 'recap-text', id: prefix + '-recap', tabindex: '0', 'aria-label': t('recap_label') },
      recapDocument(detail.recap, Boolean(detail.email))),
    email);
}
