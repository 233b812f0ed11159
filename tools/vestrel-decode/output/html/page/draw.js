// Drawing on canvases, only what is in view: the sequence chart (a lane per address, time
// running down), the overview of the whole capture, and each radio's frequency steps over the
// chart's stretch. Text drawn on a canvas is never markup. Every label is placed where it
// meets no other label and no line; what finds no room is left out (the hover tells it).

import { FRAME, JAM, NOISE, NOTE, RADIO, UNANSWERED } from './events.js';
import { BUCKETS, JAM_CODE } from './layout.js';

export const HEADER = 30;      // the lane names
export const MARGIN = 76;      // the time axis, left of the lanes
export const ROW = 18;         // pixels between arrows for a label between them
const LABEL_HEIGHT = 13;
const PLOT_LEFT = 100;         // the frequency axis, left of a radio's plot
const MOST_ARROWS = 1200;      // beyond this many events in view, the chart shows counts
const MOST_COUNTED = 40000;    // up to this many, counted per pixel row; beyond, per stretch
const DENSE = 4;               // pixels: events closer than this to a neighbour are counted, not drawn
const FONT = '12px system-ui, sans-serif';
const SMALL_FONT = '11px system-ui, sans-serif';
// The lanes' colours are kept apart from the roles' colours, so that an arrow's colour says
// what it is and never whose it is.
const LANE_COLOURS = ['#0b7285', '#c2255c', '#795548', '#495057', '#66a80f', '#364fc7'];
export const ROLE_COLOURS = { request: '#1971c2', answer: '#2f9e44', broadcast: '#9c36b5', unasked: '#f08c00',
  'cut off': '#868e96', garbled: '#868e96' };
export const WARN = '#d9480f', JAM_COLOUR = '#c92a2a', NOISE_COLOUR = '#868e96', NG_COLOUR = '#e03131';

export function laneColour(lane) {
  return LANE_COLOURS[lane % LANE_COLOURS.length];
}

// "1 jam", "2 jams": every count the page writes.
export function counted(count, one, many = `${one}s`) {
  return `${count} ${count === 1 ? one : many}`;
}

// One clock for the chart, the plots, the hover and the details: UTC unless the user asks
// for local time.
export const clock = { utc: true };

function parts(date) {
  return clock.utc
    ? [date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDate(), date.getUTCHours(), date.getUTCMinutes(), date.getUTCSeconds(), date.getUTCMilliseconds()]
    : [date.getFullYear(), date.getMonth() + 1, date.getDate(), date.getHours(), date.getMinutes(), date.getSeconds(), date.getMilliseconds()];
}

const two = (n) => String(n).padStart(2, '0');
// To the millisecond as --json writes it (cut, not rounded), past a float's last digit.
const wholeMilliseconds = (seconds) => Math.floor(seconds * 1000 + 1e-6);

// A moment (seconds since 1970) as the clock shows it, to the millisecond when the step
// between ticks is under a second.
export function clockText(seconds, step = 1) {
  const [, , , h, m, s, ms] = parts(new Date(wholeMilliseconds(seconds)));
  const text = `${two(h)}:${two(m)}:${two(s)}`;
  return step < 1 ? `${text}.${String(ms).padStart(3, '0')}` : text;
}

// The whole moment, for the hover and the details: date, time to the millisecond, clock.
export function fullTime(seconds) {
  const [y, mo, d] = parts(new Date(wholeMilliseconds(seconds)));
  return `${y}-${two(mo)}-${two(d)} ${clockText(seconds, 0.001)} ${clock.utc ? 'UTC' : 'local'}`;
}

// The canvas at the size it is shown, in device pixels; the context draws in CSS pixels.
export function fit(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth, height = canvas.clientHeight;
  if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
  }
  const context = canvas.getContext('2d');
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { context, width, height };
}

export function laneX(layout, width, lane) {
  const laneWidth = (width - MARGIN) / Math.max(layout.lanes.length, 1);
  return MARGIN + (lane + 0.5) * laneWidth;
}

export function positionText(store, position, step) {
  if (!store.timed) return `#${Math.round(position)}`;
  return clockText(position, step);
}

function niceStep(raw, steps = [1, 2, 5, 10]) {
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const m of steps) if (m * power >= raw) return m * power;
  return 10 * power;
}

export function visible(view, layout, height) {
  const first = layout.indexAt(view.top);
  const last = layout.indexAt(view.top + (height - HEADER) * view.perPixel);
  return { first, last };
}

// Whether the chart shows an event: what the filters let through, and never a radio event
// (the radios' plots show those).
export function passes(view, entry) {
  if (entry.kind === RADIO) return false;
  if (view.address >= 0 && entry.from !== view.address && entry.to !== view.address &&
      !(entry.kind === FRAME && entry.to === 0)) return false;
  if (view.command >= 0 && (entry.kind !== FRAME || entry.command !== view.command)) return false;
  return true;
}

// An event's words, as its label and the hover give them.
export function labelOf(store, i) {
  const entry = store.entry(i);
  let text = entry.label;
  if (entry.kind === UNANSWERED) text = `no answer: ${entry.object.meaning || ''}`;
  if (entry.kind === FRAME) {
    if (!text) text = `command ${entry.object.command || '?'}`;
    const role = entry.object.role;
    if (role === 'garbled' || role === 'cut off') text = `${role}: ${text}`;
    if (store.answers[i] >= 0) text += ` (after ${store.answers[i].toFixed(1)} ms)`;
  }
  return (entry.warned ? '! ' : '') + text;
}

