// Drawing on canvases, only what is in view: the sequence chart (a lane per address, time
// running down), the overview of the whole capture, and each radio's frequency steps. Text
// drawn on a canvas is never markup.

import { FRAME, JAM, NOISE, NOTE, RADIO, UNANSWERED } from './events.js';
import { BUCKETS } from './layout.js';

export const HEADER = 30;      // the lane names
export const MARGIN = 76;      // the time axis, left of the lanes
const MOST_ARROWS = 1200;      // beyond this many events in view, the chart shows counts
const MOST_COUNTED = 40000;    // up to this many, counted per pixel row; beyond, per stretch
const LABEL_SPACING = 13;      // pixels between events needed for their labels
const LANE_COLOURS = ['#1c7ed6', '#2f9e44', '#7048e8', '#e8590c', '#0c8599', '#c2255c', '#5c940d', '#862e9c'];
const ROLE_COLOURS = { request: '#1c7ed6', answer: '#2f9e44', broadcast: '#7048e8', unasked: '#e8590c', 'cut off': '#868e96', garbled: '#868e96' };
const WARN = '#d9480f', JAM_COLOUR = '#c92a2a', NOISE_COLOUR = '#868e96';

export function laneColour(lane) {
  return LANE_COLOURS[lane % LANE_COLOURS.length];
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
  const date = new Date(position * 1000);
  const text = date.toTimeString().slice(0, 8);
  return step < 1 ? `${text}.${String(date.getMilliseconds()).padStart(3, '0')}` : text;
}

function niceStep(raw) {
  const power = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const m of [1, 2, 5, 10]) if (m * power >= raw) return m * power;
  return 10 * power;
}

