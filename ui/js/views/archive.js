// Archive: search and the "without recap" filter, the rows, one session's detail with its recap,
// transcript and e-mail section, editing and restoring, media, deletion, freeing space, and the
// progress and outcome of a recap run started here.
import { PHASE, SEARCH_DELAY_MS } from '../constants.js';
import { call } from '../bridge.js';
import { dataFolder, offerPath } from '../clipboard.js';
import { el, replace, scrollToTop, setDisabled, setText, show } from '../dom.js';
import { announceProgress, confirmAction, dialogOpen, failureText, reportFailure, sentence, showBanner, showResult, toast } from '../feedback.js';
import { bytes, clock } from '../format.js';
import { rememberDraft } from '../page_memory.js';
import { isBusy, nextSnapshot } from '../poller.js';
import { stepText } from '../steps.js';
import { t } from '../strings.js';
import { recapPanel } from './recap_panel.js';

// A refusal's text, as a sentence.
function refusalText(answer) {
  return sentence((answer && answer.error) || t('err_title'));
}

// Ends the finished or failed run's phase, as Record's own buttons do.
async function acknowledge() {
  try {
    await call('ack');
  } catch (error) {
    console.warn('ack failed:', error.message);
  }
}

export class ArchiveView {
  // hooks.deleted(ts): a session was deleted here; hooks.opened(ts): the detail of ts is shown
  // (null: the list).
  constructor(root, hooks) {
    this.root = root;
    this.hooks = hooks || {};
    this.rows = null;
    this.detail = null;
    this.editing = false;
    this.draft = null;  // { title, body } as typed in the open edit
    this.run = null;    // the recap run started here: { ts, label, state, text, confirmed }
    this.query = '';
    this.onlyWithoutRecap = false;
    this.searchTimer = 0;
    this.listRequest = 0;
    this.busy = false;
    this.build();
    document.addEventListener('keydown', (event) => this.keyDown(event));
  }

  build() {
    const n = (this.nodes = {});
    // The recap run's note sits under what started it, or at the foot of what is shown: never above
    // a control, which it would push away from the pointer.
    n.run = el('div', { class: 'note run', id: 'arc-run', role: 'status', hidden: true });
    n.listPane = el('div', { class: 'panel', id: 'arc-list-pane' },
      el('h1', { text: t('archive_title') }),
      el('div', { class: 'toolbar' },
        el('div', { class: 'field grow' },
          el('label', { for: 'arc-search', class: 'field-label', text: t('search_label') }),
          n.search = el('input', { type: 'search', id: 'arc-search', value: this.query, autocomplete: 'off',
            on: { input: () => this.searchChanged() } })),
        el('div', { class: 'field check' },
          n.filter = el('input', { type: 'checkbox', id: 'arc-no-recap', checked: this.onlyWithoutRecap,
            on: { change: () => { this.onlyWithoutRecap = n.filter.checked; this.clearListResult(); this.loadList(); } } }),
          el('label', { for: 'arc-no-recap', text: t('filter_no_recap') }))),
      n.list = el('ul', { class: 'rows', id: 'arc-list', 'aria-labelledby': 'nav-archive' }),
      n.empty = el('p', { class: 'hint empty', id: 'arc-empty', hidden: true }),
      el('div', { class: 'archive-foot' },
        n.size = el('span', { id: 'arc-size', class: 'hint' }),
        el('button', { type: 'button', id: 'arc-free-space', text: t('btn_free_space'), on: { click: () => this.freeSpace() } })),
      n.listResult = el('p', { class: 'result', id: 'arc-list-result', role: 'status' }));
    n.detailPane = el('div', { class: 'panel', id: 'arc-detail', hidden: true });
    replace(this.root, n.listPane, n.detailPane);
    this.renderRun();
    if (this.rows) this.renderRows();
    if (this.detail) this.renderDetail();
    else this.placeRun();
  }

  // The run's note: under the actions of its own session's detail, else at the foot of the pane shown.
  placeRun() {
    const n = this.nodes;
    const own = this.detail && this.run && this.detail.ts === this.run.ts && !this.editing && n.actionResult;
    if (own) n.actionResult.after(n.run);
    else (this.detail ? n.detailPane : n.listPane).append(n.run);
  }

  // A result about the whole list (freeing space) holds until the user does something else there.
  clearListResult() {
    showResult(this.nodes.listResult, '', '');
  }

  // -- list -----------------------------------------------------------------------------------

