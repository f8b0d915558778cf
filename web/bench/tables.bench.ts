// What building a table costs on the 20 MB synthetic model: six columns (Name, Type, GlobalId,
// Storey and two property columns) over every element with property sets, beside reading the
// same cells straight from the model store and its property index. QUOVIX_BENCH_MODEL sets the
// model.
import { existsSync, readFileSync } from 'node:fs';
import { test } from 'vitest';
import { buildColumnarStore } from '../src/data/parser/columnar';
import { scanIfcEntities } from '../src/data/parser/ifc_parser';
import { readCells } from '../src/panels/tables/cells';
import { attrColumn, valueColumn } from '../src/panels/tables/config';
import { houseModel } from '../tests/filter_house';

const MODEL = process.env.QUOVIX_BENCH_MODEL ?? '/work/prof/syn20.ifc';

function report(name: string, value: number | string, unit = ''): void {
  const text = typeof value === 'number' && unit ? `${value.toFixed(1)} ${unit}` : String(value);
  console.log(`${name}: ${text}`);
}

function best<T>(fn: () => Promise<T> | T, runs = 3): Promise<[T, number]> {
  return (async () => {
    let min = Infinity;
    let out: T | undefined;
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      out = await fn();
      min = Math.min(min, performance.now() - t0);
    }
    return [out as T, min];
  })();
}

test('table build benchmarks', async () => {
  if (!existsSync(MODEL)) {
    console.log(`tables_skipped: ${MODEL} is missing`);
    return;
  }
  const bytes = new Uint8Array(readFileSync(MODEL));
  const scan = await scanIfcEntities(bytes, { disableWorkerScan: true });
  const store = await buildColumnarStore(bytes, scan);
  const ids = [...store.onDemandPropertyMap.keys()].sort((a, b) => a - b);
  // The two most common properties of the first elements make the property columns.
  const seen = new Map<string, number>();
  for (const id of ids.slice(0, 400))
    for (const set of store.getProperties(id))
      for (const p of set.properties) {
        const key = `${set.name}\0${p.name}`;
        seen.set(key, (seen.get(key) ?? 0) + 1);
      }
  const props = [...seen]
    .sort((a, b) => b[1] - a[1])
    .slice(0, 2)
    .map(([k]) => k.split('\0'));
  report('tables_elements', ids.length);
  report('tables_property_columns', props.map(([s, n]) => `${s}.${n}`).join(' '));

  const model = houseModel(store, { maxExpressId: 1 << 30 });
  const columns = [
    attrColumn('Name'),
    attrColumn('Type'),
    attrColumn('GlobalId'),
    attrColumn('Storey'),
    ...props.map(([set, name]) => valueColumn('prop', set!, name!)),
  ];
  const [table, tableMs] = await best(() => readCells(ids, columns, [model], {}));

  // The same cells read directly: attributes from the store, values from its property index.
  const [direct, directMs] = await best(() => {
    const rows: unknown[][] = [];
    const storeyOf = store.spatialHierarchy?.elementToStorey;
    for (const id of ids) {
      const storey = storeyOf?.get(id);
      const row: unknown[] = [
        store.entities.getName(id),
        store.entities.getTypeName(id),
        store.entities.getGlobalId(id),
        storey === undefined ? '' : store.entities.getName(storey),
      ];
      const sets = store.getProperties(id);
      for (const [set, name] of props) {
        const p = sets.find((s) => s.name === set)?.properties.find((q) => q.name === name);
        row.push(p ? p.value : null);
      }
      rows.push(row);
    }
    return rows;
  });
  report('tables_rows', table.rows.length);
  report('tables_direct_rows', direct.length);
  report('tables_build_ms', tableMs, 'ms');
  report('tables_direct_read_ms', directMs, 'ms');
  report('tables_build_over_direct', tableMs / directMs, 'x');
});
