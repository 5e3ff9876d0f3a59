// Record: the devices and the start of a call, the live recording, saving and recap progress, the
// end-of-call choice, the finished recap and errors, each drawn from the polled snapshot.
import { DEVICE_RETRY_MS, PHASE, NOTICE_TEXT } from '../constants.js';
import { call } from '../bridge.js';
import { el, replace, setDisabled, setText, show } from '../dom.js';
import { announceProgress, confirmAction, failureText, showResult, toast } from '../feedback.js';
import { bytes, clock, dollars, number } from '../format.js';
import { lastSnapshot, pollSoon } from '../poller.js';
import { stepText } from '../steps.js';
import { t } from '../strings.js';
import { recapPanel } from './recap_panel.js';

// The sound server's name of the PC audio source, as the user knows it: the monitor of the default
// output is the PC's audio; a name that is already readable stays as it is.
function loopbackName(device) {
  return /^[\w.:-]+\.monitor$/.test(device) ? t('loopback_default_output') : device;
}

// A notice's named values for its text; seconds are shown as a clock.
function noticeParams(args) {
  if (!args) return undefined;
  const params = Object.assign({}, args);
  if (typeof args.duration === 'number') params.duration = clock(args.duration);
  return params;
}

export class RecordView {
  constructor(root, navigate) {
    this.root = root;
    this.navigate = navigate;
    this.devices = null;
    this.snapshot = null;
    this.resultTs = '';
    this.result = null;
    this.choice = { mic: undefined, video: undefined, monitor: undefined };
    this.pending = null;  // the action whose answer is awaited; its buttons ignore clicks meanwhile
    this.retryFrom = null;  // the held call's failed saves when the user asked to try again
    this.build();
  }

  // -- structure ------------------------------------------------------------------------------