  searchChanged() {
    this.clearListResult();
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
      showResult(this.nodes.listResult, failureText(error), 'error');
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
    this.clearListResult();
    const rows = await this.allRows();
    if (rows === null) return;
    const withMedia = rows.filter((r) => r.has_audio || r.has_video || r.needs_conversion);
    if (withMedia.length === 0) {
      showResult(this.nodes.listResult, t('free_space_none'), '');
      return;
    }
    const leaving = await this.sessionsWithoutTexts(withMedia);
    if (leaving === null) return;
    let question = t('confirm_free_space', withMedia.length);
    if (leaving > 0) question += '\n\n' + (leaving === 1 ? t('free_space_leaving_one') : t('free_space_leaving', leaving));
    if (!(await confirmAction(question, { ok: t('btn_free_space'), danger: true }))) return;
    try {
      const answer = await call('free_space');
      let text = t('freed_space', withMedia.length) + ' ' + t('freed_bytes', bytes(answer.bytes));
      if (leaving > 0) text += '. ' + (leaving === 1 ? t('freed_sessions_gone_one') : t('freed_sessions_gone', leaving));
      this.backToList();
      showResult(this.nodes.listResult, text, 'ok');
      announceProgress(text);
    } catch (error) {
      this.backToList();
      showResult(this.nodes.listResult, failureText(error), 'error');
    }
  }

  // How many of rows have neither a recap nor a transcript: once their media go, nothing of them is
  // left. Null when a session cannot be read (the failure is shown).
  async sessionsWithoutTexts(rows) {
    try {
      const details = await Promise.all(rows.filter((r) => !r.has_recap).map((r) => call('session', r.ts)));
      return details.filter((d) => d && !d.recap && !d.transcript).length;
    } catch (error) {
      showResult(this.nodes.listResult, failureText(error), 'error');
      return null;
    }
  }

  async allRows() {
    try {
      return await call('sessions', '', false);
    } catch (error) {
      showResult(this.nodes.listResult, failureText(error), 'error');
      return null;
    }
  }

  // -- detail ---------------------------------------------------------------------------------

  // Opens the detail of ts, in an edit holding the texts of kept when given and the session has a
  // recap to edit. True once shown; false when the session is not in the archive (the list is
  // shown); null when it could not be read (the failure is shown).
  async open(ts, kept) {
    try {
      const detail = await call('session', ts);
      if (!detail) {
        this.backToList();
        return false;
      }
      this.detail = detail;
      this.editing = Boolean(kept && detail.recap);
      this.setDraft(this.editing ? { title: kept.title, body: kept.body, restored: true } : null);
      this.clearListResult();
      this.renderDetail();
      scrollToTop();
      if (this.hooks.opened) this.hooks.opened(ts);
      const heading = document.getElementById('arc-detail-title');
      if (heading) heading.focus();
      return true;
    } catch (error) {
      reportFailure(error);
      return null;
    }
  }

  // The open detail read again, keeping the place of the user.
  async reload() {
    if (!this.detail || this.editing) return;
    try {
      const detail = await call('session', this.detail.ts);
      if (!this.detail || this.editing || !detail || detail.ts !== this.detail.ts) return;
      this.detail = detail;
      this.renderDetail();
    } catch (error) {
      console.warn('session failed:', error.message);
    }
  }

  backToList() {
    const ts = this.detail ? this.detail.ts : null;
    this.detail = null;
    this.editing = false;
    this.setDraft(null);
    show(this.nodes.detailPane, false);
    show(this.nodes.listPane, true);
    this.placeRun();
    scrollToTop();
    if (this.hooks.opened) this.hooks.opened(null);
    this.loadList().then(() => {
      const row = ts && this.nodes.list.querySelector('[data-ts="' + CSS.escape(ts) + '"]');
      if (row) row.focus();
    });
  }

  async back() {
    if (await this.leaveEdit()) this.backToList();
  }

  // Escape and Alt+Left go back from a detail; in an edit, Escape leaves the edit only.
  keyDown(event) {
    if (this.root.hidden || !this.detail || dialogOpen()) return;
    const escape = event.key === 'Escape' && !event.altKey && !event.ctrlKey;
    const altLeft = event.key === 'ArrowLeft' && event.altKey;
    if (!escape && !altLeft) return;
    event.preventDefault();
    if (escape && this.editing) this.cancelEdit();
    else this.back();
  }

