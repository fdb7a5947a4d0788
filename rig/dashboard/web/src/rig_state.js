// The page's model of the rig: snapshots replace it, events bring it up to date between them.
// Per instrument: its register image, link, plant and faults, the traffic as exchanges (a chunk
// with its reply, or why it got none, the faults that acted and the turnaround). The plots' history is the rig's
// (history.js).

import { fidelityText } from './escape.js';

export const TRAFFIC_KEPT = 400;
// Which word shows what comes with each instrument in the snapshot (`roles`, -1: not shown);
// whether a word is signed and how many decimals it holds, with each quantity (`quantities`).

export function signed(word) {
  return word >= 0x8000 ? word - 0x10000 : word;
}

// The value of quantity `key` in its unit, as its word shows it, or null when no word does.
export function roleValue(quantities, instrument, key) {
  const index = instrument.roles ? instrument.roles[key] : -1;
  if (index === undefined || index < 0 || index >= instrument.words.length) return null;
  const word = instrument.words[index];
  const quantity = quantities[key];
  return (quantity.signed ? signed(word) : word) / 10 ** quantity.decimals;
}

export class RigState {
  constructor() {
    this.instruments = new Map();
    this.order = [];
    this.registers = [];
    this.map = null; // the register map: onlineSwitch, alarmInputs, flagCount, wordCount
    this.quantities = null; // by key: each quantity's name, unit, decimals and signedness
    this.commands = []; // the instrument's command words, in the plug-in's order
    this.virtualClock = false;
    this.plantMicros = 0;
    this.speed = 1; // the real clock's, and whether it is paused
    this.paused = false;
    this.version = 0; // bumped on every change, for the view
  }

  applySnapshot(snapshot) {
    this.registers = snapshot.registers;
    this.map = snapshot.map;
    this.quantities = snapshot.quantities;
    this.commands = snapshot.commands;
    this.virtualClock = snapshot.virtualClock;
    this.plantMicros = snapshot.plantMicros;
    this.speed = snapshot.speed;
    this.paused = snapshot.paused;
    this.order = snapshot.instruments.map((i) => i.name);
    const seen = new Set();
    for (const fresh of snapshot.instruments) {
      seen.add(fresh.name);
      let instrument = this.instruments.get(fresh.name);
      if (!instrument) {
        instrument = { traffic: [], changed: new Map(), stamp: 0, resets: 0 };
        this.instruments.set(fresh.name, instrument);
      }
      for (const [area, values] of [['flag', fresh.flags], ['word', fresh.words]]) {
        const old = area === 'flag' ? instrument.flags : instrument.words;
        if (old) values.forEach((v, i) => v !== old[i] && instrument.changed.set(`${area}${i}`, v));
      }
      // Its plant time goes back only when it is reset (alone or with the rig).
      if (fresh.plantMicros < instrument.plantMicros) instrument.resets++;
      Object.assign(instrument, fresh);
      // The rig's plant time at which the instrument's own is 0 (other than 0 once it was reset
      // alone): its history counts on its own.
      instrument.plantOrigin = snapshot.plantMicros - fresh.plantMicros;
      instrument.stamp = ++this.version;
    }
    for (const name of [...this.instruments.keys()])
      if (!seen.has(name)) this.instruments.delete(name);
    this.version++;
  }

  // The instrument's own plant time now, in seconds.
  plantSecondsOf(instrument) {
    return (this.plantMicros - instrument.plantOrigin) / 1e6;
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
      turnaround: null, faults: [], fidelity: [], reason: event.reason === undefined ? null : event.reason });
    if (instrument.traffic.length > TRAFFIC_KEPT) instrument.traffic.length = TRAFFIC_KEPT;
  },
  reply(instrument, event) {
    const exchange = exchangeOf(instrument);
    if (exchange) Object.assign(exchange, { reply: event.bytes, note: event.note || null });
  },
  fidelity(instrument, event) {
    const exchange = exchangeOf(instrument);
    if (exchange) exchange.fidelity.push(fidelityText(event));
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
    const plant = Object.assign(instrument.plant || {}, { running: event.running });
    for (const key of Object.keys(this.quantities)) plant[key] = event[key];
    instrument.plant = plant;
  },
  link(instrument, event) {
    instrument.portOnline = event.text === 'online';
  },
};
