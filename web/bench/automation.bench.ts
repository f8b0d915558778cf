// The automation tools that read the model, against the filter engine's own run of the same
// rules on the 20 MB synthetic model: find_elements {type} and aggregate_elements with rules
// (summed and grouped by type and by storey) through the executor and the hosts' data services.
// Prints `name: value` lines; QUOVIX_BENCH_MODEL sets the model.
import { existsSync, readFileSync } from 'node:fs';
import { test } from 'vitest';
import { evaluateFilter } from '../src/data/filter/evaluate';
import type { FilterRule } from '../src/data/filter/rules';
import { buildColumnarStore } from '../src/data/parser/columnar';
import { scanIfcEntities } from '../src/data/parser/ifc_parser';
import { pageModels } from '../src/data/sync/models';
import {
  STAND_IN_SERVICES,
  executeTool,
  type ToolServices,
} from '../src/panels/assistant/executor';
import type { Json } from '../src/panels/assistant/schema';
import { dataServices, matchRules } from '../src/shell/automation/page_data';
import { houseModel } from '../tests/filter_house';

const MODEL = process.env.QUOVIX_BENCH_MODEL ?? '/work/prof/syn20.ifc';

function report(name: string, value: number | string, unit = ''): void {
  const text = typeof value === 'number' && unit ? `${value.toFixed(1)} ${unit}` : String(value);
  console.log(`${name}: ${text}`);
}

async function median<T>(fn: () => Promise<T>, runs = 7): Promise<[T, number]> {
  const times: number[] = [];
  let out: T | undefined;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    out = await fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return [out as T, times[Math.floor(times.length / 2)]!];
}

test('automation data tool benchmarks', async () => {
  if (!existsSync(MODEL)) {
    console.log(`automation_skipped: ${MODEL} is missing`);
    return;
  }
  const bytes = new Uint8Array(readFileSync(MODEL));
  const scan = await scanIfcEntities(bytes, { disableWorkerScan: true });
  const store = await buildColumnarStore(bytes, scan);
  const withGeometry = new Set<number>();
  for (const id of store.entities.expressId)
    if (store.entities.hasGeometry(id)) withGeometry.add(id);
  const model = houseModel(store, { maxExpressId: 1 << 30, meshIds: withGeometry });
  pageModels.value = [model];
  const data = dataServices();
  const services: ToolServices = {
    ...STAND_IN_SERVICES,
    ...data,
    modelCount: () => 1,
    match: matchRules,
    tools: { ...STAND_IN_SERVICES.tools, ...data.tools },
  };
  report('automation_elements_with_geometry', withGeometry.size);
  const wall: Json[] = [{ kind: 'ifcType', op: 'in', values: ['IfcWall'] }];
  const filter = () => evaluateFilter([model], wall as unknown as FilterRule[], 'AND');
  // Warm both paths once: the first filter run builds the type index.
  await filter();

  const [found, findMs] = await median(() =>
    executeTool('find_elements', { type: 'IfcWall' }, {}, services),
  );
  const [matched, filterMs] = await median(filter);
  report('automation_find_count', `${String(found.count)} (filter ${matched.length})`);
  report('automation_find_ms', findMs, 'ms');
  report('automation_filter_same_rules_ms', filterMs, 'ms');
  report('automation_find_ratio', (findMs / filterMs).toFixed(2));

  const cases: [string, { [key: string]: Json }][] = [
    ['sum', { rules: wall, value: 'NetVolume' }],
    ['by_type', { rules: wall, groupBy: 'ifcType' }],
    ['by_storey', { rules: wall, groupBy: 'storey', value: 'NetVolume' }],
  ];
  for (const [name, args] of cases) {
    const [reply, ms] = await median(() => executeTool('aggregate_elements', args, {}, services));
    report(`automation_aggregate_${name}_ms`, ms, 'ms');
    report(`automation_aggregate_${name}_ratio`, (ms / filterMs).toFixed(2));
    report(`automation_aggregate_${name}_groups`, String(reply.groupCount ?? reply.note));
  }
  pageModels.value = [];
}, 600_000);
