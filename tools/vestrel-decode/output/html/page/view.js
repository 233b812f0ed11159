// The page's HTML parts: the summary table, the selected frame, the filters and the radios'
// headings. Every text from the bus goes in as textContent, never as markup.

import { FRAME, hexText } from './events.js';
import { counted, formatHz, fullTime } from './draw.js';

function element(tag, text, attributes = {}) {
  const made = document.createElement(tag);
  if (text !== undefined) made.textContent = text;
  for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, value);
  return made;
}

function milliseconds(value) {
  return value === undefined || Number.isNaN(value) ? '' : value.toFixed(1);
}

export function showSummary(store, layout) {
  const summary = layout.summary;
  const body = document.querySelector('#summary tbody');
  const rows = summary.rows.map(([address, row]) => {
    const tr = element('tr', undefined, { 'data-address': hexText(address) });
    tr.append(element('th', store.nameOf(address), { scope: 'row' }));
    for (const field of ['sent', 'requests', 'answers', 'ok', 'ng', 'unanswered', 'unasked']) {
      tr.append(element('td', String(row[field] || 0), { 'data-field': field }));
    }
    tr.append(element('td', milliseconds(row.median), { 'data-field': 'median' }));
    tr.append(element('td', milliseconds(row.worst), { 'data-field': 'worst' }));
    return tr;
  });
  body.replaceChildren(...rows);
  showPrograms(summary.programs);
  const totals = `${counted(summary.frames, 'frame')}, ${counted(summary.jams, 'jam')}, ${counted(summary.noiseBytes, 'noise byte')}` +
    (summary.framesLost > 0 ? `, ${counted(summary.framesLost, 'frame lost: the reader stalled', 'frames lost: the reader stalled')}` : '') +
    (summary.fromDecoder ? '' : ' so far (counted by the page until the decoder sums up)');
  document.getElementById('summary-totals').textContent = totals;
  // In the decoder's words: what two programs sharing one controller address look like, and the mend.
  const hints = summary.shared.map(([address, counts]) => element('li',
    `${store.nameOf(address)} asked again before its answer ${counted(counts.reasked, 'time')} and collected ` +
    `${counted(counts.unasked_for, 'answer')} it did not ask for: two programs may share the controller address ` +
    `${hexText(address)}. Give each its own address in its CI-V settings (E1, E2, ...: a radio answers the ` +
    'address that asked), or connect them through vestrel-hub, which shares one port',
    { 'data-address': hexText(address) }));
  document.getElementById('summary-hints').replaceChildren(...hints);
}

// The decoder's rows per program of a hub's record, under a heading row of their own: a
// program's answers are those it was handed, not sent. Hidden where there are none.
const PROGRAM_FIELDS = ['sent', 'requests', 'answers', 'ok', 'ng', 'unanswered'];

function showPrograms(programs) {
  const body = document.getElementById('summary-programs');
  body.hidden = programs.length === 0;
  if (programs.length === 0) {
    body.replaceChildren();
    return;
  }
  const heading = element('tr');
  for (const text of ['Program', 'Sent', 'Requests', 'Answers received', 'OK', 'NG', 'Unanswered']) {
    heading.append(element('th', text, { scope: 'col' }));
  }
  heading.append(element('td', undefined, { colspan: '3' }));
  const rows = programs.map(([name, counts]) => {
    const tr = element('tr', undefined, { 'data-program': name });
    tr.append(element('th', name, { scope: 'row' }));
    for (const field of PROGRAM_FIELDS) tr.append(element('td', String(counts[field] || 0), { 'data-field': field }));
    tr.append(element('td', undefined, { colspan: '3' }));
    return tr;
  });
  body.replaceChildren(heading, ...rows);
}

export function showFilters(store, layout, view) {
  const fill = (select, values, text, current) => {
    const options = [element('option', 'all', { value: '' })];
    for (const value of values) options.push(element('option', text(value), { value: String(value) }));
    select.replaceChildren(...options);
    select.value = current >= 0 ? String(current) : '';
  };
  fill(document.getElementById('filter-address'), layout.addresses, (a) => store.nameOf(a), view.address);
  fill(document.getElementById('filter-command'), layout.commands, hexText, view.command);
}

