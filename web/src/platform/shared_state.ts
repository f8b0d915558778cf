// This page's copy of the shared-state hub. Pages never talk to one another: each holds the keys
// it uses, writes through IPC and hears every change in the hub's broadcast, so the hub alone
// orders changes, by revision. A key holds a JSON value or an id set; a set travels as additions
// and removals, so a large selection is not sent again whole. A plain browser has no bridge, and
// there every key just keeps its local value.

import { batch, signal, type ReadonlySignal } from '@preact/signals';
import { hasBridge, invoke, listen, ownLabel } from './ipc';

export const SHARED_STATE_EVENT = 'shared-state://changed';

/** One key of the hub's snapshot. */
export interface SnapshotEntry {
  rev: number;
  value: unknown;
}

/** A change the hub broadcasts: `value` for a value key, `add`/`remove` for an id-set key. */
export interface ChangeRecord {
  key: string;
  rev: number;
  origin: string;
  value?: unknown;
  add?: number[];
  remove?: number[];
}

export interface KeyHandler {
  revision(): number;
  applySnapshot(entry: SnapshotEntry): void;
  applyChange(change: ChangeRecord): void;
  /** The hub's echo of a write this page made; the page already holds the value. */
  acknowledge?(): void;
}

/** A write of a key: what to send now, or once the connection exists. */
type Send = () => Promise<unknown>;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function ids(v: unknown): number[] {
  return Array.isArray(v) ? v.filter((x): x is number => typeof x === 'number') : [];
}

function asEntry(v: unknown): SnapshotEntry | null {
  if (!isRecord(v) || typeof v.rev !== 'number') return null;
  return { rev: v.rev, value: v.value ?? null };
}

function asChange(v: unknown): ChangeRecord | null {
  if (!isRecord(v) || typeof v.key !== 'string' || typeof v.rev !== 'number') return null;
  const change: ChangeRecord = {
    key: v.key,
    rev: v.rev,
    origin: typeof v.origin === 'string' ? v.origin : '',
  };
  if ('value' in v) change.value = v.value;
  if ('add' in v) change.add = ids(v.add);
  if ('remove' in v) change.remove = ids(v.remove);
  return change;
}

function isPatch(c: ChangeRecord): boolean {
  return c.add !== undefined || c.remove !== undefined;
}

export function logWriteFailure(command: string, err: unknown): void {
  console.warn(`[shared-state] ${command} failed`, err);
}

export class SharedStateReplica {
  private readonly handlers = new Map<string, KeyHandler>();
  private readonly pending = new Map<string, SnapshotEntry>();
  private queue: Send[] = [];
  private started = false;
  private connected = false;
  private offline = false;
  private label = '';
  private unlisten: (() => void) | null = null;
  // Bumped by reset, so a connection still waiting for its snapshot knows it was abandoned.
  private epoch = 0;
  private readonly readyFlag = signal(false);

  /** False until the connection sequence has finished; views that must not act early wait on it. */
  get ready(): ReadonlySignal<boolean> {
    return this.readyFlag;
  }

  /** Claims a key for this page. The first registration starts the connection. */
  register(key: string, handler: KeyHandler): void {
    if (this.handlers.has(key)) throw new Error(`shared state key registered twice: ${key}`);
    this.handlers.set(key, handler);
    const entry = this.pending.get(key);
    if (entry) {
      this.pending.delete(key);
      handler.applySnapshot(entry);
    }
    if (!this.started) {
      this.started = true;
      // Keys registered in the same turn share one snapshot; their early writes queue meanwhile.
      const epoch = this.epoch;
      queueMicrotask(() => {
        if (epoch === this.epoch) void this.connect(epoch);
      });
    }
  }

  /** Gives a key up, so it may be registered again; its pending snapshot entry goes too. */
  unregister(key: string, handler: KeyHandler): void {
    if (this.handlers.get(key) !== handler) return;
    this.handlers.delete(key);
    this.pending.delete(key);
  }

