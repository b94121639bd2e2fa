// Diagnostic counters of the overlay: samples per name, flushed once a second into a "perf" event.

export interface PerfCounter {
  n: number;
  total: number;
  max: number;
}

export class PerfSampler {
  private m_counters = new Map<string, PerfCounter>();

  constructor(private readonly m_now: () => number = () => performance.now()) {}

  record(name: string, value: number): void {
    const counter = this.m_counters.get(name);
    if (counter === undefined) {
      this.m_counters.set(name, { n: 1, total: value, max: value });
      return;
    }
    counter.n += 1;
    counter.total += value;
    counter.max = Math.max(counter.max, value);
  }

  /** Adds k samples of value 0. */
  count(name: string, k = 1): void {
    if (k <= 0) return;
    const counter = this.m_counters.get(name) ?? { n: 0, total: 0, max: 0 };
    counter.n += k;
    this.m_counters.set(name, counter);
  }

  /** Starts a timing; the answered function records the milliseconds since the start. */
  start(name: string): () => number {
    const begin = this.m_now();
    return () => {
      const elapsed = this.m_now() - begin;
      this.record(name, elapsed);
      return elapsed;
    };
  }

  /** Answers every counter and clears them. */
  flush(): Record<string, PerfCounter> {
    const out: Record<string, PerfCounter> = {};
    for (const [name, counter] of this.m_counters) out[name] = { ...counter };
    this.m_counters.clear();
    return out;
  }

  get empty(): boolean {
    return this.m_counters.size === 0;
  }
}
