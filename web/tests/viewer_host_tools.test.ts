import { afterEach, describe, expect, test, vi } from 'vitest';
import { isolationStore } from '../src/data/stores/isolation';
import type { ModelStore } from '../src/data/model_store';
import { RelationshipType } from '../src/data/model_store';
import { resetHubKeys } from '../src/platform/hub_keys';
import { sharedState } from '../src/platform/shared_state';
import type { ModelData } from '../src/data/sync/store';
import { createFrameOptions, pickOptions } from '../src/shell/host/frame_options';
import type { OpenModel } from '../src/shell/host/models';
import {
  castOptions,
  descendantsOf,
  modelOfFile,
  modelOfId,
  routeKey,
  typeOfElement,
  worldPiecesOf,
  type KeyRoute,
} from '../src/shell/host/tool_deps';
import { clipBoxStore } from '../src/viewer/section/clip_box_store';
import {
  buildSectionPlane,
  SECTION_DEFAULT,
  type SectionState,
} from '../src/viewer/section/section_store';
import { CLIP_DEFAULT } from '../src/viewer/section/clip_box_store';
import { defaultSunSky } from '../src/viewer/sun/settings';
import type { MeshPiece } from '../src/viewer/types';
import { box, boxScene } from './selection_fakes';

afterEach(() => {
  clipBoxStore.reset();
  resetHubKeys();
  sharedState.reset();
});

function openModel(over: Partial<OpenModel>): OpenModel {
  return {
    id: 'm',
    name: 'House.ifc',
    store: null,
    offset: 0,
    maxExpressId: 100,
    modelIndex: 0,
    fileSizeMb: 1,
    format: 'ifc',
    meshIds: new Set(),
    nativeStorePath: null,
    sourcePath: null,
    ifcxLayers: [],
    modelTag: '',
    coordinateInfo: null,
    geometryComplete: true,
    ...over,
  } as OpenModel;
}

// A model store whose element 5 contains 6 and aggregates 7, and 7 aggregates 8.
function storeWithChildren(): ModelData {
  const children: Record<number, Partial<Record<number, number[]>>> = {
    5: { [RelationshipType.ContainsElements]: [6], [RelationshipType.Aggregates]: [7] },
    7: { [RelationshipType.Aggregates]: [8] },
  };
  const modelStore = {
    relationships: {
      forward: { getTargets: (id: number, type: number) => children[id]?.[type] ?? [] },
    },
  } as unknown as ModelStore;
  return {
    schema: 'IFC4',
    lengthUnitScale: 1,
    entity: (id: number) =>
      id === 6
        ? { expressId: 6, type: 'IfcSlab', name: '', globalId: '', hasGeometry: true }
        : null,
    ids: () => [],
    geometryIds: () => [],
    idsOfTypes: () => [],
    attributes: async () => ({}),
    propertySets: async () => [],
    quantitySets: async () => [],
    grids: async () => [],
    modelStore: () => modelStore,
  };
}

describe('the models behind global ids', () => {
  const a = openModel({ id: 'a', offset: 0, maxExpressId: 1_000_100 });
  const b = openModel({ id: 'b', offset: 2_000_000, maxExpressId: 50, store: storeWithChildren() });

  test.each([
    [10, 'a'],
    [2_000_006, 'b'],
    [2_000_050, 'b'],
    [1_500_000, null],
    [3_000_000, null],
  ])('global id %i lies in model %s', (gid, id) => {
    expect(modelOfId([a, b], gid)?.id ?? null).toBe(id);
  });

  test('a file selection names the model and lists its drawn elements', () => {
    const m = openModel({ id: 'x', name: 'Site.ifc', meshIds: new Set([3, 4]) });
    expect(modelOfFile([m], 'x')).toEqual({ name: 'Site.ifc', elementIds: [3, 4] });
    expect(modelOfFile([m], 'nope')).toBeNull();
  });

  test('descendants follow containment and aggregation down, in global ids', () => {
    expect(descendantsOf([a, b], 2_000_005).sort()).toEqual([2_000_006, 2_000_007, 2_000_008]);
    expect(descendantsOf([a, b], 2_000_006)).toEqual([]);
    // A model without a store has no file children.
    expect(descendantsOf([a, b], 5)).toEqual([]);
  });

  test('the type of an element is its IFC keyword; unknown ids have none', () => {
    expect(typeOfElement([a, b], 2_000_006)).toBe('IFCSLAB');
    expect(typeOfElement([a, b], 2_000_009)).toBeUndefined();
  });
});

describe('world triangles of an entity', () => {
  const piece = (expressId: number, origin?: [number, number, number]): MeshPiece => ({
    expressId,
    modelIndex: 0,
    positions: new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]),
    indices: new Uint32Array([0, 1, 2]),
    ...(origin ? { origin } : {}),
  });

  test('positions get the piece origin added; other entities are left out', () => {
    const out = worldPiecesOf([piece(1, [100, 5, -2]), piece(2), piece(1)], 1);
    expect(out).toHaveLength(2);
    expect(Array.from(out[0]!.positions)).toEqual([100, 5, -2, 101, 5, -2, 100, 6, -2]);
    expect(Array.from(out[1]!.positions)).toEqual([0, 0, 0, 1, 0, 0, 0, 1, 0]);
  });

  test('an origin beyond f32 precision survives in the world positions', () => {
    const [p] = worldPiecesOf([piece(1, [2_500_000.25, 0, 0])], 1);
    expect(p!.positions[3]).toBe(2_500_001.25);
  });
});