function arrow(context, x1, y, x2) {
  context.moveTo(x1, y);
  context.lineTo(x2, y);
  const head = x2 > x1 ? -6 : 6;
  context.moveTo(x2 + head, y - 3.5);
  context.lineTo(x2, y);
  context.lineTo(x2 + head, y + 3.5);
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

export function drawChart(canvas, store, layout, view) {
  const { context, width, height } = fit(canvas);
  context.clearRect(0, 0, width, height);
  context.font = '12px system-ui, sans-serif';
  context.textBaseline = 'middle';
  const y = (position) => HEADER + (position - view.top) / view.perPixel;
  const { first, last } = visible(view, layout, height);

  // Time axis.
  const step = niceStep(view.perPixel * 80);
  context.fillStyle = '#495057';
  context.strokeStyle = '#f1f3f5';
  context.beginPath();
  for (let p = Math.ceil(view.top / step) * step; y(p) < height; p += step) {
    context.moveTo(MARGIN, y(p));
    context.lineTo(width, y(p));
    context.fillText(positionText(store, p, step), 4, y(p));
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
  } else if (last - first > MOST_ARROWS) {
    drawCounts(context, layout, width, rowCounts(store, layout, view, height, first, last, y));
  } else {
    drawEvents(context, store, layout, view, width, height, first, last, y);
  }

  // Lane names on top of everything.
  context.fillStyle = '#fff';
  context.fillRect(0, 0, width, HEADER);
  context.textAlign = 'center';
  context.font = '600 12px system-ui, sans-serif';
  layout.lanes.forEach((address, lane) => {
    context.fillStyle = laneColour(lane);
    context.fillText(store.nameOf(address), laneX(layout, width, lane), HEADER / 2, (width - MARGIN) / layout.lanes.length - 4);
  });
  context.textAlign = 'left';
}

function drawEvents(context, store, layout, view, width, height, first, last, y) {
  // A label where there is room since the last one drawn.
  let labelled = -Infinity;
  const left = MARGIN, right = width;
  for (let i = first; i < last; ++i) {
    const entry = store.entry(i);
    if (!passes(view, entry)) continue;
    const at = y(store.position(i));
    if (i === view.selected) {
      context.fillStyle = '#fff3bf';
      context.fillRect(left, at - 7, right - left, 14);
    }
    const colour = entry.warned ? WARN : ROLE_COLOURS[entry.object.role] || '#495057';
    context.strokeStyle = colour;
    context.fillStyle = colour;
    context.lineWidth = entry.warned ? 2 : 1.2;
    const dashed = entry.object.role === 'cut off' || entry.object.role === 'garbled';
    if (dashed) context.setLineDash([4, 3]);
    let labelX = left + 4;
    if (entry.kind === FRAME) {
      const fromLane = layout.laneOf.get(entry.from), toLane = layout.laneOf.get(entry.to);
      if (fromLane === undefined || (entry.to !== 0 && toLane === undefined)) continue;  // a new lane, laid out soon
      const fromX = laneX(layout, width, fromLane);
      context.beginPath();
      if (entry.to === 0) {
        // A broadcast reaches every lane.
        context.moveTo(laneX(layout, width, 0), at);
        context.lineTo(laneX(layout, width, layout.lanes.length - 1), at);
        layout.lanes.forEach((address, lane) => {
          if (address === entry.from) return;
          const x = laneX(layout, width, lane);
          const head = x > fromX ? -5 : 5;
          context.moveTo(x + head, at - 3);
          context.lineTo(x, at);
          context.lineTo(x + head, at + 3);
        });
      } else {
        arrow(context, fromX, at, laneX(layout, width, toLane));
      }
      context.stroke();
      labelX = fromX + 14;
      const request = layout.requestOf[i];
      if (request >= 0 && store.answers[i] >= 0) {
        // The answer joined to its request, with the time it took.
        const top = y(store.position(request));
        const x = fromX + 10;
        if (dashed) context.setLineDash([]);
        context.lineWidth = 1;
        context.strokeStyle = '#adb5bd';
        context.beginPath();
        context.moveTo(x - 4, top);
        context.lineTo(x, top);
        context.lineTo(x, at);
        context.lineTo(x - 4, at);
        context.stroke();
        context.fillStyle = colour;
      }
    } else if (entry.kind === JAM) {
      context.lineWidth = 3;
      context.strokeStyle = JAM_COLOUR;
      context.fillStyle = JAM_COLOUR;
      context.beginPath();
      context.moveTo(left, at);
      context.lineTo(right, at);
      context.stroke();
    } else if (entry.kind === NOISE) {
      context.setLineDash([2, 3]);
      context.strokeStyle = NOISE_COLOUR;
      context.fillStyle = NOISE_COLOUR;
      context.beginPath();
      context.moveTo(left, at);
      context.lineTo(right, at);
      context.stroke();
      context.setLineDash([]);
    } else if (entry.kind === UNANSWERED) {
      context.fillStyle = WARN;
      const lane = layout.laneOf.get(entry.from);
      if (lane !== undefined) labelX = laneX(layout, width, lane) + 6;
    } else if (entry.kind === NOTE) {
      context.fillStyle = '#868e96';
    }
    if (dashed) context.setLineDash([]);
    if (at - labelled >= LABEL_SPACING) {
      labelled = at;
      const mark = entry.warned ? '! ' : '';
      let text = entry.kind === UNANSWERED ? `no answer: ${entry.object.meaning || ''}` : entry.label;
      if (entry.kind === FRAME && store.answers[i] >= 0) text += ` (after ${store.answers[i].toFixed(1)} ms)`;
      context.fillText(mark + text, labelX, at - 7, Math.max(60, right - labelX - 4));
    }
  }
}

// Zoomed out: how many frames each address sent in each pixel row, counted from the events.
function rowCounts(store, layout, view, height, first, last, y) {
  const rowHeight = 2;
  const rows = Math.ceil((height - HEADER) / rowHeight);
  const traffic = new Uint32Array(rows * Math.max(layout.lanes.length, 1));
  const jams = new Uint32Array(rows), warnings = new Uint32Array(rows);
  for (let i = first; i < last; ++i) {
    const entry = store.entry(i);
    if (!passes(view, entry)) continue;
    const row = Math.min(rows - 1, Math.max(0, Math.floor((y(store.position(i)) - HEADER) / rowHeight)));
    if (entry.warned) ++warnings[row];
    if (entry.kind === JAM) ++jams[row];
    else if (entry.kind === FRAME) ++traffic[layout.laneOf.get(entry.from) * rows + row];
  }
  return { traffic, jams, warnings, first: 0, last: rows, stride: rows,
    top: (row) => HEADER + row * rowHeight, bottom: (row) => HEADER + (row + 1) * rowHeight };
}

// Zoomed far out: the layout's counts per stretch of the capture.
function stretchCounts(layout, view, height, y) {
  const bucketSpan = (layout.end - layout.start) / BUCKETS;
  return { traffic: layout.traffic, jams: layout.jams, warnings: layout.warnings, stride: BUCKETS,
    first: Math.max(0, Math.floor((view.top - layout.start) / bucketSpan)),
    last: Math.min(BUCKETS, Math.ceil((view.top + (height - HEADER) * view.perPixel - layout.start) / bucketSpan)),
    top: (b) => y(layout.start + b * bucketSpan), bottom: (b) => y(layout.start + (b + 1) * bucketSpan) };
}

// Counts as bars on each lane (their width the share of the busiest), jams across the bus,
// warnings in the margin.
function drawCounts(context, layout, width, counts) {
  const { traffic, jams, warnings, stride, first, last } = counts;
  let most = 1;
  for (let lane = 0; lane < layout.lanes.length; ++lane) {
    for (let b = first; b < last; ++b) most = Math.max(most, traffic[lane * stride + b]);
  }
  const laneWidth = (width - MARGIN) / Math.max(layout.lanes.length, 1);
  for (let b = first; b < last; ++b) {
    const top = counts.top(b);
    const tall = Math.max(1, counts.bottom(b) - top);
    for (let lane = 0; lane < layout.lanes.length; ++lane) {
      const count = traffic[lane * stride + b];
      if (!count) continue;
      const half = Math.max(0.5, (count / most) * (laneWidth * 0.4));
      context.fillStyle = laneColour(lane);
      context.fillRect(laneX(layout, width, lane) - half, top, 2 * half, tall);
    }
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

export function drawOverview(canvas, store, layout, view, chartHeight) {
  const { context, width, height } = fit(canvas);
  context.clearRect(0, 0, width, height);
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
  const chartTop = 12, chartBottom = height - 10;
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
      context.fillRect(x, height - 7, 2, 7);
    }
  }
  // The stretch the chart shows.
  const span = layout.end - layout.start;
  const x1 = ((view.top - layout.start) / span) * width;
  const x2 = ((view.top + (chartHeight - HEADER) * view.perPixel - layout.start) / span) * width;
  context.fillStyle = 'rgba(28, 126, 214, 0.15)';
  context.strokeStyle = '#1c7ed6';
  context.fillRect(x1, 0, Math.max(2, x2 - x1), height);
  context.strokeRect(x1, 0.5, Math.max(2, x2 - x1), height - 1);
  context.fillStyle = '#495057';
  context.font = '11px system-ui, sans-serif';
  context.textBaseline = 'top';
  const bucketSeconds = store.timed ? (span / columns) : 0;
  const peak = bucketSeconds > 0 ? `peak ${(most / bucketSeconds).toFixed(1)} frames/s per address` : `peak ${most} frames per column`;
  context.fillText(peak, 4, 1);
}

export function formatHz(hz) {
  const digits = String(hz).padStart(7, '0');
  return `${digits.slice(0, -6)}.${digits.slice(-6, -3)}.${digits.slice(-3)} MHz`;
}

// A radio's frequency as a step plot over the whole capture, its mode at each change, and
// its transmit periods shaded.
export function drawRadio(canvas, store, layout, view, radio, chartHeight) {
  const { context, width, height } = fit(canvas);
  context.clearRect(0, 0, width, height);
  const span = layout.end - layout.start;
  const x = (position) => ((position - layout.start) / span) * width;
  const steps = radio.frequency;
  let low = Infinity, high = -Infinity;
  for (const [, hz] of steps) {
    low = Math.min(low, hz);
    high = Math.max(high, hz);
  }
  if (low === high) {
    low -= 1000;
    high += 1000;
  }
  const top = 14, bottom = height - 14;
  const y = (hz) => bottom - ((hz - low) / (high - low)) * (bottom - top);
  // Transmit periods.
  context.fillStyle = 'rgba(201, 42, 42, 0.18)';
  let keyed = null;
  for (const [position, on] of radio.ptt) {
    if (on && keyed === null) keyed = position;
    if (!on && keyed !== null) {
      context.fillRect(x(keyed), 0, Math.max(1, x(position) - x(keyed)), height);
      keyed = null;
    }
  }
  if (keyed !== null) context.fillRect(x(keyed), 0, width - x(keyed), height);
  // The chart's stretch.
  context.fillStyle = 'rgba(28, 126, 214, 0.08)';
  const x1 = x(view.top), x2 = x(view.top + (chartHeight - HEADER) * view.perPixel);
  context.fillRect(x1, 0, Math.max(1, x2 - x1), height);
  context.strokeStyle = '#1c7ed6';
  context.lineWidth = 1.5;
  context.beginPath();
  if (steps.length <= 2 * width) {
    steps.forEach(([position, hz], n) => {
      if (n === 0) context.moveTo(x(position), y(hz));
      else {
        context.lineTo(x(position), y(steps[n - 1][1]));
        context.lineTo(x(position), y(hz));
      }
    });
  } else {
    // More changes than pixels: each stretch as a bar from its lowest to its highest.
    const { low: lows, high: highs, last } = radio.columns;
    let previous = NaN;
    for (let b = 0; b < BUCKETS; ++b) {
      if (Number.isNaN(last[b])) continue;
      const at = x(layout.start + ((b + 0.5) / BUCKETS) * span);
      if (Number.isNaN(previous)) context.moveTo(at, y(lows[b]));
      else context.lineTo(at, y(previous));
      context.lineTo(at, y(lows[b]));
      context.lineTo(at, y(highs[b]));
      context.lineTo(at, y(last[b]));
      previous = last[b];
    }
  }
  if (steps.length) context.lineTo(width, y(steps[steps.length - 1][1]));
  context.stroke();
  context.font = '11px system-ui, sans-serif';
  context.fillStyle = '#495057';
  context.textBaseline = 'top';
  context.fillText(formatHz(high), 2, 1);
  context.textBaseline = 'bottom';
  context.fillText(formatHz(low), 2, height - 1);
  let lastX = -Infinity;
  context.fillStyle = '#7048e8';
  for (const [position, mode] of radio.mode) {
    const at = x(position);
    if (at - lastX < 40) continue;
    context.fillText(mode, at + 2, height - 1);
    lastX = at;
  }
}
