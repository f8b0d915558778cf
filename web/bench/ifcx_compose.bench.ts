// What composing an IFCX stack costs in the page: a base layer of 100,000 elements under a
// storey, 63 override layers that each set a property on a share of them, composed whole, then
// composed again with one layer switched off (the ids kept by the model's table). Memory is
// the heap growth, set beside 24 times the input plus 32 MiB.
import { test } from 'vitest';
import { IfcxIdentity } from '../src/viewer/ifcx/entities';
import { composeIfcxLayers, type IfcxLayerInput } from '../src/viewer/ifcx/composer';

const ELEMENTS = 100_000;
const LAYERS = 64;
const MIB = 2 ** 20;

function report(name: string, value: number, unit = ''): void {
  console.log(`${name}: ${unit ? `${value.toFixed(1)} ${unit}` : value}`);
}

function encode(data: unknown[]): Uint8Array {
  return new TextEncoder().encode(JSON.stringify({ header: { ifcxVersion: 'ifcx_alpha' }, data }));
}

function stack(): IfcxLayerInput[] {
  const children: Record<string, string> = {};
  const base: unknown[] = [];
  for (let i = 0; i < ELEMENTS; i++) {
    children[`E${i}`] = `e${i}`;
    base.push({
      path: `e${i}`,
      inherits: { wallType: 'type' },
      attributes: { 'bsi::ifc::class': { code: 'IfcWall' }, 'example::index': i },
    });
  }
  base.push(
    { path: 'storey', children, attributes: { 'bsi::ifc::class': { code: 'IfcBuildingStorey' } } },
    { path: 'type', attributes: { 'bsi::ifc::class': { code: 'IfcWall' } } },
  );
  const layers: IfcxLayerInput[] = [{ name: 'base.ifcx', buffer: encode(base) }];
  const share = Math.ceil(ELEMENTS / (LAYERS - 1));
  for (let l = 1; l < LAYERS; l++) {
    const data: unknown[] = [];
    for (let i = (l - 1) * share; i < Math.min(ELEMENTS, l * share); i++)
      data.push({ path: `e${i}`, attributes: { 'example::layer': l } });
    layers.push({ name: `override-${l}.ifcx`, buffer: encode(data) });
  }
  return layers;
}

function heapMib(): number {
  (globalThis as { gc?: () => void }).gc?.();
  return (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory
    ? (performance as unknown as { memory: { usedJSHeapSize: number } }).memory.usedJSHeapSize / MIB
    : process.memoryUsage().heapUsed / MIB;
}

test('IFCX composition benchmarks', () => {
  const layers = stack();
  const inputMib = layers.reduce((s, l) => s + l.buffer.byteLength, 0) / MIB;
  const identity = new IfcxIdentity();
  const before = heapMib();
  let t0 = performance.now();
  const first = composeIfcxLayers(layers, { identity, log: () => {} });
  const composeMs = performance.now() - t0;
  if (!first.ok) throw new Error(first.error);
  const grown = heapMib() - before;
  t0 = performance.now();
  const again = composeIfcxLayers(
    layers.map((l, i) => ({ ...l, enabled: i !== LAYERS / 2 })),
    { identity, log: () => {} },
  );
  const recomposeMs = performance.now() - t0;
  if (!again.ok) throw new Error(again.error);
  report('ifcx_input_mib', inputMib, 'MiB');
  report('ifcx_entities', first.model.entityCount);
  report('ifcx_compose_64_layers_ms', composeMs, 'ms');
  report('ifcx_recompose_one_layer_off_ms', recomposeMs, 'ms');
  report('ifcx_heap_growth_mib', grown, 'MiB');
  report('ifcx_memory_estimate_mib', 24 * inputMib + 32, 'MiB');
}, 300_000);
