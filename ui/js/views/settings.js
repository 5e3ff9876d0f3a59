// Settings: language and recap model, the OpenAI key, the WebDAV copy, tools, folders, version and
// the allowed links. Each section saves and redraws itself only; what the user typed elsewhere
// stays, also when the page is drawn again in another language.
import { LINKS } from '../constants.js';
import { call } from '../bridge.js';
import { el, replace, show } from '../dom.js';
import { offerPath } from '../clipboard.js';
import { announceProgress, failureText, refusalParts, showResult } from '../feedback.js';
import { pollSoon } from '../poller.js';
import { setLanguage, t } from '../strings.js';

// Each language named in itself, whatever the page's language.
const LANGUAGE_NAMES = [['it', 'Italiano'], ['en', 'English']];

// What a refused key test says, by the service's status: 0 is no answer at all.
function keyTestText(status) {
  if (status === 0) return t('key_test_unreachable');
  if (status === 401 || status === 403) return t('key_test_refused');
  if (status === 429) return t('key_test_limited');
  return t('key_test_failed');
}

// What a failed WebDAV test asks the user to check, by what the controller could tell.
const CLOUD_CHECK_TEXT = Object.freeze({
  address: 'cloud_fail_address', login: 'cloud_fail_login', folder: 'cloud_fail_folder',
});