  /**
   * Sends a write now when connected, else queues it to run once the connection exists; a page
   * without the bridge drops it. A failing send is logged and changes nothing here.
   */
  send(command: string, now: Send): 'sent' | 'queued' | 'dropped' {
    if (this.offline) return 'dropped';
    if (this.connected) {
      now().catch((err: unknown) => logWriteFailure(command, err));
      return 'sent';
    }
    this.queue.push(() => now().catch((err: unknown) => logWriteFailure(command, err)));
    return 'queued';
  }

  get isConnected(): boolean {
    return this.connected;
  }

  /** Whether the hub's echoes of this page's writes can be told apart (the shell gave a label). */
  get knowsOwnEchoes(): boolean {
    return this.label !== '';
  }

  /** Runs `fn` once the replica is ready (at once when it already is). */
  whenReady(fn: () => void): () => void {
    if (this.readyFlag.value) {
      fn();
      return () => {};
    }
    let done = false;
    let cancelled = false;
    const stop = this.readyFlag.subscribe((r) => {
      if (!r || done) return;
      done = true;
      queueMicrotask(() => {
        stop();
        // Cancelled between becoming ready and this turn: the caller no longer wants it.
        if (!cancelled) fn();
      });
    });
    return () => {
      done = true;
      cancelled = true;
      stop();
    };
  }

  /** Forgets every key and the connection; tests boot many pages in one document. */
  reset(): void {
    this.unlisten?.();
    this.unlisten = null;
    this.handlers.clear();
    this.pending.clear();
    this.queue = [];
    this.started = false;
    this.connected = false;
    this.offline = false;
    this.epoch++;
    this.readyFlag.value = false;
  }

  private async connect(epoch: number): Promise<void> {
    if (!hasBridge()) {
      this.offline = true;
      this.queue = [];
      return;
    }
    this.label = ownLabel();
    this.unlisten = listen(SHARED_STATE_EVENT, (payload) => this.onChange(payload));
    let snapshot: unknown = null;
    try {
      snapshot = await invoke('shared_state_snapshot');
    } catch (err) {
      console.warn('[shared-state] shared_state_snapshot failed', err);
    }
    if (epoch !== this.epoch) return;
    if (isRecord(snapshot)) this.applySnapshot(snapshot);
    // Writes made while the snapshot was on its way queue behind the earlier ones, so the hub gets
    // a page's patches of one set in the order they were made.
    const queued = this.queue;
    this.queue = [];
    for (const run of queued) void run();
    this.connected = true;
    this.readyFlag.value = true;
  }

  private applySnapshot(snapshot: Record<string, unknown>): void {
    for (const [key, raw] of Object.entries(snapshot)) {
      const entry = asEntry(raw);
      if (!entry) continue;
      const handler = this.handlers.get(key);
      if (!handler) {
        // A change that overtook the snapshot is newer than it.
        const held = this.pending.get(key);
        if (!held || entry.rev > held.rev) this.pending.set(key, entry);
      } else if (entry.rev > handler.revision()) handler.applySnapshot(entry);
    }
  }

  private onChange(payload: unknown): void {
    const change = asChange(payload);
    if (!change) return;
    const handler = this.handlers.get(change.key);
    // The page already holds its own write; an echo applied late could undo a newer local one.
    if (this.label !== '' && change.origin === this.label) {
      handler?.acknowledge?.();
      return;
    }
    if (handler) {
      if (change.rev > handler.revision()) handler.applyChange(change);
      return;
    }
    const entry = this.pending.get(change.key);
    if (!entry) {
      // A key the snapshot did not list (it had no value then) that no handler claims yet: keep
      // its value, so a key registered later starts from it. A set's patch has a known base, the
      // empty set, only once the snapshot is in.
      if (isPatch(change)) {
        if (this.connected)
          this.pending.set(change.key, { rev: change.rev, value: patched([], change) });
      } else if (change.value !== null && change.value !== undefined) {
        this.pending.set(change.key, { rev: change.rev, value: change.value });
      }
      return;
    }
    if (!isPatch(change) && change.value === null) {
      this.pending.delete(change.key);
    } else if (change.rev > entry.rev) {
      // Keep an unclaimed entry current, so a key registered later starts from the hub's value.
      this.pending.set(change.key, {
        rev: change.rev,
        value: isPatch(change) ? patched(ids(entry.value), change) : (change.value ?? null),
      });
    }
  }
}