  renderDetail() {
    const d = this.detail;
    const n = this.nodes;
    const action = (id, text, handler, extra) =>
      el('button', Object.assign({ type: 'button', id, text, on: { click: handler } }, extra || {}));
    // A recap is made from the recording (an upload still to convert counts): without one there is
    // no button, and the reason follows the actions.
    const canGenerate = d.has_audio || d.needs_conversion;
    const generate = canGenerate
      ? action('arc-generate', d.recap ? t('btn_generate_again') : t('btn_gen_recap_archive'), () => this.generate(),
        { disabled: this.busy, class: d.recap ? '' : 'primary' })
      : null;
    const actions = el('div', { class: 'actions' },
      d.recap ? action('arc-edit', t('btn_edit'), () => this.startEdit()) : null,
      d.edited ? action('arc-restore', t('btn_restore'), () => this.restore()) : null,
      d.has_video ? action('arc-open-video', t('btn_open_video'), () => this.openMedia('video')) : null,
      d.has_audio ? action('arc-open-audio', t('btn_play_audio'), () => this.openMedia('audio')) : null,
      generate,
      action('arc-delete', t('btn_delete_one'), () => this.remove(), { class: 'danger' }));
    n.actionResult = el('p', { class: 'result', id: 'arc-action-result', role: 'status' });
    const meta = [d.label, d.duration ? clock(d.duration) : null].filter(Boolean).join(' · ');
    let body;
    if (this.editing) body = this.editForm();
    else if (d.recap) body = recapPanel(d, 'arc');
    else body = el('p', { class: 'hint', id: 'arc-no-recap-note', text: t('archive_no_recap') });
    // The keys are said beside Back rather than in a tooltip, which would stay drawn over the page
    // when a dialog opens under the pointer.
    replace(n.detailPane,
      el('div', { class: 'back-row' },
        el('button', { type: 'button', class: 'link-button back', id: 'arc-back', text: '← ' + t('btn_back'),
          'aria-keyshortcuts': 'Escape Alt+ArrowLeft', on: { click: () => this.back() } }),
        el('span', { class: 'hint', id: 'arc-back-keys', 'aria-hidden': 'true', text: t('back_keys_hint') })),
      el('h1', { id: 'arc-detail-title', tabindex: '-1', text: d.title || t('untitled') }),
      el('p', { class: 'hint', id: 'arc-detail-meta', text: meta }),
      d.edited ? el('p', { class: 'note', id: 'arc-edited-note', text: t('recap_edited_note') }) : null,
      d.needs_conversion ? el('p', { class: 'note', id: 'arc-needs-conversion', text: t('needs_conversion_note') }) : null,
      this.editing ? null : actions,
      this.editing || canGenerate ? null
        : el('p', { class: 'hint', id: 'arc-generate-unavailable', text: d.recap ? t('generate_again_no_audio') : t('generate_no_audio') }),
      this.editing ? null : n.actionResult,
      body,
      el('details', { class: 'transcript', id: 'arc-transcript-box' },
        el('summary', { text: t('transcript_title') }),
        el('div', { class: 'prose', id: 'arc-transcript', text: d.transcript || t('no_transcript') })),
      el('p', { class: 'hint', id: 'arc-model', text: t('detail_model', d.model || '') }));
    show(n.listPane, false);
    show(n.detailPane, true);
    this.placeRun();
  }

  // -- editing --------------------------------------------------------------------------------

  editForm() {
    const draft = this.draft;
    const title = el('input', { type: 'text', id: 'arc-edit-title', value: draft.title,
      on: { input: () => { draft.title = title.value; this.keepDraft(); } } });
    const body = el('textarea', { id: 'arc-edit-body', rows: '12',
      on: { input: () => { draft.body = body.value; this.keepDraft(); } } });
    body.value = draft.body;
    this.nodes.editResult = el('p', { class: 'result', id: 'arc-edit-result', role: 'status' });
    return el('form', { class: 'edit-form', id: 'arc-edit-form', on: { submit: (e) => { e.preventDefault(); this.saveEdit(); } } },
      draft.restored ? el('p', { class: 'note', id: 'arc-draft-restored', role: 'status', text: t('draft_restored') }) : null,
      el('div', { class: 'field' }, el('label', { for: 'arc-edit-title', class: 'field-label', text: t('edit_title') }), title),
      el('div', { class: 'field' }, el('label', { for: 'arc-edit-body', class: 'field-label', text: t('edit_body') }), body),
      el('div', { class: 'actions' },
        el('button', { type: 'submit', class: 'primary', id: 'arc-edit-save', text: t('btn_save') }),
        el('button', { type: 'button', id: 'arc-edit-cancel', text: t('btn_cancel'), on: { click: () => this.cancelEdit() } })),
      this.nodes.editResult);
  }

  startEdit() {
    this.editing = true;
    this.setDraft({ title: this.detail.title_edit || '', body: this.detail.body_edit || '' });
    this.renderDetail();
    document.getElementById('arc-edit-title').focus();
  }

