import { describe, expect, it } from 'vitest';

import {
  NO_HEADER,
  WORKER_FAILED,
  workerSource,
  type WorkerLike,
} from '../../src/data/pointclouds/worker_source';
import { ScanDecodeCore, type ScanDecodeRequest } from '../../src/workers/scan_decode_core';

// A worker running the real core in this thread, or one that never answers.
function inlineWorker(): WorkerLike & { terminated: boolean } {
  const w: WorkerLike & { terminated: boolean } = {
    onmessage: null,
    onerror: null,
    terminated: false,
    postMessage: (m: ScanDecodeRequest) => void core.handle(m),
    terminate: () => {
      w.terminated = true;
    },
  };
  const core = new ScanDecodeCore((reply) => queueMicrotask(() => w.onmessage?.({ data: reply })));
  return w;
}
function silentWorker(): WorkerLike & { posted: ScanDecodeRequest[] } {
  const posted: ScanDecodeRequest[] = [];
  return {
    onmessage: null,
    onerror: null,
    posted,
    postMessage: (m) => posted.push(m),
    terminate: () => {},
  };
}

const xyz = new Blob(['1 2 3\n4 5 6\n7 8 9\n']);
const params = {
  format: 'xyz' as const,
  blob: xyz,
  label: 'a.xyz',
  stride: 1,
  originOffset: [0, 0, 0] as [number, number, number],
};

describe('decode worker', () => {
  it('opens, streams and closes a scan', async () => {
    const w = inlineWorker();
    const s = workerSource(w, params);
    expect((await s.open()).totalPoints).toBe(3);
    const c = await s.next(2);
    expect(Array.from(c!.positions)).toEqual([1, 2, 3, 4, 5, 6]);
    expect((await s.next(2))!.pointCount).toBe(1);
    expect(await s.next(2)).toBeNull();
    await s.close();
    expect(w.terminated).toBe(true);
  });

  it("passes a decoder's message on", async () => {
    const s = workerSource(inlineWorker(), { ...params, blob: new Blob(['prose, not points\n']) });
    await expect(s.open()).rejects.toThrow('XYZ: file does not look like ASCII point data');
  });

  it('rejects every pending request when the worker fails', async () => {
    for (const [message, text] of [
      ['out of memory', 'out of memory'],
      [undefined, WORKER_FAILED],
    ] as const) {
      const w = silentWorker();
      const s = workerSource(w, params);
      const a = s.open();
      const b = s.next(10);
      w.onerror!({ message });
      await expect(a).rejects.toThrow(text);
      await expect(b).rejects.toThrow(text);
      await expect(s.next(1)).rejects.toThrow(text);
    }
  });

  it('fails a request made after the abort with "aborted"', async () => {
    const ac = new AbortController();
    ac.abort();
    const w = silentWorker();
    await expect(workerSource(w, params, ac.signal).open()).rejects.toThrow('aborted');
    expect(w.posted).toEqual([]);
  });

  it('refuses an open answered without a header', async () => {
    const w = silentWorker();
    const s = workerSource(w, params);
    const opened = s.open();
    w.onmessage!({ data: { id: w.posted[0]!.id, ok: true, info: null } });
    await expect(opened).rejects.toThrow(NO_HEADER);
  });
});
