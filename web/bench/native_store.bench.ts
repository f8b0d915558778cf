// How long a natively opened model takes to become a model store in the page: decoding the
// entity store, the model data over it, then the model store's entity table, relationship graph
// and provisional spatial hierarchy (and the graph and hierarchy alone). The store is encoded here in the data service's layout from
// the 20 MB synthetic building (tools/synthetic_building): one entity per IfcRoot record, the
// edges of its relationship records, the other records in the type index.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'vitest';
import { parseRecordText } from '../src/data/entity_extractor';
import { RelationshipType as R } from '../src/data/model_store';
import { decodeNativeStore } from '../src/data/native_reader/decode';
import { NativeModelData } from '../src/data/native_reader/reader';
import { NativeModelStore } from '../src/data/native_reader/store';
import { buildRelationshipGraph } from '../src/data/relationship_graph';
import { SpatialHierarchyBuilder } from '../src/data/spatial_hierarchy';
import { encodeStore, type StoreEntity, type StoreShape } from '../tests/native_reader_encode';

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(unit === 'ms' ? 1 : 0)} ${unit}`);
}

function heapMb(): number {
  const p = (globalThis as { process?: { memoryUsage(): { heapUsed: number } } }).process;
  return p ? p.memoryUsage().heapUsed / (1024 * 1024) : 0;
}

// relating attribute, related attribute, kind
const RELATIONS: Record<string, [number, number, number]> = {
  IFCRELAGGREGATES: [4, 5, R.Aggregates],
  IFCRELCONTAINEDINSPATIALSTRUCTURE: [5, 4, R.ContainsElements],
  IFCRELVOIDSELEMENT: [4, 5, R.VoidsElement],
  IFCRELFILLSELEMENT: [4, 5, R.FillsElement],
  IFCRELDEFINESBYPROPERTIES: [5, 4, R.DefinesByProperties],
  IFCRELASSOCIATESMATERIAL: [5, 4, R.AssociatesMaterial],
};

function shapeOf(text: string): StoreShape {
  const entities: StoreEntity[] = [];
  const edges: NonNullable<StoreShape['edges']> = [];
  const types = new Map<string, number[]>();
  const properties: [number, number[]][] = [];
  let projectId = 0;
  let at = text.indexOf('\n#');
  while (at >= 0) {
    const start = at + 1;
    const end = text.indexOf('\n', start);
    const line = text.slice(start, end < 0 ? text.length : end);
    at = end < 0 ? -1 : text.indexOf('\n#', end);
    const record = parseRecordText(line);
    if (!record) continue;
    const a = record.attributes;
    if (typeof a[0] === 'string' && a[0].length === 22) {
      entities.push({
        id: record.expressId,
        type: record.type,
        geometry: typeof a[6] === 'number',
        offset: start,
        length: line.length,
        globalId: a[0],
        ...(typeof a[2] === 'string' ? { name: a[2] } : {}),
      });
      if (record.type === 'IFCPROJECT') projectId = record.expressId;
      const rel = RELATIONS[record.type];
      if (rel) {
        const [from, to, kind] = rel;
        const related = Array.isArray(a[to]) ? (a[to] as number[]) : [a[to] as number];
        edges.push({ from: a[from] as number, kind, relId: record.expressId, to: related });
        if (kind === R.DefinesByProperties)
          for (const id of related) properties.push([id, [a[from] as number]]);
      }
    } else {
      const list = types.get(record.type);
      if (list) list.push(record.expressId);
      else types.set(record.type, [record.expressId]);
    }
  }
  return {
    projectId,
    entities,
    edges,
    types: [...types],
    maps: [{ kind: 1, entries: properties }],
    header: text.slice(0, text.indexOf('ENDSEC;') + 7),
    scale: 0.001,
  };
}

test('native model store benchmarks', () => {
  const dir = mkdtempSync(join(tmpdir(), 'quovix-bench-'));
  try {
    const file = join(dir, 'synthetic.ifc');
    const made = spawnSync(
      'python3',
      ['../tools/synthetic_building/synthetic_building.py', '--target-mb', '20', file],
      { encoding: 'utf8' },
    );
    if (made.status !== 0) throw new Error(made.stderr);
    const text = readFileSync(file, 'utf8');
    const payload = encodeStore(shapeOf(text));
    report('native_store_file_bytes', text.length, 'B');
    report('native_store_payload_bytes', payload.byteLength, 'B');

    const heap0 = heapMb();
    let t0 = performance.now();
    const decoded = decodeNativeStore(payload);
    report('native_store_decode', performance.now() - t0);
    report('native_store_entities', decoded.entities.length, 'count');
    report('native_store_edges', decoded.relEdges.length, 'count');

    t0 = performance.now();
    const data = new NativeModelData(decoded, file, text.length);
    report('native_model_data_build', performance.now() - t0);
    t0 = performance.now();
    const store = new NativeModelStore(data);
    report('native_model_store_build', performance.now() - t0);
    report('native_model_store_heap', heapMb() - heap0, 'MB');
    report('native_model_store_storeys', store.spatialHierarchy?.byStorey.size ?? 0, 'count');

    t0 = performance.now();
    buildRelationshipGraph(decoded.relEdges);
    report('relationship_graph_build', performance.now() - t0);

    t0 = performance.now();
    SpatialHierarchyBuilder.buildFromCache(store.entities, store.relationships, { quiet: true });
    report('spatial_hierarchy_from_cache', performance.now() - t0);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