  // The open edit's text; null when no edit is open.
  setDraft(draft) {
    this.draft = draft;
    this.keepDraft();
  }

  // What was typed and not yet saved is kept outside the page at every change, so that it outlives
  // the page's process; an edit without changes, or none, leaves nothing behind.
  keepDraft() {
    const d = this.detail;
    rememberDraft(this.editChanged() ? { ts: d.ts, label: d.label || '', title: this.draft.title, body: this.draft.body } : null);
  }

  // Opens the edit that was left unsaved when the page's process died (or the program ended), with
  // what had been typed, and says so; when its session is gone, says that the edit is lost.
  async resumeDraft(kept) {
    const opened = await this.open(kept.ts, kept);
    if (opened === null) return;  // kept for the next try
    if (opened && this.editing) {
      const body = document.getElementById('arc-edit-body');
      if (body) body.focus();
      return;
    }
    rememberDraft(null);
    showBanner(t('draft_lost', kept.label || kept.ts));
  }

  // True when the open edit holds text not yet saved.
  editChanged() {
    if (!this.editing || !this.draft || !this.detail) return false;
    return this.draft.title !== (this.detail.title_edit || '') || this.draft.body !== (this.detail.body_edit || '');
  }

  // Ends the open edit before the user goes elsewhere: changes are dropped only when the user says
  // so. False when the user keeps editing.
  async leaveEdit() {
    if (!this.editing) return true;
    if (this.editChanged()) {
      const discard = await confirmAction(t('confirm_leave_edit'),
        { ok: t('btn_discard_changes'), cancel: t('btn_keep_editing'), danger: true });
      if (!discard) {
        const body = document.getElementById('arc-edit-body');
        if (body) body.focus();
        return false;
      }
    }
    this.editing = false;
    this.setDraft(null);
    if (this.detail) this.renderDetail();
    return true;
  }

  async cancelEdit() {
    if (await this.leaveEdit()) {
      const edit = document.getElementById('arc-edit');
      if (edit) edit.focus();
    }
  }

  async saveEdit() {
    const { title, body } = this.draft;
    try {
      const answer = await call('save_recap', this.detail.ts, title, body);
      if (!answer.ok) {
        showResult(this.nodes.editResult, refusalText(answer), 'error');
        return;
      }
      await this.reopen(t('recap_saved_ok'), 'arc-edit');
    } catch (error) {
      showResult(this.nodes.editResult, failureText(error), 'error');
    }
  }

  // The detail read again after a change made here, which is said under its actions; the focus goes
  // to the control named by focusId.
  async reopen(text, focusId) {
    if (!(await this.open(this.detail.ts))) return;
    showResult(this.nodes.actionResult, text, 'ok');
    const focus = document.getElementById(focusId);
    if (focus) focus.focus();
  }

  // Restoring drops the hand edit: the question says so.
  async restore() {
    const question = t('confirm_restore') + '\n\n' + t('restore_drops_edit');
    if (!(await confirmAction(question, { ok: t('btn_restore'), danger: true }))) return;
    try {
      const answer = await call('restore_recap', this.detail.ts);
      if (!answer.ok) {
        showResult(this.nodes.actionResult, refusalText(answer), 'error');
        return;
      }
      await this.reopen(t('recap_restored'), 'arc-edit');
    } catch (error) {
      showResult(this.nodes.actionResult, failureText(error), 'error');
    }
  }

  // -- recap run ------------------------------------------------------------------------------

  async generate() {
    const d = this.detail;
    let text = d.recap ? t('confirm_regenerate', d.label) : t('archive_gen_confirm', d.label);
    if (d.recap && d.edited) text += '\n\n' + t('confirm_regenerate_edited');
    const ok = d.recap ? t('btn_generate_again') : t('btn_gen_recap_archive');
    if (!(await confirmAction(text, { ok, danger: Boolean(d.recap && d.edited) }))) return;
    try {
      const answer = await call('generate_recap', d.ts);
      if (!answer.ok) {
        showResult(this.nodes.actionResult, refusalText(answer), 'error');
        return;
      }
    } catch (error) {
      showResult(this.nodes.actionResult, failureText(error), 'error');
      return;
    }
    const run = (this.run = { ts: d.ts, label: d.label, state: 'running', text: t('recap_started'), confirmed: false });
    this.renderRun();
    // The run may be over before the next poll: the first state asked after the answer tells.
    const first = await nextSnapshot();
    if (this.run !== run) return;
    run.confirmed = true;
    this.follow(first);
  }

