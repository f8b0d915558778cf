// Small clash fixtures: page models over plain entity lists, and the engine's binary replies
// written by hand so a test controls every record.

import { EntityListStore, type EntityInfo, type ModelData } from '../../src/data/sync/store';
import type { PageModel } from '../../src/data/sync/models';
import type { ClashElement, Vec3 } from '../../src/panels/clash/types';

export function pageModel(
  store: ModelData,
  init: { id?: string; offset?: number; meshIds?: number[]; sourcePath?: string; index?: number },
): PageModel {
  const offset = init.offset ?? 0;
  return {
    id: init.id ?? 'm1',
    modelIndex: init.index ?? 0,
    name: `${init.id ?? 'm1'}.ifc`,
    format: 'step',
    store,
    meshIds: new Set((init.meshIds ?? store.geometryIds()).map((id) => id + offset)),
    offset,
    maxExpressId: 100000,
    reservedMaxExpressId: 100000,
    sourcePath: init.sourcePath ?? `/models/${init.id ?? 'm1'}.ifc`,
    modelTag: '',
    nativeRevision: 0,
    fileSizeBytes: null,
    geometryComplete: true,
  };
}

export function entities(list: [number, string, string?][]): EntityListStore {
  const infos: EntityInfo[] = list.map(([expressId, type, name]) => ({
    expressId,
    type,
    name: name ?? `${type} ${expressId}`,
    globalId: `G${expressId}`,
    hasGeometry: true,
  }));
  return new EntityListStore('IFC4', infos);
}

function header(magic: number, version: number, w2: number, w3: number, body: number): DataView {
  const v = new DataView(new ArrayBuffer(16 + body));
  v.setUint32(0, magic, true);
  v.setUint32(4, version, true);
  v.setUint32(8, w2, true);
  v.setUint32(12, w3, true);
  return v;
}

export interface RowSpec {
  model: number;
  id: number;
  min?: Vec3;
  max?: Vec3;
}

export function prepareReply(session: number, rows: RowSpec[], version = 2): Uint8Array {
  const v = header(0x51434c50, version, session, rows.length, 32 * rows.length);
  rows.forEach((r, i) => {
    const at = 16 + 32 * i;
    v.setUint32(at, r.model, true);
    v.setUint32(at + 4, r.id, true);
    const min = r.min ?? [0, 0, 0];
    const max = r.max ?? [1, 1, 1];
    for (let k = 0; k < 3; k++) {
      v.setFloat32(at + 8 + 4 * k, min[k]!, true);
      v.setFloat32(at + 20 + 4 * k, max[k]!, true);
    }
  });
  return new Uint8Array(v.buffer);
}

export interface RecordSpec {
  a: number;
  b: number;
  status?: number;
  distance?: number;
  point?: Vec3;
  min?: Vec3;
  max?: Vec3;
  kind?: number;
}

export function runReply(records: RecordSpec[], magic = 0x51434c52, version = 2): Uint8Array {
  const v = header(magic, version, records.length, 0, 56 * records.length);
  records.forEach((r, i) => {
    const at = 16 + 56 * i;
    v.setUint32(at, r.a, true);
    v.setUint32(at + 4, r.b, true);
    v.setUint32(at + 8, r.status ?? 0, true);
    v.setFloat32(at + 12, r.distance ?? -0.1, true);
    const p = r.point ?? [0.5, 0.5, 0.5];
    const min = r.min ?? [0, 0, 0];
    const max = r.max ?? [1, 1, 1];
    for (let k = 0; k < 3; k++) {
      v.setFloat32(at + 16 + 4 * k, p[k]!, true);
      v.setFloat32(at + 28 + 4 * k, min[k]!, true);
      v.setFloat32(at + 40 + 4 * k, max[k]!, true);
    }
    v.setUint32(at + 52, r.kind ?? 1, true);
  });
  return new Uint8Array(v.buffer);
}

/** A clash element with a box and no triangles. */
export function element(
  key: string,
  tag: string,
  min: Vec3 = [0, 0, 0],
  max: Vec3 = [1, 1, 1],
  model = 'm1',
  ref = 0,
): ClashElement {
  return {
    key,
    ref,
    model,
    tag,
    name: key,
    storey: '',
    bounds: { min, max },
    positions: new Float32Array(0),
    indices: new Uint32Array(0),
  };
}

/** A closed axis-aligned box as triangles. */
export function boxTriangles(
  min: Vec3,
  max: Vec3,
): { positions: Float32Array; indices: Uint32Array } {
  const pos: number[] = [];
  for (let k = 0; k < 8; k++)
    pos.push(k & 1 ? max[0] : min[0], k & 2 ? max[1] : min[1], k & 4 ? max[2] : min[2]);
  const faces = [
    [0, 2, 3, 1],
    [4, 5, 7, 6],
    [0, 1, 5, 4],
    [2, 6, 7, 3],
    [0, 4, 6, 2],
    [1, 3, 7, 5],
  ];
  const idx: number[] = [];
  for (const f of faces) idx.push(f[0]!, f[1]!, f[2]!, f[0]!, f[2]!, f[3]!);
  return { positions: new Float32Array(pos), indices: new Uint32Array(idx) };
}