// Rectangles already taken on a canvas (lines and labels), found by the rows they cover.
class Taken {
  constructor(height) {
    this.rows = Array.from({ length: Math.ceil(height / ROW) + 2 }, () => []);
  }

  range(top, bottom) {
    return [Math.max(0, Math.floor(top / ROW)), Math.min(this.rows.length - 1, Math.floor(bottom / ROW))];
  }

  add(box) {
    const [a, b] = this.range(box.y, box.y + box.h);
    for (let r = a; r <= b; ++r) this.rows[r].push(box);
  }

  // Free of everything, or with soft, of all but what may be covered (the counted marks).
  free(box, soft = false) {
    const [a, b] = this.range(box.y, box.y + box.h);
    for (let r = a; r <= b; ++r) {
      for (const other of this.rows[r]) {
        if (soft && other.soft) continue;
        if (box.x < other.x + other.w && other.x < box.x + box.w && box.y < other.y + other.h && other.y < box.y + box.h) return false;
      }
    }
    return true;
  }
}

// Text cut to a width, with an ellipsis; widths measured once per text.
function measured(context, cache, text) {
  let width = cache.get(text);
  if (width === undefined) {
    width = context.measureText(text).width;
    if (cache.size > 20000) cache.clear();
    cache.set(text, width);
  }
  return width;
}

function fitted(context, cache, text, room) {
  if (measured(context, cache, text) <= room) return text;
  let low = 0, high = text.length;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (measured(context, cache, `${text.slice(0, middle)}…`) <= room) low = middle;
    else high = middle - 1;
  }
  return low >= 3 ? `${text.slice(0, low)}…` : '';
}

const widths = new Map();

// What was drawn, for tests: each canvas's label boxes and lines.
export const drawn = { chart: { labels: [], lines: [], marks: [], arrows: 0, counted: 0 }, radios: [] };

export function drawChart(canvas, store, layout, view) {
  const { context, width, height } = fit(canvas);
  context.clearRect(0, 0, width, height);
  context.font = FONT;
  context.textBaseline = 'middle';
  const y = (position) => HEADER + (position - view.top) / view.perPixel;
  const { first, last } = visible(view, layout, height);
  const record = { labels: [], lines: [], marks: [], arrows: 0, counted: 0 };
  drawn.chart = record;

  // Time axis: its labels a row apart at least.
  const step = niceStep(view.perPixel * 80);
  context.fillStyle = '#495057';
  context.strokeStyle = '#f1f3f5';
  context.beginPath();
  for (let k = Math.ceil(view.top / step), p = k * step; y(p) < height; p = ++k * step) {
    if (!store.timed && p < 0) continue;
    context.moveTo(MARGIN, y(p));
    context.lineTo(width, y(p));
    if (y(p) > HEADER + ROW / 2) {
      const text = positionText(store, p, step);
      context.fillText(text, 4, y(p));
      record.labels.push({ x: 4, y: y(p) - LABEL_HEIGHT / 2, w: measured(context, widths, text), h: LABEL_HEIGHT, text, axis: true });
    }
  }
  context.stroke();

  // Lifelines.
  context.strokeStyle = '#ced4da';
  context.beginPath();
  layout.lanes.forEach((address, lane) => {
    const x = laneX(layout, width, lane);
    context.moveTo(x, HEADER);
    context.lineTo(x, height);
  });
  context.stroke();

  if (last - first > MOST_COUNTED) {
    drawCounts(context, layout, width, stretchCounts(layout, view, height, y));
    record.counted = last - first;
  } else if (last - first > MOST_ARROWS) {
    drawCounts(context, layout, width, rowCounts(store, layout, view, height, first, last, y, null));
    record.counted = last - first;
  } else {
    drawEvents(context, store, layout, view, width, height, first, last, y, record);
  }

  // Lane names on top of everything.
  context.fillStyle = '#fff';
  context.fillRect(0, 0, width, HEADER);
  context.textAlign = 'center';
  context.font = `600 ${FONT}`;
  const laneWidth = (width - MARGIN) / Math.max(layout.lanes.length, 1);
  layout.lanes.forEach((_, lane) => {
    context.fillStyle = laneColour(lane);
    const text = fitted(context, widths, layout.laneName(lane), laneWidth - 6);
    const x = laneX(layout, width, lane);
    context.fillText(text, x, HEADER / 2);
    const w = measured(context, widths, text);
    record.labels.push({ x: x - w / 2, y: HEADER / 2 - LABEL_HEIGHT / 2, w, h: LABEL_HEIGHT, text, lane: true });
  });
  context.textAlign = 'left';
}

