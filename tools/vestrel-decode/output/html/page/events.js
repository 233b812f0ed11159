// The events of the bus, as the decoder's JSON contract has them, kept as columns: each
// distinct event object once in a dictionary, and per event its place there, its time, its
// answer time and the number of the request it answers (the decoder's word: the page pairs
// nothing itself). An embedded page brings the columns ready made; a live page adds one event
// at a time, numbered as the decoder numbered it.

// A radio event is the decoder's word on what a radio is tuned to after the frame before it:
// no lane, no note, only the radios' plots.
export const FRAME = 0, JAM = 1, NOISE = 2, NOTE = 3, UNANSWERED = 4, RADIO = 5;

function hexByte(text) {
  return text === undefined ? -1 : parseInt(text, 16);
}

// What the drawing needs of an event object, worked out once per distinct object.
function prepare(object) {
  const entry = { object, kind: NOTE, from: -1, to: -1, command: -1, label: '', warned: false };
  switch (object.kind) {
    case 'frame':
      entry.kind = FRAME;
      entry.label = object.meaning || '';
      break;
    case 'jam':
      entry.kind = JAM;
      entry.label = 'jam';
      break;
    case 'noise':
      entry.kind = NOISE;
      entry.label = object.meaning || 'noise';
      break;
    case 'radio':
      entry.kind = RADIO;
      break;
    default:
      entry.kind = object.from !== undefined ? UNANSWERED : NOTE;
      entry.label = object.text || '';
  }
  entry.from = hexByte(object.from);
  entry.to = hexByte(object.to);
  entry.command = hexByte(object.command);
  entry.warned = Array.isArray(object.warnings) && object.warnings.length > 0;
  // In a hub's record, the program on the frame's controller side: the sender, or with
  // port_received the receiver.
  entry.port = typeof object.port === 'string' ? object.port : '';
  entry.portReceived = object.port_received === true;
  // An embedded page's answer keeps its request as the distance back to it.
  entry.back = object.request_back > 0 ? object.request_back : 0;
  delete object.request_back;
  // The decoder's word: a garbled, cut-off or unasked frame shows no address talking.
  entry.talking = entry.kind === FRAME && object.shows_talking !== false;
  entry.radio = entry.kind === RADIO ? hexByte(object.address) : -1;
  return entry;
}

function fromBase64(text, Type) {
  if (!text) return null;
  if (Uint8Array.fromBase64) return new Type(Uint8Array.fromBase64(text).buffer);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return new Type(bytes.buffer);
}

export class Store {
  constructor() {
    this.changes = 0;
    this.reset();
  }

  reset() {
    this.dictionary = [];
    this.places = new Map();
    this.entries = new Uint32Array(1024);
    this.times = new Float64Array(1024);
    this.answers = new Float32Array(1024);
    this.requests = new Float64Array(1024);  // the number of the request answered; 0: none
    // Runs of consecutively numbered events, [first index, its number]: a live tab that joined
    // late or fell behind has gaps.
    this.runs = [];
    this.lastNumber = 0;
    this.count = 0;
    this.timed = false;
    this.names = {};
    this.shownAddresses = new Set();  // those a whole frame has shown talking
    this.summary = null;
    this.title = '';
    ++this.changes;
  }

  load(data) {
    this.reset();
    this.names = data.names || {};
    this.title = data.title || '';
    this.summary = data.summary || null;
    for (const object of data.dictionary || []) {
      this.places.set(JSON.stringify(object), this.dictionary.length);
      this.keep(prepare(object));
    }
    this.count = data.count || 0;
    this.entries = fromBase64(data.entries, Uint32Array) || new Uint32Array(0);
    const times = fromBase64(data.times, Float64Array);
    this.timed = times !== null;
    this.times = times || new Float64Array(0);
    this.answers = fromBase64(data.answers, Float32Array) || new Float32Array(this.count).fill(-1);
    this.requests = new Float64Array(this.count);
    for (let i = 0; i < this.count; ++i) {
      const back = this.dictionary[this.entries[i]].back;
      if (back > 0 && back <= i) this.requests[i] = i + 1 - back;
    }
    this.runs = this.count > 0 ? [[0, 1]] : [];
    this.lastNumber = this.count;
    ++this.changes;
  }

  // One event object of the decoder's JSON Lines, with its number (the next one unless told).
  add(object, number = this.lastNumber + 1) {
    if (object.kind === 'summary') {
      this.summary = object;
      ++this.changes;
      return;
    }
    const time = object.time !== undefined ? Date.parse(object.time) / 1000 : NaN;
    const answer = object.answer_ms !== undefined ? object.answer_ms : -1;
    const request = object.request_event > 0 ? object.request_event : 0;
    delete object.time;
    delete object.answer_ms;
    delete object.request_event;
    const key = JSON.stringify(object);
    let place = this.places.get(key);
    if (place === undefined) {
      place = this.dictionary.length;
      this.places.set(key, place);
      this.keep(prepare(object));
    }
    this.append(place, time, answer, request, number);
  }

