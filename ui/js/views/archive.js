// Archive: search and the "without recap" filter, the rows, one session's detail with its recap,
// transcript and e-mail section, editing and restoring, media, deletion, and freeing space.
import { PHASE, SEARCH_DELAY_MS } from '../constants.js';
import { call } from '../bridge.js';
import { el, replace, setText, show } from '../dom.js';
import { announceProgress, confirmAction, reportFailure, showBanner, toast } from '../feedback.js';
import { bytes, clock } from '../format.js';
import { isBusy } from '../poller.js';
import { t } from '../strings.js';
import { recapPanel } from './recap_panel.js';

export class ArchiveView {
  constructor(root) {
    this.root = root;
    this.rows = null;
    this.detail = null;
    this.editing = false;
    this.query = '';
    this.onlyWithoutRecap = false;
    this.searchTimer = 0;
    this.listRequest = 0;
    this.busy = false;
    this.build();
  }

  build() {
    const n = (this.nodes = {});
    n.listPane = el('div', { class: 'panel', id: 'arc-list-pane' },
      el('h1', { text: t('archive_title') }),
      el('div', { class: 'toolbar' },
        el('div', { class: 'field grow' },
          el('label', { for: 'arc-search', class: 'field-label', text: t('search_label') }),
          n.search = el('input', { type: 'search', id: 'arc-search', value: this.query, autocomplete: 'off',
            on: { input: () => this.searchChanged() } })),
        el('div', { class: 'field check' },
          n.filter = el('input', { type: 'checkbox', id: 'arc-no-recap', checked: this.onlyWithoutRecap,
            on: { change: () => { this.onlyWithoutRecap = n.filter.checked; this.loadList(); } } }),
          el('label', { for: 'arc-no-recap', text: t('filter_no_recap') }))),
      n.list = el('ul', { class: 'rows', id: 'arc-list', 'aria-labelledby': 'nav-archive' }),
      n.empty = el('p', { class: 'hint empty', id: 'arc-empty', hidden: true }),
      el('div', { class: 'archive-foot' },
        n.size = el('span', { id: 'arc-size', class: 'hint' }),
        el('button', { type: 'button', id: 'arc-free-space', text: t('btn_free_space'), on: { click: () => this.freeSpace() } })));
    n.detailPane = el('div', { class: 'panel', id: 'arc-detail', hidden: true });
    replace(this.root, n.listPane, n.detailPane);
    if (this.rows) this.renderRows();
    if (this.detail) this.renderDetail();
  }

  // -- list -----------------------------------------------------------------------------------

  searchChanged() {
    clearTimeout(this.searchTimer);
    this.searchTimer = setTimeout(() => {
      this.query = this.nodes.search.value;
      this.loadList();
    }, SEARCH_DELAY_MS);
  }

  async loadList() {
    const request = ++this.listRequest;
    try {
      const [rows, size] = await Promise.all([
        call('sessions', this.query, this.onlyWithoutRecap),
        call('archive_size'),
      ]);
      if (request !== this.listRequest) return;  // a newer search answered or will answer
      this.rows = rows;
      this.size = size;
      this.renderRows();
    } catch (error) {
      reportFailure(error);
    }
  }

  renderRows() {
    const n = this.nodes;
    const rows = this.rows || [];
    replace(n.list, rows.map((row, index) => this.rowItem(row, index)));
    const filtered = this.query.trim() !== '' || this.onlyWithoutRecap;
    setText(n.empty, filtered ? t('archive_no_match') : t('archive_no_sessions'));
    show(n.empty, rows.length === 0);
    setText(n.size, t('archive_space') + bytes(this.size));
  }