  build() {
    const n = (this.nodes = {});
    n.setup = el('div', { class: 'panel', id: 'rec-setup' },
      el('h1', { text: t('audio_sources') }),
      n.noKey = el('div', { class: 'note warning', id: 'rec-no-key', hidden: true },
        el('span', { text: t('err_no_key') }), ' ',
        el('button', { type: 'button', class: 'link-button', id: 'rec-go-settings', text: t('go_settings'),
          on: { click: () => this.navigate('settings') } })),
      el('div', { class: 'field' },
        el('span', { class: 'field-label', id: 'rec-loopback-label', text: t('system_audio') }),
        n.loopback = el('span', { class: 'device', id: 'rec-loopback', 'aria-labelledby': 'rec-loopback-label rec-loopback', text: t('detecting') }),
        n.loopbackDevice = el('span', { class: 'hint', id: 'rec-loopback-device' })),
      el('div', { class: 'field' },
        el('label', { for: 'rec-mic', class: 'field-label', text: t('microphone') }),
        n.mic = el('select', { id: 'rec-mic', on: { change: () => { this.choice.mic = n.mic.value; } } })),
      el('p', { class: 'hint', text: t('loopback_note') }),
      el('h2', { text: t('video_recording') }),
      el('div', { class: 'field check' },
        n.video = el('input', { type: 'checkbox', id: 'rec-video',
          on: { change: () => { this.choice.video = n.video.checked; this.syncSetup(); } } }),
        el('label', { for: 'rec-video', text: t('record_screen') })),
      el('div', { class: 'field' },
        el('label', { for: 'rec-monitor', class: 'field-label', text: t('monitor') }),
        n.monitor = el('select', { id: 'rec-monitor', on: { change: () => { this.choice.monitor = n.monitor.value; } } })),
      n.ffmpegNote = el('p', { class: 'hint', id: 'rec-ffmpeg-note', hidden: true, text: t('cfg_ffmpeg_missing') }),
      el('div', { class: 'actions' },
        n.start = el('button', { type: 'button', class: 'primary big', id: 'rec-start', text: t('btn_start'),
          on: { click: () => this.start() } })),
      n.setupResult = el('p', { class: 'result', id: 'rec-setup-result', role: 'status' }));

    n.live = el('div', { class: 'panel', id: 'rec-live', hidden: true },
      el('div', { class: 'live-head' },
        n.liveDot = el('span', { class: 'rec-dot', 'aria-hidden': 'true' }),
        n.liveStatus = el('h1', { id: 'rec-status', text: t('status_recording') })),
      // Lasts while the call cannot be kept safe on disk as it comes.
      n.notSafe = el('p', { class: 'note warning', id: 'rec-not-safe', role: 'alert', hidden: true, text: t('rec_not_safe') }),
      el('div', { class: 'elapsed-block' },
        el('span', { class: 'field-label', id: 'rec-elapsed-label', text: t('rec_elapsed') }),
        n.elapsed = el('div', { class: 'elapsed', id: 'rec-elapsed', role: 'timer', 'aria-labelledby': 'rec-elapsed-label', text: '0:00' }),
        n.started = el('div', { class: 'hint', id: 'rec-started' })),
      this.meter('call', t('rec_level_call')),
      this.meter('mic', t('rec_level_mic')),
      el('div', { class: 'live-foot' },
        n.cpu = el('span', { class: 'hint', id: 'rec-cpu' }),
        n.videoOn = el('span', { class: 'hint', id: 'rec-video-on', hidden: true, text: t('rec_video_on') })),
      // Pause keeps one width whatever its text, so that Stop never moves under the pointer.
      el('div', { class: 'actions' },
        n.pause = el('button', { type: 'button', class: 'big toggle', id: 'rec-pause', text: t('btn_pause'),
          on: { click: (event) => this.once(event, () => this.act('pause', n.liveResult)) } }),
        el('button', { type: 'button', class: 'danger big', id: 'rec-stop', text: t('btn_stop'),
          on: { click: (event) => this.once(event, () => this.act('stop', n.liveResult)) } })),
      n.liveResult = el('p', { class: 'result', id: 'rec-live-result', role: 'status' }));

    n.progress = el('div', { class: 'panel', id: 'rec-progress', hidden: true },
      n.progressTitle = el('h1', { text: t('status_processing') }),
      n.progressLabel = el('p', { class: 'hint', id: 'rec-progress-session' }),
      n.step = el('p', { class: 'step', id: 'rec-step' }),
      n.bar = el('progress', { id: 'rec-progress-bar', 'aria-labelledby': 'rec-step' }));

    n.choice = el('div', { class: 'panel', id: 'rec-choice', hidden: true },
      el('h1', { text: t('post_rec_title') }),
      n.choiceLabel = el('p', { class: 'hint', id: 'rec-choice-session' }),
      n.choiceSource = el('p', { class: 'note', id: 'rec-choice-extension', hidden: true, text: t('choice_from_extension') }),
      n.figures = el('dl', { class: 'figures', id: 'rec-figures' }),
      el('p', { text: t('post_rec_msg', { duration: '', size: '' }).split('\n').slice(2).join(' ').trim() }),
      el('div', { class: 'actions' },
        el('button', { type: 'button', class: 'primary', id: 'choice-recap', text: t('btn_gen_recap'), on: { click: () => this.decide('recap') } }),
        el('button', { type: 'button', id: 'choice-keep', text: t('btn_keep_only'), on: { click: () => this.decide('keep') } }),
        el('button', { type: 'button', class: 'danger', id: 'choice-discard', text: t('btn_discard'), on: { click: () => this.decide('discard') } })),
      n.choiceResult = el('p', { class: 'result', id: 'rec-choice-result', role: 'status' }));

    n.result = el('div', { class: 'panel', id: 'rec-result', hidden: true },
      el('p', { class: 'eyebrow', text: t('status_done') }),
      n.resultTitle = el('h1', { id: 'rec-result-title' }),
      n.resultLabel = el('p', { class: 'hint', id: 'rec-result-session' }),
      // The next steps stay above a long recap, in sight at the window's smallest size.
      el('div', { class: 'actions' },
        el('button', { type: 'button', class: 'primary', id: 'rec-new', text: t('btn_new_call'), on: { click: () => this.acknowledge() } }),
        el('button', { type: 'button', id: 'rec-open-archive', text: t('btn_archive'), on: { click: () => this.openInArchive() } })),
      n.resultBody = el('div', { id: 'rec-result-body' }));

    n.error = el('div', { class: 'panel', id: 'rec-error', hidden: true },
      el('h1', { text: t('err_title') }),
      n.errorText = el('p', { class: 'error-text', id: 'rec-error-text' }),
      // A call that found no room on the disk is saved or, once confirmed, discarded: never just closed.
      el('div', { class: 'actions' },
        n.errorRetry = el('button', { type: 'button', class: 'primary', id: 'rec-error-retry', hidden: true, text: t('btn_retry_save'), on: { click: () => this.retrySave() } }),
        n.errorDiscard = el('button', { type: 'button', class: 'danger', id: 'rec-error-discard', hidden: true, text: t('btn_discard_held'), on: { click: () => this.discardHeld() } }),
        n.errorDismiss = el('button', { type: 'button', class: 'primary', id: 'rec-error-dismiss', text: t('btn_dismiss'), on: { click: () => this.acknowledge() } })),
      n.errorResult = el('p', { class: 'result', id: 'rec-error-result', role: 'status' }));

    replace(this.root, n.setup, n.live, n.progress, n.choice, n.result, n.error);
    if (this.devices) this.fillDevices();
    if (this.snapshot) this.update(this.snapshot, true);
    if (this.result) this.showResult();
  }

