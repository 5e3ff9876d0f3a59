// The text of a busy session's current step, as Record and Archive show it.
import { STEP_TEXT } from './constants.js';
import { t } from './strings.js';

export function stepText(snap) {
  const key = STEP_TEXT[snap.step];
  let text = key ? t(key) : t('status_processing');
  if (snap.step === 'transcribing' && snap.step_n > 0) text += ' ' + t('step_chunk', { i: snap.step_i, n: snap.step_n });
  return text;
}
