// Lanes, joins, the overview's counts, the radios' steps (from the decoder's radio events) and
// the summary, worked out from the events in one pass, so that drawing only looks things up.
// A lane is an address, or in a hub's record an address and the program behind it: two
// programs at E0 are two lanes.

import { FRAME, JAM, NOISE, RADIO, UNANSWERED, hexText } from './events.js';

export const BUCKETS = 8192;
export const JAM_CODE = -1, OTHER_CODE = -2;

// The program on each side of a frame, if any: the sender's unless it was handed the frame.
function senderPort(entry) {
  return entry.portReceived ? '' : entry.port;
}
function receiverPort(entry) {
  return entry.portReceived ? entry.port : '';
}
function laneKey(address, port) {
  return port ? `${address}/${port}` : address;
}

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
    // Garbled bytes can look like any address: a lane, and a row of the page's own counts,
    // wait for a whole frame that shows the address talking.
    const seen = new Map();
    const talkers = new Set();
    const commands = new Set();
    const see = (address, port) => {
      const key = laneKey(address, port);
      if (!seen.has(key)) seen.set(key, { address, port });
    };
    for (const entry of store.dictionary) {
      if (entry.kind !== FRAME) continue;
      commands.add(entry.command);
      if (!entry.talking) continue;
      see(entry.from, senderPort(entry));
      talkers.add(entry.from);
      if (entry.to !== 0) see(entry.to, receiverPort(entry));
    }
    this.lanes = [...seen.values()].sort((a, b) => a.address - b.address || (a.port < b.port ? -1 : a.port > b.port ? 1 : 0));
    this.laneOf = new Map(this.lanes.map((lane, n) => [laneKey(lane.address, lane.port), n]));
    // An address's first lane, for what names the address alone (a note of no answer).
    this.firstLaneOf = new Map();
    this.lanes.forEach((lane, n) => { if (!this.firstLaneOf.has(lane.address)) this.firstLaneOf.set(lane.address, n); });
    this.addresses = [...new Set(this.lanes.map((lane) => lane.address))];
    this.commands = [...commands].sort((a, b) => a - b);
    this.start = count > 0 ? store.position(0) : 0;
    this.end = count > 0 ? store.position(count - 1) : 1;
    if (!(this.end > this.start)) this.end = this.start + 1;

    const lanes = this.lanes.length;
    const span = this.end - this.start;
    this.traffic = new Uint32Array(BUCKETS * Math.max(lanes, 1));
    this.jams = new Uint32Array(BUCKETS);
    this.warnings = new Uint32Array(BUCKETS);
    // Each answer's request and each request's answer, as the decoder paired them.
    this.requestOf = new Int32Array(count).fill(-1);
    this.answerOf = new Int32Array(count).fill(-1);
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
    const steps = (list, position, value, i) => {
      if (list.length === 0 || list[list.length - 1][1] !== value) list.push([position, value, i]);
    };
    // What each distinct event adds, worked out once: a day repeats a few thousand of them.
    const ROLES = { request: 1, answer: 2, unasked: 3 };
    const plans = store.dictionary.map((entry) => {
      const object = entry.object;
      const hasRow = entry.kind === FRAME ? talkers.has(entry.from) : entry.from >= 0;
      const plan = { entry, counts: hasRow ? counts(entry.from) : null, lane: this.senderLane(entry),
        role: ROLES[object.role] || 0, ok: object.reply === 'OK', ng: object.reply === 'NG', radio: null };
      if (entry.kind === RADIO && entry.radio >= 0) plan.radio = radio(entry.radio);
      return plan;
    });
    // Per distinct event, what counting it per pixel row needs: its sender's lane for a frame,
    // JAM_CODE for a jam, OTHER_CODE else; and whether it was warned.
    this.codes = new Int32Array(plans.length);
    this.warned = new Uint8Array(plans.length);
    plans.forEach((plan, n) => {
      const entry = plan.entry;
      this.codes[n] = entry.kind === FRAME && plan.lane !== undefined ? plan.lane : entry.kind === JAM ? JAM_CODE : OTHER_CODE;
      this.warned[n] = entry.warned && entry.kind !== RADIO ? 1 : 0;
    });
    let jams = 0, noiseBytes = 0, frames = 0;
    const factor = BUCKETS / span;
    const entries = store.entries, times = store.timed ? store.times : null, answers = store.answers;
    const timing = store.summary === null;  // the decoder's summary has the answer times already
    for (let i = 0; i < count; ++i) {
      const plan = plans[entries[i]];
      const entry = plan.entry;
      const position = times ? times[i] : i;
      const bucket = Math.min(BUCKETS - 1, Math.floor((position - this.start) * factor));
      if (entry.warned) ++this.warnings[bucket];
      if (entry.kind !== FRAME) {
        if (plan.radio) {
          // The decoder's state after the frame before it; the step points at that frame.
          const object = entry.object;
          const frame = i > 0 && plans[entries[i - 1]].entry.kind === FRAME ? i - 1 : i;
          if (object.frequency_hz !== undefined) steps(plan.radio.frequency, position, object.frequency_hz, frame);
          if (object.mode !== undefined) steps(plan.radio.mode, position, object.mode, frame);
          if (object.ptt !== undefined) steps(plan.radio.ptt, position, object.ptt, frame);
        } else if (entry.kind === JAM) {
          ++this.jams[bucket];
          ++jams;
        } else if (entry.kind === NOISE) {
          noiseBytes += entry.object.bytes || 0;
        } else if (entry.kind === UNANSWERED) {
          ++plan.counts.unanswered;
        }
        continue;
      }
      ++frames;
      if (plan.lane !== undefined) ++this.traffic[plan.lane * BUCKETS + bucket];
      const sender = plan.counts;
      if (!sender) continue;  // an address no whole frame has shown
      ++sender.sent;
      if (plan.ok) ++sender.ok;
      if (plan.ng) ++sender.ng;
      if (plan.role === 1) {
        ++sender.requests;
      } else if (plan.role >= 2) {
        ++sender.answers;
        if (plan.role === 3) {
          ++sender.unasked;
        } else {
          const request = store.requestOf(i);
          if (request >= 0) {
            this.requestOf[i] = request;
            this.answerOf[request] = i;
          }
        }
        if (timing && answers[i] >= 0) sender.times.push(answers[i]);
      }
    }
    this.radios = [...radios.values()].filter((r) => r.frequency.length > 0 || r.mode.length > 0)
      .sort((a, b) => a.address - b.address);
    for (const r of this.radios) r.columns = this.columnsOf(r.frequency);
    this.summary = store.summary ? fromDecoder(store.summary) : computed(counted, frames, jams, noiseBytes);
  }

  // A long day of tuning, boiled down for drawing: per stretch of the capture, the lowest,
  // highest and last frequency, so that a step plot costs the same whatever its length.
  columnsOf(steps) {
    const low = new Float64Array(BUCKETS).fill(NaN), high = new Float64Array(BUCKETS).fill(NaN);
    const last = new Float64Array(BUCKETS).fill(NaN);
    const span = this.end - this.start;
    for (const [position, hz] of steps) {
      const b = Math.min(BUCKETS - 1, Math.max(0, Math.floor(((position - this.start) / span) * BUCKETS)));
      low[b] = Number.isNaN(low[b]) ? hz : Math.min(low[b], hz);
      high[b] = Number.isNaN(high[b]) ? hz : Math.max(high[b], hz);
      last[b] = hz;
    }
    return { low, high, last };
  }

  // The lanes of a frame's sender and receiver (undefined for none yet: a live page lays out
  // new lanes soon); for other events, the lane of the address and program they name, else
  // the address's first.
  senderLane(entry) {
    if (entry.kind !== FRAME) return this.laneOf.get(laneKey(entry.from, entry.port)) ?? this.firstLaneOf.get(entry.from);
    return this.laneOf.get(laneKey(entry.from, senderPort(entry)));
  }

  receiverLane(entry) {
    return this.laneOf.get(laneKey(entry.to, receiverPort(entry)));
  }

  // A lane's name: the address's, and the program's in a hub's record.
  laneName(lane) {
    const { address, port } = this.lanes[lane];
    return port ? `${this.store.nameOf(address)} (${port})` : this.store.nameOf(address);
  }

  fresh() {
    return this.changes === this.store.changes;
  }

  // The first event at or after position p (binary search: positions only grow). Events that
  // came after the layout was worked out are found too, so that they are drawn at once.
  indexAt(p) {
    let low = 0, high = this.store.count;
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
    framesLost: summary.frames_lost || 0,
    shared: Object.entries(summary.shared || {}).map(([hex, counts]) => [parseInt(hex, 16), counts]),
    rows: [...rows.entries()].sort((a, b) => a[0] - b[0]),
    // In a hub's record, per program: what it sent the radio and the answers it was handed.
    programs: Object.entries(summary.programs || {}).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)) };
}

// Counted by the page from the events so far, until the decoder's summary comes.
function computed(counted, frames, jams, noiseBytes) {
  const rows = [...counted.entries()].sort((a, b) => a[0] - b[0]).map(([address, c]) => {
    const sorted = c.times.sort((a, b) => a - b);
    const row = { ...c, median: median(sorted), worst: sorted.length ? sorted[sorted.length - 1] : NaN };
    delete row.times;
    return [address, row];
  });
  return { fromDecoder: false, frames, jams, noiseBytes, framesLost: 0, shared: [], rows, programs: [] };
}

export function commandText(command) {
  return hexText(command);
}
