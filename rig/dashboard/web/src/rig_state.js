// The page's model of the rig: snapshots replace it, events bring it up to date between them.
// Per instrument: its register image, link, plant and faults, the traffic as exchanges (a chunk
// with its reply, the faults that acted and the turnaround). The plots' history is the rig's
// (history.js).

export const TRAFFIC_KEPT = 400;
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

export class RigState {
  constructor() {
    this.instruments = new Map();
    this.order = [];
    this.registers = [];
    this.map = null; // the register map: onlineSwitch, alarmInputs, flagCount, wordCount
    this.quantities = null; // by role: the name and unit of each plotted quantity
    this.virtualClock = false;
    this.plantMicros = 0;
    this.version = 0; // bumped on every change, for the view
  }

  applySnapshot(snapshot) {
    this.registers = snapshot.registers;
    this.map = snapshot.map;
    this.quantities = snapshot.quantities;
    this.virtualClock = snapshot.virtualClock;
    this.plantMicros = snapshot.plantMicros;
    this.order = snapshot.instruments.map((i) => i.name);
    const seen = new Set();
    for (const fresh of snapshot.instruments) {
      seen.add(fresh.name);
      let instrument = this.instruments.get(fresh.name);
      if (!instrument) {
        instrument = { traffic: [], changed: new Map(), stamp: 0 };
        this.instruments.set(fresh.name, instrument);
      }
      for (const [area, values] of [['flag', fresh.flags], ['word', fresh.words]]) {
        const old = area === 'flag' ? instrument.flags : instrument.words;
        if (old) values.forEach((v, i) => v !== old[i] && instrument.changed.set(`${area}${i}`, v));
      }
      Object.assign(instrument, fresh);
      instrument.stamp = ++this.version;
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
}

function exchangeOf(instrument) {
  return instrument.traffic[0];
}

RigState.prototype.handlers = {
  image(instrument, event) {
    for (const change of event.changes) {
      const area = 'flag' in change ? 'flag' : 'word';
      const index = change[area];
      (area === 'flag' ? instrument.flags : instrument.words)[index] = change.value;
      instrument.changed.set(`${area}${index}`, change.value);
    }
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