// The text of the WebDAV address that keeps it from being used ('' when it can be): the copy sends
// to http and https addresses only; one without them cannot work, whatever the server.
function cloudAddressProblem(form) {
  const url = form.url.trim();
  if (url === '') return form.enabled ? 'cloud_url_missing' : '';
  try {
    const parsed = new URL(url);
    if ((parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.hostname) return '';
  } catch (_) {
    // not an address at all
  }
  return 'cloud_url_invalid';
}

export class SettingsView {
  constructor(root) {
    this.root = root;
    this.view = null;
    this.sections = {};
    // Fields the user has touched keep their value when the form is drawn again.
    const touched = (event) => { if (event.target.id) event.target.dataset.touched = 'true'; };
    root.addEventListener('input', touched);
    root.addEventListener('change', touched);
    this.build();
  }

  // Only the newest answer is drawn, so a slow earlier one cannot undo what the user has typed since.
  // The view is marked busy until then, for screen readers and for whoever waits on it.
  async load() {
    const request = (this.request = (this.request || 0) + 1);
    this.root.setAttribute('aria-busy', 'true');
    try {
      const view = await call('settings');
      if (request !== this.request) return this.view;
      this.view = view;
      this.build();
    } catch (error) {
      const result = document.getElementById('set-load-result');
      if (result) showResult(result, failureText(error), 'error');
      else console.warn('settings failed:', error.message);
    } finally {
      if (request === this.request) this.root.removeAttribute('aria-busy');
    }
    return this.view;
  }

  build() {
    const v = this.view;
    if (!v) {
      replace(this.root, el('div', { class: 'panel' }, el('h1', { text: t('menu_options') }),
        el('p', { class: 'hint', text: t('detecting') }),
        el('p', { class: 'result', id: 'set-load-result', role: 'status' })));
      return;
    }
    const kept = this.typed(this.root);
    const s = (this.sections = {
      general: this.general(v), key: this.apiKey(v), cloud: this.cloud(v), tools: this.tools(v),
      folders: this.folders(v), about: this.about(v),
    });
    replace(this.root,
      el('div', { class: 'panel settings' },
        el('h1', { text: t('menu_options') }),
        s.general, s.key, s.cloud, s.tools, s.folders, s.about));
    this.restore(kept);
  }

  // After a save: the section drawn again from the settings as now stored, the others untouched.
  async redraw(name) {
    const request = (this.request = (this.request || 0) + 1);
    const view = await call('settings');
    if (request !== this.request || !this.view) return;
    this.view = view;
    const builders = { general: () => this.general(view), key: () => this.apiKey(view), cloud: () => this.cloud(view) };
    const old = this.sections[name];
    if (!old || !old.isConnected) {
      this.build();
      return;
    }
    const fresh = builders[name]();
    old.replaceWith(fresh);
    this.sections[name] = fresh;
  }

  // The values of the touched fields under node, by id.
  typed(node) {
    const values = new Map();
    for (const field of node.querySelectorAll('input[data-touched], select[data-touched], textarea[data-touched]')) {
      values.set(field.id, field.type === 'checkbox' ? field.checked : field.value);
    }
    return values;
  }

  restore(values) {
    for (const [id, value] of values) {
      const field = document.getElementById(id);
      if (!field || !this.root.contains(field)) continue;
      if (field.type === 'checkbox') field.checked = value;
      else field.value = value;
      field.dataset.touched = 'true';
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }
  }

  section(id, title, ...children) {
    return el('section', { class: 'card', 'aria-labelledby': id }, el('h2', { id, text: title }), children);
  }

  field(id, label, input) {
    return el('div', { class: 'field' }, el('label', { for: id, class: 'field-label', text: label }), input);
  }

  check(id, label, checked) {
    const input = el('input', { type: 'checkbox', id, checked });
    return [el('div', { class: 'field check' }, input, el('label', { for: id, text: label })), input];
  }

  // -- language and model ---------------------------------------------------------------------

  // The language is saved and applied as soon as it is chosen; the model has its own Save.
  general(v) {
    const language = el('select', { id: 'set-language', 'aria-describedby': 'set-language-result',
      on: { change: () => this.saveLanguage(language.value, languageResult) } },
      LANGUAGE_NAMES.map(([code, name]) => el('option', { value: code, lang: code, text: name })));
    language.value = v.language;
    const languageResult = el('p', { class: 'result', id: 'set-language-result', role: 'status' });
    const model = el('select', { id: 'set-model' }, (v.models || []).map((m) => el('option', { value: m, text: m })));
    if (!(v.models || []).includes(v.model)) model.prepend(el('option', { value: v.model, text: v.model }));
    model.value = v.model;
    const result = el('p', { class: 'result', id: 'set-general-result', role: 'status' });
    // The language's result shows beside it, so that the model's field below stays where it is.
    return this.section('set-general-title', t('settings_general'),
      this.field('set-language', t('lang_title'), el('div', { class: 'field-row' }, language, languageResult)),
      el('p', { class: 'hint', text: t('lang_applies_at_once') }),
      this.field('set-model', t('gpt_title'), model),
      el('div', { class: 'actions' },
        el('button', { type: 'button', class: 'primary', id: 'set-general-save', text: t('gpt_save_btn'),
          on: { click: () => this.saveModel(model.value, result) } })),
      result);
  }

  async saveLanguage(language, result) {
    try {
      const answer = await call('save_settings', { language });
      if (!answer.ok) {
        showResult(result, answer.error || t('err_title'), 'error');
        return;
      }
      if (this.view) this.view.language = language;
      const before = document.getElementById('set-language');
      if (before) delete before.dataset.touched;
      setLanguage(language);
      // The page is drawn again in the new language: the new select takes the focus back.
      showResult(document.getElementById('set-language-result'), t('lang_applied'), 'ok');
      const select = document.getElementById('set-language');
      if (select) select.focus();
    } catch (error) {
      showResult(result, failureText(error), 'error');
    }
  }

  async saveModel(model, result) {
    try {
      const answer = await call('save_settings', { model });
      if (!answer.ok) {
        showResult(result, answer.error || t('err_title'), 'error');
        return;
      }
      await this.redraw('general');
      showResult(document.getElementById('set-general-result'), t('gpt_saved'), 'ok');
      const focus = document.getElementById('set-general-save');
      if (focus) focus.focus();
    } catch (error) {
      showResult(result, failureText(error), 'error');
    }
  }

  // -- OpenAI key -----------------------------------------------------------------------------

  apiKey(v) {
    const status = t('api_key_current') + (v.key_set ? t('api_key_current_set') + (v.key_hint ? ' (' + v.key_hint + ')' : '') : t('api_key_current_missing'));
    const input = el('input', { type: 'password', id: 'set-key', autocomplete: 'off', spellcheck: 'false' });
    const [showRow, showBox] = this.check('set-key-show', t('api_key_show'), false);
    showBox.addEventListener('change', () => { input.type = showBox.checked ? 'text' : 'password'; });
    const result = el('p', { class: 'result', id: 'set-key-result', role: 'status' });
    // A result about the key typed before is no longer true once the key is typed again.
    input.addEventListener('input', () => showResult(result, '', ''));
    return this.section('set-key-title', t('api_key_title'),
      el('p', { id: 'set-key-status', class: v.key_set ? 'ok-text' : 'warn-text', text: status }),
      el('p', { class: 'hint', text: t('wizard_subtitle') }),
      this.field('set-key', t('api_key_label'), input),
      showRow,
      el('div', { class: 'actions' },
        el('button', { type: 'button', class: 'primary', id: 'set-key-save', text: t('api_key_save'), on: { click: () => this.saveKey(input, result) } }),
        el('button', { type: 'button', id: 'set-key-test', text: t('api_key_test'), on: { click: () => this.testKey(input, result) } }),
        el('button', { type: 'button', class: 'link-button', id: 'set-key-link', text: t('wizard_link'), on: { click: () => openLink(LINKS.openai_keys) } })),
      result);
  }

  async saveKey(input, result) {
    const key = input.value.trim();
    if (!key) {
      showResult(result, t('api_key_err_empty'), 'error');
      return;
    }
    try {
      const answer = await call('save_api_key', key);
      if (!answer.ok) {
        const refusal = refusalParts(answer, t('err_title'));
        showResult(result, refusal.text, 'error', refusal.detail);
        return;
      }
      input.value = '';
      await this.redraw('key');
      pollSoon();
      showResult(document.getElementById('set-key-result'), t('api_key_saved'), 'ok');
    } catch (error) {
      showResult(result, failureText(error), 'error');
    }
  }

  // An empty field tests the key already saved; with none saved there is nothing to test. A refusal
  // says in the page's words what it means; the service's own words follow as detail.
  async testKey(input, result) {
    const key = input.value.trim();
    if (!key && !(this.view && this.view.key_set)) {
      showResult(result, t('api_key_err_empty'), 'error');
      return;
    }
    showResult(result, key ? t('api_key_testing') : t('api_key_testing_saved'), '');
    try {
      const answer = await call('test_api_key', key);
      if (answer.ok) showResult(result, t('api_key_test_ok'), 'ok');
      else if (typeof answer.status === 'number') showResult(result, keyTestText(answer.status), 'error', answer.error);
      else showResult(result, refusalParts(answer, t('key_test_failed')).text, 'error');
    } catch (error) {
      showResult(result, failureText(error), 'error');
    }
  }

  // -- WebDAV copy ----------------------------------------------------------------------------

  cloud(v) {
    const c = v.cloud || {};
    const [enabledRow, enabled] = this.check('set-cloud-enabled', t('cloud_enable'), c.enabled);
    const [keepRow, keep] = this.check('set-cloud-keep', t('cloud_keep_local'), c.keep_local);
    const url = el('input', { type: 'url', id: 'set-cloud-url', value: c.url || '', autocomplete: 'off', spellcheck: 'false' });
    const user = el('input', { type: 'text', id: 'set-cloud-user', value: c.user || '', autocomplete: 'off', spellcheck: 'false' });
    const password = el('input', { type: 'password', id: 'set-cloud-pass', autocomplete: 'new-password',
      'aria-describedby': c.pass_set ? 'set-cloud-pass-note' : null });
    const dir = el('input', { type: 'text', id: 'set-cloud-dir', value: c.dir || '', autocomplete: 'off', spellcheck: 'false' });
    const warning = el('p', { class: 'note warning', id: 'set-cloud-warning', role: 'status', hidden: true, text: t('cloud_pass_warning') });
    const result = el('p', { class: 'result', id: 'set-cloud-result', role: 'status' });
    const form = () => ({ enabled: enabled.checked, keep_local: keep.checked, url: url.value, user: user.value, password: password.value, dir: dir.value });
    const checkWarning = () => {
      const changed = url.value.trim() !== (c.url || '') || user.value.trim() !== (c.user || '');
      show(warning, changed && c.pass_set && password.value === '');
    };
    for (const input of [url, user, password]) input.addEventListener('input', checkWarning);
    return this.section('set-cloud-title', t('cloud_title'),
      el('p', { class: 'hint', text: t('cloud_intro') }),
      enabledRow, keepRow,
      this.field('set-cloud-url', t('cloud_url'), url),
      this.field('set-cloud-user', t('cloud_user'), user),
      this.field('set-cloud-pass', t('cloud_pass'), password),
      c.pass_set ? el('p', { class: 'hint', id: 'set-cloud-pass-note', text: t('cloud_pass_set') }) : null,
      this.field('set-cloud-dir', t('cloud_dir'), dir),
      warning,
      el('div', { class: 'actions' },
        el('button', { type: 'button', class: 'primary', id: 'set-cloud-save', text: t('cloud_save_btn'), on: { click: () => this.saveCloud(form(), result) } }),
        el('button', { type: 'button', id: 'set-cloud-test', text: t('cloud_test_btn'), on: { click: () => this.testCloud(form(), result) } }),
        el('button', { type: 'button', class: 'link-button', id: 'set-cloud-link', text: t('link_webdav'), on: { click: () => openLink(LINKS.webdav) } })),
      result);
  }

  // An address that cannot work is neither saved nor switched on.
  async saveCloud(form, result) {
    const problem = cloudAddressProblem(form);
    if (problem) {
      showResult(result, t('cloud_not_saved') + ' ' + t(problem), 'error');
      this.focusCloudUrl();
      return;
    }
    try {
      const answer = await call('save_settings', { cloud: form });
      if (!answer.ok) {
        showResult(result, answer.error || t('err_title'), 'error');
        return;
      }
      await this.redraw('cloud');
      showResult(document.getElementById('set-cloud-result'), t('cloud_saved'), 'ok');
    } catch (error) {
      showResult(result, failureText(error), 'error');
    }
  }

  // A failed test says what to check: what the controller could tell, else all that may be wrong.
  async testCloud(form, result) {
    const problem = cloudAddressProblem(Object.assign({}, form, { enabled: true }));
    if (problem) {
      showResult(result, t('cloud_not_tested') + ' ' + t(problem), 'error');
      this.focusCloudUrl();
      return;
    }
    showResult(result, t('detecting'), '');
    announceProgress(t('detecting'));
    try {
      const answer = await call('test_cloud', form);
      if (answer.ok) showResult(result, t('cloud_test_ok'), 'ok');
      else showResult(result, t(CLOUD_CHECK_TEXT[answer.check] || 'cloud_fail_other'), 'error', answer.detail || answer.error);
    } catch (error) {
      showResult(result, failureText(error), 'error');
    }
  }

  focusCloudUrl() {
    const url = document.getElementById('set-cloud-url');
    if (url) url.focus();
  }

  // -- tools, folders, about ------------------------------------------------------------------

  tools(v) {
    return this.section('set-tools-title', t('settings_tools'),
      el('p', { id: 'set-ffmpeg', class: v.ffmpeg ? 'ok-text' : 'warn-text', text: v.ffmpeg ? t('cfg_ffmpeg_ok') + ' ' + v.ffmpeg : t('cfg_ffmpeg_missing') }),
      el('p', { id: 'set-light-video', class: 'hint', text: v.light_video ? t('light_video_on') : t('light_video_off') }),
      v.ffmpeg ? null : el('div', { class: 'actions' },
        el('button', { type: 'button', id: 'set-ffmpeg-link', text: t('ffmpeg_manual_btn'), on: { click: () => openLink(LINKS.ffmpeg) } })));
  }

  // A folder that cannot be opened is offered as a path to copy, in the page's own words.
  folders(v) {
    const result = el('p', { class: 'result', id: 'set-folders-result', role: 'status' });
    const open = async (which) => {
      const path = which === 'extension' ? v.extension_dir : v.data_dir;
      try {
        if (await call('open_folder', which)) {
          showResult(result, '', '');
          return;
        }
        offerPath(result, t('folder_missing'), path, 'set-folders');
      } catch (error) {
        console.warn('open_folder failed:', error.message);
        offerPath(result, t('open_folder_failed'), path, 'set-folders');
      }
    };
    return this.section('set-folders-title', t('settings_folders'),
      el('p', { class: 'hint', text: t('chrome_banner') }),
      el('div', { class: 'actions' },
        el('button', { type: 'button', id: 'set-open-extension', text: t('btn_open_extension'), on: { click: () => open('extension') } }),
        el('button', { type: 'button', id: 'set-open-data', text: t('btn_open_data'), on: { click: () => open('data') } })),
      result);
  }

  about(v) {
    return this.section('set-about-title', t('menu_about'),
      el('p', { id: 'set-version', class: 'version', text: t('version_label', v.version) }),
      el('p', { class: 'prose', text: t('about_body', { version: v.version }).split('\n').slice(2).join('\n') }),
      el('h3', { text: t('links_title') }),
      el('div', { class: 'actions' },
        el('button', { type: 'button', class: 'link-button', id: 'set-link-website', text: t('link_website'), on: { click: () => openLink(LINKS.website) } }),
        el('button', { type: 'button', class: 'link-button', id: 'set-link-openai', text: t('wizard_link'), on: { click: () => openLink(LINKS.openai_keys) } })));
  }
}

async function openLink(url) {
  try {
    await call('open_link', url);
  } catch (error) {
    console.warn('open_link failed:', error.message);
  }
}
