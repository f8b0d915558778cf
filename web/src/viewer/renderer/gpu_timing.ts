// GPU time per render pass, from timestamp queries. A pass writes its begin and end timestamps only
// while no earlier results wait to be read, so results are never overwritten before they are read
// and the frame never waits: the frame resolves the queries and copies them to a staging buffer,
// the staging buffer is mapped after the submit, and the times land in the stats whenever the map
// completes (a frame or more later). Without the device feature there is no timer at all.

import type { GpuPassTimes } from '../types';
import { MESSAGES } from './pipelines';

/** The passes of a frame that carry timestamps, by bit (bit i = 1 << i); pass i writes queries
 * 2i (begin) and 2i + 1 (end). */
export const GPU_TIMED_PASSES = ['shadow', 'main', 'post'] as const;
export type GpuTimedPass = (typeof GPU_TIMED_PASSES)[number];

const QUERY_COUNT = GPU_TIMED_PASSES.length * 2;
const BYTES = QUERY_COUNT * 8;

export const GPU_TIMING_LABELS = {
  queries: 'gpu pass timestamps',
  resolve: 'gpu timestamps resolve',
  staging: 'gpu timestamps staging',
} as const;

/** Per-pass times in milliseconds of the 64-bit nanosecond timestamps; passes whose end comes
 * before their begin (a counter that jumped) are left out. */
export function passTimes(stamps: BigUint64Array, mask: number): GpuPassTimes {
  const out: GpuPassTimes = {};
  GPU_TIMED_PASSES.forEach((name, i) => {
    if (!(mask & (1 << i))) return;
    const begin = stamps[2 * i]!;
    const end = stamps[2 * i + 1]!;
    if (end >= begin) out[name] = Number(end - begin) / 1e6;
  });
  return out;
}

export class GpuPassTimer {
  /** Passes that wrote timestamps in the frame being recorded. */
  private written = 0;
  /** Passes whose timestamps were resolved and wait to be read (0: none). */
  private pending = 0;
  private mapping = false;
  private destroyed = false;
  private latest: GpuPassTimes | null = null;

  private constructor(
    private readonly queries: GPUQuerySet,
    private readonly resolveBuffer: GPUBuffer,
    private readonly staging: GPUBuffer,
  ) {}

  /** A timer on a device that has the "timestamp-query" feature; null otherwise. */
  static create(device: GPUDevice, timestamps: boolean): GpuPassTimer | null {
    if (!timestamps) return null;
    try {
      return new GpuPassTimer(
        device.createQuerySet({
          label: GPU_TIMING_LABELS.queries,
          type: 'timestamp',
          count: QUERY_COUNT,
        }),
        device.createBuffer({
          label: GPU_TIMING_LABELS.resolve,
          size: BYTES,
          usage: GPUBufferUsage.QUERY_RESOLVE | GPUBufferUsage.COPY_SRC,
        }),
        device.createBuffer({
          label: GPU_TIMING_LABELS.staging,
          size: BYTES,
          usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST,
        }),
      );
    } catch (e) {
      console.warn(MESSAGES.passUnavailable('gpu timing'), e);
      return null;
    }
  }

  /** The last times read back, or null before the first. */
  times(): GpuPassTimes | null {
    return this.latest;
  }

  beginFrame(): void {
    this.written = 0;
  }

  /** The timestamp writes for a pass, or undefined while earlier results wait to be read. */
  writesFor(pass: GpuTimedPass): GPURenderPassTimestampWrites | undefined {
    if (this.destroyed || this.pending !== 0) return undefined;
    const i = GPU_TIMED_PASSES.indexOf(pass);
    this.written |= 1 << i;
    return {
      querySet: this.queries,
      beginningOfPassWriteIndex: 2 * i,
      endOfPassWriteIndex: 2 * i + 1,
    };
  }

  /** After the frame's last pass: resolves what the frame wrote into the staging buffer. */
  resolve(encoder: GPUCommandEncoder): void {
    if (this.destroyed || this.written === 0 || this.pending !== 0) return;
    encoder.resolveQuerySet(this.queries, 0, QUERY_COUNT, this.resolveBuffer, 0);
    encoder.copyBufferToBuffer(this.resolveBuffer, 0, this.staging, 0, BYTES);
    this.pending = this.written;
  }

  /** After the submit: maps the staging buffer without waiting for it. A failed map leaves the
   * results pending and is tried again after the next frame. */
  requestReadback(): void {
    if (this.destroyed || this.pending === 0 || this.mapping) return;
    this.mapping = true;
    this.staging.mapAsync(GPUMapMode.READ).then(
      () => {
        this.mapping = false;
        if (this.destroyed) return;
        const stamps = new BigUint64Array(this.staging.getMappedRange(0, BYTES).slice(0));
        this.staging.unmap();
        this.latest = passTimes(stamps, this.pending);
        this.pending = 0;
      },
      () => {
        this.mapping = false;
      },
    );
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.queries.destroy();
    this.resolveBuffer.destroy();
    this.staging.destroy();
  }
}
