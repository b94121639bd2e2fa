// The annotation list with unlimited undo and redo. Every list handed in or out is a deep copy, so no caller
// shares a record with the history.
import { cloneShape, type Shape } from "./shapes";

const cloneList = (list: readonly Shape[]): Shape[] => list.map((shape) => cloneShape(shape));

export class AnnotationHistory {
  private m_past: Shape[][] = [];
  private m_current: Shape[] = [];
  private m_future: Shape[][] = [];

  get shapes(): Shape[] {
    return cloneList(this.m_current);
  }

  /** The current list without copying; callers must not change it. */
  get view(): readonly Shape[] {
    return this.m_current;
  }

  get canUndo(): boolean {
    return this.m_past.length > 0;
  }

  get canRedo(): boolean {
    return this.m_future.length > 0;
  }

  get size(): number {
    return this.m_current.length;
  }

  commit(list: readonly Shape[]): void {
    this.m_past.push(this.m_current);
    this.m_current = cloneList(list);
    this.m_future = [];
  }

  add(shape: Shape): void {
    this.commit([...this.m_current, shape]);
  }

  /** Removes the shape with this id as one undo step; false when there was none. */
  remove(id: string): boolean {
    const kept = this.m_current.filter((shape) => shape.id !== id);
    if (kept.length === this.m_current.length) return false;
    this.commit(kept);
    return true;
  }

  /** Replaces the shape with the same id as one undo step; false when there is none. */
  replace(shape: Shape): boolean {
    if (!this.m_current.some((s) => s.id === shape.id)) return false;
    this.commit(this.m_current.map((s) => (s.id === shape.id ? shape : s)));
    return true;
  }

  /** Replaces the shape with the same id in place, without an undo step. */
  replaceTransient(shape: Shape): void {
    this.m_current = this.m_current.map((s) => (s.id === shape.id ? cloneShape(shape) : s));
  }

  find(id: string): Shape | undefined {
    const shape = this.m_current.find((s) => s.id === id);
    return shape === undefined ? undefined : cloneShape(shape);
  }

  undo(): boolean {
    const previous = this.m_past.pop();
    if (previous === undefined) return false;
    this.m_future.push(this.m_current);
    this.m_current = previous;
    return true;
  }

  redo(): boolean {
    const next = this.m_future.pop();
    if (next === undefined) return false;
    this.m_past.push(this.m_current);
    this.m_current = next;
    return true;
  }

  /** Empties everything; this cannot be undone. */
  clear(): void {
    this.m_past = [];
    this.m_current = [];
    this.m_future = [];
  }
}