  meter(kind, label) {
    const id = 'rec-meter-' + kind;
    const bar = el('span', { class: 'meter-bar' });
    this.nodes['meter_' + kind] = bar;
    this.nodes['meterBox_' + kind] = el('span', {
      class: 'meter', id, role: 'meter', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0',
      'aria-labelledby': id + '-label' }, bar);
    return el('div', { class: 'meter-row' },
      el('span', { class: 'field-label', id: id + '-label', text: label }),
      this.nodes['meterBox_' + kind]);
  }

  // -- devices --------------------------------------------------------------------------------

  async loadDevices() {
    if (this.loadingDevices) return;
    this.loadingDevices = true;
    this.devicesTried = Date.now();
    try {
      this.devices = await call('devices');
      this.fillDevices();
      showResult(this.nodes.setupResult, '', '');
    } catch (error) {
      showResult(this.nodes.setupResult, failureText(error), 'error');
    } finally {
      this.loadingDevices = false;
    }
  }

  fillDevices() {
    const d = this.devices;
    const n = this.nodes;
    setText(n.loopback, d.loopback ? loopbackName(d.loopback) : t('loopback_missing'));
    setText(n.loopbackDevice, d.loopback && loopbackName(d.loopback) !== d.loopback ? d.loopback : '');
    const mics = Array.isArray(d.mics) ? d.mics : [];
    const micWanted = this.choice.mic !== undefined ? this.choice.mic : (d.mic === null || d.mic === undefined ? '' : String(d.mic));
    replace(n.mic, el('option', { value: '', text: t('mic_none') }),
      mics.map((m) => el('option', { value: String(m.index), text: m.name })));
    n.mic.value = mics.some((m) => String(m.index) === micWanted) ? micWanted : '';
    const monitors = Array.isArray(d.monitors) ? d.monitors : [];
    replace(n.monitor, monitors.length
      ? monitors.map((m) => el('option', { value: String(m.index), text: t('monitor_option', { index: m.index, width: m.width, height: m.height }) }))
      : el('option', { value: '1', text: t('video_needs_monitor') }));
    const monitorWanted = this.choice.monitor !== undefined ? this.choice.monitor : String(d.monitor || 1);
    if (monitors.some((m) => String(m.index) === monitorWanted)) n.monitor.value = monitorWanted;
    n.video.checked = this.choice.video !== undefined ? this.choice.video : Boolean(d.video);
    show(n.ffmpegNote, !d.ffmpeg);
    this.syncSetup();
  }

  syncSetup() {
    const n = this.nodes;
    setDisabled(n.monitor, !n.video.checked);
    const hasKey = !this.snapshot || this.snapshot.has_key;
    show(n.noKey, !hasKey);
    setDisabled(n.start, !hasKey || !this.devices);
  }

  // -- actions --------------------------------------------------------------------------------

  async start() {
    const n = this.nodes;
    if (this.pending) return;
    this.pending = 'start';
    n.start.disabled = true;
    try {
      const mic = n.mic.value === '' ? null : Number(n.mic.value);
      const answer = await call('start', mic, n.video.checked, Number(n.monitor.value) || 1);
      showResult(this.nodes.setupResult, answer.ok ? '' : answer.error || t('err_title'), 'error');
    } catch (error) {
      showResult(this.nodes.setupResult, failureText(error), 'error');
    } finally {
      this.pending = null;
      this.syncSetup();
      pollSoon();
    }
  }

  // The second click of a double click is not a second command.
  once(event, run) {
    if (event.detail > 1) return;
    run();
  }

  // One call at a time: a second click while the first is answered is ignored, so that a double
  // click on Resume does not pause again. The answer's phase sets Pause's text at once.
  async act(method, result, ...args) {
    if (this.pending) return;
    this.pending = method;
    try {
      const answer = await call(method, ...args);
      if (answer && answer.ok === false) showResult(result, (answer.error || t('err_title')).replace(/:\s*$/, '.'), 'error');
      else showResult(result, '', '');
      if (answer && answer.phase === PHASE.PAUSED) setText(this.nodes.pause, t('btn_resume'));
      if (answer && answer.phase === PHASE.RECORDING) setText(this.nodes.pause, t('btn_pause'));
    } catch (error) {
      showResult(result, failureText(error), 'error');
    } finally {
      this.pending = null;
    }
    pollSoon();
  }

