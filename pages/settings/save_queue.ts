// Saves run one after another: each starts once the one before it has answered, so two saves never
// interleave and every later one builds on the record the earlier one stored.

export class SerialQueue {
  private m_tail: Promise<unknown> = Promise.resolve();

  /** Runs the task after every task queued before it; answers the task's own result. */
  run<T>(task: () => Promise<T>): Promise<T> {
    const next = this.m_tail.then(task, task);
    this.m_tail = next.catch(() => undefined);
    return next;
  }
}
