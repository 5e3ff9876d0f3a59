// A recap file's text as a document: its "--- NAME ---" markers become headings, its bullet and
// numbered lines lists, the rest paragraphs. Built from text nodes only; the file's text itself is
// left as it is for copying and saving.
import { el } from './dom.js';

const MARKER = /^-{3}\s*(.+?)\s*-{3}$/;
const HEADING = /^#{1,6}\s+(.+)$/;
const BULLET = /^\s*[-*•–]\s+(.*)$/;
const NUMBERED = /^\s*\d+[.)]\s+(.*)$/;

// "ARGOMENTI TRATTATI" -> "Argomenti trattati"; a heading already in mixed case stays as written.
function headingText(name) {
  const plain = name.replace(/\*\*/g, '').trim();
  if (plain !== plain.toUpperCase()) return plain;
  const lower = plain.toLocaleLowerCase();
  return lower.charAt(0).toLocaleUpperCase() + lower.slice(1);
}

// **bold** marks become strong text; everything else stays plain text.
function inline(text) {
  return text.split('**').map((part, index) => (index % 2 === 1 && part ? el('strong', { text: part }) : part));
}

// The sections of the text: { name, lines }, the part before the first marker with name ''.
export function recapSections(text) {
  const sections = [{ name: '', lines: [] }];
  for (const line of String(text || '').split(/\r?\n/)) {
    const marker = line.trim().match(MARKER);
    if (marker) sections.push({ name: marker[1], lines: [] });
    else sections[sections.length - 1].lines.push(line);
  }
  return sections;
}

function blocks(lines) {
  const out = [];
  let paragraph = [];
  let list = null;
  const flushParagraph = () => {
    if (paragraph.length) out.push(el('p', {}, inline(paragraph.join('\n'))));
    paragraph = [];
  };
  const flushList = () => {
    if (list) out.push(list);
    list = null;
  };
  for (const line of lines) {
    const trimmed = line.trim();
    const heading = trimmed.match(HEADING);
    const bullet = line.match(BULLET);
    const numbered = bullet ? null : line.match(NUMBERED);
    if (trimmed === '') {
      flushParagraph();
      flushList();
    } else if (heading) {
      flushParagraph();
      flushList();
      out.push(el('h4', { text: headingText(heading[1]) }));
    } else if (bullet || numbered) {
      flushParagraph();
      const tag = bullet ? 'ul' : 'ol';
      if (!list || list.tagName.toLowerCase() !== tag) {
        flushList();
        list = el(tag);
      }
      list.appendChild(el('li', {}, inline((bullet || numbered)[1])));
    } else {
      flushList();
      paragraph.push(trimmed);
    }
  }
  flushParagraph();
  flushList();
  return out;
}

// The document of a recap. Its title section is left out (the title heads the page), and so is the
// e-mail section when skipEmail is true (it is shown on its own).
export function recapDocument(text, skipEmail) {
  const parts = [];
  for (const section of recapSections(text)) {
    const name = section.name.toUpperCase();
    if (name.includes('TITOLO') || name === 'TITLE') continue;
    if (skipEmail && name.includes('EMAIL')) continue;
    const content = blocks(section.lines);
    if (section.name === '' && content.length === 0) continue;
    parts.push(el('section', { class: 'recap-section' },
      section.name ? el('h3', { text: headingText(section.name) }) : null,
      content));
  }
  return parts;
}