  async decide(choice) {
    if (this.pending) return;
    if (choice === 'discard' && !(await confirmAction(t('confirm_discard'), { ok: t('btn_discard'), danger: true }))) return;
    await this.act('decide', this.nodes.choiceResult, choice);
  }

  // A try that finds no room again is told here once the snapshot counts one more failed save.
  async retrySave() {
    if (this.pending) return;
    this.pending = 'retry_save';
    const result = this.nodes.errorResult;
    this.retryFrom = Number((this.snapshot || {}).save_attempts) || 0;
    showResult(result, '', '');
    try {
      const answer = await call('retry_save');
      if (answer && answer.ok === false) {
        this.retryFrom = null;
        showResult(result, answer.error || t('retry_save_failed'), 'error');
      }
    } catch (error) {
      this.retryFrom = null;
      showResult(result, failureText(error), 'error');
    } finally {
      this.pending = null;
    }
    pollSoon();
  }

  async discardHeld() {
    if (this.pending) return;
    if (!(await confirmAction(t('confirm_discard_held'), { ok: t('btn_discard_held'), danger: true }))) return;
    await this.act('decide', this.nodes.errorResult, 'discard');
  }

  async acknowledge() {
    this.result = null;
    this.resultTs = '';
    try {
      await call('ack');
    } catch (error) {
      console.warn('ack failed:', error.message);
    }
    pollSoon();
    this.loadDevices();
  }

  // The finished session in the Archive; it is acknowledged here once the Archive has it in sight.
  async openInArchive() {
    const ts = this.result ? this.result.ts : '';
    if (await this.navigate('archive', ts)) this.acknowledge();
  }

  // A session deleted elsewhere is no longer offered here.
  forget(ts) {
    if (this.result && this.result.ts === ts) this.acknowledge();
  }

  // -- snapshot -------------------------------------------------------------------------------

  update(snap, rebuilt) {
    const previous = this.snapshot;
    this.snapshot = snap;
    const n = this.nodes;
    const phase = snap.phase;
    show(n.setup, phase === PHASE.IDLE);
    show(n.live, phase === PHASE.RECORDING || phase === PHASE.PAUSED);
    show(n.progress, phase === PHASE.SAVING || phase === PHASE.WORKING);
    show(n.choice, phase === PHASE.CHOICE);
    show(n.choiceSource, phase === PHASE.CHOICE && Boolean(snap.session) && snap.session.source === 'extension');
    show(n.result, phase === PHASE.DONE);
    show(n.error, phase === PHASE.ERROR);
    this.syncSetup();
    // A device list that failed to load is asked for again while the setup is shown.
    if (phase === PHASE.IDLE && !this.devices && Date.now() - (this.devicesTried || 0) > DEVICE_RETRY_MS) this.loadDevices();

    if (phase === PHASE.RECORDING || phase === PHASE.PAUSED) this.updateLive(snap);
    if (phase === PHASE.SAVING || phase === PHASE.WORKING) this.updateProgress(snap);
    if (phase === PHASE.CHOICE) this.updateChoice(snap, rebuilt || !previous || previous.phase !== PHASE.CHOICE);
    if (phase === PHASE.DONE) this.updateResult(snap);
    if (phase === PHASE.ERROR) setText(n.errorText, snap.error || '');
    this.updateHeld(snap);

    if (!rebuilt) {
      if (snap.notice) {
        const text = t(NOTICE_TEXT[snap.notice] || snap.notice, noticeParams(snap.notice_args));
        toast(text);
      }
      if (previous && previous.spool_safe === false && snap.spool_safe === true) toast(t('rec_safe_again'));
      if (previous && previous.phase !== phase) this.announcePhase(snap);
    }
  }

  // The error of a call held unsaved: its retry and discard instead of Close, and a retry's outcome.
  updateHeld(snap) {
    const n = this.nodes;
    const held = snap.phase === PHASE.ERROR && snap.retry_save === true;
    show(n.errorRetry, held);
    show(n.errorDiscard, held);
    show(n.errorDismiss, !held);
    if (held && this.retryFrom !== null && Number(snap.save_attempts) > this.retryFrom) {
      this.retryFrom = null;
      showResult(n.errorResult, t('retry_save_failed'), 'error');
    }
    if (snap.phase !== PHASE.ERROR && snap.phase !== PHASE.SAVING) {
      this.retryFrom = null;
      if (n.errorResult.textContent) showResult(n.errorResult, '', '');
    }
  }