// A box per radio, made when the radio first appears; its last frequency and mode kept up.
export function showRadios(store, layout, onCanvas) {
  const list = document.getElementById('radio-list');
  const boxes = layout.radios.map((radio) => {
    const box = element('div', undefined, { class: 'radio', 'data-address': hexText(radio.address) });
    const last = element('p', undefined, { class: 'last' });
    last.append('last: ', element('span', undefined, { class: 'frequency' }), ' ', element('span', undefined, { class: 'mode' }));
    const canvas = element('canvas', undefined, { 'aria-label': `frequency and mode of ${store.nameOf(radio.address)} over time; transmit shaded` });
    box.append(element('h3', store.nameOf(radio.address)), last, canvas);
    onCanvas(canvas, radio);
    return box;
  });
  list.replaceChildren(...boxes);
  showLastSettings(layout);
}

export function showLastSettings(layout) {
  const boxes = document.querySelectorAll('#radio-list .radio');
  layout.radios.forEach((radio, n) => {
    const frequency = radio.frequency.length ? radio.frequency[radio.frequency.length - 1][1] : undefined;
    const mode = radio.mode.length ? radio.mode[radio.mode.length - 1][1] : undefined;
    const shown = boxes[n].querySelector('.frequency');
    shown.textContent = frequency !== undefined ? formatHz(frequency) : 'no frequency';
    shown.dataset.hz = frequency !== undefined ? String(frequency) : '';
    boxes[n].querySelector('.mode').textContent = mode || '';
  });
}

// Another event named in the details: its number, and its words when this page has it, as a
// link that selects it.
function eventLink(number, index, words) {
  if (index < 0) return element('span', `#${number}`);
  return element('a', `#${number}: ${words}`, { href: '#', 'data-event': String(index) });
}

export function showDetails(store, layout, index) {
  const empty = document.getElementById('details-empty');
  const bytes = document.getElementById('details-bytes');
  const fields = document.getElementById('details-fields');
  const warnings = document.getElementById('details-warnings');
  if (index < 0 || index >= store.count) {
    empty.hidden = false;
    bytes.textContent = '';
    fields.replaceChildren();
    warnings.replaceChildren();
    return;
  }
  empty.hidden = true;
  const object = store.object(index);
  const entry = store.entry(index);
  bytes.textContent = entry.kind === FRAME
    ? `FE FE ${object.to} ${object.from} ${object.command} ${(object.data || '').replace(/(..)/g, '$1 ')}FD`.replace(/ +/g, ' ')
    : (object.data || '').replace(/(..)(?!$)/g, '$1 ');
  const items = [];
  items.push(element('dt', 'event'), element('dd', `#${store.numberOf(index)}`, { 'data-number': String(store.numberOf(index)) }));
  const sender = layout.senderLane(entry), receiver = entry.kind === FRAME ? layout.receiverLane(entry) : undefined;
  for (const [name, value] of Object.entries(object)) {
    if (name === 'warnings') continue;
    let shown = typeof value === 'string' ? value : JSON.stringify(value);
    if ((name === 'from' || name === 'to') && typeof value === 'string') {
      const lane = name === 'from' ? sender : receiver;
      shown = lane !== undefined ? layout.laneName(lane) : store.nameOf(parseInt(value, 16));
    }
    if (name === 'time') shown = fullTime(store.position(index));
    const dd = element('dd', undefined, { 'data-field': name, 'data-value': JSON.stringify(value) });
    if (name === 'request_event') {
      const request = store.indexOf(value);
      dd.append(eventLink(value, request, request >= 0 ? store.entry(request).label : ''));
    } else {
      dd.textContent = shown;
    }
    items.push(element('dt', name), dd);
  }
  // The decoder's pairing the other way: the answer this request got.
  const answer = index < layout.answerOf.length ? layout.answerOf[index] : -1;
  if (answer >= 0) {
    const after = store.answers[answer] >= 0 ? ` (after ${store.answers[answer].toFixed(1)} ms)` : '';
    items.push(element('dt', 'answered by'),
      element('dd', undefined, { 'data-answer': String(answer) }));
    items[items.length - 1].append(eventLink(store.numberOf(answer), answer, store.entry(answer).label + after));
  }
  fields.replaceChildren(...items);
  warnings.replaceChildren(...(object.warnings || []).map((w) => element('li', w)));
}