  // One line of the decoder's JSON Lines as the live stream brings it, with its number. Most
  // events repeat one seen before but for their time, answer time and request: those are found
  // by the rest of their text, and only a new one is parsed. In JSON text a quote inside a
  // string is escaped, so these patterns find only the event's own fields.
  addLine(text, number = this.lastNumber + 1) {
    if (text.startsWith('{"kind":"summary"')) {
      this.add(JSON.parse(text));
      return;
    }
    let key = text, time = NaN, answer = -1, request = 0;
    const timed = key.indexOf(',"time":"');
    if (timed >= 0) {
      const end = key.indexOf('"', timed + 9);
      time = Date.parse(key.slice(timed + 9, end)) / 1000;
      key = key.slice(0, timed) + key.slice(end + 1);
    }
    const answered = key.indexOf(',"answer_ms":');
    if (answered >= 0) {
      let end = answered + 13;
      while (end < key.length && key[end] !== ',' && key[end] !== '}') ++end;
      answer = Number(key.slice(answered + 13, end));
      key = key.slice(0, answered) + key.slice(end);
    }
    const asked = key.lastIndexOf(',"request_event":');
    if (asked >= 0) {
      let end = asked + 17;
      while (end < key.length && key[end] !== ',' && key[end] !== '}') ++end;
      request = Number(key.slice(asked + 17, end));
      key = key.slice(0, asked) + key.slice(end);
    }
    let place = this.places.get(key);
    if (place === undefined) {
      place = this.dictionary.length;
      this.places.set(key, place);
      this.keep(prepare(JSON.parse(key)));
    }
    this.append(place, time, answer, request, number);
  }

  // A distinct event, once.
  keep(entry) {
    this.dictionary.push(entry);
    if (!entry.talking) return;
    this.shownAddresses.add(entry.from);
    this.shownAddresses.add(entry.to);
  }

  append(place, time, answer, request, number) {
    if (this.count === this.entries.length) this.grow();
    if (!Number.isNaN(time)) this.timed = true;
    if (!(number > 0)) number = this.lastNumber + 1;
    if (this.runs.length === 0 || number !== this.lastNumber + 1) this.runs.push([this.count, number]);
    this.lastNumber = number;
    this.entries[this.count] = place;
    this.times[this.count] = time;
    this.answers[this.count] = answer;
    this.requests[this.count] = request > 0 && request < number ? request : 0;
    ++this.count;
    ++this.changes;
  }

  grow() {
    const size = Math.max(1024, this.entries.length * 2);
    const grown = (old, Type) => {
      const column = new Type(size);
      column.set(old.subarray(0, this.count));
      return column;
    };
    this.entries = grown(this.entries, Uint32Array);
    this.times = grown(this.times, Float64Array);
    this.answers = grown(this.answers, Float32Array);
    this.requests = grown(this.requests, Float64Array);
  }

  entry(i) {
    return this.dictionary[this.entries[i]];
  }

  // The decoder's number of event i.
  numberOf(i) {
    const runs = this.runs;
    let low = 0, high = runs.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (runs[middle][0] <= i) low = middle;
      else high = middle - 1;
    }
    return runs.length ? runs[low][1] + (i - runs[low][0]) : i + 1;
  }

  // The event the decoder numbered so, or -1 when this page does not have it.
  indexOf(number) {
    const runs = this.runs;
    let low = 0, high = runs.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (runs[middle][1] <= number) low = middle;
      else high = middle - 1;
    }
    if (runs.length === 0 || runs[low][1] > number) return -1;
    const index = runs[low][0] + (number - runs[low][1]);
    const end = low + 1 < runs.length ? runs[low + 1][0] : this.count;
    return index < end ? index : -1;
  }

  // The request event i answers, as the decoder paired them; -1 for none, or one not here.
  requestOf(i) {
    return this.requests[i] > 0 ? this.indexOf(this.requests[i]) : -1;
  }

  // Where event i sits on the time axis: seconds when the events were timed, else its number.
  position(i) {
    return this.timed ? this.times[i] : i;
  }

  // The whole event i as --json writes it.
  object(i) {
    const object = { ...this.entry(i).object };
    if (this.timed && !Number.isNaN(this.times[i])) object.time = new Date(this.times[i] * 1000).toISOString();
    if (this.answers[i] >= 0) object.answer_ms = Math.round(this.answers[i] * 10) / 10;
    if (this.requests[i] > 0) object.request_event = this.requests[i];
    return object;
  }

  // An address that garbled bytes alone have shown goes by its digits: no radio is known there.
  nameOf(address) {
    const hex = hexText(address);
    const name = this.shownAddresses.has(address) ? this.names[hex] : undefined;
    return name ? `${hex} ${name}` : hex;
  }
}

export function hexText(byte) {
  return byte.toString(16).toUpperCase().padStart(2, '0');
}
