// Meshing a list of jobs so that one bad product costs only itself: a failed engine call is
// split in halves, each tried again, down to the single job that fails, which is skipped. Its
// neighbours are meshed by the smaller calls.

import type { BatchResult } from './engine_abi';
import { messageOf } from './engine_holder';

export interface SplitHooks {
  /** One engine call over the jobs (three u32 each). */
  call(jobs: Uint32Array): Promise<BatchResult> | BatchResult;
  /** Runs after every failed call: throws to end the whole run, or returns true to try the
   * same jobs once more as they are (the cause was mended). */
  recover(error: unknown): Promise<boolean> | boolean;
  warn(line: string): void;
}

export async function meshSplitting(jobs: Uint32Array, hooks: SplitHooks): Promise<BatchResult[]> {
  try {
    return [await hooks.call(jobs)];
  } catch (err) {
    if (await hooks.recover(err)) return meshSplitting(jobs, hooks);
    const message = messageOf(err);
    const count = Math.floor(jobs.length / 3);
    if (count <= 1) {
      hooks.warn(`[Worker] Skipping entity #${jobs[0] ?? 0}: ${message}`);
      return [];
    }
    hooks.warn(`[Worker] Batch of ${count} entities failed (${message}), splitting…`);
    const half = Math.ceil(count / 2);
    const first = await meshSplitting(jobs.subarray(0, half * 3), hooks);
    const second = await meshSplitting(jobs.subarray(half * 3), hooks);
    return [...first, ...second];
  }
}
