// The page's start: texts and language, the side bar, the three places, polling, and window.QL.
import { PHASE, SETTINGS_ATTEMPTS, SETTINGS_RETRY_MS } from './constants.js';
import { call } from './bridge.js';
import { firstState } from './first_state.js';
import { setText, show } from './dom.js';
import { showBanner, wireFeedback } from './feedback.js';
import { isBusy, onSnapshot, startPolling } from './poller.js';
import { applyStaticTexts, loadStrings, onLanguage, setLanguage, t } from './strings.js';
import { ArchiveView } from './views/archive.js';
import { RecordView } from './views/record.js';
import { SettingsView } from './views/settings.js';

const VIEWS = ['record', 'archive', 'settings'];
let current = 'record';
let views = null;
let previousSnapshot = null;

function navigate(name, detail) {
  current = VIEWS.includes(name) ? name : 'record';
  for (const view of VIEWS) {
    show(document.getElementById('view-' + view), view === current);
    const item = document.getElementById('nav-' + view);
    if (view === current) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  }
  if (current === 'archive') views.archive.shown(detail);
  if (current === 'settings') views.settings.load();
  if (current === 'record') views.record.refresh();
}

function updateBusyPill(snap) {
  const busy = isBusy(snap);
  show(document.getElementById('busy-pill'), busy);
  if (!busy) return;
  const key = snap.phase === PHASE.RECORDING ? 'busy_recording' : snap.phase === PHASE.PAUSED ? 'busy_paused' : 'busy_working';
  setText(document.getElementById('busy-text'), t(key));
  document.getElementById('busy-pill').classList.toggle('recording', snap.phase === PHASE.RECORDING);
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

// Called by the window when it refuses to close because a session is busy.
function closeBlocked() {
  showBanner(t('close_blocked'));
  navigate('record');
}

// The language of the last run, so the first paint need not wait for `settings` (which may wait
// for the ffmpeg probe); the settings' own value follows as soon as it answers.
const LANGUAGE_KEY = 'quillora.language';

function rememberLanguage(language) {
  try {
    localStorage.setItem(LANGUAGE_KEY, language);
  } catch (_) {
    // storage refused: the next start begins in the default language
  }
}

function rememberedLanguage() {
  try {
    return localStorage.getItem(LANGUAGE_KEY) || 'it';
  } catch (_) {
    return 'it';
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

async function main() {
  window.QL = Object.freeze({ closeBlocked });
  wireFeedback();
  await loadStrings();
  setLanguage(rememberedLanguage());
  applyStaticTexts(document);
  views = {
    record: new RecordView(document.getElementById('view-record'), navigate),
    archive: new ArchiveView(document.getElementById('view-archive')),
    settings: new SettingsView(document.getElementById('view-settings')),
  };
  onLanguage((language) => {
    rememberLanguage(language);
    views.record.build();
    views.archive.build();
    views.settings.build();
    if (previousSnapshot) updateBusyPill(previousSnapshot);
  });
  onSnapshot((snap) => {
    views.record.update(snap, false);
    views.archive.snapshot(snap, previousSnapshot);
    updateBusyPill(snap);
    previousSnapshot = snap;
  });
  wireNavigation();
  navigate('record');
  startPolling(firstState);
  views.record.loadDevices();
  await followSettingsLanguage();
  document.body.dataset.ready = 'true';
}

main().catch((error) => console.error('page start failed:', error && error.message));
