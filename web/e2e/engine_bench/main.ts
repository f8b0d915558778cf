// The page side of the engine benchmark: meshes model bytes through the `GeometryProcessor` as
// the viewer does (the engine compiled for the web view, workers or the page's thread) and times
// the phases from its event stream. `window.__engineBench.mesh(url, workers)` fetches the bytes
// and resolves with the figures; nothing is drawn, so the figures are the meshing alone.

import { scanIfcEntities } from '../../src/data/parser/step_scan';
import { GeometryProcessor } from '../../src/viewer/bridge/geometry_processor';
import type { GeometryEvent } from '../../src/viewer/types';

interface MeshRun {
  ok: boolean;
  error?: string;
  bytes: number;
  workers: number;
  /** From the call to the first meshing progress (or the first batch): the pre-pass. */
  prepassMs: number;
  /** From there to the last batch. */
  meshMs: number;
  /** From the call to the last batch. */
  totalMs: number;
  meshes: number;
  /** Largest engine heap and mesh bytes any one worker reported. */
  peakWorkerHeap: number;
  peakWorkerMeshBytes: number;
}

async function mesh(url: string, workers: number): Promise<MeshRun> {
  const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
  const run: MeshRun = {
    ok: false,
    bytes: bytes.byteLength,
    workers,
    prepassMs: 0,
    meshMs: 0,
    totalMs: 0,
    meshes: 0,
    peakWorkerHeap: 0,
    peakWorkerMeshBytes: 0,
  };
  const created = GeometryProcessor.create({ preferNative: false, enableInstancing: false });
  if (!created.ok) return { ...run, error: created.error };
  const processor = created.processor;
  try {
    await processor.init();
    const t0 = performance.now();
    let meshingFrom = 0;
    let lastBatch = 0;
    const events = processor.processAdaptive(bytes, { workerCountOverride: workers });
    for await (const e of events as AsyncIterable<GeometryEvent & Record<string, unknown>>) {
      const now = performance.now();
      if (e.type === 'batch') {
        meshingFrom ||= now;
        lastBatch = now;
        run.meshes = e.totalSoFar;
      } else if (e.type === 'progress' && e['phase'] === 'workers') {
        meshingFrom ||= now;
      } else if (e.type === 'workerMemory') {
        run.peakWorkerHeap = Math.max(
          run.peakWorkerHeap,
          Number(e['heapBytes'] ?? e['engineHeapBytes'] ?? 0),
        );
        run.peakWorkerMeshBytes = Math.max(run.peakWorkerMeshBytes, Number(e['meshBytes'] ?? 0));
      } else if (e.type === 'complete') {
        run.meshes = e.totalMeshes;
      }
    }
    run.prepassMs = meshingFrom - t0;
    run.meshMs = lastBatch - meshingFrom;
    run.totalMs = lastBatch - t0;
    run.ok = true;
  } catch (err) {
    run.error = err instanceof Error ? err.message : String(err);
  } finally {
    processor.dispose();
  }
  return run;
}

interface ScanRun {
  ok: boolean;
  error?: string;
  path?: string;
  ms: number;
  records: number;
}

/** The page's STEP entity scan of the same bytes (worker, or the tokenizer when `inPage`). */
async function scan(url: string, inPage = false): Promise<ScanRun> {
  const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
  try {
    const t0 = performance.now();
    const result = await scanIfcEntities(bytes, { disableWorkerScan: inPage });
    return {
      ok: true,
      path: result.scanPath,
      ms: performance.now() - t0,
      records: result.processed,
    };
  } catch (err) {
    return {
      ok: false,
      error: err instanceof Error ? err.message : String(err),
      ms: 0,
      records: 0,
    };
  }
}

declare global {
  interface Window {
    __engineBench?: { mesh: typeof mesh; scan: typeof scan };
  }
}

window.__engineBench = { mesh, scan };
