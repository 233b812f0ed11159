// Lanes, joins, the overview's counts, the radios' steps and the summary, worked out from the
// events in one pass, so that drawing only looks things up.

import { FRAME, JAM, NOISE, UNANSWERED, hexText } from './events.js';

export const BUCKETS = 2048;

function median(sorted) {
  if (sorted.length === 0) return NaN;
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export class Layout {
  constructor(store) {
    this.store = store;
    this.lanes = [];
    this.laneOf = new Map();
    this.build();
  }

  build() {
    const store = this.store;
    const count = store.count;
    this.changes = store.changes;
    this.count = count;
    const seen = new Set();
    const commands = new Set();
    for (const entry of store.dictionary) {
      if (entry.kind !== FRAME) continue;
      seen.add(entry.from);
      if (entry.to !== 0) seen.add(entry.to);
      commands.add(entry.command);
    }
    this.lanes = [...seen].sort((a, b) => a - b);
    this.laneOf = new Map(this.lanes.map((address, lane) => [address, lane]));
    this.commands = [...commands].sort((a, b) => a - b);
    this.start = count > 0 ? store.position(0) : 0;
    this.end = count > 0 ? store.position(count - 1) : 1;
    if (!(this.end > this.start)) this.end = this.start + 1;

    const lanes = this.lanes.length;
    const span = this.end - this.start;
    this.traffic = new Uint32Array(BUCKETS * Math.max(lanes, 1));
    this.jams = new Uint32Array(BUCKETS);
    this.warnings = new Uint32Array(BUCKETS);
    this.requestOf = new Int32Array(count).fill(-1);
    const openRequests = new Map();
    const radios = new Map();
    const radio = (address) => {
      let found = radios.get(address);
      if (!found) {
        found = { address, frequency: [], mode: [], ptt: [] };
        radios.set(address, found);
      }
      return found;
    };
    const counted = new Map();
    const counts = (address) => {
      let found = counted.get(address);
      if (!found) {
        found = { sent: 0, requests: 0, answers: 0, ok: 0, ng: 0, unanswered: 0, unasked: 0, times: [] };
        counted.set(address, found);
      }
      return found;
    };
    let jams = 0, noiseBytes = 0, frames = 0;
    for (let i = 0; i < count; ++i) {
      const entry = store.entry(i);
      const position = store.position(i);
      const bucket = Math.min(BUCKETS - 1, Math.floor(((position - this.start) / span) * BUCKETS));
      if (entry.warned) ++this.warnings[bucket];
      if (entry.kind === JAM) {
        ++this.jams[bucket];
        ++jams;
        continue;
      }
      if (entry.kind === NOISE) {
        noiseBytes += entry.object.bytes || 0;
        continue;
      }
      if (entry.kind === UNANSWERED) {
        ++counts(entry.from).unanswered;
        continue;
      }
      if (entry.kind !== FRAME) continue;
      ++frames;
      ++this.traffic[this.laneOf.get(entry.from) * BUCKETS + bucket];
      const object = entry.object;
      const sender = counts(entry.from);
      ++sender.sent;
      if (object.reply === 'OK') ++sender.ok;
      if (object.reply === 'NG') ++sender.ng;
      const pair = entry.from * 256 + entry.to;
      if (object.role === 'request') {
        ++sender.requests;
        openRequests.set(pair, i);
      } else if (object.role === 'answer' || object.role === 'unasked') {
        ++sender.answers;
        if (object.role === 'unasked') ++sender.unasked;
        const asked = entry.to * 256 + entry.from;
        const request = openRequests.get(asked);
        if (object.role === 'answer' && request !== undefined) {
          this.requestOf[i] = request;
          openRequests.delete(asked);
        }
        if (store.answers[i] >= 0) sender.times.push(store.answers[i]);
      }
      const steps = (list, value) => {
        if (list.length === 0 || list[list.length - 1][1] !== value) list.push([position, value, i]);
      };
      if (object.frequency_hz !== undefined) steps(radio(entry.radio).frequency, object.frequency_hz);
      if (object.mode !== undefined) steps(radio(entry.radio).mode, object.mode);
      if (object.ptt !== undefined) steps(radio(entry.radio).ptt, object.ptt);
    }
    this.radios = [...radios.values()].filter((r) => r.frequency.length > 0 || r.mode.length > 0)
      .sort((a, b) => a.address - b.address);
    this.summary = store.summary ? fromDecoder(store.summary) : computed(counted, frames, jams, noiseBytes);
  }

  fresh() {
    return this.changes === this.store.changes;
  }

  // The first event at or after position p (binary search: positions only grow).
  indexAt(p) {
    let low = 0, high = this.count;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.store.position(middle) < p) low = middle + 1;
      else high = middle;
    }
    return low;
  }
}

// The decoder's own summary, per address, as the table shows it.
function fromDecoder(summary) {
  const rows = new Map();
  const fields = ['sent', 'requests', 'answers', 'ok', 'ng', 'unanswered', 'unasked'];
  for (const field of fields) {
    for (const [hex, value] of Object.entries(summary[field] || {})) {
      const address = parseInt(hex, 16);
      if (!rows.has(address)) rows.set(address, Object.fromEntries(fields.map((f) => [f, 0])));
      rows.get(address)[field] = value;
    }
  }
  for (const [hex, times] of Object.entries(summary.answer_ms || {})) {
    const address = parseInt(hex, 16);
    const row = rows.get(address);
    if (row) Object.assign(row, { median: times.median, worst: times.worst });
  }
  return { fromDecoder: true, frames: summary.frames, jams: summary.jams, noiseBytes: summary.noise_bytes,
    rows: [...rows.entries()].sort((a, b) => a[0] - b[0]) };
}

// Counted by the page from the events so far, until the decoder's summary comes.
function computed(counted, frames, jams, noiseBytes) {
  const rows = [...counted.entries()].sort((a, b) => a[0] - b[0]).map(([address, c]) => {
    const sorted = c.times.sort((a, b) => a - b);
    const row = { ...c, median: median(sorted), worst: sorted.length ? sorted[sorted.length - 1] : NaN };
    delete row.times;
    return [address, row];
  });
  return { fromDecoder: false, frames, jams, noiseBytes, rows };
}

export function commandText(command) {
  return hexText(command);
}
