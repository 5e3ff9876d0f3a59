// The one module that talks to window.quillora. A failed call (or a missing bridge) is thrown as an
// Error whose message is the failure's own text.
export async function call(method, ...args) {
  const api = window.quillora;
  if (!api || typeof api[method] !== 'function') throw new Error('bridge unavailable: ' + method);
  try {
    return await api[method](...args);
  } catch (failure) {
    const message = failure && typeof failure.message === 'string' ? failure.message : String(failure);
    throw new Error(message);
  }
}
