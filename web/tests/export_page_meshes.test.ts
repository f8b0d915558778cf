// Meshes of files the page holds alone, gathered by the page's engine for GLB, USDA and IFC5.
import { describe, expect, it } from 'vitest';
import {
  gatherPageMeshes,
  PAGE_GATHER_TEXTS,
  type MeshStream,
} from '../src/panels/export/page_meshes';
import type { RouteModel } from '../src/panels/export/routes';
import type { GeometryEvent, MeshData, Point3 } from '../src/viewer/types';

function mesh(expressId: number, patch: Partial<MeshData> = {}): MeshData {
  return {
    expressId,
    positions: new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]),
    normals: new Float32Array(9),
    indices: new Uint32Array([0, 1, 2]),
    color: [1, 1, 1, 1],
    ifcType: 'IfcWall',
    ...patch,
  };
}

function model(id: string): RouteModel {
  return {
    id,
    name: `${id}.ifc`,
    format: 'ifc',
    hidden: [],
    unappliedEdits: false,
    placementShift: false,
  };
}

// A page engine that answers every file with `meshes` and an offset of its own.
function fakeStream(meshes: MeshData[], offset: Point3) {
  const seen: (Point3 | undefined)[] = [];
  let disposed = 0;
  const stream: MeshStream = {
    async *processAdaptive(_bytes, options): AsyncGenerator<GeometryEvent> {
      seen.push(options.sharedRtcOffset);
      yield { type: 'rtcOffset', rtcOffset: options.sharedRtcOffset ?? offset, hasRtc: true };
      yield { type: 'batch', meshes: meshes.map((m) => ({ ...m })), totalSoFar: meshes.length };
    },
    dispose: () => void disposed++,
  };
  return { stream, seen, disposed: () => disposed };
}

describe('gathering meshes in the page', () => {
  it('keeps bodies, drops openings, type geometry and empty meshes, and lines models up', async () => {
    const fake = fakeStream(
      [
        mesh(1),
        mesh(2, { ifcType: 'IfcOpeningElement' }),
        mesh(3, { geometryClass: 1 }),
        mesh(4, { indices: new Uint32Array(0) }),
        mesh(5, { ifcType: 'IfcDoor', origin: [10, 0, 0] }),
      ],
      { x: 100, y: 0, z: 5 },
    );
    const out = await gatherPageMeshes([model('a'), model('b')], '', {
      bytesOf: () => new Uint8Array(1),
      stream: () => fake.stream,
    });
    expect([...out.keys()]).toEqual(['a', 'b']);
    expect(out.get('a')!.map((m) => m.expressId)).toEqual([1, 5]);
    expect(out.get('a')![1]).toMatchObject({ ifcType: 'IfcDoor', origin: [10, 0, 0] });
    // The second model is meshed in the first one's frame.
    expect(fake.seen).toEqual([undefined, { x: 100, y: 0, z: 5 }]);
    expect(fake.disposed()).toBe(1);
  });

  it('names the model whose bytes the page does not hold, before meshing anything', async () => {
    const fake = fakeStream([mesh(1)], { x: 0, y: 0, z: 0 });
    await expect(
      gatherPageMeshes([model('a'), model('b')], '', {
        bytesOf: (m) => (m.id === 'b' ? null : new Uint8Array(1)),
        stream: () => fake.stream,
      }),
    ).rejects.toThrow(`b.ifc${PAGE_GATHER_TEXTS.noBytes}`);
    expect(fake.seen).toEqual([]);
  });
});
