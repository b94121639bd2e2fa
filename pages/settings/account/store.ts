// The page's account store: a text map mirrored whole into the account snapshot file after every change.

export const SESSION_KEY = "account.session";
export const VERIFIER_KEY = "account.pkce.verifier";

export interface SnapshotHost {
  /** The snapshot text, or null; a failure counts as no snapshot. */
  readSnapshot(): Promise<string | null>;
  /** Writes the whole text; a failure is reported and otherwise ignored. */
  writeSnapshot(text: string): Promise<void>;
}

/** The map a snapshot text holds: its members with text values; nothing for text that is no JSON object. */
export function parseSnapshot(text: string | null): Map<string, string> {
  const map = new Map<string, string>();
  if (text === null) return map;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return map;
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) return map;
  for (const [key, member] of Object.entries(value as Record<string, unknown>)) {
    if (typeof member === "string") map.set(key, member);
  }
  return map;
}

export class SnapshotStore {
  private m_map = new Map<string, string>();
  private m_writes: Promise<void> = Promise.resolve();

  /** Called after a write merged the file's keys in, so holders of derived state can catch up. */
  onMerged: (() => void) | null = null;

  constructor(private readonly m_host: SnapshotHost) {}

  seed(text: string | null): void {
    this.m_map = parseSnapshot(text);
  }

  get(key: string): string | null {
    return this.m_map.get(key) ?? null;
  }

  set(key: string, value: string): Promise<void> {
    return this.change((map) => map.set(key, value));
  }

  remove(...keys: string[]): Promise<void> {
    return this.change((map) => {
      for (const key of keys) map.delete(key);
    });
  }

  /**
   * Applies a change and writes the whole map. The file is read again first: the command line may have
   * signed out (or changed other keys) since the page seeded its map, and a blind rewrite of the page's old
   * copy would bring the session back. Keys the file holds are taken from the file, then the change applies.
   * Writes are queued so they reach the file in the order they were made.
   */
  private change(apply: (map: Map<string, string>) => void): Promise<void> {
    apply(this.m_map);
    const write = async (): Promise<void> => {
      const fresh = parseSnapshot(await this.m_host.readSnapshot());
      const merged = new Map(fresh);
      // The page's own change wins for the keys it touched; the file wins for everything else.
      apply(merged);
      this.m_map = merged;
      this.onMerged?.();
      await this.m_host.writeSnapshot(JSON.stringify(Object.fromEntries(merged)));
    };
    this.m_writes = this.m_writes.then(write, write);
    return this.m_writes;
  }
}
