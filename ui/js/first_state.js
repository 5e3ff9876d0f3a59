// The first `state`, asked as soon as the bridge's module is in, while the rest of the page still
// loads (index.html runs this module on its own, ahead of the page's start).
import { call } from './bridge.js';

performance.mark('ql-state-asked');
export const firstState = call('state');
firstState.then(() => performance.mark('ql-first-state'), () => {});
