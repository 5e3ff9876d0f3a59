// The one module that talks to window.quillora. A failed call (or a missing bridge) is thrown as an
// Error whose message is the failure's own text. Calls that only read are tried again once when the
// answer is lost on the way, which the window's bridge can do when the machine is busy.
import { READ_ONLY_METHODS } from './constants.js';

async function callOnce(api, method, args) {
  try {
    return await api[method](...args);
  } catch (failure) {
    const message = failure && typeof failure.message === 'string' ? failure.message : String(failure);
    throw new Error(message);
  }
}

export async function call(method, ...args) {
  const api = window.quillora;
  if (!api || typeof api[method] !== 'function') throw new Error('bridge unavailable: ' + method);
  if (!READ_ONLY_METHODS.includes(method)) return callOnce(api, method, args);
  try {
    return await callOnce(api, method, args);
  } catch (error) {
    console.warn(method + ' failed, asking again:', error.message);
    return callOnce(api, method, args);
  }
}
