// The decode worker's logic, apart from the worker scope so tests run it directly: one scan per
// worker, opened (and opened again for a new stride or origin) from the blob it is sent, then
// read chunk by chunk; chunk arrays go back as transfers.

import { pageDecoder } from '../data/pointclouds/choose_source';
import type { PointCloudSource, ScanChunk } from '../data/pointclouds/types';
import type { ScanDecodeReply, ScanDecodeRequest } from '../data/pointclouds/worker_protocol';

export type { ScanDecodeReply, ScanDecodeRequest };

export function chunkTransfers(chunk: ScanChunk): ArrayBuffer[] {
  const arrays = [chunk.positions, chunk.colors, chunk.intensities, chunk.classifications];
  const out = new Set<ArrayBuffer>();
  for (const a of arrays) if (a && a.buffer instanceof ArrayBuffer) out.add(a.buffer);
  return [...out];
}

export class ScanDecodeCore {
  private source: PointCloudSource | null = null;
  private queue: Promise<void> = Promise.resolve();

  constructor(
    private readonly post: (reply: ScanDecodeReply, transfer?: ArrayBuffer[]) => void,
    private readonly decoderFor: typeof pageDecoder = pageDecoder,
  ) {}

  /** Requests are served one at a time, in the order they came. */
  handle(request: ScanDecodeRequest): Promise<void> {
    this.queue = this.queue.then(() => this.serve(request));
    return this.queue;
  }

  private async serve(r: ScanDecodeRequest): Promise<void> {
    try {
      if (r.kind === 'open') {
        await this.source?.close();
        this.source = this.decoderFor(r.format, r.blob, r.label, {
          stride: r.stride,
          originOffset: r.originOffset,
        });
        this.post({ id: r.id, ok: true, info: await this.source.open() });
      } else if (r.kind === 'next') {
        const chunk = this.source ? await this.source.next(r.maxPoints) : null;
        this.post({ id: r.id, ok: true, chunk }, chunk ? chunkTransfers(chunk) : []);
      } else {
        await this.source?.close();
        this.source = null;
        this.post({ id: r.id, ok: true });
      }
    } catch (e) {
      this.post({ id: r.id, ok: false, error: e instanceof Error ? e.message : String(e) });
    }
  }
}
