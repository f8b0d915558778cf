// The BIM panels on a natively opened 20 MB model, as the page sees it: decoding the entity store
// the desktop program sends and building the model store over it, the model tree's first paint,
// one filter over every element, and what one properties view costs in IPC calls and bytes.
//
// It reads the store payload the desktop's store benchmark writes (QUOVIX_STORE_OUT=dir
// quovix_native_store_bench /work/perf/syn20.ifc) and the IFC file itself for record replies:
// QUOVIX_BENCH_STORE and QUOVIX_BENCH_IFC name them (defaults below). Without them it skips.
import { existsSync, readFileSync } from 'node:fs';
import { render } from 'preact';
import { test } from 'vitest';
import { evaluateFilter } from '../src/data/filter/evaluate';
import { decodeNativeStore } from '../src/data/native_reader/decode';
import { prefetchNativeData, readNativeStore } from '../src/data/native_reader/reader';
import { readUntilStable } from '../src/data/native_reader/cache';
import { loadTreeSchema } from '../src/panels/tree/classes';
import { startTreeHost } from '../src/panels/tree/host';
import { TreeMount } from '../src/panels/tree/TreeMount';
import { pageModels } from '../src/data/sync/models';
import { installBridge, settle } from '../tests/fake_bridge';
import { nativeServiceHandler } from '../tests/house_fixture';
import { pageModel } from '../tests/page_model';

const env = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env;
const STORE = env?.QUOVIX_BENCH_STORE ?? '/work/perf/stores/syn20.qvst';
const IFC = env?.QUOVIX_BENCH_IFC ?? '/work/perf/syn20.ifc';

function report(name: string, value: number, unit = 'ms'): void {
  console.log(`${name}: ${value.toFixed(unit === 'count' ? 0 : 1)} ${unit}`);
}

function heapMb(): number {
  const p = (globalThis as { process?: { memoryUsage(): { heapUsed: number } } }).process;
  return p ? p.memoryUsage().heapUsed / (1024 * 1024) : 0;
}

function gc(): void {
  (globalThis as { gc?: () => void }).gc?.();
}

test.skipIf(!existsSync(STORE) || !existsSync(IFC))('panels on the 20 MB model', async () => {
  const payload = new Uint8Array(readFileSync(STORE));
  report('panels.store_payload_mb', payload.byteLength / 1e6, 'MB');
  let t = performance.now();
  decodeNativeStore(payload);
  report('panels.store_decode_ms', performance.now() - t);

  const handler = await nativeServiceHandler(IFC, payload);
  let calls = 0;
  let bytes = 0;
  const bridge = installBridge((cmd, args, headers) => {
    const reply = handler(cmd, args, headers);
    calls++;
    if (reply instanceof Uint8Array) bytes += reply.byteLength;
    return reply;
  });
  gc();
  const heapBefore = heapMb();
  t = performance.now();
  const data = readNativeStore(payload, IFC, payload.byteLength);
  const store = data.modelStore();
  report('panels.store_build_ms', performance.now() - t);
  await data.whenReady();
  report('panels.store_ready_ms', performance.now() - t);
  gc();
  report('panels.store_heap_mb', heapMb() - heapBefore, 'MB');
  report('panels.entities', store.entities.count, 'count');

  // The tree's first paint: the left page's mount over the model, until its rows are in the DOM.
  await loadTreeSchema();
  const root = document.createElement('div');
  document.body.append(root);
  const stopHost = startTreeHost();
  t = performance.now();
  pageModels.value = [pageModel({ store: data, maxExpressId: 10_000_000, sourcePath: IFC })];
  render(<TreeMount />, root);
  for (let turn = 0; root.querySelectorAll('[data-node-id]').length < 2; turn++) {
    if (turn > 1000) throw new Error('the tree painted no rows');
    await settle();
  }
  report('panels.tree_first_paint_ms', performance.now() - t);
  report('panels.tree_rows', root.querySelectorAll('[data-node-id]').length, 'count');
  render(null, root);
  stopHost();

  // One filter over every element: a name test, which no index narrows.
  const models = [{ id: 'm0', offset: 0, store: data }];
  t = performance.now();
  const matches = await evaluateFilter(
    models,
    [{ kind: 'name', op: 'contains', value: 'wall' }],
    'AND',
    { respectHierarchy: false },
  );
  report('panels.filter_all_ms', performance.now() - t);
  report('panels.filter_matches', matches.length, 'count');

  // One properties view: the records a selected wall needs, fetched as the panel's host does.
  const wall = store.getEntitiesByType('IFCWALL')[0] ?? store.entities.expressId[0]!;
  calls = 0;
  bytes = 0;
  await readUntilStable([data], async () => {
    await prefetchNativeData(data, [wall], {
      self: true,
      properties: true,
      quantities: true,
      materials: true,
      classifications: true,
      documents: true,
      types: true,
    });
    return store.getProperties?.(wall) ?? [];
  });
  report('panels.properties_ipc_calls', calls, 'count');
  report('panels.properties_ipc_kb', bytes / 1024, 'KB');
  data.close();
  bridge.uninstall();
});
