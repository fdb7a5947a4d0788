// The page's model of the rig: snapshots replace it, events bring it up to date between them.
// Per instrument: its register image, link, plant and faults, the traffic as exchanges (a chunk
// with its reply, the faults that acted and the turnaround) and samples for the plots.

export const TRAFFIC_KEPT = 400;
export const HISTORY_SECONDS = 3600;
// Samples closer than this (plant seconds) are merged into one.
const SAMPLE_STEP = 0.2;
// Which word shows what comes with each instrument in the snapshot (`roles`): temperatures
// and the set point in effect are signed tenths, flow and pressure unsigned; -1 is not shown.
const SIGNED_ROLES = new Set(['internal', 'process', 'setPoint']);

export function signed(word) {
  return word >= 0x8000 ? word - 0x10000 : word;
}

// The value of role `role` in units (C, L/min, bar), or null when no word shows it.
export function roleValue(instrument, role) {
  const index = instrument.roles ? instrument.roles[role] : -1;
  if (index === undefined || index < 0 || index >= instrument.words.length) return null;
  const word = instrument.words[index];
  return (SIGNED_ROLES.has(role) ? signed(word) : word) / 10;
}

function isRoleWord(instrument, index) {
  return Object.values(instrument.roles || {}).includes(index);
}

function emptyHistory() {
  return { t: [], internal: [], process: [], setPoint: [], flow: [], pressure: [] };
}

export class RigState {
  constructor() {
    this.instruments = new Map();
    this.order = [];
    this.registers = [];
    this.map = null; // the register map: onlineSwitch, alarmInputs, flagCount, wordCount
    this.virtualClock = false;
    this.plantMicros = 0;
    this.version = 0; // bumped on every change, for the view
  }

  applySnapshot(snapshot) {
    this.registers = snapshot.registers;
    this.map = snapshot.map;
    this.virtualClock = snapshot.virtualClock;
    this.plantMicros = snapshot.plantMicros;
    this.order = snapshot.instruments.map((i) => i.name);
    const seen = new Set();
    for (const fresh of snapshot.instruments) {
      seen.add(fresh.name);
      let instrument = this.instruments.get(fresh.name);
      if (!instrument) {
        instrument = { traffic: [], history: emptyHistory(), changed: new Map(), stamp: 0 };
        this.instruments.set(fresh.name, instrument);
      }
      for (const [area, values] of [['flag', fresh.flags], ['word', fresh.words]]) {
        const old = area === 'flag' ? instrument.flags : instrument.words;
        if (old) values.forEach((v, i) => v !== old[i] && instrument.changed.set(`${area}${i}`, v));
      }
      Object.assign(instrument, fresh);
      instrument.stamp = ++this.version;
      this.sample(instrument, snapshot.plantMicros, true);
    }
    for (const name of [...this.instruments.keys()])
      if (!seen.has(name)) this.instruments.delete(name);
    this.version++;
  }

  applyEvents(batch) {
    this.plantMicros = batch.plantMicros;
    for (const event of batch.events) {
      const instrument = this.instruments.get(event.instrument);
      if (!instrument) continue;
      const handler = this.handlers[event.kind];
      if (handler) handler.call(this, instrument, event);
      instrument.stamp = ++this.version;
    }
  }

  sample(instrument, plantMicros, always) {
    const h = instrument.history;
    const t = plantMicros / 1e6;
    const values = {};
    for (const role of ['internal', 'process', 'setPoint', 'flow', 'pressure'])
      values[role] = roleValue(instrument, role);
    const last = h.t.length - 1;
    const merge = last >= 0 && t - h.t[last] < SAMPLE_STEP && !always;
    if (last >= 0 && t < h.t[last]) return;
    if (!merge) h.t.push(t);
    for (const key of Object.keys(values)) {
      if (merge) h[key][last] = values[key];
      else h[key].push(values[key]);
    }
    let old = 0;
    while (old < h.t.length && h.t[old] < t - HISTORY_SECONDS) old++;
    if (old > 0) for (const key of Object.keys(h)) h[key].splice(0, old);
  }
}

function exchangeOf(instrument) {
  return instrument.traffic[0];
}

RigState.prototype.handlers = {
  image(instrument, event) {
    let role = false;
    for (const change of event.changes) {
      const area = 'flag' in change ? 'flag' : 'word';
      const index = change[area];
      (area === 'flag' ? instrument.flags : instrument.words)[index] = change.value;
      instrument.changed.set(`${area}${index}`, change.value);
      role = role || (area === 'word' && isRoleWord(instrument, index));
    }
    if (role) this.sample(instrument, event.plant_us, false);
  },
  chunk(instrument, event) {
    instrument.traffic.unshift({ us: event.us, chunk: event.bytes, reply: null, sent: null,
      turnaround: null, faults: [] });
    if (instrument.traffic.length > TRAFFIC_KEPT) instrument.traffic.length = TRAFFIC_KEPT;
  },
  reply(instrument, event) {
    const exchange = exchangeOf(instrument);
    if (exchange) exchange.reply = event.bytes;
  },
  fault(instrument, event) {
    const exchange = exchangeOf(instrument);
    if (exchange && exchange.sent === null) exchange.faults.push(event.text);
  },
  sent(instrument, event) {
    const exchange = exchangeOf(instrument);
    if (!exchange) return;
    exchange.sent = event.bytes;
    if (event.turnaround_us !== undefined) exchange.turnaround = event.turnaround_us;
  },
  plant(instrument, event) {
    instrument.plant = Object.assign(instrument.plant || {}, {
      running: event.running, setPoint: event.set_point, internal: event.internal,
      process: event.process, flow: event.flow, pressure: event.pressure,
    });
  },
  link(instrument, event) {
    instrument.portOnline = event.text === 'online';
  },
};
