// Polls `state` with one call in flight at a time and hands each snapshot to the listeners.
import { BUSY_PHASES, POLL_BUSY_MS, POLL_IDLE_MS } from './constants.js';
import { call } from './bridge.js';

const listeners = new Set();
let timer = 0;
let inFlight = false;
let last = null;

export function onSnapshot(listener) {
  listeners.add(listener);
}

export function lastSnapshot() {
  return last;
}

export function isBusy(snapshot) {
  return Boolean(snapshot) && BUSY_PHASES.includes(snapshot.phase);
}

// Polls now (after the call in flight, if any) instead of waiting for the next turn.
export function pollSoon() {
  clearTimeout(timer);
  timer = setTimeout(poll, 0);
}

async function poll(pending) {
  if (inFlight) return;
  inFlight = true;
  clearTimeout(timer);
  try {
    last = await (pending || call('state'));
    // For the start-up figure: the first state drawn, against the first paint.
    if (performance.getEntriesByName('ql-first-view').length === 0) performance.mark('ql-first-view');
    for (const listener of listeners) {
      try {
        listener(last);
      } catch (error) {
        console.error('view failed on snapshot:', error && error.message);
      }
    }
  } catch (error) {
    // The controller may answer again at the next turn; the views keep what they show.
    console.warn('state failed:', error.message);
  } finally {
    inFlight = false;
    timer = setTimeout(poll, isBusy(last) ? POLL_BUSY_MS : POLL_IDLE_MS);
  }
}

// pending: a `state` call already made, e.g. at start-up while the texts were loading.
export function startPolling(pending) {
  poll(pending);
}