function drawEvents(context, store, layout, view, width, height, first, last, y, record) {
  const left = MARGIN, right = width;
  // The events in view, and which of them stand far enough from their neighbours to be drawn
  // one by one; the others are counted per lane, as the zoomed-out chart counts them.
  const shown = [];
  for (let i = Math.max(0, first - 1); i < Math.min(store.count, last + 1); ++i) {
    if (passes(view, store.entry(i))) shown.push(i);
  }
  const at = shown.map((i) => y(store.position(i)));
  spreadBatches(store, view, shown, at);
  const alone = shown.map((i, n) => i === view.selected ||
    ((n === 0 || at[n] - at[n - 1] >= DENSE) && (n === shown.length - 1 || at[n + 1] - at[n] >= DENSE)));
  const dense = [];
  shown.forEach((i, n) => { if (!alone[n]) dense.push(i); });
  if (dense.length) {
    drawCounts(context, layout, right, rowCounts(store, layout, view, height, 0, 0, y, dense));
    record.counted = dense.length;
  }

  const taken = new Taken(height);
  const line = (x1, y1, x2, y2, pad, soft = false) => {
    const box = { x: Math.min(x1, x2) - pad, y: Math.min(y1, y2) - pad, w: Math.abs(x2 - x1) + 2 * pad, h: Math.abs(y2 - y1) + 2 * pad };
    taken.add(soft ? { ...box, soft } : box);
    (soft ? record.marks : record.lines).push(box);
  };
  const headAt = (x, row) => line(x - 8, row, x + 8, row, 4.5);
  // Where each drawn event's label may go: beside its arrow, above or else below it.
  const wanted = [];
  const laneWidth = (right - left) / Math.max(layout.lanes.length, 1);
  // The counted frames' marks are no place for a label either, but for the selected frame's,
  // which covers them.
  shown.forEach((i, n) => {
    if (alone[n]) return;
    const entry = store.entry(i);
    const lane = layout.senderLane(entry);
    if (entry.kind === JAM) line(left, at[n], right, at[n], 2, true);
    else if (entry.kind === FRAME && lane !== undefined) {
      const x = laneX(layout, right, lane);
      line(x - laneWidth * 0.3, at[n], x + laneWidth * 0.3, at[n], 2, true);
    }
  });

  shown.forEach((i, n) => {
    if (!alone[n]) return;
    const entry = store.entry(i);
    const row = at[n];
    if (row < HEADER - ROW || row > height + ROW) return;
    if (i === view.selected) {
      context.fillStyle = '#fff3bf';
      context.fillRect(left, row - 8, right - left, 16);
    }
    const role = entry.object.role;
    const colour = entry.warned ? WARN : ROLE_COLOURS[role] || '#495057';
    context.strokeStyle = colour;
    context.fillStyle = colour;
    context.lineWidth = entry.warned ? 2 : 1.2;
    const dashed = role === 'cut off' || role === 'garbled';
    if (dashed) context.setLineDash([4, 3]);
    let place = { x: left + 6, side: 1, room: right - left - 12, colour };
    const fromLane = layout.senderLane(entry), toLane = layout.receiverLane(entry);
    const laneless = entry.kind === FRAME && (fromLane === undefined || (entry.to !== 0 && toLane === undefined));
    if (laneless && entry.talking) return;  // a new lane, laid out soon
    if (laneless) {
      // Bytes that look like a frame between addresses no whole frame has shown: across the
      // chart, as noise is.
      context.beginPath();
      context.moveTo(left, row);
      context.lineTo(right, row);
      context.stroke();
      line(left, row, right, row, 1);
    } else if (entry.kind === FRAME) {
      const fromX = laneX(layout, right, fromLane);
      context.beginPath();
      let toX;
      if (entry.to === 0) {
        // A broadcast reaches every lane.
        const x1 = laneX(layout, right, 0), x2 = laneX(layout, right, layout.lanes.length - 1);
        context.moveTo(x1, row);
        context.lineTo(x2, row);
        layout.lanes.forEach((_, lane) => {
          if (lane === fromLane) return;
          const x = laneX(layout, right, lane);
          const head = x > fromX ? -5 : 5;
          context.moveTo(x + head, row - 3);
          context.lineTo(x, row);
          context.lineTo(x + head, row + 3);
        });
        line(x1, row, x2, row, 1.5);
        layout.lanes.forEach((_, lane) => { if (lane !== fromLane) headAt(laneX(layout, right, lane), row); });
        toX = fromLane === layout.lanes.length - 1 ? x1 : x2;
      } else {
        toX = laneX(layout, right, toLane);
        context.moveTo(fromX, row);
        context.lineTo(toX, row);
        const head = toX > fromX ? -6 : 6;
        context.moveTo(toX + head, row - 3.5);
        context.lineTo(toX, row);
        context.lineTo(toX + head, row + 3.5);
        line(fromX, row, toX, row, 1.5);
        headAt(toX, row);
      }
      context.stroke();
      if (dashed) context.setLineDash([]);
      const side = toX >= fromX ? 1 : -1;
      // OK and NG marked at the head of the answer.
      if (entry.object.reply === 'OK' || entry.object.reply === 'NG') {
        const x = toX - side * 12;
        line(x - 4, row, x + 4, row, 4);
        if (entry.object.reply === 'OK') {
          context.beginPath();
          context.arc(x, row, 3, 0, 2 * Math.PI);
          context.fill();
        } else {
          context.strokeStyle = NG_COLOUR;
          context.lineWidth = 2;
          context.beginPath();
          context.moveTo(x - 3.5, row - 3.5);
          context.lineTo(x + 3.5, row + 3.5);
          context.moveTo(x + 3.5, row - 3.5);
          context.lineTo(x - 3.5, row + 3.5);
          context.stroke();
        }
      }
      const request = store.requestOf(i);  // the decoder's word, for events newer than the layout too
      if (request >= 0 && store.answers[i] >= 0) {
        // The answer joined to its request, with the time it took, beside the answerer's lane.
        const top = y(store.position(request));
        const x = fromX + side * 8;
        context.lineWidth = 1;
        context.strokeStyle = '#adb5bd';
        context.beginPath();
        context.moveTo(x - side * 4, top);
        context.lineTo(x, top);
        context.lineTo(x, row);
        context.lineTo(x - side * 4, row);
        context.stroke();
        line(x, top, x, row, 1);
      }
      // The label starts beside the sender, past the join, towards the receiver; it may run
      // on over the lifelines (it covers them), never over an arrow.
      const room = entry.to === 0 ? (side > 0 ? right - fromX - 20 : fromX - left - 20) : Math.abs(toX - fromX) - 30;
      place = { x: fromX + side * 16, side, room: Math.max(room, laneWidth - 32), colour };
    } else if (entry.kind === JAM || entry.kind === NOISE) {
      const jam = entry.kind === JAM;
      context.lineWidth = jam ? 3 : 1;
      context.strokeStyle = jam ? JAM_COLOUR : NOISE_COLOUR;
      if (!jam) context.setLineDash([2, 3]);
      context.beginPath();
      context.moveTo(left, row);
      context.lineTo(right, row);
      context.stroke();
      context.setLineDash([]);
      line(left, row, right, row, jam ? 2 : 1);
      place.colour = jam ? JAM_COLOUR : NOISE_COLOUR;
    } else if (entry.kind === UNANSWERED) {
      const lane = layout.senderLane(entry);
      context.fillStyle = WARN;
      context.beginPath();
      const x = lane !== undefined ? laneX(layout, right, lane) : left + 6;
      context.arc(x, row, 3.5, 0, 2 * Math.PI);
      context.fill();
      line(x - 3.5, row, x + 3.5, row, 3.5);
      place = { x: x + 8, side: 1, room: right - x - 12, colour: WARN, middle: true };
    } else if (entry.kind === NOTE) {
      place = { x: left + 6, side: 1, room: right - left - 12, colour: '#495057', middle: true };
    }
    if (dashed) context.setLineDash([]);
    wanted.push({ i, row, place, first: i === view.selected ? 0 : entry.warned ? 1 : 2 });
  });

  // The selected event's label first, then the warnings', then in time order.
  wanted.sort((a, b) => a.first - b.first || a.row - b.row);
  context.font = FONT;
  const labels = [];
  for (const { i, row, place } of wanted) {
    const text = fitted(context, widths, labelOf(store, i), Math.min(place.room, right - left - 8));
    if (!text) continue;
    const w = measured(context, widths, text) + 4;
    const x = place.side > 0 ? Math.min(place.x, right - w - 2) : Math.max(left + 2, place.x - w);
    const spots = place.middle ? [row - LABEL_HEIGHT / 2, row - LABEL_HEIGHT - 2, row + 2] : [row - LABEL_HEIGHT - 2, row + 2];
    for (const top of spots) {
      const box = { x, y: top, w, h: LABEL_HEIGHT };
      if (top < HEADER || top + LABEL_HEIGHT > height || !taken.free(box, i === view.selected)) continue;
      taken.add(box);
      labels.push({ box, text, colour: place.colour, i });
      break;
    }
  }
  for (const { box, text, colour, i } of labels) {
    context.fillStyle = i === view.selected ? '#fff3bf' : 'rgba(255, 255, 255, 0.92)';
    context.fillRect(box.x, box.y, box.w, box.h);
    context.fillStyle = colour;
    context.fillText(text, box.x + 2, box.y + box.h / 2 + 0.5);
    record.labels.push({ ...box, text, event: i });
  }
  record.arrows = wanted.length;
}

