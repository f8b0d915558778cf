import { afterEach, describe, expect, test } from 'vitest';
import { FederationRegistry } from '../src/data/federation_registry';
import { pageModels } from '../src/data/sync/models';
import type { ModelData } from '../src/data/sync/store';
import { followOpenModels, toPageModels } from '../src/shell/host/browser_panels';
import { ModelsRegistry } from '../src/shell/host/models';

// The panels only hand the store on; its contents do not matter here.
const store = (schema: string) => ({ schema, lengthUnitScale: 0.001 }) as unknown as ModelData;

let stop: (() => void) | null = null;
afterEach(() => {
  stop?.();
  stop = null;
});

describe('the browser page feeds its tree and properties from the open models', () => {
  test('a dropped file becomes a page model with its range, ids and name as source', () => {
    const registry = new ModelsRegistry(new FederationRegistry());
    const a = registry.add({
      name: 'house.ifc',
      store: store('IFC4'),
      maxExpressId: 500,
      fileSizeMb: 0.5,
    });
    registry.update(a.id, { meshIds: new Set([40, 221]), geometryComplete: true });
    const b = registry.add({
      name: 'site.ifc',
      store: store('IFC2X3'),
      maxExpressId: 90,
      fileSizeMb: 2,
      sourcePath: '/models/site.ifc',
    });
    const [pa, pb] = toPageModels(registry.models.value);
    expect(pa).toMatchObject({
      id: a.id,
      name: 'house.ifc',
      sourcePath: 'house.ifc',
      offset: a.offset,
      maxExpressId: 500,
      modelIndex: 0,
      geometryComplete: true,
      fileSizeBytes: 524_288,
    });
    expect([...pa!.meshIds]).toEqual([40, 221]);
    expect(pb).toMatchObject({ id: b.id, sourcePath: '/models/site.ifc', modelIndex: 1 });
    // The second model's ids start past the first one's range, as the renderer numbers them.
    expect(pb!.offset).toBeGreaterThan(pa!.offset + 500);
  });

  test('a model without an entity store (GLB) has no rows to list and is left out', () => {
    const registry = new ModelsRegistry(new FederationRegistry());
    const kept = registry.add({
      name: 'a.ifc',
      store: store('IFC4'),
      maxExpressId: 9,
      fileSizeMb: 0,
    });
    registry.add({ name: 'b.glb', store: null, maxExpressId: 3, fileSizeMb: 0, format: 'glb' });
    expect(toPageModels(registry.models.value).map((m) => m.id)).toEqual([kept.id]);
  });

  test('the page list follows opening, adding and removing, and empties when stopped', () => {
    const registry = new ModelsRegistry(new FederationRegistry());
    stop = followOpenModels(registry);
    expect(pageModels.value).toEqual([]);
    const a = registry.add({ name: 'a.ifc', store: store('IFC4'), maxExpressId: 9, fileSizeMb: 0 });
    const b = registry.add({ name: 'b.ifc', store: store('IFC4'), maxExpressId: 9, fileSizeMb: 0 });
    expect(pageModels.value.map((m) => m.name)).toEqual(['a.ifc', 'b.ifc']);
    registry.update(b.id, { geometryComplete: true });
    expect(pageModels.value[1]!.geometryComplete).toBe(true);
    registry.remove(a.id);
    expect(pageModels.value.map((m) => m.id)).toEqual([b.id]);
    stop();
    stop = null;
    expect(pageModels.value).toEqual([]);
    registry.add({ name: 'c.ifc', store: store('IFC4'), maxExpressId: 9, fileSizeMb: 0 });
    expect(pageModels.value).toEqual([]);
  });
});
