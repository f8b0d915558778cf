// Federation setups in the page: building one from the open models, reading one back, and
// matching a setup's models to files the user supplies. The desktop reads the same files by the
// same rules (the shared table in tests/fixtures/federation/ holds both to it): a setup refused
// here is refused there.

import type { ModelPlacement } from '../../data/model_placements';

export const SETUP_KIND = 'quovix.federation-setup';
export const SETUP_VERSION = 5;
export const SETUP_SUFFIX = '.quovixfed.json';
const OLDEST_VERSION = 1;
const TAG_LIMIT = 24;

/** A model's placement in a setup; older setups have no length unit scale. */
export interface Transform extends Omit<ModelPlacement, 'lengthUnitScale'> {
  lengthUnitScale?: number;
}

export interface ScanPlacement {
  offset: [number, number, number];
  rotation?: [number, number, number];
}

export interface SetupLayer {
  name: string;
  sizeBytes: number;
  enabled: boolean;
  id?: string;
  path?: string;
}

export interface SetupModel {
  order: number;
  name: string;
  sizeBytes: number;
  contentKey: string | null;
  hidden: boolean;
  tag: string | null;
  path: string | null;
  layers: SetupLayer[] | null;
  transform: Transform | null;
  scanPlacement?: ScanPlacement;
}

export interface FederationSetup {
  kind: typeof SETUP_KIND;
  version: number;
  savedAt: string;
  models: SetupModel[];
}

