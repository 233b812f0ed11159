// The page: its events embedded or streamed, the view the user moves, and a redraw on the
// next animation frame whenever something changed.

import { FRAME, Store } from './events.js';
import { Layout } from './layout.js';
import { HEADER, ROW, clock, counted, drawChart, drawOverview, drawRadio, drawn, fullTime, labelOf, passes, radioAt, visible } from './draw.js';
import { showDetails, showFilters, showLastSettings, showRadios, showSummary } from './view.js';

const store = new Store();
const chart = document.getElementById('chart');
const overview = document.getElementById('overview');
const statusLine = document.getElementById('status');
// fitting: the scale follows the capture (all of it, or a live page's last minute) until the
// user zooms.
const view = { top: 0, perPixel: 1, selected: -1, address: -1, command: -1, follow: false, fitting: true };
let layout = new Layout(store);
const frameTimes = [];
// For benchmarks and tests: the page's state, when it was first drawn, how long frames took.
const page = { store, view, frameTimes, drawnAt: undefined, drawn, get layout() { return layout; }, zoom, pan, select,
  setClock };
window.vestrelPage = page;
let radioCanvases = [];
let queued = false;
let lastBuild = 0;

let buildCost = 0;
let shownLanes = '', shownRadios = '';
let sideDrawn = '';
function rebuild() {
  const hadEvents = layout.count > 0;
  const started = performance.now();
  layout = new Layout(store);
  if (!hadEvents || view.fitting) fitWhole();
  showSummary(store, layout);
  // The filters and the radios' boxes are made again only when there are new ones.
  const lanes = `${layout.lanes.map((lane) => `${lane.address}/${lane.port}`)}/${layout.commands}/${JSON.stringify(store.names)}`;
  if (lanes !== shownLanes) {
    showFilters(store, layout, view);
    shownLanes = lanes;
  }
  const radios = `${layout.radios.map((r) => r.address)}/${JSON.stringify(store.names)}`;
  if (radios !== shownRadios) {
    radioCanvases = [];
    showRadios(store, layout, (canvas, radio) => radioCanvases.push([canvas, radio]));
    shownRadios = radios;
  } else {
    radioCanvases = radioCanvases.map(([canvas], n) => [canvas, layout.radios[n]]);
    showLastSettings(layout);
  }
  document.getElementById('source').textContent = store.title;
  lastBuild = performance.now();
  buildCost = lastBuild - started;
}

// The first screen: a zoom where labels can be read, at the start of a capture, or live at its
// end. Most events in the stretch get a row of their own: the scale takes the typical gap
// between neighbours (a burst of polls included) as one label's height.
function fitWhole() {
  const rows = Math.max(1, Math.floor((chart.clientHeight - HEADER) / ROW));
  const count = store.count;
  const live = data.live;
  const from = live ? Math.max(0, count - 2 * rows) : 0, to = live ? count : Math.min(count, 2 * rows);
  // Events that share a time (read live in one batch) count as one gap shared out among them.
  const gaps = [];
  let previous = NaN, events = 0;
  for (let i = from; i < to; ++i) {
    if (!passes(view, store.entry(i))) continue;
    const p = store.position(i);
    ++events;
    if (!Number.isNaN(previous) && p > previous) gaps.push(p - previous);
    previous = p;
  }
  gaps.sort((a, b) => a - b);
  const typical = gaps.length ? (gaps[Math.floor(gaps.length * 0.4)] * (gaps.length + 1)) / events
    : (layout.end - layout.start) / rows;
  view.perPixel = Math.max(typical / ROW, minimumPerPixel());
  view.perPixel = Math.min(view.perPixel, ((layout.end - layout.start) * 1.05) / Math.max(1, chart.clientHeight - HEADER));
  view.top = live ? layout.end - chartSpan() * 0.9 : layout.start - ROW * view.perPixel;
  syncScale();
}

function minimumPerPixel() {
  return store.timed ? 0.0002 : 0.02;
}

// The chart never wanders off the capture: its first event a row from the top at most, its
// last near the bottom at least.
function keepInCapture() {
  const low = layout.start - ROW * view.perPixel;
  view.top = Math.min(Math.max(view.top, low), Math.max(low, layout.end - chartSpan() * 0.9));
}

function chartSpan() {
  return (chart.clientHeight - HEADER) * view.perPixel;
}