// Read live, events come in the monitor's batches and share the batch's time: two of them
// (an answer and the next request, most often) are drawn apart, the first moved up within
// the batch it came in (it came at some moment of it, up to its end), half way to the event
// before at most, so that each keeps its arrow and, where there is room, its label.
const BATCH = 0.010;
function spreadBatches(store, view, shown, at) {
  if (!store.timed || BATCH / view.perPixel < ROW * 0.75) return;
  for (let n = 0; n < shown.length;) {
    const time = store.position(shown[n]);
    let m = n + 1;
    while (m < shown.length && store.position(shown[m]) === time) ++m;
    const shift = Math.min(ROW, n === 0 ? ROW : (at[n] - at[n - 1]) / 2);
    if (m - n === 2 && shift >= DENSE) at[n] -= shift;
    n = m;
  }
}

// How many frames each lane sent in each pixel row, counted from the events in view, or
// from the given ones.
function rowCounts(store, layout, view, height, first, last, y, only) {
  const rowHeight = 2;
  const rows = Math.ceil((height - HEADER) / rowHeight);
  const traffic = new Uint32Array(rows * Math.max(layout.lanes.length, 1));
  const jams = new Uint32Array(rows), warnings = new Uint32Array(rows);
  const count = (i) => {
    const entry = store.entry(i);
    if (!only && !passes(view, entry)) return;
    const row = Math.min(rows - 1, Math.max(0, Math.floor((y(store.position(i)) - HEADER) / rowHeight)));
    if (entry.warned) ++warnings[row];
    if (entry.kind === JAM) ++jams[row];
    else if (entry.kind === FRAME) {
      const lane = layout.senderLane(entry);
      if (lane !== undefined) ++traffic[lane * rows + row];
    }
  };
  if (only) {
    for (const i of only) count(i);
  } else if (view.address < 0 && view.command < 0) {
    // Unfiltered, the common case: straight from the columns, the distinct events looked up
    // in the layout's codes (those newer than the layout the slow way).
    const { codes, warned } = layout;
    const entries = store.entries, times = store.timed ? store.times : null;
    const scale = 1 / (view.perPixel * rowHeight), top = view.top;
    for (let i = first; i < last; ++i) {
      const e = entries[i];
      if (e >= codes.length) {
        count(i);
        continue;
      }
      const code = codes[e];
      let row = Math.floor(((times ? times[i] : i) - top) * scale);
      row = row < 0 ? 0 : row >= rows ? rows - 1 : row;
      if (warned[e]) ++warnings[row];
      if (code >= 0) ++traffic[code * rows + row];
      else if (code === JAM_CODE) ++jams[row];
    }
  } else {
    for (let i = first; i < last; ++i) count(i);
  }
  return { traffic, jams, warnings, first: 0, last: rows, stride: rows,
    top: (row) => HEADER + row * rowHeight, bottom: (row) => HEADER + (row + 1) * rowHeight };
}