describe('what the ray casts skip and cut', () => {
  const bounds = box([0, 0, 0], [10, 10, 10]);

  test('without a cut the casts carry only the hidden and isolated ids', () => {
    const o = castOptions(
      { hiddenIds: new Set([3]), isolatedIds: new Set([4]) },
      SECTION_DEFAULT,
      CLIP_DEFAULT,
      bounds,
    );
    expect(o).toEqual({ hiddenIds: new Set([3]), isolatedIds: new Set([4]) });
  });

  test('an active section plane and clip box become the cast clip state', () => {
    const section: SectionState = { ...SECTION_DEFAULT, enabled: true, axis: 'down' };
    const clip = {
      ...CLIP_DEFAULT,
      enabled: true,
      base: {
        min: [1, 1, 1] as [number, number, number],
        max: [2, 2, 2] as [number, number, number],
      },
      margin: 0,
    };
    const o = castOptions({}, section, clip, bounds);
    expect(o.hiddenIds).toEqual(new Set());
    expect(o.isolatedIds).toBeNull();
    const plane = buildSectionPlane(section, bounds);
    expect(o.clip?.sectionPlane).toEqual({
      normal: plane.normal,
      distance: plane.distance,
      flipped: plane.side < 0,
    });
    expect(o.clip?.clipBox).toMatchObject({ enabled: true });
  });

  test('a section plane without model bounds cuts nothing', () => {
    const o = castOptions({}, { ...SECTION_DEFAULT, enabled: true }, CLIP_DEFAULT, null);
    expect(o.clip).toBeUndefined();
  });
});

describe('the order in which keys reach the tools', () => {
  const key = (k: string, code = k) => new KeyboardEvent('keydown', { key: k, code });
  function route(takes: Partial<Record<keyof KeyRoute, boolean>>) {
    const asked: string[] = [];
    const r: KeyRoute = {
      closeDialog: () => (asked.push('dialog'), takes.closeDialog ?? false),
      walk: () => (asked.push('walk'), takes.walk ?? false),
      sectionEscape: () => (asked.push('section'), takes.sectionEscape ?? false),
      measure: () => (asked.push('measure'), takes.measure ?? false),
      leaveMarquee: () => (asked.push('marquee'), takes.leaveMarquee ?? false),
    };
    return { r, asked };
  }

  test.each<[string, KeyboardEvent, Partial<Record<keyof KeyRoute, boolean>>, boolean, string[]]>([
    [
      'walking takes its keys first',
      key('w', 'KeyW'),
      { walk: true, measure: true },
      true,
      ['walk'],
    ],
    [
      'Escape cancels a section pick before measuring sees it',
      key('Escape'),
      { sectionEscape: true, measure: true },
      true,
      ['dialog', 'walk', 'section'],
    ],
    [
      'Escape goes to measuring when no pick runs',
      key('Escape'),
      { measure: true },
      true,
      ['dialog', 'walk', 'section', 'measure'],
    ],
    [
      'Escape leaves rectangle selection last',
      key('Escape'),
      { leaveMarquee: true },
      true,
      ['dialog', 'walk', 'section', 'measure', 'marquee'],
    ],
    [
      'an Escape nobody takes is left to the page',
      key('Escape'),
      {},
      false,
      ['dialog', 'walk', 'section', 'measure', 'marquee'],
    ],
    [
      'an open dialog closes on Escape before walking ends',
      key('Escape'),
      { closeDialog: true, walk: true },
      true,
      ['dialog'],
    ],
    [
      'other keys never reach the dialog or the section pick',
      key('Enter'),
      {},
      false,
      ['walk', 'measure'],
    ],
  ])('%s', (_name, e, takes, used, order) => {
    const { r, asked } = route(takes);
    expect(routeKey(e, r)).toBe(used);
    expect(asked).toEqual(order);
  });
});

describe('the frame and pick options follow isolation, the clip box and the sun', () => {
  const scene = boxScene({ 1: box([0, 0, 0], [1, 1, 1]), 2: box([5, 0, 0], [6, 1, 1]) });

  test('an isolation reaches the frame and the picks', () => {
    isolationStore.set([{ key: 'iso-sel', ids: [2], label: 'x' }]);
    const options = createFrameOptions({ modelBounds: () => scene.bounds(), scene: () => scene })();
    expect(options.isolatedIds).toEqual(new Set([2]));
    expect(pickOptions(scene.bounds(), scene).isolatedIds).toEqual(new Set([2]));
  });

  test('with the clip box on, only the elements it overlaps are drawn and picked', () => {
    clipBoxStore.toggle({ min: [-0.5, -0.5, -0.5], max: [1.5, 1.5, 1.5] });
    clipBoxStore.setMargin(0);
    const options = createFrameOptions({ modelBounds: () => scene.bounds(), scene: () => scene })();
    expect(options.isolatedIds).toEqual(new Set([1]));
    expect(pickOptions(scene.bounds(), scene).isolatedIds).toEqual(new Set([1]));
  });

  test("the sun store's settings light the frame, not the stored ones", () => {
    const sun = { ...defaultSunSky(), enabled: true, sunIntensity: 1.7, exposure: 1.2 };
    const read = vi.fn(() => sun);
    const options = createFrameOptions({ modelBounds: () => null, sun: read })();
    expect(read).toHaveBeenCalled();
    expect(options.environment?.sunIntensity).toBe(1.7);
    expect(options.environment?.exposure).toBe(1.2);
    expect(options.environment?.skyColors).toBeDefined();
  });
});
