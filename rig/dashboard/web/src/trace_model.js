// The trace page's model: a recording's events (as tesmora-host view embeds them) played into
// what each instrument showed over the session: its plotted rows (the columns of
// /api/history, a row at every instant where something shown changed, on each clock: plant
// time, and real time, in which a virtual clock's session at one plant instant unfolds), its exchanges,
// the spans its line faults were set, and its register image at any event; beside them the
// session's control commands and line events, the span left out and the event replay marked.
import { escapeBytes, fidelityText } from './escape.js';
import { roleValue } from './rig_state.js';

const CHECKPOINT = 512; // image events between kept copies of an image

// The recording's line of each event, from runs of [first line, count].
export function lineNumbers(runs) {
  const lines = [];
  for (const [first, count] of runs) for (let i = 0; i < count; i++) lines.push(first + i);
  return lines;
}

// The kind a fault's report or command names: "drop (2 left)" and "fault drop 2" are "drop".
export function faultKind(text) {
  const match = /^[a-z-]+/.exec(text);
  return match ? match[0] : text;
}

function commandWords(command) {
  const words = command.trim().split(/[ \t]+/);
  return words[0] && words[0].startsWith('@') ? words.slice(1) : words;
}

// The last index of sorted `list` whose key is at most `value`, or -1.
export function lastAtMost(list, value, key = (x) => x) {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (key(list[middle]) <= value) low = middle + 1;
    else high = middle;
  }
  return low - 1;
}

export const CLOCKS = ['plant', 'real'];
// An event's time in seconds on `clock`.
export const secondsOn = (event, clock) => (clock === 'plant' ? event.plant_us : event.us) / 1e6;

// The columns beside each quantity's (by its key).
const STATE_COLUMNS = ['seconds', 'alarms', 'online', 'plugged', 'running'];

class TracedInstrument {
  constructor(name, description) {
    this.name = name;
    this.roles = description.roles;
    this.map = description.map;
    this.quantities = description.quantities;
    const columns = [...STATE_COLUMNS, ...Object.keys(this.quantities)];
    this.flags = [];
    this.words = [];
    this.plugged = true;
    this.running = false;
    this.rows = Object.fromEntries(CLOCKS.map((clock) => [clock,
      { ...Object.fromEntries(columns.map((c) => [c, []])), instrument: name, bucketSeconds: 0 }]));
    this.exchanges = [];
    this.bands = [];
    this.open = new Map(); // fault kind -> its band while set
    this.images = []; // event index of each image event, with its changes
    this.checkpoints = [];
  }

  take(flags, words) {
    this.flags = flags.slice();
    this.words = words.slice();
    this.keep(-1);
  }

  keep(index) {
    this.checkpoints.push({ at: this.images.length, index, flags: this.flags.slice(), words: this.words.slice() });
  }

  apply(index, changes) {
    for (const change of changes) {
      if ('flag' in change) this.flags[change.flag] = change.value;
      else this.words[change.word] = change.value;
    }
    this.images.push({ index, changes });
    if (this.images.length % CHECKPOINT === 0) this.keep(index);
  }

  // A row on each clock for what the instrument shows now, at `event`'s time.
  sample(event) {
    for (const clock of CLOCKS) this.sampleOn(this.rows[clock], secondsOn(event, clock));
  }

  // The row at `seconds` (the last row again when it is of the same instant).
  sampleOn(rows, seconds) {
    const at = rows.seconds.length && rows.seconds.at(-1) === seconds ? rows.seconds.length - 1 : rows.seconds.length;
    let alarms = 0;
    for (const input of this.map.alarmInputs) if (this.flags[input]) alarms |= 1 << input;
    const values = { seconds, alarms, online: this.flags[this.map.onlineSwitch] === 1 ? 1 : 0,
      plugged: this.plugged ? 1 : 0, running: this.running ? 1 : 0 };
    for (const key of Object.keys(this.quantities)) values[key] = roleValue(this.quantities, this, key);
    for (const [column, value] of Object.entries(values)) rows[column][at] = value;
  }

  // The image after event `index`.
  imageAt(index) {
    const from = this.checkpoints[Math.max(0, lastAtMost(this.checkpoints, index, (c) => c.index))];
    const flags = from.flags.slice();
    const words = from.words.slice();
    for (let i = from.at; i < this.images.length && this.images[i].index <= index; i++)
      for (const change of this.images[i].changes) {
        if ('flag' in change) flags[change.flag] = change.value;
        else words[change.word] = change.value;
      }
    return { flags, words, roles: this.roles };
  }

  fault(command, event, index) {
    const [, kind] = commandWords(command);
    const ending = kind === 'clear' ? [...this.open.keys()] : [kind];
    for (const k of ending) this.open.delete(k);
    if (kind !== 'clear') {
      // From the command to the last reply it acted on: its first and last events.
      const band = { kind, text: commandWords(command).join(' '), start: event, end: event, index, until: index, acted: 0 };
      this.bands.push(band);
      this.open.set(kind, band);
    }
  }

  acted(kind, event, index) {
    const band = this.open.get(kind);
    if (band) {
      band.end = event;
      band.until = index;
      band.acted++;
    }
  }
}