  rowItem(row, index) {
    const badges = [
      row.has_recap ? el('span', { class: 'badge recap', text: t('badge_recap') }) : null,
      row.has_audio ? el('span', { class: 'badge', text: t('badge_audio') }) : null,
      row.has_video ? el('span', { class: 'badge', text: t('badge_video') }) : null,
      row.needs_conversion ? el('span', { class: 'badge', text: t('badge_needs_conversion') }) : null,
    ];
    const meta = [row.label, row.duration ? clock(row.duration) : null, row.size ? bytes(row.size) : null]
      .filter(Boolean).join(' · ');
    return el('li', {},
      el('button', { type: 'button', class: 'row', id: 'arc-row-' + index, 'data-ts': row.ts,
        on: { click: () => this.open(row.ts) } },
        el('span', { class: 'row-head' },
          el('span', { class: 'row-title', text: row.title || t('untitled') }),
          el('span', { class: 'badges' }, badges)),
        el('span', { class: 'row-meta', text: meta }),
        row.summary ? el('span', { class: 'row-summary', text: row.summary }) : null));
  }

  async freeSpace() {
    const rows = await this.allRows();
    if (rows === null) return;
    const withMedia = rows.filter((r) => r.has_audio || r.has_video || r.needs_conversion).length;
    if (withMedia === 0) {
      toast(t('free_space_none'));
      return;
    }
    if (!(await confirmAction(t('confirm_free_space', withMedia)))) return;
    try {
      const answer = await call('free_space');
      const text = t('freed_space', withMedia) + ' ' + t('freed_bytes', bytes(answer.bytes));
      toast(text);
      announceProgress(text);
    } catch (error) {
      reportFailure(error);
    }
    this.backToList();
  }

  async allRows() {
    try {
      return await call('sessions', '', false);
    } catch (error) {
      reportFailure(error);
      return null;
    }
  }

  // -- detail ---------------------------------------------------------------------------------

  async open(ts) {
    try {
      const detail = await call('session', ts);
      if (!detail) {
        this.backToList();
        return;
      }
      this.detail = detail;
      this.editing = false;
      this.renderDetail();
      const heading = document.getElementById('arc-detail-title');
      if (heading) heading.focus();
    } catch (error) {
      reportFailure(error);
    }
  }

  backToList() {
    const ts = this.detail ? this.detail.ts : null;
    this.detail = null;
    this.editing = false;
    show(this.nodes.detailPane, false);
    show(this.nodes.listPane, true);
    this.loadList().then(() => {
      const row = ts && this.nodes.list.querySelector('[data-ts="' + CSS.escape(ts) + '"]');
      if (row) row.focus();
    });
  }

  renderDetail() {
    const d = this.detail;
    const n = this.nodes;
    const action = (id, key, handler, extra) =>
      el('button', Object.assign({ type: 'button', id, text: t(key), on: { click: handler } }, extra || {}));
    const actions = el('div', { class: 'actions' },
      d.recap ? action('arc-edit', 'btn_edit', () => this.startEdit()) : null,
      d.edited ? action('arc-restore', 'btn_restore', () => this.restore()) : null,
      action('arc-generate', 'btn_gen_recap_archive', () => this.generate(), { disabled: this.busy, class: d.recap ? '' : 'primary' }),
      d.has_video ? action('arc-open-video', 'btn_open_video', () => this.openMedia('video')) : null,
      d.has_audio ? action('arc-open-audio', 'btn_play_audio', () => this.openMedia('audio')) : null,
      action('arc-delete', 'btn_delete_one', () => this.remove(), { class: 'danger' }));
    const meta = [d.label, d.duration ? clock(d.duration) : null].filter(Boolean).join(' · ');
    let body;
    if (this.editing) body = this.editForm();
    else if (d.recap) body = recapPanel(d, 'arc');
    else body = el('p', { class: 'hint', id: 'arc-no-recap-note', text: t('archive_no_recap') });
    replace(n.detailPane,
      el('button', { type: 'button', class: 'link-button back', id: 'arc-back', text: '← ' + t('btn_back'), on: { click: () => this.backToList() } }),
      el('h1', { id: 'arc-detail-title', tabindex: '-1', text: d.title || t('untitled') }),
      el('p', { class: 'hint', id: 'arc-detail-meta', text: meta }),
      d.edited ? el('p', { class: 'note', id: 'arc-edited-note', text: t('recap_edited_note') }) : null,
      d.needs_conversion ? el('p', { class: 'note', id: 'arc-needs-conversion', text: t('needs_conversion_note') }) : null,
      this.editing ? null : actions,
      body,
      el('details', { class: 'transcript', id: 'arc-transcript-box' },
        el('summary', { text: t('transcript_title') }),
        el('div', { class: 'prose', id: 'arc-transcript', text: d.transcript || t('no_transcript') })),
      el('p', { class: 'hint', id: 'arc-model', text: t('detail_model', d.model || '') }));
    show(n.listPane, false);
    show(n.detailPane, true);
  }

