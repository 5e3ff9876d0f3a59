// The UI texts, from the program's own table (served as one document), in the settings' language.
import { setText } from './dom.js';

let table = { it: {}, en: {} };
let language = 'it';
const listeners = new Set();

export async function loadStrings() {
  const answer = await fetch('/ui-strings.json', { cache: 'no-store' });
  if (!answer.ok) throw new Error('ui-strings.json: HTTP ' + answer.status);
  table = await answer.json();
}

export function currentLanguage() {
  return language;
}

// Changes the language at once: static texts are redone here, views through onLanguage.
export function setLanguage(lang) {
  const next = lang === 'en' ? 'en' : 'it';
  if (next === language && document.documentElement.lang === next) return;
  language = next;
  document.documentElement.lang = next;
  applyStaticTexts(document);
  for (const listener of listeners) listener(next);
}

export function onLanguage(listener) {
  listeners.add(listener);
}

// The text of key; named placeholders ({name}) from params, a positional {} from params[0].
export function t(key, params) {
  const texts = table[language] || {};
  let text = texts[key] !== undefined ? texts[key] : (table.it || {})[key];
  if (text === undefined) text = key;
  if (Array.isArray(text)) text = text.join('\n');
  if (params === undefined) return text;
  const values = Array.isArray(params) ? params : [params];
  if (values.length && typeof values[0] !== 'object') return text.replace('{}', String(values[0]));
  const named = values[0] || {};
  return text.replace(/\{(\w*)\}/g, (whole, name) => (name in named ? String(named[name]) : whole));
}

// Elements marked data-t (text), data-t-aria (aria-label) or data-t-placeholder get their texts.
export function applyStaticTexts(root) {
  for (const node of root.querySelectorAll('[data-t]')) setText(node, t(node.dataset.t));
  for (const node of root.querySelectorAll('[data-t-aria]')) node.setAttribute('aria-label', t(node.dataset.tAria));
  for (const node of root.querySelectorAll('[data-t-placeholder]')) node.placeholder = t(node.dataset.tPlaceholder);
}
