// The page's replica of the native edit document (hub key "native.edits") in native renderer
// mode. Edit commands run one after another on a chain, each sent with the revision it expects;
// a failure resets the replica to the hub's document and drops whatever was queued behind it, so
// nothing is applied on top of a state the user never saw.

import { computed, signal } from '@preact/signals';
import { errorText, invoke } from './ipc';
import { SharedValue, sharedState, type SharedStateReplica } from './shared_state';

export const EDITS_KEY = 'native.edits';

export interface EditDocument {
  deleted: number[];
  undoDepth: number;
  redoDepth: number;
  request: { token: number; ids: number[] } | null;
  revision: number;
  owner?: string | null;
  snapshot?: unknown;
}

export type EditCommand =
  | 'native_edit_apply'
  | 'native_edit_session'
  | 'native_edit_undo'
  | 'native_edit_redo'
  | 'native_delete_request'
  | 'native_delete_confirm'
  | 'native_delete_cancel';

/** A command's arguments, or the function that gives them when the command's turn comes. */
export type EditArgs = Record<string, unknown> | (() => Record<string, unknown>);

export const EMPTY_EDIT_DOCUMENT: EditDocument = {
  deleted: [],
  undoDepth: 0,
  redoDepth: 0,
  request: null,
  revision: 0,
};

export const STALE_EDIT_TEXT = 'The model changed in another panel. Retry the edit';

function revisionOf(doc: unknown): number {
  const r = (doc as { revision?: unknown } | null)?.revision;
  return typeof r === 'number' ? r : 0;
}

function isDocument(v: unknown): v is EditDocument {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// The edit commands' typed rows do not all list `revision` yet; it is sent with every one.
function call(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return (invoke as (c: string, a: Record<string, unknown>) => Promise<unknown>)(cmd, args);
}

export class EditStateReplica {
  readonly document = signal<EditDocument>(EMPTY_EDIT_DOCUMENT);
  readonly deletedIds = computed(() => new Set(this.document.value.deleted ?? []));
  private readonly key: SharedValue<unknown>;
  private chain: Promise<void> = Promise.resolve();
  private busy = 0;
  private expected = 0;
  private generation = 0;
  private lastFailure: { error: unknown } | null = null;

  /** `active` is true in native renderer mode only; elsewhere queued commands are ignored. */
  constructor(
    private readonly active: boolean,
    replica: SharedStateReplica = sharedState,
  ) {
    this.key = new SharedValue<unknown>(EDITS_KEY, null, (doc) => this.accept(doc), replica);
  }

  get count(): number {
    return this.deletedIds.value.size;
  }

  isDeleted(id: number): boolean {
    return this.deletedIds.value.has(id);
  }

  submit(snapshot: unknown): void {
    this.queue('native_edit_apply', { snapshot });
  }

  /**
   * Submits the snapshot `change` makes of the current one. It is worked out when its turn
   * comes, after the commands before it and the first read of the document, so it never builds
   * on a snapshot this page has not seen yet.
   */
  submitChange(change: (snapshot: unknown) => unknown): void {
    this.queue('native_edit_apply', () => ({ snapshot: change(this.document.value.snapshot) }));
  }

  session(action: 'begin' | 'commit' | 'cancel'): void {
    this.queue('native_edit_session', { action });
  }

  /** Waits for every queued command; rethrows the last failure, if the chain ended in one. */
  async flush(): Promise<void> {
    await this.chain;
    if (this.lastFailure) throw this.lastFailure.error;
  }

  queue(command: EditCommand, args: EditArgs = {}): void {
    if (!this.active) return;
    if (this.busy === 0) this.expected = this.document.value.revision;
    const generation = this.generation;
    this.busy++;
    this.chain = this.chain.then(async () => {
      try {
        if (generation !== this.generation) return;
        await this.run(command, args);
      } catch (err) {
        await this.recover(err);
      } finally {
        this.busy--;
      }
    });
  }

  dispose(): void {
    this.key.dispose();
  }

  private async run(command: EditCommand, args: EditArgs): Promise<void> {
    if (this.document.value.snapshot === undefined) {
      const doc = await call('native_edit_snapshot');
      this.accept(doc);
      // An edit built on a document this page never saw in full would overwrite others' steps.
      if (command === 'native_edit_apply' && isDocument(doc) && (doc.undoDepth ?? 0) > 0)
        throw new Error(STALE_EDIT_TEXT);
      this.expected = this.document.value.revision;
    }
    const given = typeof args === 'function' ? args() : args;
    let reply = await call(command, { ...given, revision: this.expected });
    if (reply === null || reply === undefined) reply = await call('native_edit_snapshot');
    this.expected = revisionOf(reply);
    this.accept(reply);
    this.lastFailure = null;
  }

  private async recover(err: unknown): Promise<void> {
    this.lastFailure = { error: err };
    this.generation++;
    try {
      this.accept(await call('native_edit_snapshot'));
    } catch {
      // The hub's next broadcast brings the document instead.
    }
    this.expected = this.document.value.revision;
    call('notice_post', { text: errorText(err) }).catch(() => undefined);
  }

  // Documents only move forward: an older one arriving late (a slow reply) is ignored.
  private accept(doc: unknown): void {
    if (!isDocument(doc)) return;
    if (revisionOf(doc) < this.document.value.revision) return;
    this.document.value = { ...EMPTY_EDIT_DOCUMENT, ...doc, revision: revisionOf(doc) };
  }
}

let pageReplica: EditStateReplica | null = null;
let generation = 0;

/** The page's edit replica, made on first use; active when the page has a `panel` parameter. */
export function editState(search: string = window.location.search): EditStateReplica {
  if (!pageReplica) {
    pageReplica = new EditStateReplica(new URLSearchParams(search).has('panel'));
    generation++;
  }
  return pageReplica;
}

/** Changes whenever the page's replica is made or dropped: what depends on it is made again. */
export function editStateGeneration(): number {
  return generation;
}

/** Drops the page's edit replica (tests boot many pages in one document). */
export function resetEditState(): void {
  pageReplica?.dispose();
  pageReplica = null;
  generation++;
}

/**
 * Runs an edit command: in native renderer mode through the edit replica (its failure is already
 * shown as a notice), otherwise directly, with a failure posted as a notice.
 */
export async function runEditCommand(
  command: EditCommand,
  args: Record<string, unknown> = {},
  search: string = window.location.search,
): Promise<void> {
  if (new URLSearchParams(search).has('panel')) {
    const replica = editState(search);
    replica.queue(command, args);
    await replica.flush().catch(() => undefined);
    return;
  }
  try {
    await call(command, args);
  } catch (err) {
    call('notice_post', { text: errorText(err) }).catch(() => undefined);
  }
}
