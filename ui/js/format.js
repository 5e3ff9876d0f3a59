// Numbers as the user reads them, in the page's language.
import { currentLanguage } from './strings.js';

function locale() {
  return currentLanguage() === 'en' ? 'en-GB' : 'it-IT';
}

// Making a number format takes a millisecond or more, more than the rest of a poll: each is made once.
const formats = new Map();

function format(options) {
  const key = locale() + JSON.stringify(options);
  let made = formats.get(key);
  if (!made) {
    made = new Intl.NumberFormat(locale(), options);
    formats.set(key, made);
  }
  return made;
}

// 75 -> "1:15", 3725 -> "1:02:05".
export function clock(seconds) {
  const whole = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const pad = (n) => String(n).padStart(2, '0');
  return h > 0 ? h + ':' + pad(m) + ':' + pad(s) : m + ':' + pad(s);
}

export function bytes(count) {
  const value = Math.max(0, Number(count) || 0);
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let unit = 0;
  let scaled = value;
  while (scaled >= 1000 && unit < units.length - 1) {
    scaled /= 1000;
    unit += 1;
  }
  const digits = unit === 0 || scaled >= 100 ? 0 : 1;
  return format({ maximumFractionDigits: digits }).format(scaled) + ' ' + units[unit];
}

export function dollars(amount) {
  return format({ style: 'currency', currency: 'USD' }).format(Number(amount) || 0);
}

export function number(value, digits) {
  return format({ minimumFractionDigits: digits, maximumFractionDigits: digits }).format(Number(value) || 0);
}