  announcePhase(snap) {
    const texts = {
      recording: t('status_recording'), paused: t('status_paused'), choice: t('post_rec_title'),
      done: t('status_done'), error: t('err_title') + ': ' + (snap.error || ''), idle: t('status_ready'),
    };
    if (texts[snap.phase]) announceProgress(texts[snap.phase]);
    if (snap.phase === PHASE.ERROR || snap.phase === PHASE.CHOICE || snap.phase === PHASE.DONE) {
      const heading = this.root.querySelector('.panel:not([hidden]) h1');
      if (heading && this.root.contains(document.activeElement) === false && document.activeElement === document.body) {
        heading.setAttribute('tabindex', '-1');
        heading.focus();
      }
    }
  }

  updateLive(snap) {
    const n = this.nodes;
    const paused = snap.phase === PHASE.PAUSED;
    setText(n.liveStatus, paused ? t('status_paused') : t('status_recording'));
    n.live.classList.toggle('paused', paused);
    setText(n.pause, paused ? t('btn_resume') : t('btn_pause'));
    setText(n.elapsed, clock(snap.elapsed));
    const started = snap.session && snap.session.started;
    setText(n.started, started ? t('rec_started', started) : '');
    this.setMeter('call', snap.level_call);
    this.setMeter('mic', snap.level_mic);
    setText(n.cpu, snap.cpu === null || snap.cpu === undefined ? '' : t('rec_cpu', number(snap.cpu, 1)));
    show(n.videoOn, Boolean(snap.video));
    show(n.notSafe, snap.spool_safe === false);
  }

  setMeter(kind, level) {
    const value = Math.max(0, Math.min(1, Number(level) || 0));
    const percent = Math.round(value * 100);
    const box = this.nodes['meterBox_' + kind];
    if (box.getAttribute('aria-valuenow') !== String(percent)) {
      box.setAttribute('aria-valuenow', String(percent));
      this.nodes['meter_' + kind].style.transform = 'scaleX(' + value.toFixed(3) + ')';
    }
  }

  updateProgress(snap) {
    const n = this.nodes;
    const text = stepText(snap);
    setText(n.step, text);
    setText(n.progressLabel, snap.session ? snap.session.label || '' : '');
    if (snap.step === 'transcribing' && snap.step_n > 0) {
      n.bar.max = snap.step_n;
      n.bar.value = Math.max(0, snap.step_i - 1);
    } else if (n.bar.hasAttribute('value')) {
      n.bar.removeAttribute('value');
    }
    announceProgress(text);
  }

  updateChoice(snap, fresh) {
    if (!fresh) return;
    const s = snap.session || {};
    const n = this.nodes;
    setText(n.choiceLabel, s.label || '');
    const row = (label, value, id) => [el('dt', { text: label }), el('dd', { id, text: value })];
    // A screen video that stopped before the call says how much of it it covers.
    const partial = s.video && s.video_seconds !== undefined && s.video_seconds !== null;
    const video = !s.video ? t('no')
      : partial ? t('choice_video_partial', { covered: clock(s.video_seconds), duration: clock(s.duration) }) : t('yes');
    replace(n.figures,
      row(t('choice_duration'), clock(s.duration), 'choice-duration'),
      row(t('choice_size'), bytes(s.size), 'choice-size'),
      row(t('choice_video'), video, 'choice-video'),
      row(t('choice_cost'), dollars(s.cost), 'choice-cost'));
  }

  async updateResult(snap) {
    if (!snap.result_ts || snap.result_ts === this.resultTs) return;
    this.resultTs = snap.result_ts;
    try {
      const detail = await call('session', snap.result_ts);
      if (detail && detail.ts === this.resultTs) {
        this.result = detail;
        this.showResult();
      }
    } catch (error) {
      console.warn('session failed:', error.message);
    }
  }

  showResult() {
    const n = this.nodes;
    const d = this.result;
    setText(n.resultTitle, d.title || t('recap_label'));
    setText(n.resultLabel, d.label || '');
    replace(n.resultBody, d.recap ? recapPanel(d, 'result') : el('p', { class: 'hint', text: t('recap_placeholder') }));
  }

  // A snapshot seen before this view was shown, e.g. after a language change.
  refresh() {
    const snap = lastSnapshot();
    if (snap) this.update(snap, true);
  }
}
