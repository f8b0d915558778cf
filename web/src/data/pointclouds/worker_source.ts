// A scan decoded in a worker, as a source: every request waits for its reply by id. A worker
// that fails rejects everything pending with its message (or a plain text when it has none), and
// a request made after the signal fired fails with "aborted".

import type { ScanDecodeReply, ScanDecodeRequest } from './worker_protocol';
import type { BlobLike, PointCloudSource, ScanChunk, ScanFormat, ScanHeader, Vec3d } from './types';

export const WORKER_FAILED = 'scan decode worker failed';
export const NO_HEADER = 'scan decode: open returned no header';

/** What the source needs of a Worker. */
export interface WorkerLike {
  postMessage(message: ScanDecodeRequest): void;
  onmessage: ((e: { data: ScanDecodeReply }) => void) | null;
  onerror: ((e: { message?: string | undefined }) => void) | null;
  terminate(): void;
}

type Distributive<T> = T extends unknown ? Omit<T, 'id'> : never;

export function workerSource(
  worker: WorkerLike,
  p: { format: ScanFormat; blob: BlobLike; label: string; stride: number; originOffset: Vec3d },
  signal?: AbortSignal,
): PointCloudSource {
  let nextId = 1;
  let failed: string | null = null;
  const pending = new Map<
    number,
    { resolve: (r: ScanDecodeReply) => void; reject: (e: Error) => void }
  >();
  const failAll = (text: string) => {
    failed = text;
    for (const w of pending.values()) w.reject(new Error(text));
    pending.clear();
  };
  worker.onmessage = (e) => {
    const w = pending.get(e.data.id);
    if (!w) return;
    pending.delete(e.data.id);
    w.resolve(e.data);
  };
  worker.onerror = (e) => failAll(e?.message || WORKER_FAILED);

  const request = (body: Distributive<ScanDecodeRequest>): Promise<ScanDecodeReply> => {
    if (signal?.aborted) return Promise.reject(new Error('aborted'));
    if (failed !== null) return Promise.reject(new Error(failed));
    const id = nextId++;
    return new Promise<ScanDecodeReply>((resolve, reject) => {
      pending.set(id, { resolve, reject });
      worker.postMessage({ ...body, id } as ScanDecodeRequest);
    }).then((r) => {
      if (!r.ok) throw new Error(r.error);
      return r;
    });
  };

  const open = async (stride: number, originOffset: Vec3d): Promise<ScanHeader> => {
    const r = await request({
      kind: 'open',
      format: p.format,
      blob: p.blob,
      label: p.label,
      stride,
      originOffset,
    });
    const info = r.ok ? r.info : null;
    if (!info) throw new Error(NO_HEADER);
    return info;
  };

  return {
    open: () => open(p.stride, p.originOffset),
    reopen: (o) => open(o.stride, o.originOffset),
    next: async (maxPoints): Promise<ScanChunk | null> => {
      const r = await request({ kind: 'next', maxPoints });
      return (r.ok && r.chunk) || null;
    },
    close: async () => {
      try {
        if (failed === null && !signal?.aborted) await request({ kind: 'close' });
      } finally {
        worker.terminate();
      }
    },
  };
}
