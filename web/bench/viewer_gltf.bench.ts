// What a glTF import costs: a GLB of many small boxes on many nodes (the usual shape of an
// exported building) and one large grid primitive, from bytes to prebuilt meshes.
import { test } from 'vitest';
import { ingestGlb } from '../src/viewer/gltf/ingest';
import { boxPrimitive, glbBytes, gltfDocument, type NodeSpec } from '../tests/viewer_gltf_fixtures';

function report(name: string, value: number, unit = ''): void {
  console.log(`${name}: ${unit ? `${value.toFixed(3)} ${unit}` : value}`);
}

/** An n × n grid of 2 n² triangles in the y = 0 plane, without normals. */
function grid(n: number): NodeSpec {
  const positions: number[] = [];
  const indices: number[] = [];
  for (let j = 0; j <= n; j++) for (let i = 0; i <= n; i++) positions.push(i, Math.sin(i + j), j);
  for (let j = 0; j < n; j++)
    for (let i = 0; i < n; i++) {
      const a = j * (n + 1) + i;
      indices.push(a, a + n + 1, a + 1, a + 1, a + n + 1, a + n + 2);
    }
  return { name: 'terrain', primitives: [{ positions, indices }] };
}

test('glTF import benchmarks', async () => {
  const boxes: NodeSpec[] = Array.from({ length: 5_000 }, (_, k) => ({
    name: `part ${k}`,
    translation: [(k % 100) * 3, 0, Math.floor(k / 100) * 3],
    scale: k % 2 === 0 ? [1, 1, 1] : [-1, 1, 1],
    primitives: [boxPrimitive()],
  }));
  for (const [name, nodes] of [
    ['glb_5000_box_nodes', boxes],
    ['glb_grid_2m_triangles', [grid(1000)]],
  ] as const) {
    const bytes = await glbBytes(gltfDocument([...nodes]));
    const t0 = performance.now();
    const result = await ingestGlb(bytes);
    const ms = performance.now() - t0;
    if (!result.ok) throw new Error(result.error.message);
    report(`${name}_ms`, ms, 'ms');
    report(`${name}_triangles_per_ms`, result.triangleCount / ms);
  }
});
