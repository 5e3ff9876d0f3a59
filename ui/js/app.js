// The page's start: texts and language, the side bar, the three places, polling, and window.QL.
import { PHASE, SETTINGS_ATTEMPTS, SETTINGS_RETRY_MS } from './constants.js';
import { call } from './bridge.js';
import { firstState } from './first_state.js';
import { scrollToTop, setText, show } from './dom.js';
import { bannerShown, hideBanner, showBanner, wireFeedback } from './feedback.js';
import { rememberedDraft, rememberedLanguage, rememberedPlace, rememberLanguage, rememberPlace } from './page_memory.js';
import { isBusy, onSnapshot, startPolling } from './poller.js';
import { applyStaticTexts, loadStrings, onLanguage, setLanguage, t } from './strings.js';
import { ArchiveView } from './views/archive.js';
import { RecordView } from './views/record.js';
import { SettingsView } from './views/settings.js';

const VIEWS = ['record', 'archive', 'settings'];
// The panel of Record that each phase shows.
const RECORD_PANEL = Object.freeze({
  idle: 'setup', recording: 'live', paused: 'live', saving: 'progress', working: 'progress',
  choice: 'choice', done: 'result', error: 'error',
});
let current = 'record';
let views = null;
let previousSnapshot = null;

// Goes to a place (with detail, the session that Archive opens). An edit with unsaved changes is
// left only when the user says so: false when the user keeps editing, and the edit stays in sight.
async function navigate(name, detail) {
  if (!(await views.archive.leaveEdit())) {
    if (current !== 'archive') showPlace('archive');
    return false;
  }
  showPlace(name);
  scrollToTop();
  if (current === 'archive') views.archive.shown(detail);
  if (current === 'settings') views.settings.load();
  if (current === 'record') views.record.refresh();
  return true;
}

