// A model's placement in the file card: typed, applied, reset and shown as it is, in the native
// layout (the edit document the desktop places its models by) and in the browser build (the
// page's own models), and disabled with a reason where no viewer takes a placement.

import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import {
  installPlacementKeeper,
  readPlacement,
  withPlacement,
  type ModelPlacement,
} from '../src/data/model_placements';
import { EntityListStore } from '../src/data/sync/store';
import { buildFileInfo } from '../src/panels/properties/file_card';
import { PropertiesPanel } from '../src/panels/properties/PropertiesPanel';
import { applyScanOffset } from '../src/panels/properties/scan_offset';
import { resetEditState } from '../src/platform/edit_state';
import { pagePlacementKeeper } from '../src/shell/host/browser_federation';
import type { AppRoot } from '../src/shell/host/app_root';
import { ModelsRegistry } from '../src/shell/host/models';
import { FederationRegistry } from '../src/data/federation_registry';
import { installBridge, settle, snapshotHandler, type FakeBridge } from './fake_bridge';
import { pageModel } from './page_model';
import { newRoot, tearDownView } from './view_root';

const FIELDS = ['tx', 'ty', 'tz', 'rx', 'ry', 'rz'];
const PLACED: ModelPlacement = { tx: 3, ty: -2.5, tz: 0, rx: 0, ry: 0, rz: 90, lengthUnitScale: 1 };

let root: HTMLElement;
let bridge: FakeBridge | null = null;
const cleanups: (() => void)[] = [];

beforeEach(() => {
  root = newRoot();
});

afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  tearDownView(root, bridge);
  resetEditState();
  bridge = null;
  window.history.replaceState(null, '', '/');
});

const $ = <T extends Element = HTMLElement>(sel: string) => root.querySelector<T>(sel);
const field = (f: string) => $<HTMLInputElement>(`input[data-field="${f}"]`)!;
const values = () => FIELDS.map((f) => field(f).value);

async function showCard(unitScale = 1): Promise<void> {
  const store = new EntityListStore('IFC4', [], unitScale);
  const info = buildFileInfo(pageModel({ id: 'm0', name: 'house.ifc', store }));
  await act(async () => {
    render(<PropertiesPanel element={null} multi={null} fileInfo={info} />, root);
  });
  await click($('[data-tab="location"]'));
}

async function click(el: HTMLElement | null): Promise<void> {
  if (!el) throw new Error('nothing to click');
  await act(async () => {
    el.click();
  });
  await act(() => settle());
}

