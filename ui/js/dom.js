// A small element builder. Strings become text nodes, never markup: untrusted text (recaps,
// transcripts, titles, errors) can only ever be shown as text.
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name === 'on') {
      for (const [event, handler] of Object.entries(value)) node.addEventListener(event, handler);
    } else if (name === 'class') {
      node.className = value;
    } else if (name === 'text') {
      node.textContent = value;
    } else if (name in node && typeof node[name] === 'boolean') {
      node[name] = Boolean(value);
    } else {
      node.setAttribute(name, value === true ? '' : String(value));
    }
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(node, child);
    else if (child instanceof Node) node.appendChild(child);
    else node.appendChild(document.createTextNode(String(child)));
  }
}

export function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

export function replace(node, ...children) {
  clear(node);
  append(node, children);
}

// Sets a text only when it changed, so the polled views do not churn the page.
export function setText(node, text) {
  const value = String(text);
  if (node.textContent !== value) node.textContent = value;
}

// Sets a control's disabled state only when it changed: setting the same value again still writes
// the attribute, which the polled views would otherwise do on every snapshot.
export function setDisabled(node, disabled) {
  const value = Boolean(disabled);
  if (node.disabled !== value) node.disabled = value;
}

export function show(node, visible) {
  if (node.hidden === visible) node.hidden = !visible;
}

let idCounter = 0;
export function uniqueId(prefix) {
  idCounter += 1;
  return prefix + '-' + idCounter;
}

// Each place, and each new panel or detail of a place, opens at its top: the content's scroll offset
// belongs to what was shown before.
export function scrollToTop() {
  const content = document.getElementById('content');
  if (content) content.scrollTop = 0;
}