function draw() {
  queued = false;
  const started = performance.now();
  if (!layout.fresh()) {
    // A live page draws new events at once, and works out the layout again at most twice a
    // second, and seldom enough that doing so takes a tenth of its time at most: in a task of
    // its own after this frame, so that the events that came are not held up by it.
    if (layout.count === 0) rebuild();
    else if (started - lastBuild > Math.max(500, 10 * buildCost)) rebuildSoon();
    else schedule();
  }
  if (view.follow && store.count > 0) view.top = Math.max(layout.start, layout.end - chartSpan() * 0.9);
  drawChart(chart, store, layout, view);
  // The overview and the radios' plots show the layout, the view and the clock only: while a
  // live page's new events wait for the next layout, they are left as drawn, and the chart
  // alone is drawn again for each animation frame.
  const side = [layout.changes, view.top, view.perPixel, view.address, view.command, view.selected, chart.clientHeight,
    String(view.selecting), overview.clientWidth, overview.clientHeight, window.devicePixelRatio, clock.utc,
    ...radioCanvases.map(([canvas]) => `${canvas.clientWidth}x${canvas.clientHeight}`)].join('/');
  if (side !== sideDrawn) {
    drawOverview(overview, store, layout, view, chart.clientHeight);
    radioCanvases.forEach(([canvas, radio], n) => drawRadio(canvas, store, layout, view, radio, chart.clientHeight, n));
    sideDrawn = side;
  }
  const finished = performance.now();
  frameTimes.push(finished - started);
  if (page.drawnAt === undefined && store.count > 0) page.drawnAt = finished;
  if (frameTimes.length > 600) frameTimes.shift();
  statusLine.dataset.events = String(store.count);
}

let rebuildQueued = false;
function rebuildSoon() {
  if (rebuildQueued) return;
  rebuildQueued = true;
  setTimeout(() => {
    rebuildQueued = false;
    if (!layout.fresh()) rebuild();
    schedule();
  }, 0);
}

function schedule() {
  if (!queued) {
    queued = true;
    requestAnimationFrame(draw);
  }
}

function zoom(factor, anchorY) {
  view.fitting = false;
  const anchor = view.top + (anchorY - HEADER) * view.perPixel;
  const span = Math.max(layout.end - layout.start, 1);
  view.perPixel = Math.min(Math.max(view.perPixel * factor, minimumPerPixel()), (span * 4) / Math.max(chart.clientHeight, 1));
  view.top = anchor - (anchorY - HEADER) * view.perPixel;
  keepInCapture();
  syncScale();
  schedule();
}

function pan(pixels) {
  view.top += pixels * view.perPixel;
  keepInCapture();
  view.follow = false;
  schedule();
}

function syncScale() {
  const span = Math.max(layout.end - layout.start, 1);
  const lowest = Math.log(minimumPerPixel()), highest = Math.log((span * 4) / Math.max(chart.clientHeight, 1));
  const slider = document.getElementById('scale');
  slider.value = String(Math.round(((Math.log(view.perPixel) - lowest) / Math.max(highest - lowest, 1e-9)) * 1000));
}

function select(index) {
  view.selected = index;
  showDetails(store, layout, index);
  if (index >= 0) {
    const position = store.position(index);
    if (position < view.top || position > view.top + chartSpan()) view.top = position - chartSpan() / 2;
    keepInCapture();
  }
  schedule();
}

// The next event from index on, in the given direction, that the filters let through.
function step(index, direction) {
  for (let i = index + direction; i >= 0 && i < store.count; i += direction) {
    if (passes(view, store.entry(i))) return i;
  }
  return index;
}

chart.addEventListener('wheel', (event) => {
  event.preventDefault();
  if (event.ctrlKey || event.altKey) zoom(Math.exp(event.deltaY * 0.002), event.offsetY);
  else pan(event.deltaY);
}, { passive: false });

let dragging = null;
chart.addEventListener('pointerdown', (event) => {
  dragging = { y: event.clientY, moved: false };
  chart.setPointerCapture(event.pointerId);
});
chart.addEventListener('pointermove', (event) => {
  if (!dragging) return;
  const dy = event.clientY - dragging.y;
  if (Math.abs(dy) > 2) dragging.moved = true;
  if (dragging.moved) {
    pan(-dy);
    dragging.y = event.clientY;
  }
});
chart.addEventListener('pointerup', (event) => {
  const clicked = dragging && !dragging.moved;
  dragging = null;
  if (!clicked) return;
  const near = eventNear(event.offsetX, event.offsetY, 12);
  if (near >= 0) select(near);
  chart.focus();
});

