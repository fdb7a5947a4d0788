// The chosen instrument's plotted history, kept by the rig and fetched from GET /api/history:
// the whole window when the page opens, the instrument or the window changes, and then only
// the ticks that came since (a window answered in buckets is fetched whole, at most once a
// second). So a page opened or reloaded at any time draws the whole window, and under the
// virtual clock an advance brings every tick it covered.

const TICK_POLL_MS = 250;
const BUCKET_POLL_MS = 1000;

export function historyUrl(instrument, windowSeconds, extra = '') {
  return `/api/history?instrument=${encodeURIComponent(instrument)}&window=${windowSeconds}${extra}`;
}

export class HistoryFeed {
  constructor(token) {
    this.token = token;
    this.key = null;
    this.data = null;
    this.version = 0; // bumped on every change, for the view
    this.fetchedAt = 0;
    this.fetchedPlant = null;
    this.busy = false;
  }

  // Brings the data of `instrument` over the last `windowSeconds` up to date; `plantSeconds`
  // is its plant time as last heard, which alone moves a virtual clock; `resets` counts its
  // resets, after each of which its history starts again.
  async update(instrument, windowSeconds, plantSeconds, virtualClock, resets) {
    const key = `${instrument}\n${windowSeconds}\n${resets}`;
    if (key !== this.key) {
      this.key = key;
      this.data = null;
      this.version++;
    }
    if (this.busy) return;
    const since = Date.now() - this.fetchedAt;
    const moved = !virtualClock || this.fetchedPlant !== plantSeconds;
    const byTick = this.data && this.data.bucketSeconds === 0;
    if (this.data && (!moved || since < (byTick ? TICK_POLL_MS : BUCKET_POLL_MS))) return;
    const last = byTick && this.data.seconds.length ? this.data.seconds.at(-1) : null;
    this.busy = true;
    try {
      const response = await fetch(historyUrl(instrument, windowSeconds, last === null ? '' : `&since=${last}`),
        { headers: { Authorization: `Bearer ${this.token}` } });
      if (!response.ok || key !== this.key) return;
      const fresh = await response.json();
      if (key !== this.key) return;
      if (last !== null && fresh.bucketSeconds !== 0) {
        // The window has outgrown the kept ticks: fetched whole, in buckets, at the next poll;
        // the ticks stay drawn until then.
        this.data.bucketSeconds = fresh.bucketSeconds;
        this.fetchedAt = 0;
        this.fetchedPlant = null;
        return;
      }
      this.fetchedAt = Date.now();
      this.fetchedPlant = plantSeconds;
      if (last !== null) this.append(fresh, windowSeconds);
      else this.data = fresh;
      this.version++;
    } catch {
      // The connection's status says why; the next poll tries again.
    } finally {
      this.busy = false;
    }
  }

  append(fresh, windowSeconds) {
    const data = this.data;
    const from = fresh.plantSeconds - windowSeconds;
    let old = 0;
    while (old < data.seconds.length && data.seconds[old] <= from) old++;
    // Every column is an array (seconds, each quantity shown, alarms, states); null: not shown.
    for (const column of Object.keys(data)) {
      if (!Array.isArray(data[column])) continue;
      if (old) data[column].splice(0, old);
      data[column].push(...fresh[column]);
    }
    data.plantSeconds = fresh.plantSeconds;
  }
}
