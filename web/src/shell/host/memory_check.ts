// Before another model joins the ones already open: is there memory for it? The need is a fixed
// head room plus four times the file (parsing and meshing), plus in the desktop one and a half
// times what the scene already holds on the GPU (the web view's copies).

import { errorText, invoke } from '../../platform/ipc';

export const GIB = 2 ** 30;
export const BASE_NEED_BYTES = 2 * GIB;
export const PROBE_LIMIT_BYTES = 8 * GIB;
export const PROBE_TIMEOUT_MS = 10_000;

export function memoryNeed(fileBytes: number, sceneGpuBytes: number, desktop: boolean): number {
  return BASE_NEED_BYTES + 4 * fileBytes + (desktop ? 1.5 * sceneGpuBytes : 0);
}

export interface MemoryVerdict {
  ok: boolean;
  /** Free bytes as the system reports them; null when unknown. */
  free: number | null;
  need: number;
}

const gb = (bytes: number): string => (bytes / GIB).toFixed(1);

/** Desktop: the system's commit head room from `memory_status`; no check without it. */
export async function desktopMemoryCheck(
  fileBytes: number,
  sceneGpuBytes: number,
): Promise<MemoryVerdict> {
  const need = memoryNeed(fileBytes, sceneGpuBytes, true);
  let reply: unknown;
  try {
    reply = await invoke('memory_status');
  } catch (err) {
    console.warn('[mem] memory_status failed:', errorText(err));
    return { ok: true, free: null, need };
  }
  const r = (reply ?? {}) as { availCommit?: unknown; totalCommit?: unknown };
  if (typeof r.availCommit !== 'number' || !Number.isFinite(r.availCommit))
    return { ok: true, free: null, need };
  const free = r.availCommit;
  const total = typeof r.totalCommit === 'number' ? r.totalCommit : free;
  const ok = free >= need;
  console.info(
    `[mem] free ${gb(free)} GB of ${gb(total)} GB commit, next model needs ~${gb(need)} GB ` +
      `(file ${gb(fileBytes)} GB, scene GPU ${gb(sceneGpuBytes)} GB) → ${ok ? 'ok' : 'STOP'}`,
  );
  return { ok, free, need };
}

// Allocates the asked bytes in blocks of 1 GiB and reports whether all of them came.
const PROBE_SOURCE = `onmessage = (e) => {
  const blocks = [];
  let left = e.data;
  try {
    while (left > 0) {
      const n = Math.min(left, ${GIB});
      const b = new Uint8Array(n);
      b[n - 1] = 1;
      blocks.push(b);
      left -= n;
    }
    postMessage(true);
  } catch {
    postMessage(false);
  }
};`;

/** Browser: a worker tries to allocate the need (at most 8 GiB) within 10 s. */
export async function browserMemoryCheck(fileBytes: number): Promise<MemoryVerdict> {
  const need = memoryNeed(fileBytes, 0, false);
  if (typeof Worker === 'undefined' || typeof URL.createObjectURL !== 'function')
    return { ok: true, free: null, need };
  const url = URL.createObjectURL(new Blob([PROBE_SOURCE], { type: 'text/javascript' }));
  const worker = new Worker(url);
  try {
    const ok = await new Promise<boolean>((resolve) => {
      const timer = setTimeout(() => resolve(false), PROBE_TIMEOUT_MS);
      worker.onmessage = (e: MessageEvent) => {
        clearTimeout(timer);
        resolve(e.data === true);
      };
      worker.onerror = () => {
        clearTimeout(timer);
        resolve(false);
      };
      worker.postMessage(Math.min(need, PROBE_LIMIT_BYTES));
    });
    return { ok, free: null, need };
  } finally {
    worker.terminate();
    URL.revokeObjectURL(url);
  }
}
