// The hub keys the front end shares between its web views, and the one replica handle per key.
// A page may register a key only once, so every feature reaches a key through `hubValue` or
// `hubIdSet`: the first caller creates the handle with the catalogue's default, later callers
// get the same handle. A page torn down (tests boot many pages in one DOM) forgets the handles
// with `resetHubKeys` before its replica is reset.

import { signal, type ReadonlySignal } from '@preact/signals';
import { SharedIdSet, SharedValue } from './shared_state';
import { defaultWalkSettings, WALK_PASS_THROUGH_DEFAULT } from './walk_record';

/** Default tool state of the section plane and clip box. */
export const NATIVE_TOOLS_DEFAULT = {
  sectionEnabled: false,
  axis: 'down',
  position: 50,
  flipped: false,
  arbitrary: false,
  normal: null,
  point: null,
  caps: true,
  clipEnabled: false,
  margin: 0.5,
  refit: 0,
} as const;

export { WALK_PASS_THROUGH_DEFAULT };

export const WALK_DEFAULT = defaultWalkSettings();

export const APPEARANCE_DEFAULT = {
  material: 'original',
  environment: 'none',
  roughness: 0.3,
  repeat: 1,
  texture: null,
} as const;

/** The value keys' defaults: the page's value before the hub has one. Unlisted keys start null. */
export const VALUE_DEFAULTS: Readonly<Record<string, unknown>> = {
  models: [],
  'models.opening': false,
  'renderer.models': [],
  'filter.groups': [],
  'camera.projection': 'perspective',
  'native.tools': NATIVE_TOOLS_DEFAULT,
  'native.toolWindows': {},
  'native.navMode': 'select',
  'native.measureType': 'distance',
  'native.pointStyle': { size: 2, mode: 0 },
  'native.appearance': APPEARANCE_DEFAULT,
  'native.grids.controls': { requested: false, visible: [] },
  'native.grids.catalog': { loading: false, error: '', buckets: [] },
  walk: WALK_DEFAULT,
  'walk.availableTypes': [],
  'tables.window.mode': 'table',
  'export.window.request': 0,
  'native.savedCuts': [],
  'dock.plugins': [],
  'dock.order': { left: ['tree'], right: ['properties'] },
};

/**
 * Every fixed hub key the front end shares (popup keys "popup.<id>.doc" and "popup.<id>.action"
 * are made per popup). Keys whose default is stored in the page ("input.mouse", "dock.left"...)
 * are given their starting value by their owner through `hubValue(key, initial)`.
 */
export const HUB_KEYS = [
  'locale',
  'native.edits',
  'models',
  'models.opening',
  'renderer.models',
  'loadProgress',
  'renderer',
  'rendererRecovery',
  'renderer.residency',
  'renderer.memoryAdvice',
  'telemetry',
  'window',
  'renderer.settings',
  'notice',
  'native.detail',
  'selection',
  'hover',
  'hidden.ids',
  'hidden.defaultIds',
  'transparent.ids',
  'focus.ids',
  'colors.clash',
  'colors.ids',
  'colors.colorize',
  'colors.bcf',
  'ids.verdicts',
  'clash.ghostExcept',
  'clash.clip',
  'filter.result',
  'filter.library',
  'filter.groups',
  'markup',
  'precise',
  'theme',
  'camera.projection',
  'native.tools',
  'native.toolWindows',
  'native.navMode',
  'native.measureType',
  'native.savedCuts',
  'native.pointCheck',
  'native.scans',
  'native.pointStyle',
  'native.appearance',
  'native.grids.controls',
  'native.grids.catalog',
  'walk',
  'walk.availableTypes',
  'input.mouse',
  'input.hotkeys',
  'settings.section',
  'tables.window.mode',
  'tables.config',
  'export.window.request',
  'export.window.status',
  'federation.setupFile',
  'bcf.document',
  'marketplace.request',
  'dock.left',
  'dock.right',
  'dock.plugins',
  'dock.order',
  'update.surface.busy',
] as const;

/** The id-set keys. */
export const ID_SET_KEYS = ['hidden.ids', 'hidden.defaultIds', 'transparent.ids', 'focus.ids'];

const values = new Map<string, SharedValue<unknown>>();
// Bumped when the handles are forgotten: state derived at module level reads it, so it follows
// the new handles instead of the forgotten ones.
const generation = signal(0);
export const hubKeysGeneration: ReadonlySignal<number> = generation;
const idSets = new Map<string, SharedIdSet>();

function cloneDefault(key: string): unknown {
  const v = VALUE_DEFAULTS[key];
  return v === undefined ? null : structuredClone(v);
}

/**
 * The page's handle of a value key. `initial` overrides the catalogue default (stored settings
 * such as key bindings start from local storage); it counts only for the first caller.
 */
export function hubValue<T>(key: string, initial?: T): SharedValue<T> {
  let v = values.get(key);
  if (!v) {
    v = new SharedValue<unknown>(key, initial === undefined ? cloneDefault(key) : initial);
    values.set(key, v);
  }
  return v as SharedValue<T>;
}

/** The page's handle of an id-set key. */
export function hubIdSet(key: string): SharedIdSet {
  let s = idSets.get(key);
  if (!s) {
    s = new SharedIdSet(key);
    idSets.set(key, s);
  }
  return s;
}

/** Forgets every handle (after the replica itself was reset). */
export function resetHubKeys(): void {
  for (const v of values.values()) v.dispose();
  for (const s of idSets.values()) s.dispose();
  values.clear();
  idSets.clear();
  generation.value++;
}
