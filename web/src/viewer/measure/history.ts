// Undo for annotations. Each tool keeps its own snapshot list; the page keeps one shared list of
// which tools changed, so Ctrl+Z undoes the latest change whether it was a measurement or a
// markup stroke. Both lists hold at most 100 entries: the oldest falls off.

export const HISTORY_LIMIT = 100;

/** Snapshots of one tool's finished items, newest last. */
export class SnapshotHistory<T> {
  private undoStack: T[] = [];
  private redoStack: T[] = [];

  constructor(private readonly limit = HISTORY_LIMIT) {}

  /** Records the state before a change; a new change ends any redo chain. */
  push(before: T): void {
    this.undoStack.push(before);
    if (this.undoStack.length > this.limit) this.undoStack.shift();
    this.redoStack = [];
  }

  /** The state to go back to, keeping `current` for redo; null when nothing is left. */
  undo(current: T): T | null {
    const previous = this.undoStack.pop();
    if (previous === undefined) return null;
    this.redoStack.push(current);
    return previous;
  }

  redo(current: T): T | null {
    const next = this.redoStack.pop();
    if (next === undefined) return null;
    this.undoStack.push(current);
    return next;
  }

  clear(): void {
    this.undoStack = [];
    this.redoStack = [];
  }

  /** Rewrites every kept state, undo and redo alike (items that left the scene). */
  rewrite(change: (state: T) => T): void {
    this.undoStack = this.undoStack.map(change);
    this.redoStack = this.redoStack.map(change);
  }

  get canUndo(): boolean {
    return this.undoStack.length > 0;
  }

  get canRedo(): boolean {
    return this.redoStack.length > 0;
  }

  get depth(): number {
    return this.undoStack.length;
  }
}

export type AnnotationDomain = 'measure' | 'markup';

export interface DomainUndo {
  undo(): void;
  redo(): void;
}

/** The page's shared list of annotation changes: each entry names the domains it changed. */
export class AnnotationHistory {
  private entries: AnnotationDomain[][] = [];
  private redoEntries: AnnotationDomain[][] = [];
  private handlers = new Map<AnnotationDomain, DomainUndo>();
  private batchDomains: AnnotationDomain[] | null = null;
  private replaying = false;

  constructor(private readonly limit = HISTORY_LIMIT) {}

  register(domain: AnnotationDomain, handler: DomainUndo): void {
    this.handlers.set(domain, handler);
  }

  /** Notes a change of one domain (inside a batch, it joins the batch's entry). */
  record(domain: AnnotationDomain): void {
    if (this.replaying) return;
    if (this.batchDomains) {
      this.batchDomains.push(domain);
      return;
    }
    this.pushEntry([domain]);
  }

  /** Runs `change` and records every domain it changed as one entry. */
  batch(change: () => void): void {
    if (this.batchDomains) {
      change();
      return;
    }
    const domains: AnnotationDomain[] = [];
    this.batchDomains = domains;
    try {
      change();
    } finally {
      this.batchDomains = null;
    }
    if (domains.length > 0) this.pushEntry(domains);
  }

  undo(): boolean {
    const entry = this.entries.pop();
    if (!entry) return false;
    this.replay(() => {
      for (let i = entry.length - 1; i >= 0; i--) this.handlers.get(entry[i]!)?.undo();
    });
    this.redoEntries.push(entry);
    return true;
  }

  redo(): boolean {
    const entry = this.redoEntries.pop();
    if (!entry) return false;
    this.replay(() => {
      for (const d of entry) this.handlers.get(d)?.redo();
    });
    this.entries.push(entry);
    return true;
  }

  clear(): void {
    this.entries = [];
    this.redoEntries = [];
  }

  /** Forgets one domain's entries (its own list was emptied); the other domains keep theirs. */
  forget(domain: AnnotationDomain): void {
    const keep = (list: AnnotationDomain[][]) =>
      list.map((e) => e.filter((d) => d !== domain)).filter((e) => e.length > 0);
    this.entries = keep(this.entries);
    this.redoEntries = keep(this.redoEntries);
  }

  get canUndo(): boolean {
    return this.entries.length > 0;
  }

  get canRedo(): boolean {
    return this.redoEntries.length > 0;
  }

  get depth(): number {
    return this.entries.length;
  }

  private pushEntry(domains: AnnotationDomain[]): void {
    this.entries.push(domains);
    if (this.entries.length > this.limit) this.entries.shift();
    this.redoEntries = [];
  }

  private replay(run: () => void): void {
    this.replaying = true;
    try {
      run();
    } finally {
      this.replaying = false;
    }
  }
}

/** The page's one shared history, used by measurement and markup. */
export const annotationHistory = new AnnotationHistory();
