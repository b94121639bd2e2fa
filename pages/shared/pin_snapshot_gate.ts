// Orders pin snapshots: the hook push and the page's own request may answer in either order, and the
// page must never draw an older store state over a newer one.

export interface Revisioned {
  revision?: number;
}

/** Page thread only. */
export class SnapshotGate {
  private m_shown: number | undefined;

  /**
   * True when the snapshot may be rendered (and records it as shown): its revision is not below the one
   * shown. A snapshot without a numeric revision cannot be ordered and is always admitted.
   */
  admit(snapshot: Revisioned | null | undefined): boolean {
    if (snapshot === null || snapshot === undefined) return false;
    const revision = snapshot.revision;
    if (typeof revision !== "number" || !Number.isFinite(revision)) return true;
    if (this.m_shown !== undefined && revision < this.m_shown) return false;
    this.m_shown = revision;
    return true;
  }

  /** The revision of the newest admitted snapshot, if any carried one. */
  get shown(): number | undefined {
    return this.m_shown;
  }
}