// Zoomed far out: the layout's counts per stretch of the capture; when the stretches are
// thinner than the chart's rows, summed per row, so that a row is painted once.
function stretchCounts(layout, view, height, y) {
  const bucketSpan = (layout.end - layout.start) / BUCKETS;
  const first = Math.max(0, Math.floor((view.top - layout.start) / bucketSpan));
  const last = Math.min(BUCKETS, Math.ceil((view.top + (height - HEADER) * view.perPixel - layout.start) / bucketSpan));
  const rowHeight = 2, rows = Math.ceil((height - HEADER) / rowHeight);
  if (last - first <= rows) {
    return { traffic: layout.traffic, jams: layout.jams, warnings: layout.warnings, stride: BUCKETS, first, last,
      top: (b) => y(layout.start + b * bucketSpan), bottom: (b) => y(layout.start + (b + 1) * bucketSpan) };
  }
  const lanes = Math.max(layout.lanes.length, 1);
  const traffic = new Uint32Array(rows * lanes), jams = new Uint32Array(rows), warnings = new Uint32Array(rows);
  const scale = bucketSpan / (view.perPixel * rowHeight), offset = (layout.start - view.top) / (view.perPixel * rowHeight);
  for (let b = first; b < last; ++b) {
    const row = Math.min(rows - 1, Math.max(0, Math.floor(offset + (b + 0.5) * scale)));
    for (let lane = 0; lane < lanes; ++lane) traffic[lane * rows + row] += layout.traffic[lane * BUCKETS + b];
    jams[row] += layout.jams[b];
    warnings[row] += layout.warnings[b];
  }
  return { traffic, jams, warnings, first: 0, last: rows, stride: rows,
    top: (row) => HEADER + row * rowHeight, bottom: (row) => HEADER + (row + 1) * rowHeight };
}

// Counts as a band on each lane, the darker the more frames (against the busiest row in
// view), jams across the bus, warnings in the margin.
function drawCounts(context, layout, width, counts) {
  const { traffic, jams, warnings, stride, first, last } = counts;
  // A few frames make a light mark, a crowd a dark one.
  let most = 4;
  for (let lane = 0; lane < layout.lanes.length; ++lane) {
    for (let b = first; b < last; ++b) most = Math.max(most, traffic[lane * stride + b]);
  }
  const laneWidth = (width - MARGIN) / Math.max(layout.lanes.length, 1);
  const half = laneWidth * 0.3;
  for (let lane = 0; lane < layout.lanes.length; ++lane) {
    context.fillStyle = laneColour(lane);
    const x = laneX(layout, width, lane);
    for (let b = first; b < last; ++b) {
      const count = traffic[lane * stride + b];
      if (!count) continue;
      const top = counts.top(b);
      context.globalAlpha = 0.2 + 0.8 * Math.min(1, count / most);
      context.fillRect(x - half, top, 2 * half, Math.max(2, counts.bottom(b) - top));
    }
  }
  context.globalAlpha = 1;
  for (let b = first; b < last; ++b) {
    if (!jams[b] && !warnings[b]) continue;
    const top = counts.top(b);
    const tall = Math.max(1, counts.bottom(b) - top);
    if (jams[b]) {
      context.fillStyle = JAM_COLOUR;
      context.fillRect(MARGIN, top, width - MARGIN, Math.max(2, Math.min(tall, 3)));
    }
    if (warnings[b]) {
      context.fillStyle = WARN;
      context.fillRect(MARGIN - 8, top, 6, Math.max(2, tall));
    }
  }
}

// The overview's picture of the whole capture, made once per layout and size; each frame
// only puts the chart's stretch over it.
let overviewCache = { layout: null, width: 0, height: 0, ratio: 0, utc: true, image: null };