/** One open model as the setup records it. */
export interface SetupSource {
  name: string;
  sizeBytes?: number;
  contentKey?: string | null;
  hidden?: boolean;
  tag?: string | null;
  path?: string | null;
  layers?: readonly SetupLayer[] | null;
  transform?: Transform | null;
  scanPlacement?: ScanPlacement;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** White space folded to single spaces, at most 24 characters (not UTF-16 units); null when empty. */
export function normalizeTag(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const folded = value.split(/\s+/u).filter(Boolean).join(' ');
  const cut = Array.from(folded).slice(0, TAG_LIMIT).join('');
  return cut === '' ? null : cut;
}

/** Layers are kept only when they say more than the model alone: several, or one with a path. */
function keptLayers(layers: readonly SetupLayer[] | null | undefined): SetupLayer[] | null {
  if (!layers || layers.length === 0) return null;
  if (layers.length === 1 && !layers[0]?.path) return null;
  return layers.map((layer) => ({ ...layer }));
}

export function buildFederationSetup(
  models: readonly SetupSource[],
  now: Date = new Date(),
): FederationSetup {
  return {
    kind: SETUP_KIND,
    version: SETUP_VERSION,
    savedAt: now.toISOString(),
    models: models.map((model, order) => {
      const out: SetupModel = {
        order,
        name: model.name,
        sizeBytes: model.sizeBytes ?? 0,
        contentKey: model.contentKey || null,
        hidden: model.hidden === true,
        tag: normalizeTag(model.tag),
        path: model.path || null,
        layers: keptLayers(model.layers),
        transform: model.transform ?? null,
      };
      if (model.scanPlacement) out.scanPlacement = model.scanPlacement;
      return out;
    }),
  };
}

/** A placement as saved: null when absent, undefined when malformed. */
export function readTransform(value: unknown): Transform | null | undefined {
  if (value === undefined || value === null) return null;
  if (!isRecord(value)) return undefined;
  const { tx, ty, tz, rx, ry, rz, lengthUnitScale } = value;
  if (![tx, ty, tz, rx, ry, rz].every(finite)) return undefined;
  if (lengthUnitScale !== undefined && !(finite(lengthUnitScale) && lengthUnitScale > 0))
    return undefined;
  return {
    tx: tx as number,
    ty: ty as number,
    tz: tz as number,
    rx: rx as number,
    ry: ry as number,
    rz: rz as number,
    lengthUnitScale: lengthUnitScale === undefined ? 1 : lengthUnitScale,
  };
}

function readTriple(value: unknown): [number, number, number] | undefined {
  if (!Array.isArray(value) || value.length !== 3) return undefined;
  const [x, y, z] = value as unknown[];
  return finite(x) && finite(y) && finite(z) ? [x, y, z] : undefined;
}

function readScanPlacement(value: unknown): ScanPlacement | undefined {
  if (!isRecord(value)) return undefined;
  const offset = readTriple(value.offset);
  if (!offset) return undefined;
  const rotation = readTriple(value.rotation);
  return rotation ? { offset, rotation } : { offset };
}

// Undefined: the stack is malformed and the whole setup is refused.
function readLayers(value: unknown): SetupLayer[] | null | undefined {
  if (value === undefined || value === null) return null;
  if (!Array.isArray(value)) return undefined;
  const layers: SetupLayer[] = [];
  for (const saved of value as unknown[]) {
    if (!isRecord(saved) || typeof saved.name !== 'string' || saved.name === '') return undefined;
    const layer: SetupLayer = {
      name: saved.name,
      sizeBytes: nonNegativeInteger(saved.sizeBytes),
      enabled: typeof saved.enabled === 'boolean' ? saved.enabled : true,
    };
    if (typeof saved.id === 'string') layer.id = saved.id;
    if (typeof saved.path === 'string' && saved.path !== '') layer.path = saved.path;
    layers.push(layer);
  }
  return layers;
}

function nonNegativeInteger(value: unknown): number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

/**
 * A setup read back, or null when the value is none: another kind, a version other than 1-5,
 * no models, a model without a name, a malformed layer stack or an invalid placement.
 */
export function parseFederationSetup(value: unknown): FederationSetup | null {
  if (!isRecord(value) || value.kind !== SETUP_KIND) return null;
  const version = value.version;
  if (
    typeof version !== 'number' ||
    !Number.isInteger(version) ||
    version < OLDEST_VERSION ||
    version > SETUP_VERSION
  )
    return null;
  if (!Array.isArray(value.models) || value.models.length === 0) return null;
  const models: SetupModel[] = [];
  for (const [index, saved] of (value.models as unknown[]).entries()) {
    if (!isRecord(saved) || typeof saved.name !== 'string' || saved.name === '') return null;
    const layers = readLayers(saved.layers);
    const transform = readTransform(saved.transform);
    if (layers === undefined || transform === undefined) return null;
    const model: SetupModel = {
      order: Number.isSafeInteger(saved.order) ? (saved.order as number) : index,
      name: saved.name,
      sizeBytes: nonNegativeInteger(saved.sizeBytes),
      contentKey:
        typeof saved.contentKey === 'string' && saved.contentKey !== '' ? saved.contentKey : null,
      hidden: saved.hidden === true,
      tag: normalizeTag(saved.tag),
      path: typeof saved.path === 'string' && saved.path !== '' ? saved.path : null,
      layers,
      transform,
    };
    const scan = readScanPlacement(saved.scanPlacement);
    if (scan) model.scanPlacement = scan;
    models.push(model);
  }
  // A stable sort: equal orders keep their file order.
  models.sort((a, b) => a.order - b.order);
  return {
    kind: SETUP_KIND,
    version,
    savedAt: typeof value.savedAt === 'string' ? value.savedAt : '',
    models,
  };
}

export interface SuppliedFile {
  name: string;
  size: number;
}

export interface SetupMatch<F extends SuppliedFile> {
  slot: SetupModel;
  file: F;
  sizeMismatch: boolean;
  layers: F[];
  missingLayers: string[];
}

export interface SetupMatching<F extends SuppliedFile> {
  matched: SetupMatch<F>[];
  missing: SetupModel[];
  extra: F[];
}

function mismatched(recorded: number, actual: number): boolean {
  return recorded > 0 && recorded !== actual;
}

// The supplied file named `name`, preferring the recorded size; taken out of the pool.
function take<F extends SuppliedFile>(pool: F[], name: string, size: number): F | undefined {
  const named = pool.filter((file) => file.name === name);
  const chosen = named.find((file) => file.size === size) ?? named[0];
  if (chosen) pool.splice(pool.indexOf(chosen), 1);
  return chosen;
}

export function matchSetupFiles<F extends SuppliedFile>(
  setup: FederationSetup,
  files: readonly F[],
): SetupMatching<F> {
  const pool = [...files];
  const matched: SetupMatch<F>[] = [];
  const missing: SetupModel[] = [];
  for (const slot of setup.models) {
    const stack = slot.layers ?? [];
    const first = stack[0];
    const file = first
      ? take(pool, first.name, first.sizeBytes)
      : take(pool, slot.name, slot.sizeBytes);
    if (!file) {
      missing.push(slot);
      continue;
    }
    const layers: F[] = first ? [file] : [];
    const missingLayers: string[] = [];
    for (const layer of stack.slice(1)) {
      const found = take(pool, layer.name, layer.sizeBytes);
      if (found) layers.push(found);
      else missingLayers.push(layer.name);
    }
    const recorded = first ? first.sizeBytes : slot.sizeBytes;
    matched.push({
      slot,
      file,
      sizeMismatch: mismatched(recorded, file.size),
      layers,
      missingLayers,
    });
  }
  return { matched, missing, extra: pool };
}

/** Names of the matched models whose bytes are not the ones the setup recorded. */
export function changedSetupModels<F extends SuppliedFile>(
  matched: readonly SetupMatch<F>[],
  contentKeys: ReadonlyMap<string, string>,
): string[] {
  const changed: string[] = [];
  for (const match of matched) {
    const key = contentKeys.get(match.slot.name);
    const keyChanged =
      match.slot.contentKey !== null && key !== undefined && key !== match.slot.contentKey;
    const stack = match.slot.layers ?? [];
    const layerChanged = stack.some((layer) => {
      const file = match.layers.find((f) => f.name === layer.name);
      return file !== undefined && mismatched(layer.sizeBytes, file.size);
    });
    if (keyChanged || match.sizeMismatch || layerChanged) changed.push(match.slot.name);
  }
  return changed;
}

/** The proposed file for a first save: the first model's folder and name, ".ifc" dropped. */
export function proposedSetupPath(lastSaved: string | null, firstModelPath: string | null): string {
  if (lastSaved) return lastSaved;
  if (!firstModelPath) return `federation${SETUP_SUFFIX}`;
  const base = firstModelPath.replace(/\.ifc$/iu, '');
  return `${base}${SETUP_SUFFIX}`;
}