function showPlace(name) {
  current = VIEWS.includes(name) ? name : 'record';
  rememberPlace({ view: current, ts: null });
  for (const view of VIEWS) {
    show(document.getElementById('view-' + view), view === current);
    const item = document.getElementById('nav-' + view);
    if (view === current) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
}

// What the busy session is doing, in a few words; the choice says it waits for the user.
function busyText(snap) {
  if (snap.phase === PHASE.RECORDING) return t('busy_recording');
  if (snap.phase === PHASE.PAUSED) return t('busy_paused');
  if (snap.retry_save === true) return t('busy_held');
  if (snap.phase === PHASE.CHOICE) {
    return snap.session && snap.session.source === 'extension' ? t('busy_choice_extension') : t('busy_choice');
  }
  return t('busy_working');
}

function updateBusyPill(snap) {
  const busy = isBusy(snap);
  const pill = document.getElementById('busy-pill');
  show(pill, busy);
  if (!busy) return;
  setText(document.getElementById('busy-text'), busyText(snap));
  pill.classList.toggle('recording', snap.phase === PHASE.RECORDING);
  pill.classList.toggle('waiting', snap.phase === PHASE.CHOICE || snap.retry_save === true);
}

function wireNavigation() {
  for (const view of VIEWS) {
    document.getElementById('nav-' + view).addEventListener('click', () => navigate(view));
  }
  document.getElementById('busy-show').addEventListener('click', () => navigate('record'));
  // Arrow keys move between the side bar's places, as in a list of tabs.
  document.getElementById('nav').addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const items = VIEWS.map((v) => document.getElementById('nav-' + v));
    const index = items.indexOf(document.activeElement);
    if (index < 0) return;
    event.preventDefault();
    items[(index + (event.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length].focus();
  });
}

// The close refused: the banner says what would end the session, and goes once that session has
// ended (or another began).
let closeBanner = null;  // { token, ts }

function closeBlockedText(snap) {
  const phase = snap ? snap.phase : PHASE.RECORDING;
  if (snap && snap.retry_save === true) return t('close_blocked_held');
  if (phase === PHASE.CHOICE) return t('close_blocked_choice');
  if (phase === PHASE.SAVING || phase === PHASE.WORKING) return t('close_blocked_working');
  return t('close_blocked');
}

function closeBlocked() {
  const snap = previousSnapshot;
  const ts = snap && snap.session ? snap.session.ts : null;
  closeBanner = { token: showBanner(closeBlockedText(snap)), ts, phase: snap ? snap.phase : null };
  // The session is shown, unless that would interrupt an edit with unsaved changes.
  if (!views.archive.editChanged()) navigate('record');
}

function followCloseBanner(snap) {
  if (!closeBanner) return;
  if (!bannerShown(closeBanner.token)) {
    closeBanner = null;
    return;
  }
  const sameSession = isBusy(snap) && (!closeBanner.ts || (snap.session && snap.session.ts === closeBanner.ts));
  if (!sameSession) {
    hideBanner(closeBanner.token);
    closeBanner = null;
  } else if (snap.phase !== closeBanner.phase) {
    closeBanner = { token: showBanner(closeBlockedText(snap)), ts: closeBanner.ts, phase: snap.phase };
  }
}

// The settings' language, asked again a few times when the first call fails.
async function followSettingsLanguage() {
  for (let attempt = 0; attempt < SETTINGS_ATTEMPTS; attempt += 1) {
    try {
      setLanguage((await call('settings')).language);
      return;
    } catch (error) {
      console.warn('settings failed:', error.message);
      await new Promise((resolve) => setTimeout(resolve, SETTINGS_RETRY_MS));
    }
  }
}

// A page loaded again after its process died comes back where the user was, with an unsaved recap
// edit as it was typed; a fresh start opens Record (or that edit, if one was left unsaved).
function openFirstPlace() {
  const draft = rememberedDraft();
  const place = rememberedPlace();
  if (draft) {
    showPlace('archive');
    views.archive.resumeDraft(draft);
  } else if (place) {
    navigate(place.view, place.view === 'archive' ? place.ts : undefined);
  } else {
    navigate('record');
  }
}

async function main() {
  window.QL = Object.freeze({ closeBlocked });
  wireFeedback();
  await loadStrings();
  // The language of the last run, so the first paint need not wait for `settings` (which may wait
  // for the ffmpeg probe); the settings' own value follows as soon as it answers.
  setLanguage(rememberedLanguage());
  applyStaticTexts(document);
  views = {
    record: new RecordView(document.getElementById('view-record'), navigate),
    archive: new ArchiveView(document.getElementById('view-archive'), {
      deleted: (ts) => views.record.forget(ts),
      opened: (ts) => rememberPlace({ view: 'archive', ts }),
    }),
    settings: new SettingsView(document.getElementById('view-settings')),
  };
  // The views are drawn again in the new language with what the user typed and where the focus was.
  onLanguage((language) => {
    rememberLanguage(language);
    const focused = document.activeElement && document.activeElement.id;
    views.record.build();
    views.archive.build();
    views.settings.build();
    if (previousSnapshot) updateBusyPill(previousSnapshot);
    if (closeBanner && bannerShown(closeBanner.token)) {
      closeBanner.token = showBanner(closeBlockedText(previousSnapshot));
    }
    const again = focused && document.getElementById(focused);
    if (again) again.focus();
  });
  onSnapshot((snap) => {
    views.record.update(snap, false);
    if (current === 'record' && previousSnapshot && RECORD_PANEL[previousSnapshot.phase] !== RECORD_PANEL[snap.phase]) scrollToTop();
    views.archive.snapshot(snap, previousSnapshot);
    updateBusyPill(snap);
    followCloseBanner(snap);
    previousSnapshot = snap;
  });
  wireNavigation();
  openFirstPlace();
  startPolling(firstState);
  views.record.loadDevices();
  await followSettingsLanguage();
  document.body.dataset.ready = 'true';
}

main().catch((error) => console.error('page start failed:', error && error.message));
