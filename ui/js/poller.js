// Polls `state` with one call in flight at a time and hands each snapshot to the listeners.
import { BUSY_PHASES, POLL_BUSY_MS, POLL_IDLE_MS } from './constants.js';
import { call } from './bridge.js';

const listeners = new Set();
let timer = 0;
let inFlight = false;
let last = null;
let again = false;     // a poll asked for while one was in flight
let asked = 0;         // state calls started so far
let waiters = [];      // { after, resolve }: waiting for a state asked after call number `after`

export function onSnapshot(listener) {
  listeners.add(listener);
}

export function lastSnapshot() {
  return last;
}

// Busy: a session under way, or a call held unsaved for want of space (it keeps the window open).
export function isBusy(snapshot) {
  return Boolean(snapshot) && (BUSY_PHASES.includes(snapshot.phase) || snapshot.retry_save === true);
}

// Polls now (after the call in flight, if any) instead of waiting for the next turn.
export function pollSoon() {
  if (inFlight) {
    again = true;
    return;
  }
  clearTimeout(timer);
  timer = setTimeout(poll, 0);
}

// The first snapshot of a `state` asked from now on: it shows whatever a call answered before this
// moment has done, however quickly that was over.
export function nextSnapshot() {
  return new Promise((resolve) => {
    waiters.push({ after: asked, resolve });
    pollSoon();
  });
}

async function poll(pending) {
  if (inFlight) return;
  inFlight = true;
  again = false;
  clearTimeout(timer);
  asked += 1;
  const number = asked;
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
    const ready = waiters.filter((w) => w.after < number);
    waiters = waiters.filter((w) => w.after >= number);
    for (const waiter of ready) waiter.resolve(last);
  } catch (error) {
    // The controller may answer again at the next turn; the views keep what they show.
    console.warn('state failed:', error.message);
  } finally {
    inFlight = false;
    timer = setTimeout(poll, again ? 0 : isBusy(last) ? POLL_BUSY_MS : POLL_IDLE_MS);
  }
}

// pending: a `state` call already made, e.g. at start-up while the texts were loading.
export function startPolling(pending) {
  poll(pending);
}
