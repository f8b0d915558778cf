// The export window's gatherer for natively opened models: the desktop's element triangles
// (answered here by a fake bridge with hand-written geometry replies) become the meshes the
// USDA and IFC5 writers read, and a USDA export from the panel saves one mesh per element.

import { afterEach, describe, expect, test } from 'vitest';
import { readTrianglesReply, type TriangleSource } from '../src/data/element_triangles';
import { pageModels } from '../src/data/sync/models';
import { DEFAULT_OPTIONS, exportOptions, startExport } from '../src/panels/export/ExportPanel';
import {
  DEFAULT_MESH_COLOR,
  GATHER_TEXTS,
  TRIANGLE_BATCH,
  gatherNativeMeshes,
  meshCandidates,
} from '../src/panels/export/native_meshes';
import type { RouteModel } from '../src/panels/export/routes';
import { exportResult, resetExportState } from '../src/panels/export/state';
import { entities, pageModel } from './clash/clash_fixture';
import { installBridge, type FakeBridge } from './fake_bridge';

/** A geometry reply: each element with the triangles given (positions flat, indices flat). */
function geometryReply(elements: [number, number[], number[]][]): Uint8Array {
  const p = elements.reduce((n, e) => n + e[1].length, 0);
  const i = elements.reduce((n, e) => n + e[2].length, 0);
  const v = new DataView(new ArrayBuffer(16 + 12 * elements.length + 4 * (p + i)));
  [0x51434c47, 2, elements.length, 0].forEach((w, k) => v.setUint32(4 * k, w, true));
  let at = 16 + 12 * elements.length;
  elements.forEach(([id, pos, idx], k) => {
    v.setUint32(16 + 12 * k, id, true);
    v.setUint32(20 + 12 * k, pos.length, true);
    v.setUint32(24 + 12 * k, idx.length, true);
  });
  for (const [, pos] of elements) for (const x of pos) (v.setFloat32(at, x, true), (at += 4));
  for (const [, , idx] of elements) for (const x of idx) (v.setUint32(at, x, true), (at += 4));
  return new Uint8Array(v.buffer);
}

const TRI = [0, 0, 0, 1, 0, 0, 0, 1, 0];

/** A desktop that serves one triangle (shifted by the id) for every id but those in `bare`. */
function desktop(bare: ReadonlySet<number> = new Set(), saved: Uint8Array[] = []): FakeBridge {
  return installBridge((cmd, args, headers) => {
    if (cmd === 'native_clash_element_triangles') {
      const { include } = (args as { model: TriangleSource }).model;
      return geometryReply(
        include.filter((id) => !bare.has(id)).map((id) => [id, TRI.map((x) => x + id), [0, 1, 2]]),
      );
    }
    if (cmd === 'save_to_downloads') {
      saved.push(new Uint8Array(args as Uint8Array));
      return `/out/${decodeURIComponent(headers?.['x-filename'] ?? '')}`;
    }
    return null;
  });
}

const HOUSE = entities([
  [10, 'IfcWall', 'Wall A'],
  [11, 'IfcSlab', 'Floor'],
  [12, 'IfcOpeningElement', 'Hole'],
  [13, 'IfcDoor', 'Door'],
]);

function route(id: string, offset: number, extra: Partial<RouteModel> = {}): RouteModel {
  return {
    id,
    name: `${id}.ifc`,
    format: 'ifc',
    sourcePath: `/models/${id}.ifc`,
    idOffset: offset,
    hidden: [],
    unappliedEdits: false,
    placementShift: false,
    ...extra,
  };
}

let bridge: FakeBridge | null = null;
afterEach(() => {
  bridge?.uninstall();
  bridge = null;
  pageModels.value = [];
  exportOptions.value = { ...DEFAULT_OPTIONS };
  resetExportState();
});

describe('gathering native meshes', () => {
  test('each element with triangles is one mesh with its local id, class and colour', async () => {
    bridge = desktop(new Set([13]));
    const page = pageModel(HOUSE, { id: 'A', offset: 1000 });
    const meshes = await gatherNativeMeshes([route('A', 1000)], '', {
      pageModel: (id) => (id === 'A' ? page : undefined),
      colorOf: (ref) => (ref === 1011 ? [1, 0, 0, 1] : undefined),
    });
    const got = meshes.get('A')!;
    // The opening is never asked for; the door came back without triangles.
    expect(got.map((m) => [m.expressId, m.ifcType, m.color])).toEqual([
      [10, 'IfcWall', DEFAULT_MESH_COLOR],
      [11, 'IfcSlab', [1, 0, 0, 1]],
    ]);
    expect(Array.from(got[1]!.positions)).toEqual(TRI.map((x) => x + 11));
    expect(Array.from(got[1]!.indices)).toEqual([0, 1, 2]);
    const asked = bridge.calls.filter((c) => c.cmd === 'native_clash_element_triangles');
    expect(asked.map((c) => c.args)).toEqual([
      { model: { path: '/models/A.ifc', originShift: [0, 0, 0], include: [10, 11, 13] } },
    ]);
  });

  test('a large model is asked for in batches and every element comes back once', async () => {
    const ids = Array.from({ length: TRIANGLE_BATCH + 5 }, (_, k) => k + 1);
    const page = pageModel(entities(ids.map((id) => [id, 'IfcMember'])), { id: 'B' });
    const seen: number[][] = [];
    const meshes = await gatherNativeMeshes([route('B', 0)], '', {
      pageModel: () => page,
      fetchTriangles: (s) => {
        seen.push(s.include);
        return Promise.resolve(
          readTrianglesReply(geometryReply(s.include.map((id) => [id, TRI, [0, 1, 2]]))),
        );
      },
    });
    expect(seen.map((s) => s.length)).toEqual([TRIANGLE_BATCH, 5]);
    expect(meshes.get('B')!.map((m) => m.expressId)).toEqual(ids);
  });

  test.each<[string, RouteModel, boolean]>([
    ['no file on disk', route('A', 0, { sourcePath: undefined }), true],
    ['no page model', route('Z', 0), false],
  ])('a model with %s is refused by name', async (_name, model, known) => {
    const page = pageModel(HOUSE, { id: model.id });
    await expect(
      gatherNativeMeshes([model], '', {
        pageModel: () => (known ? page : undefined),
        fetchTriangles: () => Promise.reject(new Error('not asked')),
      }),
    ).rejects.toThrow(`${model.name}${GATHER_TEXTS.notNative}`);
  });

  test('candidates are the local ids with geometry, openings left out', () => {
    const page = pageModel(HOUSE, { id: 'A', offset: 500, meshIds: [13, 12, 10] });
    expect(meshCandidates(page)).toEqual([10, 13]);
  });
});

describe('USDA from the panel in the desktop', () => {
  test('saves a mesh per element with geometry, hidden ones left out when visible only', async () => {
    const saved: Uint8Array[] = [];
    bridge = desktop(new Set([13]), saved);
    // A known small size: no large-export question.
    pageModels.value = [{ ...pageModel(HOUSE, { id: 'A', offset: 0 }), fileSizeBytes: 1024 }];
    exportOptions.value = { ...DEFAULT_OPTIONS, visibleOnly: true };
    const seen = { hidden: [11], hiddenByDefault: new Set<number>(), isolated: null };
    await startExport('usda', seen);
    expect(exportResult.value).toEqual({ ok: true, path: '/out/A.usda' });
    const text = new TextDecoder().decode(saved[0]);
    expect(text.match(/def Mesh /g)).toHaveLength(1);
    expect(text).toContain('IfcWall');
    expect(text).not.toContain('IfcSlab');
  });
});
