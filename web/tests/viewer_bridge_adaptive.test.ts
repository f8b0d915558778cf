// Which path model bytes take, by size, by where the page runs and by what the page offers:
// in the desktop, bytes without a path from 2,097,152 up never travel as `get_geometry`'s JSON
// numbers; they go to the worker pool where shared memory and a second processor exist, else to
// the page's own thread (WebKitGTK's app scheme is not cross-origin isolated today).

import { afterEach, describe, expect, test, vi } from 'vitest';
import { GeometryProcessor, SIZE_THRESHOLD } from '../src/viewer/bridge/geometry_processor';
import type { WebEngine, WebEngineLoader } from '../src/viewer/bridge/web_engine';
import type { GeometryEvent, MeshData } from '../src/viewer/types';
import { installBridge } from './fake_bridge';

const INFO = {
  originShift: { x: 0, y: 0, z: 0 },
  originalBounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 1, y: 1, z: 1 } },
  shiftedBounds: { min: { x: 0, y: 0, z: 0 }, max: { x: 1, y: 1, z: 1 } },
  hasLargeCoordinates: false,
};

const triangle = (expressId: number): MeshData => ({
  expressId,
  positions: new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]),
  normals: new Float32Array([0, 0, 1, 0, 0, 1, 0, 0, 1]),
  indices: new Uint32Array([0, 1, 2]),
  color: [1, 1, 1, 1],
});

type Path = 'get_geometry' | 'prepass' | 'stream' | 'pool';

/** A web engine that records which of its paths ran and with how many bytes. */
function recordingEngine(): { load: WebEngineLoader; ran: Array<[Path, number]> } {
  const ran: Array<[Path, number]> = [];
  async function* streamed(path: Path, bytes: Uint8Array): AsyncGenerator<GeometryEvent> {
    ran.push([path, bytes.byteLength]);
    yield { type: 'batch', meshes: [triangle(7)], totalSoFar: 1, coordinateInfo: INFO };
    yield { type: 'complete', totalMeshes: 1, coordinateInfo: INFO };
  }
  const engine: WebEngine = {
    prepass: async (bytes) => {
      ran.push(['prepass', bytes.byteLength]);
      return { meshes: [triangle(7)], frame: {} };
    },
    stream: (bytes) => streamed('stream', bytes),
    workerPool: (bytes) => streamed('pool', bytes),
    assembleGlb: () => Promise.resolve(new Uint8Array(0)),
    simplifyMeshes: () => Promise.resolve({ elements: [], skipped: [] }),
    dispose: () => {},
  };
  return { load: async () => ({ ok: true, engine }), ran };
}

function offer({ isolated, cpus }: { isolated: boolean; cpus: number }): void {
  vi.stubGlobal('crossOriginIsolated', isolated);
  vi.stubGlobal('Worker', class {});
  Object.defineProperty(navigator, 'hardwareConcurrency', { value: cpus, configurable: true });
}

afterEach(() => {
  vi.unstubAllGlobals();
  delete (navigator as { hardwareConcurrency?: number }).hardwareConcurrency;
  delete window.__QUOVIX_IPC__;
});

describe('the path of model bytes', () => {
  test.each<[string, 'desktop' | 'browser', number, boolean, number, Path]>([
    [
      'desktop, one byte under the threshold',
      'desktop',
      SIZE_THRESHOLD - 1,
      true,
      8,
      'get_geometry',
    ],
    ['desktop, at the threshold, isolated', 'desktop', SIZE_THRESHOLD, true, 8, 'pool'],
    ['desktop, at the threshold, not isolated', 'desktop', SIZE_THRESHOLD, false, 8, 'stream'],
    ['desktop, 5 MB on one processor', 'desktop', 5_000_000, true, 1, 'stream'],
    ['browser, small bytes', 'browser', 1_000, true, 8, 'prepass'],
    ['browser, large bytes, isolated', 'browser', 3_500_000, true, 4, 'pool'],
    ['browser, large bytes, not isolated', 'browser', 3_500_000, false, 4, 'stream'],
  ])('%s → %s', async (_, where, size, isolated, cpus, expected) => {
    offer({ isolated, cpus });
    const bridge =
      where === 'desktop'
        ? installBridge((cmd) =>
            cmd === 'get_geometry'
              ? {
                  meshes: [
                    {
                      expressId: 7,
                      positions: [0, 0, 0, 1, 0, 0, 0, 1, 0],
                      normals: [0, 0, 1, 0, 0, 1, 0, 0, 1],
                      indices: [0, 1, 2],
                      color: [1, 1, 1, 1],
                    },
                  ],
                  totalVertices: 3,
                  totalTriangles: 1,
                  coordinateInfo: INFO,
                }
              : null,
          )
        : null;
    const engine = recordingEngine();
    const created = GeometryProcessor.create({}, { loadWebEngine: engine.load });
    if (!created.ok) throw new Error(created.error);
    expect(created.processor.nativeMode).toBe(where === 'desktop');

    const out: GeometryEvent[] = [];
    for await (const e of created.processor.processAdaptive(new Uint8Array(size))) out.push(e);

    const sent = bridge?.calls.filter((c) => c.cmd === 'get_geometry') ?? [];
    if (expected === 'get_geometry') {
      expect(sent.map((c) => c.bodyBytes)).toEqual([size]);
      expect(engine.ran).toEqual([]);
    } else {
      expect(sent).toEqual([]);
      expect(engine.ran).toEqual([[expected, size]]);
    }
    // Whichever path ran, the one element arrives and the stream ends.
    const meshes = out.flatMap((e) => (e.type === 'batch' ? e.meshes : []));
    expect(meshes.map((m) => m.expressId)).toEqual([7]);
    expect(out.at(-1)?.type).toBe('complete');
  });
});
