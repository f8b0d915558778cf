// Sends a surface's fitted height to the native side one request at a time. The native side
// takes fits on a pool of workers, so two fits sent back to back may land in either order; a
// stale height landing last would leave the window taller (or shorter) than its page, and the
// page, having sent the right height already, would never send it again.

export interface FitSender {
  /** A newly measured height: sent unless it is the last one the native side took. */
  offer(height: number): void;
}

export function createFitSender(
  send: (height: number) => Promise<unknown>,
  onError: (err: unknown) => void,
): FitSender {
  let applied: number | null = null; // the native side took it
  let inFlight: number | null = null;
  let next: number | null = null; // measured while a fit was on its way

  const start = (height: number): void => {
    inFlight = height;
    send(height)
      .then(
        () => {
          applied = height;
        },
        (err: unknown) => {
          // Not taken: the same height may be offered again.
          applied = null;
          onError(err);
        },
      )
      .finally(() => {
        inFlight = null;
        const queued = next;
        next = null;
        if (queued !== null && queued !== applied) start(queued);
      });
  };

  return {
    offer(height) {
      if (inFlight !== null) {
        next = height === inFlight ? null : height;
        return;
      }
      if (height === applied) return;
      start(height);
    },
  };
}