function patched(base: number[], change: ChangeRecord): number[] {
  const set = new Set(base);
  for (const id of change.remove ?? []) set.delete(id);
  for (const id of change.add ?? []) set.add(id);
  return [...set];
}

/** The page's one replica. */
export const sharedState = new SharedStateReplica();

/** A hub key holding one JSON value. */
export class SharedValue<T> implements KeyHandler {
  private readonly current;
  private rev = 0;
  private writeQueued = false;
  // Writes sent whose echo has not come back, by their order of sending. The hub orders writes
  // from all pages; a change from another page that arrives while ours is on its way was ordered
  // before ours, so it must not replace the value we hold: ours lands on top of it. A write that
  // changes nothing at the hub (two pages setting one value at once) is never echoed; its reply,
  // which comes after any echo, settles it, or the key would ignore every later change.
  private readonly unechoed = new Set<number>();
  private writes = 0;
  private disposed = false;

  constructor(
    readonly key: string,
    initial: T,
    private readonly onChange?: (value: T) => void,
    private readonly replica: SharedStateReplica = sharedState,
  ) {
    this.current = signal<T>(initial);
    replica.register(key, this);
  }

  /** The value, reactive: views that read it re-render on change. */
  get value(): T {
    return this.current.value;
  }

  /** Sets the value here at once and sends it to the hub (or queues it until connected). */
  set value(next: T) {
    // What follows the value on this page reacts only once the write is on its way: a command an
    // effect sends for the new value (the clip box's fit) must reach the program after the hub
    // holds that value, or the program answers with a state made from the old one, and that
    // answer, landing after our write's reply, replaced the page's value with the old one.
    batch(() => {
      this.current.value = next;
      if (this.disposed) return;
      if (this.replica.isConnected) {
        this.replica.send('shared_state_set', () => this.sendCurrent());
      } else if (!this.writeQueued) {
        // Several writes before the connection send only the value current when the queue runs.
        if (this.replica.send('shared_state_set', () => this.sendCurrent()) === 'queued')
          this.writeQueued = true;
      }
    });
  }

  get signal(): ReadonlySignal<T> {
    return this.current;
  }

  revision(): number {
    return this.rev;
  }

  applySnapshot(entry: SnapshotEntry): void {
    // A write still waiting for the connection is newer than the snapshot: it is sent next and
    // its echo is dropped as our own, so taking the snapshot's value here would lose it.
    if (this.writeQueued) {
      this.rev = entry.rev;
      return;
    }
    this.take(entry.rev, entry.value);
  }

  applyChange(change: ChangeRecord): void {
    if (this.writeQueued || this.unechoed.size > 0) {
      this.rev = change.rev;
      return;
    }
    this.take(change.rev, change.value ?? null);
  }

  // The echo is dropped as a record (its value is already here); it only tells that the hub has it.
  acknowledge(): void {
    const oldest = this.unechoed.values().next();
    if (!oldest.done) this.unechoed.delete(oldest.value);
  }

  dispose(): void {
    this.disposed = true;
    this.replica.unregister(this.key, this);
  }

  private take(rev: number, value: unknown): void {
    this.rev = rev;
    this.current.value = value as T;
    this.onChange?.(value as T);
  }