  // The run started here, at each snapshot: its step while busy, its outcome once over.
  follow(snap) {
    const run = this.run;
    if (!run || run.state !== 'running' || !run.confirmed) return;
    if (isBusy(snap)) {
      run.text = stepText(snap);
      this.renderRun();
      announceProgress(run.text);
      return;
    }
    if (snap.phase === PHASE.ERROR) {
      run.state = 'error';
      run.text = snap.error || t('err_title');
    } else {
      run.state = 'done';
      run.text = t('status_done');
      // The recap is shown here; Record is left ready for the next call.
      if (snap.phase === PHASE.DONE) acknowledge();
    }
    this.renderRun();
    announceProgress(run.state === 'done' ? t('run_done', run.label) : t('run_failed', run.label) + ' ' + run.text);
    if (this.detail && this.detail.ts === run.ts) this.reload();
    else if (!this.detail) this.loadList();
  }

  renderRun() {
    const n = this.nodes;
    const run = this.run;
    show(n.run, Boolean(run));
    if (!run) return;
    n.run.classList.toggle('error', run.state === 'error');
    const openHere = this.detail && this.detail.ts === run.ts;
    const head = run.state === 'running' ? t('run_running', run.label)
      : run.state === 'done' ? t('run_done', run.label) : t('run_failed', run.label);
    replace(n.run,
      el('div', { class: 'run-text' },
        el('strong', { id: 'arc-run-head', text: head }),
        el('span', { id: 'arc-run-text', text: run.state === 'done' ? '' : run.text })),
      run.state === 'running' ? el('progress', { 'aria-labelledby': 'arc-run-head' }) : null,
      run.state === 'done' && !openHere
        ? el('button', { type: 'button', class: 'link-button', id: 'arc-run-open', text: t('btn_show_session'),
          on: { click: () => this.openRun() } }) : null,
      run.state !== 'running'
        ? el('button', { type: 'button', class: 'link-button', id: 'arc-run-close', text: t('btn_dismiss'),
          on: { click: () => this.closeRun() } }) : null);
  }

  async openRun() {
    const ts = this.run && this.run.ts;
    if (ts && (await this.leaveEdit())) this.open(ts);
  }

  // Closing a failed run's note also clears the failure from Record, as its own Close would.
  async closeRun() {
    const failed = this.run && this.run.state === 'error';
    this.run = null;
    this.renderRun();
    if (failed) acknowledge();
  }

  // -- media and deletion ---------------------------------------------------------------------

  async openMedia(kind) {
    const ts = this.detail.ts;
    let opened = false;
    try {
      opened = await call('open_media', ts, kind);
    } catch (error) {
      console.warn('open_media failed:', error.message);
    }
    if (opened) return;
    const folder = await dataFolder();
    const recordings = folder ? folder + '/recordings' : null;
    const path = recordings && kind === 'audio' ? recordings + '/call_' + ts + '.wav' : recordings;
    offerPath(this.nodes.actionResult, t('open_failed'), path, 'arc-open');
  }

  async remove() {
    const d = this.detail;
    if (!(await confirmAction(t('confirm_delete_one', d.label), { ok: t('btn_delete'), danger: true }))) return;
    try {
      const answer = await call('delete_session', d.ts);
      if (!answer.ok) {
        showResult(this.nodes.actionResult, refusalText(answer), 'error');
        return;
      }
      toast(t('archive_deleted'));
      if (this.hooks.deleted) this.hooks.deleted(d.ts);
      if (this.run && this.run.ts === d.ts && this.run.state === 'done') {
        this.run = null;
        this.renderRun();
      }
      this.backToList();
    } catch (error) {
      showResult(this.nodes.actionResult, failureText(error), 'error');
    }
  }

  // -- outside events -------------------------------------------------------------------------

  // The side bar opens the list; a session named by another place opens that session.
  shown(ts) {
    if (ts) this.open(ts);
    else if (!this.editing) {
      this.clearListResult();
      this.backToList();
    }
  }

  // A recap run that ends adds or changes sessions: the list and the open detail follow. An edit
  // in progress is never redrawn.
  snapshot(snap, previous) {
    const wasBusy = isBusy(previous);
    this.busy = isBusy(snap);
    const generate = document.getElementById('arc-generate');
    if (generate) setDisabled(generate, this.busy);
    this.follow(snap);
    const ended = previous && previous.phase !== snap.phase && (snap.phase === PHASE.DONE || snap.phase === PHASE.IDLE || snap.phase === PHASE.ERROR);
    if (!ended || !wasBusy || this.root.hidden) return;
    if (this.detail) this.reload();
    else this.loadList();
  }
}