export function buildTrace(trace) {
  const { registers, quantities } = trace.description;
  const model = { source: trace.source, registers, quantities, instruments: new Map(), order: [],
    notes: [], events: trace.events, lines: lineNumbers(trace.lineRuns), omitted: trace.omitted,
    mark: trace.mark, times: { plant: [], real: [] }, lastUs: 0, lastPlantSeconds: 0 };
  const instrumentOf = (name) => {
    let instrument = model.instruments.get(name);
    if (!instrument) {
      instrument = new TracedInstrument(name, trace.description);
      model.instruments.set(name, instrument);
      model.order.push(name);
    }
    return instrument;
  };
  const note = (index, event, kind, text) => model.notes.push({ index, line: model.lines[index],
    us: event.us, plant_us: event.plant_us, instrument: event.instrument, kind, text });
  let latest = 0;
  let latestUs = 0;
  trace.events.forEach((event, index) => {
    if (model.omitted && index === model.omitted.at) resume(model, instrumentOf, index);
    // Each clock's times, never decreasing, to find the event at an instant.
    latest = Math.max(latest, event.plant_us);
    latestUs = Math.max(latestUs, event.us);
    model.times.plant.push(latest);
    model.times.real.push(latestUs);
    const instrument = event.instrument === '' ? null : instrumentOf(event.instrument);
    const exchange = instrument && instrument.exchanges.at(-1);
    // Why a chunk got no reply: on the chunk itself, or on a later event of its exchange.
    if (event.reason !== undefined && exchange && event.kind !== 'chunk') exchange.reason = event.reason;
    switch (event.kind) {
      case 'start':
        instrument.take(event.flags, event.words);
        break;
      case 'image':
        instrument.apply(index, event.changes);
        break;
      case 'plant':
        instrument.running = event.running;
        break;
      case 'link':
        instrument.plugged = event.text === 'online';
        if (instrument.plugged) instrument.acted('unplug', event, index);
        note(index, event, 'link', event.text);
        break;
      case 'line':
        note(index, event, 'line', event.text);
        break;
      case 'master':
        note(index, event, 'master', `${event.stream}: ${event.text}`);
        break;
      case 'chunk':
        instrument.exchanges.push({ index, line: model.lines[index], us: event.us, plant_us: event.plant_us, chunk: event.bytes,
          reply: null, sent: null, turnaround: null, faults: [], fidelity: [], reason: event.reason === undefined ? null : event.reason });
        break;
      case 'fidelity':
        if (exchange) exchange.fidelity.push(fidelityText(event));
        note(index, event, 'fidelity', `${escapeBytes(event.chunk)}: ${fidelityText(event)}`);
        break;
      case 'upstream':
      case 'unsolicited':
        note(index, event, event.kind, event.kind === 'upstream' ? event.text : `the unit sent ${escapeBytes(event.bytes)}`);
        break;
      case 'reply':
        if (exchange) Object.assign(exchange, { reply: event.bytes, note: event.note || null });
        break;
      case 'fault':
        if (exchange && exchange.sent === null) exchange.faults.push(event.text);
        instrument.acted(faultKind(event.text), event, index);
        break;
      case 'sent':
        if (exchange) {
          exchange.sent = event.bytes;
          if (event.turnaround_us !== undefined) exchange.turnaround = event.turnaround_us;
        }
        break;
      case 'control':
        if (instrument && event.answer === 'ok' && commandWords(event.command)[0] === 'fault')
          instrument.fault(event.command, event, index);
        note(index, event, 'control', `${event.command}: ${event.answer}`);
        break;
      default:
        break;
    }
    if (instrument && ['start', 'image', 'plant', 'link'].includes(event.kind)) instrument.sample(event);
  });
  model.lastPlantSeconds = latest / 1e6;
  model.lastUs = latestUs;
  if (model.mark) placeMark(model);
  return model;
}

// Where the page resumes after the span left out: each instrument as it was at its end.
function resume(model, instrumentOf, index) {
  const omitted = model.omitted;
  for (const [name, state] of Object.entries(omitted.resume)) {
    const instrument = instrumentOf(name);
    instrument.plugged = state.plugged;
    instrument.running = state.running;
    instrument.take(state.flags, state.words);
    // The image from event `index` on; the events before it keep the image they had.
    instrument.checkpoints.at(-1).index = index - 0.5;
    instrument.open.clear();
    instrument.sample({ us: omitted.toUs, plant_us: omitted.toPlantUs });
  }
  model.notes.push({ index, line: omitted.fromLine, us: omitted.fromUs, plant_us: omitted.fromPlantUs,
    instrument: '', kind: 'omitted', text: omittedText(omitted) });
}

export function omittedText(omitted) {
  return `lines ${omitted.fromLine} to ${omitted.toLine} left out (${omitted.events} events, plant time `
    + `${(omitted.fromPlantUs / 1e6).toFixed(1)} to ${(omitted.toPlantUs / 1e6).toFixed(1)} s): `
    + 'the recording is too large for one page';
}

// The mark at replay's first difference: the exchange its line belongs to.
function placeMark(model) {
  const mark = model.mark;
  const index = model.lines.indexOf(mark.line);
  mark.index = index;
  if (index < 0) return;
  const event = model.events[index];
  const instrument = model.instruments.get(event.instrument);
  mark.instrument = event.instrument;
  mark.event = event;
  if (instrument) {
    const at = lastAtMost(instrument.exchanges, index, (e) => e.index);
    mark.exchange = at >= 0 ? instrument.exchanges[at] : null;
  }
  model.notes.push({ index, line: mark.line, us: event.us, plant_us: event.plant_us, instrument: event.instrument,
    kind: 'differs', text: `replay: ${mark.text}` });
  model.notes.sort((a, b) => a.index - b.index);
}

// The event at second `seconds` on `clock`: the last one up to it.
export function eventAt(model, seconds, clock) {
  return Math.max(0, lastAtMost(model.times[clock], seconds * 1e6));
}
