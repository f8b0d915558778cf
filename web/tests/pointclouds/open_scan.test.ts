import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { beforeEach, describe, expect, it } from 'vitest';

import { modeLocked, resetPointDisplay } from '../../src/data/pointclouds/display';
import { openScan, type OpenScanPorts } from '../../src/data/pointclouds/open_scan';
import type { ScanCommands } from '../../src/data/pointclouds/native_session';
import { PointCloudSpatialIndex } from '../../src/data/pointclouds/spatial_index';
import type { ScanChunk } from '../../src/data/pointclouds/types';
import type { WorkerLike } from '../../src/data/pointclouds/worker_source';
import { ScanDecodeCore } from '../../src/workers/scan_decode_core';

const FIXTURES = resolve(__dirname, 'native', 'fixtures');

// The session streams the desktop wrote for the fixtures, replayed as its scan commands.
function replayBridge(name: string, calls: string[]): ScanCommands {
  const bytes = new Uint8Array(readFileSync(resolve(FIXTURES, `${name}.scn1`)));
  const bodies: Uint8Array[] = [];
  const v = new DataView(bytes.buffer);
  for (let at = 0; at < bytes.byteLength;) {
    const n = v.getUint32(at, true);
    bodies.push(bytes.slice(at + 4, at + 4 + n));
    at += 4 + n;
  }
  let next = 0;
  return {
    open: async (a) => {
      calls.push(`open ${a.format}`);
      next = 0;
      return {
        session: 1,
        totalPointCount: 3,
        bboxMin: [0, 0, 0],
        bboxMax: [0, 0, 0],
        hasColor: false,
        hasClassification: false,
        hasIntensity: true,
      };
    },
    next: async () => bodies[next++] ?? new Uint8Array(0),
    close: async () => (calls.push('close'), null),
  };
}

function ports(over: Partial<OpenScanPorts<number>> = {}) {
  const events: string[] = [];
  const appended: ScanChunk[] = [];
  const p: OpenScanPorts<number> = {
    layer: {
      beginPointCloudStream: (o) => (events.push(`begin ${o.expressId} ${o.ifcType}`), 9),
      appendPointCloudChunk: (_h, c) => void appended.push(c),
      endPointCloudStream: (h) => void events.push(`end ${h}`),
      removePointCloudAsset: (h) => void events.push(`remove asset ${h}`),
    },
    addRecord: () => ({ modelIndex: 4, expressId: 4_000_001 }),
    removeRecord: (m) => void events.push(`remove record ${m}`),
    setStatistics: (m, s) => void events.push(`stats ${m} ${s.pointCount}`),
    progress: (stage, pct) => void events.push(`${stage} ${pct}`),
    notice: (kind, message) => void events.push(`notice ${kind}: ${message}`),
    log: (line) => void events.push(line),
    warn: (line) => void events.push(`warn ${line}`),
    inDesktop: true,
    commands: replayBridge('plain.xyz', []),
    files: {
      size: async () => 10,
      read: async () => new Uint8Array(0),
    },
    makeWorker: () => {
      throw new Error('no worker here');
    },
    makeIndex: () => new PointCloudSpatialIndex(),
    ...over,
  };
  return { p, events, appended };
}

beforeEach(() => resetPointDisplay());

describe('openScan', () => {
  it('streams a desktop path through its session into the layer and the index', async () => {
    const calls: string[] = [];
    const { p, events, appended } = ports({ commands: replayBridge('seven.pts', calls) });
    const opened = await openScan({ format: 'pts', label: 'seven.pts', path: '/x/seven.pts' }, p);
    expect(opened?.result.pointCount).toBe(3);
    expect(opened?.index?.pointCount).toBe(3);
    expect(appended.reduce((n, c) => n + c.pointCount, 0)).toBe(3);
    expect(events[0]).toBe('loader.scanOpening 0');
    expect(events).toContain('begin 4000001 IfcGeographicElement');
    expect(events).toContain('loader.scanStreaming 5');
    expect(events).toContain('end 9');
    expect(events).toContain('stats 4 3');
    expect(events.at(-1)).toBe('[scan] seven.pts: 3 points');
    expect(calls[0]).toBe('open pts');
    expect(modeLocked('intensity')).toBe(false);
  });

  it('reads a dropped file in a decode worker', async () => {
    const worker = (): WorkerLike => {
      const w: WorkerLike = {
        onmessage: null,
        onerror: null,
        postMessage: (m) => void core.handle(m),
        terminate: () => {},
      };
      const core = new ScanDecodeCore((reply) =>
        queueMicrotask(() => w.onmessage?.({ data: reply })),
      );
      return w;
    };
    const { p } = ports({ makeWorker: worker });
    const file = new Blob([readFileSync(resolve(FIXTURES, 'binary.ply'))]);
    const opened = await openScan({ format: 'ply', label: 'binary.ply', file }, p);
    expect(opened?.result.pointCount).toBe(3);
  });

  it('takes the record and its points away and tells why on failure', async () => {
    const truncated = new Blob([new Uint8Array(100)]);
    const { p, events } = ports({
      makeWorker: () => {
        const w: WorkerLike = {
          onmessage: null,
          onerror: null,
          postMessage: (m) => void core.handle(m),
          terminate: () => {},
        };
        const core = new ScanDecodeCore((reply) =>
          queueMicrotask(() => w.onmessage?.({ data: reply })),
        );
        return w;
      },
    });
    expect(await openScan({ format: 'las', label: 'cut.las', file: truncated }, p)).toBeNull();
    expect(events).toContain('remove asset 9');
    expect(events).toContain('remove record 4');
    expect(events).toContain('[scan] open failed: LAS: header truncated');
    expect(events.at(-1)).toBe('notice scan-failed: LAS: header truncated');
  });
});