export function drawOverview(canvas, store, layout, view, chartHeight) {
  const { context, width, height } = fit(canvas);
  if (canvas.width === 0 || canvas.height === 0) return;  // not laid out yet, or hidden
  const ratio = window.devicePixelRatio || 1;
  const cache = overviewCache;
  if (cache.layout !== layout || cache.width !== width || cache.height !== height || cache.ratio !== ratio ||
      cache.utc !== clock.utc) {
    const image = document.createElement('canvas');
    image.width = canvas.width;
    image.height = canvas.height;
    const paint = image.getContext('2d');
    paint.setTransform(ratio, 0, 0, ratio, 0, 0);
    paintOverview(paint, store, layout, width, height);
    overviewCache = { layout, width, height, ratio, utc: clock.utc, image };
  }
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.drawImage(overviewCache.image, 0, 0);
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  // The stretch the chart shows.
  const span = layout.end - layout.start;
  const x1 = ((view.top - layout.start) / span) * width;
  const x2 = ((view.top + (chartHeight - HEADER) * view.perPixel - layout.start) / span) * width;
  context.fillStyle = 'rgba(28, 126, 214, 0.15)';
  context.strokeStyle = '#1c7ed6';
  context.fillRect(x1, 0, Math.max(2, x2 - x1), height - 14);
  context.strokeRect(x1, 0.5, Math.max(2, x2 - x1), height - 15);
  if (view.selecting) {
    context.fillStyle = 'rgba(240, 140, 0, 0.25)';
    context.fillRect(Math.min(view.selecting[0], view.selecting[1]), 0, Math.abs(view.selecting[1] - view.selecting[0]), height - 14);
  }
}

function paintOverview(context, store, layout, width, height) {
  const lanes = layout.lanes.length;
  const columns = Math.max(1, Math.floor(width));
  const perColumn = BUCKETS / columns;
  let most = 1;
  const sums = new Float64Array(columns * Math.max(lanes, 1));
  for (let lane = 0; lane < lanes; ++lane) {
    for (let b = 0; b < BUCKETS; ++b) {
      const column = Math.min(columns - 1, Math.floor(b / perColumn));
      sums[lane * columns + column] += layout.traffic[lane * BUCKETS + b];
    }
    for (let c = 0; c < columns; ++c) most = Math.max(most, sums[lane * columns + c]);
  }
  const axis = height - 14;  // the time ticks below
  const chartTop = 14, chartBottom = axis - 9;
  for (let lane = 0; lane < lanes; ++lane) {
    context.strokeStyle = laneColour(lane);
    context.beginPath();
    for (let c = 0; c < columns; ++c) {
      const v = chartBottom - (sums[lane * columns + c] / most) * (chartBottom - chartTop);
      if (c === 0) context.moveTo(c, v); else context.lineTo(c, v);
    }
    context.stroke();
  }
  for (let b = 0; b < BUCKETS; ++b) {
    const x = (b / BUCKETS) * width;
    if (layout.jams[b]) {
      context.fillStyle = JAM_COLOUR;
      context.fillRect(x, 0, 2, 8);
    }
    if (layout.warnings[b]) {
      context.fillStyle = WARN;
      context.fillRect(x, axis - 7, 2, 7);
    }
  }
  context.fillStyle = '#f1f3f5';
  context.fillRect(0, axis, width, height - axis);
  const span = layout.end - layout.start;
  context.font = SMALL_FONT;
  context.fillStyle = '#495057';
  context.textBaseline = 'top';
  const bucketSeconds = store.timed ? (span / columns) : 0;
  const peak = bucketSeconds > 0 ? `peak ${(most / bucketSeconds).toFixed(1)} frames/s per address` : `peak ${counted(most, 'frame')} a column`;
  const peakWidth = context.measureText(peak).width;
  context.fillStyle = 'rgba(255, 255, 255, 0.8)';
  context.fillRect(2, 1, peakWidth + 4, 12);
  context.fillStyle = '#495057';
  context.fillText(peak, 4, 1);
  timeTicks(context, store, layout.start, span, 0, width, axis + 1, null);
}

// Time ticks along the bottom of a plot from x0 to x1, their labels apart from each other.
function timeTicks(context, store, start, span, x0, x1, top, labels) {
  context.font = SMALL_FONT;
  context.textBaseline = 'top';
  const sample = store.timed ? '00:00:00.000' : '#0000000';
  const room = context.measureText(sample).width + 16;
  const step = niceStep((span * room) / Math.max(x1 - x0, 1));
  const x = (p) => x0 + ((p - start) / span) * (x1 - x0);
  let lastRight = -Infinity;
  context.strokeStyle = '#adb5bd';
  for (let k = Math.ceil(start / step), p = k * step; p <= start + span; p = ++k * step) {
    if (!store.timed && p < 0) continue;
    const at = x(p);
    const text = positionText(store, p, step);
    const w = context.measureText(text).width;
    const left = Math.min(Math.max(at - w / 2, x0), x1 - w);
    if (left < lastRight + 8) continue;
    context.beginPath();
    context.moveTo(at, top - 3);
    context.lineTo(at, top);
    context.stroke();
    context.fillStyle = '#495057';
    context.fillText(text, left, top);
    lastRight = left + w;
    if (labels) labels.push({ x: left, y: top, w, h: 12, text, axis: true });
  }
}