  private sendCurrent(): Promise<unknown> {
    this.writeQueued = false;
    // Without a label no echo is recognised as ours, so none would ever be counted off.
    if (!this.replica.knowsOwnEchoes)
      return invoke('shared_state_set', { key: this.key, value: this.current.value });
    const write = this.writes++;
    this.unechoed.add(write);
    // Answered or refused, the write is settled: a refused one is never echoed either, and the
    // next change from the hub may correct us again.
    return invoke('shared_state_set', { key: this.key, value: this.current.value }).finally(() =>
      this.unechoed.delete(write),
    );
  }
}

/** A hub key holding a set of numeric ids, sent as batched additions and removals. */
export class SharedIdSet implements KeyHandler, Iterable<number> {
  private readonly ids = new Set<number>();
  private readonly version = signal(0);
  private rev = 0;
  private readonly pendingAdd = new Set<number>();
  private readonly pendingRemove = new Set<number>();
  // Patches queued for the connection, oldest first.
  private readonly unsent: { add: number[]; remove: number[] }[] = [];
  private flushScheduled = false;
  private disposed = false;

  constructor(
    readonly key: string,
    private readonly replica: SharedStateReplica = sharedState,
  ) {
    replica.register(key, this);
  }

  /** Reading it subscribes a view to every change of the set. */
  get size(): number {
    void this.version.value;
    return this.ids.size;
  }

  has(id: number): boolean {
    void this.version.value;
    return this.ids.has(id);
  }

  /**
   * A number that moves on every change: reading it subscribes a view as `size` does, without
   * copying anything, so a view can take the set itself only when it needs it (once a frame).
   */
  get changes(): number {
    return this.version.value;
  }

  /** A copy of the set as it is now; reading it subscribes a view. */
  snapshot(): Set<number> {
    void this.version.value;
    return new Set(this.ids);
  }

  [Symbol.iterator](): Iterator<number> {
    void this.version.value;
    return [...this.ids][Symbol.iterator]();
  }

  add(id: number): this {
    if (this.ids.has(id)) return this;
    this.ids.add(id);
    if (!this.pendingRemove.delete(id)) this.pendingAdd.add(id);
    this.changed();
    return this;
  }

  delete(id: number): boolean {
    if (!this.ids.delete(id)) return false;
    if (!this.pendingAdd.delete(id)) this.pendingRemove.add(id);
    this.changed();
    return true;
  }

  clear(): void {
    for (const id of [...this.ids]) this.delete(id);
  }

  revision(): number {
    return this.rev;
  }

  // Remote records change the set directly, never through add/delete, so they are not sent back.
  applySnapshot(entry: SnapshotEntry): void {
    this.rev = entry.rev;
    this.ids.clear();
    for (const id of ids(entry.value)) this.ids.add(id);
    // Local changes not yet at the hub are newer than the snapshot; their echo never comes back.
    for (const patch of [...this.unsent, { add: this.pendingAdd, remove: this.pendingRemove }]) {
      for (const id of patch.remove) this.ids.delete(id);
      for (const id of patch.add) this.ids.add(id);
    }
    this.version.value++;
  }

  applyChange(change: ChangeRecord): void {
    this.rev = change.rev;
    for (const id of change.remove ?? []) this.ids.delete(id);
    for (const id of change.add ?? []) this.ids.add(id);
    this.version.value++;
  }

  dispose(): void {
    this.disposed = true;
    this.replica.unregister(this.key, this);
  }

  private changed(): void {
    this.version.value++;
    if (this.flushScheduled || this.disposed) return;
    this.flushScheduled = true;
    queueMicrotask(() => this.flush());
  }

  private flush(): void {
    this.flushScheduled = false;
    const add = [...this.pendingAdd];
    const remove = [...this.pendingRemove];
    this.pendingAdd.clear();
    this.pendingRemove.clear();
    if (add.length === 0 && remove.length === 0) return;
    const record = { key: this.key, add, remove };
    const sent = this.replica.send('shared_state_patch_ids', () => {
      this.unsent.shift();
      return invoke('shared_state_patch_ids', record);
    });
    if (sent === 'queued') this.unsent.push(record);
  }
}