chart.addEventListener('keydown', (event) => {
  const keys = {
    ArrowDown: () => select(step(view.selected < 0 ? layout.indexAt(view.top) - 1 : view.selected, 1)),
    ArrowUp: () => select(step(view.selected < 0 ? layout.indexAt(view.top) : view.selected, -1)),
    PageDown: () => pan(chart.clientHeight * 0.9),
    PageUp: () => pan(-chart.clientHeight * 0.9),
    Home: () => select(step(-1, 1)),
    End: () => select(step(store.count, -1)),
    '+': () => zoom(0.5, chart.clientHeight / 2),
    '=': () => zoom(0.5, chart.clientHeight / 2),
    '-': () => zoom(2, chart.clientHeight / 2),
    Escape: () => select(-1),
  };
  const action = keys[event.key];
  if (action) {
    event.preventDefault();
    view.follow = false;
    action();
  }
});

// The overview: a drag across it selects the stretch the chart shows; a click moves the chart
// there; the wheel zooms.
const overviewPosition = (x) => layout.start + (x / Math.max(overview.clientWidth, 1)) * (layout.end - layout.start);
overview.addEventListener('pointerdown', (event) => {
  view.selecting = [event.offsetX, event.offsetX];
  overview.setPointerCapture(event.pointerId);
});
overview.addEventListener('pointermove', (event) => {
  if (!view.selecting) return;
  view.selecting[1] = event.offsetX;
  schedule();
});
overview.addEventListener('pointerup', (event) => {
  if (!view.selecting) return;
  const [a, b] = [Math.min(view.selecting[0], event.offsetX), Math.max(view.selecting[0], event.offsetX)];
  view.selecting = null;
  view.follow = false;
  if (b - a >= 3) {
    view.fitting = false;
    const rows = Math.max(1, chart.clientHeight - HEADER);
    view.perPixel = Math.max((overviewPosition(b) - overviewPosition(a)) / rows, minimumPerPixel());
    view.top = overviewPosition(a);
    syncScale();
  } else {
    view.top = overviewPosition(a) - chartSpan() / 2;
  }
  keepInCapture();
  schedule();
});
overview.addEventListener('wheel', (event) => {
  event.preventDefault();
  zoom(Math.exp(event.deltaY * 0.002), chart.clientHeight / 2);
}, { passive: false });

document.getElementById('scale').addEventListener('input', (event) => {
  const span = Math.max(layout.end - layout.start, 1);
  const lowest = Math.log(minimumPerPixel()), highest = Math.log((span * 4) / Math.max(chart.clientHeight, 1));
  const wanted = Math.exp(lowest + (Number(event.target.value) / 1000) * (highest - lowest));
  zoom(wanted / view.perPixel, chart.clientHeight / 2);
});
document.getElementById('filter-address').addEventListener('change', (event) => {
  view.address = event.target.value === '' ? -1 : Number(event.target.value);
  schedule();
});
document.getElementById('filter-command').addEventListener('change', (event) => {
  view.command = event.target.value === '' ? -1 : Number(event.target.value);
  schedule();
});
document.getElementById('clock').addEventListener('change', (event) => setClock(event.target.value === 'utc'));
document.getElementById('follow').addEventListener('click', () => {
  view.follow = true;
  schedule();
});
window.addEventListener('resize', schedule);

// UTC or local time, for the chart, the plots, the hover and the details at once.
function setClock(utc) {
  clock.utc = utc;
  document.getElementById('clock').value = utc ? 'utc' : 'local';
  showDetails(store, layout, view.selected);
  schedule();
}

// The request an answer answers, and the answer a request got, are a click away.
document.getElementById('details-fields').addEventListener('click', (event) => {
  const link = event.target.closest('[data-event]');
  if (!link) return;
  event.preventDefault();
  view.follow = false;
  select(Number(link.dataset.event));
});

// The hover: an event's time and words on the chart, a time and frequency on a radio's plot.
const tip = document.getElementById('tip');
function showTip(event, text) {
  if (!text) {
    tip.hidden = true;
    return;
  }
  tip.textContent = text;
  tip.hidden = false;
  const x = Math.min(event.clientX + 14, window.innerWidth - tip.offsetWidth - 4);
  tip.style.left = `${x + window.scrollX}px`;
  tip.style.top = `${event.clientY + 16 + window.scrollY}px`;
}