export function formatHz(hz) {
  const digits = String(hz).padStart(7, '0');
  return `${digits.slice(0, -6)}.${digits.slice(-6, -3)}.${digits.slice(-3)} MHz`;
}

// A tick's frequency with as many digits as its step needs: "7 MHz", "7.074 MHz".
function tickHz(hz, step) {
  if (step < 1000) return formatHz(Math.round(hz));
  const decimals = step % 1000000 === 0 ? 0 : step % 100000 === 0 ? 1 : step % 10000 === 0 ? 2 : 3;
  return `${(hz / 1000000).toFixed(decimals)} MHz`;
}

// The step with its value at position p: the last at or before it.
function stepAt(steps, p) {
  let low = 0, high = steps.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (steps[middle][0] <= p) low = middle + 1;
    else high = middle;
  }
  return low - 1;
}

// The band the radio was on over a stretch: the frequencies it held for all but a twentieth
// of the time at either end (a moment on an odd frequency does not flatten the rest).
export function bandOf(steps, from, to) {
  const firstStep = Math.max(0, stepAt(steps, from));
  const lastStep = stepAt(steps, to);
  if (steps.length === 0 || lastStep < 0) return null;
  // A long stretch by a sample of its steps, each standing for the time until the next one.
  const stride = Math.max(1, Math.floor((lastStep - firstStep + 1) / 1024));
  const count = Math.floor((lastStep - firstStep) / stride) + 1;
  const hzs = new Float64Array(count), times = new Float64Array(count), order = new Uint32Array(count);
  let total = 0;
  for (let n = 0; n < count; ++n) {
    const s = firstStep + n * stride;
    const begin = Math.max(steps[s][0], from);
    const end = Math.min(s + stride < steps.length ? steps[s + stride][0] : to, to);
    hzs[n] = steps[s][1];
    times[n] = Math.max(end - begin, 0) + 1e-9;
    order[n] = n;
    total += times[n];
  }
  order.sort((a, b) => hzs[a] - hzs[b]);
  let low = hzs[order[0]], high = hzs[order[count - 1]], sum = 0;
  let lowFound = false;
  for (const n of order) {
    const hz = hzs[n], time = times[n];
    sum += time;
    if (!lowFound && sum > total * 0.05) {
      low = hz;
      lowFound = true;
    }
    if (sum >= total * 0.95) {
      high = hz;
      break;
    }
  }
  return { low, high };
}

