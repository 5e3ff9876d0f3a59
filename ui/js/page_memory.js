// What the page keeps in the web view's storage, which the web view keeps outside the page's own
// process, so that it outlives that process: the language of the last run; where the user was, for
// this run of the program only (session storage: a page loaded again after its process died comes
// back there, a fresh start opens Record); and a recap edit not yet saved, until it is saved or
// dropped (local storage, which also reaches the next run while the page is served from the same
// address).
const LANGUAGE_KEY = 'quillora.language';
const PLACE_KEY = 'quillora.place';
const DRAFT_KEY = 'quillora.draft';

function read(storage, key) {
  try {
    const text = storage().getItem(key);
    return text === null ? null : JSON.parse(text);
  } catch (_) {
    return null;  // storage refused or a value of another version: nothing remembered
  }
}

function write(storage, key, value) {
  try {
    if (value === null || value === undefined) storage().removeItem(key);
    else storage().setItem(key, JSON.stringify(value));
  } catch (_) {
    // storage refused: the page goes on without it
  }
}

const local = () => window.localStorage;
const session = () => window.sessionStorage;

// The language is kept as its bare code, as earlier versions kept it.
export function rememberLanguage(language) {
  try {
    local().setItem(LANGUAGE_KEY, language);
  } catch (_) {
    // storage refused: the next start begins in the default language
  }
}

export function rememberedLanguage() {
  try {
    return local().getItem(LANGUAGE_KEY) || 'it';
  } catch (_) {
    return 'it';
  }
}

// place: { view, ts } (ts: the session open in the Archive, or null).
export function rememberPlace(place) {
  write(session, PLACE_KEY, place);
}

export function rememberedPlace() {
  const place = read(session, PLACE_KEY);
  return place && typeof place.view === 'string' ? place : null;
}

// draft: { ts, label, title, body }; null forgets it.
export function rememberDraft(draft) {
  write(local, DRAFT_KEY, draft);
}

export function rememberedDraft() {
  const draft = read(local, DRAFT_KEY);
  const texts = draft && typeof draft.ts === 'string' && typeof draft.title === 'string' && typeof draft.body === 'string';
  return texts ? draft : null;
}