async function type(f: string, text: string): Promise<void> {
  await act(async () => {
    field(f).value = text;
    field(f).dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const apply = () => $<HTMLButtonElement>('[data-action="apply"]')!;
const reset = () => $<HTMLButtonElement>('[data-action="reset"]')!;

describe('in the native layout', () => {
  // The desktop's edit document: each apply is checked against its revision and becomes the
  // next one, as the desktop's edit log does.
  function desktop(refuse?: string) {
    let doc = {
      deleted: [],
      undoDepth: 0,
      redoDepth: 0,
      request: null,
      revision: 4,
      owner: null,
      snapshot: { overlays: { m0: 'kept' } } as unknown,
    };
    const applied: unknown[] = [];
    const handler = snapshotHandler({ 'native.edits': doc }, (cmd, args) => {
      if (cmd === 'native_edit_snapshot') return doc;
      if (cmd !== 'native_edit_apply') return null;
      const { revision, snapshot } = args as { revision: number; snapshot: unknown };
      applied.push({ revision, snapshot });
      if (refuse) throw refuse;
      if (revision !== doc.revision) throw 'The model changed in another panel. Retry the edit';
      doc = { ...doc, revision: doc.revision + 1, snapshot };
      return doc;
    });
    return { handler, applied, doc: () => doc };
  }

  beforeEach(() => window.history.replaceState(null, '', '/?panel=right'));

  test('typed values are applied into the edit document, kept beside its other members', async () => {
    const d = desktop();
    bridge = installBridge(d.handler, 'native-renderer-right');
    await showCard();
    expect(values()).toEqual(['0', '0', '0', '0.00', '0.00', '0.00']);
    expect(field('tx').disabled).toBe(false);
    expect(apply().disabled).toBe(true);
    await type('tx', '3');
    await type('ty', '-2,5');
    await type('rz', '90');
    expect(apply().disabled).toBe(false);
    await click(apply());
    expect(d.applied).toEqual([
      {
        revision: 4,
        snapshot: {
          overlays: { m0: 'kept' },
          transforms: { m0: PLACED },
        },
      },
    ]);
    // The fields show what the desktop now holds, and there is nothing left to apply.
    expect(values()).toEqual(['3', '-2.5', '0', '0.00', '0.00', '90.00']);
    expect(apply().disabled).toBe(true);

    await click(reset());
    expect(d.applied[1]).toEqual({
      revision: 5,
      snapshot: { overlays: { m0: 'kept' }, transforms: {} },
    });
    expect(values()).toEqual(['0', '0', '0', '0.00', '0.00', '0.00']);
  });

  test('a placement the desktop holds is shown in the model’s own unit', async () => {
    const d = desktop();
    d.doc().snapshot = { transforms: { m0: PLACED } };
    bridge = installBridge(d.handler, 'native-renderer-right');
    // A model in millimetres: 3 m are 3000 of its units; Apply stores millimetres with their scale.
    await showCard(0.001);
    expect(root.textContent).toContain('Base point (mm)');
    expect(values()).toEqual(['3000', '-2500', '0', '0.00', '0.00', '90.00']);
    await type('tz', '500');
    await click(apply());
    expect(d.applied).toEqual([
      {
        revision: 4,
        snapshot: {
          transforms: {
            m0: { tx: 3000, ty: -2500, tz: 500, rx: 0, ry: 0, rz: 90, lengthUnitScale: 0.001 },
          },
        },
      },
    ]);
  });

  test('a refused placement is shown beside the fields, which go back to what is in force', async () => {
    const d = desktop('Model placement values and length unit must be finite');
    bridge = installBridge(d.handler, 'native-renderer-right');
    await showCard();
    await type('tx', '1e308');
    await click(apply());
    expect(d.applied).toHaveLength(1);
    expect($('[role="alert"]')?.textContent).toBe(
      'Model placement values and length unit must be finite',
    );
    expect(values()).toEqual(['0', '0', '0', '0.00', '0.00', '0.00']);
  });
});

describe("a point cloud's placement in the native layout", () => {
  beforeEach(() => window.history.replaceState(null, '', '/?panel=right'));

  test('reads its load offset plus its move; only the move goes to the edit document', async () => {
    let current = {
      deleted: [],
      undoDepth: 0,
      redoDepth: 0,
      request: null,
      revision: 1,
      owner: null,
      snapshot: {} as unknown,
    };
    const applied: unknown[] = [];
    bridge = installBridge(
      snapshotHandler({ 'native.edits': current }, (cmd, args) => {
        if (cmd === 'native_edit_snapshot') return current;
        if (cmd !== 'native_edit_apply') return null;
        const { snapshot } = args as { snapshot: unknown };
        applied.push(snapshot);
        current = { ...current, revision: current.revision + 1, snapshot };
        return current;
      }),
      'native-renderer-right',
    );
    const info = buildFileInfo(
      pageModel({
        format: 'scan',
        scan: { pointCount: 10, info: { originOffset: [4, 5, 6] } },
      } as Parameters<typeof pageModel>[0]),
    );
    await act(async () => {
      render(
        <PropertiesPanel
          element={null}
          multi={null}
          fileInfo={info}
          onApplyScanOffset={applyScanOffset}
        />,
        root,
      );
    });
    await click($('[data-tab="location"]'));
    expect(values()).toEqual(['4', '5', '6', '0.00', '0.00', '0.00']);
    expect(field('tx').disabled).toBe(false);
    await type('tx', '9');
    await click(apply());
    expect(applied).toEqual([{ transforms: { m0: { ...PLACED, tx: 5, ty: 0, rz: 0 } } }]);
    expect(values().slice(0, 3)).toEqual(['9', '5', '6']);
    // Reset goes back to the load offset, which means no move at all.
    await click(reset());
    expect(applied[1]).toEqual({ transforms: {} });
    expect(values().slice(0, 3)).toEqual(['4', '5', '6']);
    expect(current.revision).toBe(3);
  });
});

describe('where no viewer takes a placement', () => {
  test('the fields and buttons are disabled and the card says why', async () => {
    await showCard();
    expect(FIELDS.every((f) => field(f).disabled)).toBe(true);
    expect(apply().disabled).toBe(true);
    expect(reset().disabled).toBe(true);
    expect($('[data-placement-note]')?.textContent).toBe(
      'No viewer in this window takes a placement, so it cannot be changed here',
    );
  });

  test('a point cloud keeps its load offset, read-only, and says so', async () => {
    const info = buildFileInfo(
      pageModel({
        format: 'scan',
        scan: { pointCount: 10, info: { originOffset: [4, 5, 6] } },
      } as Parameters<typeof pageModel>[0]),
    );
    await act(async () => {
      render(<PropertiesPanel element={null} multi={null} fileInfo={info} />, root);
    });
    await click($('[data-tab="location"]'));
    expect(values().slice(0, 3)).toEqual(['4', '5', '6']);
    expect(field('tx').disabled).toBe(true);
    expect($('[data-placement-note]')?.textContent).toBe(
      'A point cloud keeps the placement it was loaded with',
    );
  });
});

describe('in the browser build', () => {
  function pageRoot() {
    const registry = new ModelsRegistry(new FederationRegistry());
    const model = registry.add({ name: 'house.ifc', store: null, maxExpressId: 10, fileSizeMb: 1 });
    const refreshModelPlacements = vi.fn();
    const appRoot = { registry, refreshModelPlacements } as unknown as AppRoot;
    return { registry, model, refreshModelPlacements, keeper: pagePlacementKeeper(appRoot) };
  }

  test('a placement moves the page’s model, and no move takes the placement away', async () => {
    const { registry, model, refreshModelPlacements, keeper } = pageRoot();
    await keeper.set(model.id, PLACED);
    expect(registry.get(model.id)?.placement).toEqual(PLACED);
    expect(keeper.get(model.id)).toEqual(PLACED);
    expect(refreshModelPlacements).toHaveBeenCalledTimes(1);
    await keeper.set(model.id, { ...PLACED, tx: 0, ty: 0, rz: 0 });
    expect(registry.get(model.id)).not.toHaveProperty('placement');
    expect(keeper.get(model.id)).toBeNull();
    expect(refreshModelPlacements).toHaveBeenCalledTimes(2);
    await expect(keeper.set('gone', PLACED)).rejects.toThrow('The model is no longer open');
  });

  test('the card shows a setup’s placement and applies what is typed to the page', async () => {
    const { registry, model, keeper } = pageRoot();
    // As a reopened setup gives it: 3 m along X, no scale member.
    registry.update(model.id, { placement: { tx: 3, ty: 0, tz: 0, rx: 0, ry: 0, rz: 0 } });
    cleanups.push(installPlacementKeeper(keeper));
    const info = buildFileInfo(pageModel({ id: model.id, name: 'house.ifc' }));
    await act(async () => {
      render(<PropertiesPanel element={null} multi={null} fileInfo={info} />, root);
    });
    await click($('[data-tab="location"]'));
    expect(values()).toEqual(['3', '0', '0', '0.00', '0.00', '0.00']);
    await type('tz', '1.25');
    await click(apply());
    expect(registry.get(model.id)?.placement).toEqual({
      tx: 3,
      ty: 0,
      tz: 1.25,
      rx: 0,
      ry: 0,
      rz: 0,
      lengthUnitScale: 1,
    });
    expect(values()).toEqual(['3', '0', '1.25', '0.00', '0.00', '0.00']);
  });
});

describe('stored placements', () => {
  test.each([
    ['the six values, scale 1 by default', { tx: 1, ty: 2, tz: 3, rx: 0, ry: 0, rz: 0 }, true],
    ['a scale of its own', { ...PLACED, lengthUnitScale: 0.001 }, true],
    ['a text value', { ...PLACED, tx: '3' }, false],
    ['a missing angle', { tx: 1, ty: 2, tz: 3, rx: 0, ry: 0 }, false],
    ['a scale of 0', { ...PLACED, lengthUnitScale: 0 }, false],
    ['an infinite value', { ...PLACED, ry: Infinity }, false],
    ['a list', [1, 2, 3, 0, 0, 0], false],
  ])('%s reads as a placement: %s', (_case, value, read) => {
    expect(readPlacement(value) !== null).toBe(read);
  });

  test('a placement replaces the model’s only; none takes it out', () => {
    const other = { ...PLACED, tx: 9 };
    const snapshot = { transforms: { m1: other }, demeshed: [[5, 1]] };
    expect(withPlacement(snapshot, 'm0', PLACED)).toEqual({
      transforms: { m1: other, m0: PLACED },
      demeshed: [[5, 1]],
    });
    expect(withPlacement({ transforms: { m0: PLACED } }, 'm0', null)).toEqual({ transforms: {} });
    expect(withPlacement(null, 'm0', { ...PLACED, tx: 0, ty: 0, rz: 0 })).toEqual({
      transforms: {},
    });
  });
});