// A radio's frequency as a step plot over the chart's stretch, its mode at each change, its
// transmit periods shaded, its scale the band in view.
export function drawRadio(canvas, store, layout, view, radio, chartHeight, n) {
  const { context, width, height } = fit(canvas);
  context.clearRect(0, 0, width, height);
  const labels = [];
  drawn.radios[n] = { labels };
  const left = PLOT_LEFT, right = width - 8, top = 16, bottom = height - 16;
  const start = view.top, span = Math.max((chartHeight - HEADER) * view.perPixel, 1e-6);
  const end = start + span;
  const x = (position) => left + ((position - start) / span) * (right - left);
  const steps = radio.frequency;
  // Past the capture's last event nothing is known: the last frequency is not held there.
  const band = bandOf(steps, start, Math.max(start, Math.min(end, layout.end)));
  let low = band ? band.low : 0, high = band ? band.high : 1;
  const spread = Math.max(high - low, 2000);
  low -= spread * 0.08 + (spread - (high - low)) / 2;
  high = low + spread * 1.16;
  const clamp = (v) => Math.min(Math.max(v, top - 4), bottom + 4);
  const y = (hz) => clamp(bottom - ((hz - low) / (high - low)) * (bottom - top));
  Object.assign(drawn.radios[n], { low, high, top, bottom });
  context.fillStyle = '#fff';
  context.fillRect(left, top, right - left, bottom - top);
  context.save();
  context.beginPath();
  context.rect(left, 0, right - left, height);
  context.clip();
  // Transmit periods.
  context.fillStyle = 'rgba(201, 42, 42, 0.18)';
  let keyed = null;
  for (const [position, on] of radio.ptt) {
    if (on && keyed === null) keyed = position;
    if (!on && keyed !== null) {
      if (position > start && keyed < end) context.fillRect(x(keyed), top, Math.max(1, x(position) - x(keyed)), bottom - top);
      keyed = null;
    }
  }
  if (keyed !== null && keyed < end) context.fillRect(x(keyed), top, right - x(keyed), bottom - top);
  // The steps in view; more than the pixels, as a bar per pixel column from lowest to highest.
  context.strokeStyle = '#1971c2';
  context.beginPath();
  const firstStep = Math.max(0, stepAt(steps, start));
  const lastStep = Math.max(firstStep, stepAt(steps, end));
  // A hairline when the steps are many: a thick line of thousands of turns is slow to paint.
  context.lineWidth = lastStep - firstStep > 200 ? 1 : 1.5;
  if (steps.length && lastStep - firstStep <= 2 * width) {
    context.moveTo(x(Math.max(steps[firstStep][0], start - span)), y(steps[firstStep][1]));
    for (let s = firstStep + 1; s <= lastStep; ++s) {
      context.lineTo(x(steps[s][0]), y(steps[s - 1][1]));
      context.lineTo(x(steps[s][0]), y(steps[s][1]));
    }
  } else if (steps.length && radio.columns && (span / (layout.end - layout.start)) * BUCKETS >= right - left) {
    // Zoomed out: the layout's lowest, highest and last per stretch, gathered per pixel column.
    const { low: lows, high: highs, last: lasts } = radio.columns;
    const bucketSpan = (layout.end - layout.start) / BUCKETS;
    const b0 = Math.max(0, Math.floor((start - layout.start) / bucketSpan));
    const b1 = Math.min(BUCKETS, Math.ceil((end - layout.start) / bucketSpan));
    let column = -1, lo = 0, hi = 0, lastHz = steps[firstStep][1];
    context.moveTo(x(Math.max(start, layout.start)), y(lastHz));
    const flush = () => {
      const at = left + column + 0.5;
      context.lineTo(at, y(lo));
      context.lineTo(at, y(hi));
      context.lineTo(at, y(lastHz));
    };
    for (let b = b0; b < b1; ++b) {
      if (Number.isNaN(lasts[b])) continue;
      const c = Math.floor(x(layout.start + (b + 0.5) * bucketSpan) - left);
      if (c !== column) {
        if (column >= 0) flush();
        column = c;
        lo = Math.min(lows[b], lastHz);
        hi = Math.max(highs[b], lastHz);
      }
      lo = Math.min(lo, lows[b]);
      hi = Math.max(hi, highs[b]);
      lastHz = lasts[b];
    }
    if (column >= 0) flush();
  } else if (steps.length) {
    let column = -1, lo = 0, hi = 0, lastHz = steps[firstStep][1];
    context.moveTo(x(start), y(lastHz));
    const flush = () => {
      const at = left + column + 0.5;
      context.lineTo(at, y(lo));
      context.lineTo(at, y(hi));
      context.lineTo(at, y(lastHz));
    };
    for (let s = firstStep; s <= lastStep; ++s) {
      const c = Math.floor(x(steps[s][0]) - left);
      if (c !== column) {
        if (column >= 0) flush();
        column = c;
        lo = hi = steps[s][1];
      }
      lo = Math.min(lo, steps[s][1]);
      hi = Math.max(hi, steps[s][1]);
      lastHz = steps[s][1];
    }
    if (column >= 0) flush();
  }
  if (steps.length && steps[lastStep][0] <= end) context.lineTo(right, y(steps[lastStep][1]));
  context.stroke();
  context.restore();
  context.strokeStyle = '#ced4da';
  context.lineWidth = 1;
  context.strokeRect(left + 0.5, top + 0.5, right - left - 1, bottom - top - 1);

  // The frequency axis: ticks a label apart.
  context.font = SMALL_FONT;
  context.textBaseline = 'middle';
  const hzStep = niceStep((high - low) / Math.max(2, Math.floor((bottom - top) / 20)), [1, 2, 2.5, 5, 10]);
  for (let hz = Math.ceil(low / hzStep) * hzStep; hz <= high; hz += hzStep) {
    const at = y(hz);
    if (at < top + 5 || at > bottom - 5) continue;
    const text = tickHz(hz, hzStep);
    const w = context.measureText(text).width;
    context.fillStyle = '#495057';
    context.fillText(text, left - 6 - w, at);
    context.strokeStyle = '#f1f3f5';
    context.beginPath();
    context.moveTo(left, at);
    context.lineTo(right, at);
    context.stroke();
    labels.push({ x: left - 6 - w, y: at - 6, w, h: 12, text, axis: true });
  }
  // Time below, the same clock as the chart's.
  timeTicks(context, store, start, span, left, right, bottom + 2, labels);
  // Modes above, at their changes, where there is room.
  context.textBaseline = 'top';
  context.fillStyle = '#9c36b5';
  // After a label, on to the first change past it: a day of changes costs a few look-ups.
  const position = (at) => start + ((at - left) / (right - left)) * span;
  for (let m = Math.max(0, stepAt(radio.mode, start)); m < radio.mode.length && radio.mode[m][0] <= end;) {
    const mode = radio.mode[m][1];
    const w = measured(context, widths, mode);
    const at = Math.max(left, x(radio.mode[m][0]));
    if (at + w > right) break;
    context.fillText(mode, at, 2);
    labels.push({ x: at, y: 2, w, h: 12, text: mode });
    m = Math.max(m + 1, stepAt(radio.mode, position(at + w + 6)) + 1);
  }
}

// What the plot shows at a point: the time and the frequency and mode then.
export function radioAt(store, view, radio, chartHeight, width, offsetX) {
  const left = PLOT_LEFT, right = width - 8;
  if (offsetX < left || offsetX > right) return null;
  const span = (chartHeight - HEADER) * view.perPixel;
  const position = view.top + ((offsetX - left) / (right - left)) * span;
  const s = stepAt(radio.frequency, position), m = stepAt(radio.mode, position);
  const time = store.timed ? fullTime(position) : `event #${Math.round(position)}`;
  const hz = s >= 0 ? formatHz(radio.frequency[s][1]) : 'no frequency yet';
  return `${time}: ${hz}${m >= 0 ? ` ${radio.mode[m][1]}` : ''}`;
}