  editForm() {
    const d = this.detail;
    const title = el('input', { type: 'text', id: 'arc-edit-title', value: d.title_edit || '' });
    const body = el('textarea', { id: 'arc-edit-body', rows: '12' });
    body.value = d.body_edit || '';
    return el('form', { class: 'edit-form', id: 'arc-edit-form', on: { submit: (e) => { e.preventDefault(); this.saveEdit(title.value, body.value); } } },
      el('div', { class: 'field' }, el('label', { for: 'arc-edit-title', class: 'field-label', text: t('edit_title') }), title),
      el('div', { class: 'field' }, el('label', { for: 'arc-edit-body', class: 'field-label', text: t('edit_body') }), body),
      el('div', { class: 'actions' },
        el('button', { type: 'submit', class: 'primary', id: 'arc-edit-save', text: t('btn_save') }),
        el('button', { type: 'button', id: 'arc-edit-cancel', text: t('btn_cancel'), on: { click: () => { this.editing = false; this.renderDetail(); } } })));
  }

  startEdit() {
    this.editing = true;
    this.renderDetail();
    document.getElementById('arc-edit-title').focus();
  }

  async saveEdit(title, body) {
    await this.detailAction(() => call('save_recap', this.detail.ts, title, body), 'recap_saved_ok');
  }

  async restore() {
    if (!(await confirmAction(t('confirm_restore')))) return;
    await this.detailAction(() => call('restore_recap', this.detail.ts), 'recap_restored');
  }

  async detailAction(run, doneKey) {
    try {
      const answer = await run();
      if (!answer.ok) {
        showBanner(answer.error || t('err_title'));
        return;
      }
      toast(t(doneKey));
      await this.open(this.detail.ts);
    } catch (error) {
      reportFailure(error);
    }
  }

  async generate() {
    const d = this.detail;
    if (!(await confirmAction(t('archive_gen_confirm', d.label)))) return;
    try {
      const answer = await call('generate_recap', d.ts);
      if (!answer.ok) showBanner(answer.error || t('err_title'));
      else toast(t('recap_started'));
    } catch (error) {
      reportFailure(error);
    }
  }

  async openMedia(kind) {
    try {
      if (!(await call('open_media', this.detail.ts, kind))) showBanner(t('open_failed'));
    } catch (error) {
      reportFailure(error);
    }
  }

  async remove() {
    const d = this.detail;
    if (!(await confirmAction(t('confirm_delete_one', d.label)))) return;
    try {
      const answer = await call('delete_session', d.ts);
      if (!answer.ok) {
        showBanner(answer.error || t('err_title'));
        return;
      }
      toast(t('archive_deleted'));
      this.backToList();
    } catch (error) {
      reportFailure(error);
    }
  }

  // -- outside events -------------------------------------------------------------------------

  shown(ts) {
    if (ts) this.open(ts);
    else if (!this.detail) this.loadList();
  }

  // A recap run that ends adds or changes sessions: the list and the open detail follow.
  snapshot(snap, previous) {
    const wasBusy = isBusy(previous);
    this.busy = isBusy(snap);
    const generate = document.getElementById('arc-generate');
    if (generate) generate.disabled = this.busy;
    const ended = previous && previous.phase !== snap.phase && (snap.phase === PHASE.DONE || snap.phase === PHASE.IDLE || snap.phase === PHASE.ERROR);
    if (!ended || !wasBusy || this.root.hidden) return;
    if (this.detail && !this.editing) this.open(this.detail.ts);
    else if (!this.detail) this.loadList();
  }
}
