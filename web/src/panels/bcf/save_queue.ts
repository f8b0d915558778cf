// Saves run strictly one after another; a document queued behind a running save replaces any
// earlier queued one, so a burst of edits costs at most one more write.

export interface SaveQueue<T> {
  enqueue(doc: T): Promise<void>;
  /** Resolves when nothing is running or queued. */
  idle(): Promise<void>;
}

export function createSaveQueue<T>(
  save: (doc: T) => Promise<void>,
  onError: (err: unknown) => void,
): SaveQueue<T> {
  let running: Promise<void> | null = null;
  let queued: { doc: T; waiters: (() => void)[] } | null = null;

  const runNext = (): void => {
    if (!queued) {
      running = null;
      return;
    }
    const { doc, waiters } = queued;
    queued = null;
    running = save(doc)
      .catch(onError)
      .then(() => {
        for (const w of waiters) w();
        runNext();
      });
  };

  return {
    enqueue(doc: T): Promise<void> {
      return new Promise<void>((resolve) => {
        if (queued) {
          queued.doc = doc;
          queued.waiters.push(resolve);
        } else queued = { doc, waiters: [resolve] };
        if (!running) runNext();
      });
    },
    async idle(): Promise<void> {
      while (running) await running;
    },
  };
}