// The event under the pointer: the one whose label it is on, else the nearest within a few
// pixels (within).
function eventNear(offsetX, offsetY, within = 8) {
  const label = drawn.chart.labels.find((l) => l.event !== undefined && offsetX >= l.x && offsetX <= l.x + l.w &&
    offsetY >= l.y && offsetY <= l.y + l.h);
  if (label) return label.event;
  const { first, last } = visible(view, layout, chart.clientHeight);
  if (last - first > 20000) return -1;
  const position = view.top + (offsetY - HEADER) * view.perPixel;
  let best = -1, distance = Infinity;
  for (let i = Math.max(0, first - 1); i < Math.min(store.count, last + 1); ++i) {
    if (!passes(view, store.entry(i))) continue;
    const d = Math.abs(store.position(i) - position) / view.perPixel;
    if (d < distance) {
      best = i;
      distance = d;
    }
  }
  return distance < within ? best : -1;
}

chart.addEventListener('mousemove', (event) => {
  if (dragging) return;
  const i = eventNear(event.offsetX, event.offsetY);
  if (i < 0) return showTip(event, '');
  const entry = store.entry(i);
  const time = store.timed ? fullTime(store.position(i)) : `event #${store.numberOf(i)}`;
  const name = (lane, address) => (lane !== undefined ? layout.laneName(lane) : store.nameOf(address));
  const who = entry.kind === FRAME
    ? `${name(layout.senderLane(entry), entry.from)} to ${entry.to === 0 ? 'all' : name(layout.receiverLane(entry), entry.to)}: ` : '';
  return showTip(event, `${time}\n${who}${labelOf(store, i)}`);
});
chart.addEventListener('mouseleave', () => showTip(null, ''));
document.getElementById('radio-list').addEventListener('mousemove', (event) => {
  const found = radioCanvases.find(([canvas]) => canvas === event.target);
  showTip(event, found ? radioAt(store, view, found[1], chart.clientHeight, found[0].clientWidth, event.offsetX) : '');
});
document.getElementById('radio-list').addEventListener('mouseleave', () => showTip(null, ''));

// Live: the server's event stream. EventSource reconnects by itself, and tells the server the
// last event it had; a new decoder run starts the picture afresh.
function listen() {
  let session = null;
  const source = new EventSource('events');
  source.addEventListener('hello', (message) => {
    const hello = JSON.parse(message.data);
    if (hello.session !== store.session) {
      store.reset();
      store.session = hello.session;
      view.selected = -1;
      showDetails(store, layout, -1);
    }
    session = hello.session;
    store.names = hello.names || {};
    statusLine.textContent = 'live';
    schedule();
  });
  source.addEventListener('skipped', (message) => {
    const gap = JSON.parse(message.data);
    statusLine.textContent = `live; ${counted(gap.to - gap.from, 'event')} went by while this tab was behind`;
  });
  // A message brings the events the server had ready at once, an event a line; its id is the
  // last one's number, as the decoder numbered them.
  source.addEventListener('message', (message) => {
    const lines = message.data.split('\n');
    const last = Number(message.lastEventId.slice(message.lastEventId.lastIndexOf('-') + 1));
    const first = last > 0 ? last - lines.length + 1 : NaN;
    lines.forEach((line, n) => store.addLine(line, first + n));
    schedule();
  });
  source.addEventListener('error', () => {
    if (source.readyState === EventSource.CLOSED) {
      refused();
    } else {
      statusLine.textContent = 'reconnecting…';
    }
  });
  return () => session;
}

// The server answered, but not with the stream (EventSource then gives up): ask it why, say
// so, and try again when it says to. A HEAD request takes no stream's place.
async function refused() {
  let seconds = 1;
  try {
    const answer = await fetch('events', { method: 'HEAD', cache: 'no-store' });
    if (!answer.ok) {
      seconds = Math.min(Math.max(Number(answer.headers.get('Retry-After')) || 10, 1), 60);
      const why = answer.status === 503
        ? 'the server streams to as many views as it takes at once, and all are open'
        : `the server refused the events (${answer.status} ${answer.statusText})`;
      statusLine.textContent = `not live: ${why}; trying again in ${seconds} s`;
    }
  } catch {
    statusLine.textContent = 'reconnecting…';
  }
  setTimeout(listen, seconds * 1000);
}

const started = performance.now();
const data = JSON.parse(document.getElementById('vestrel-data').textContent);
page.timings = { parsed: performance.now() - started };
if (data.live) {
  store.names = data.names || {};
  view.follow = true;
  listen();
} else {
  store.load(data);
  statusLine.textContent = counted(store.count, 'event');
}
page.timings.loaded = performance.now() - started;
rebuild();
page.timings.laidOut = performance.now() - started;
syncScale();
schedule();


