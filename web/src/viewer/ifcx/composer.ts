// The page's IFCX composer: one file or a stack of layer files in, the entity data of one model
// out. Geometry and the model store are built on this result by the page's IFCX loader.

import { IFC4_EXPRESS_ENTITIES } from '../../data/schema/schema_tables';
import {
  applyDeletion,
  composeLayered,
  composeSingle,
  type Composition,
  type LayeredStage,
  type StackLayer,
} from './compose';
import type { SpatialHierarchy } from '../../data/model_store';
import { buildIfcxHierarchy } from './hierarchy';
import { readGeoreference, type IfcxGeoreference } from './georeference';
import { buildEntityTable, IfcxIdentity, type ClassLookup, type EntityTable } from './entities';
import { readIfcx } from './read';

export const MAX_IFCX_LAYERS = 64;

export const COMPOSER_ERRORS = {
  noLayers: 'At least one IFCX file is required',
  layerCount: 'Enable at least one IFCX layer (maximum 64 files)',
} as const;

export type ComposePhase =
  | 'parse'
  | 'compose'
  | `compose-${LayeredStage}`
  | 'entities'
  | 'properties'
  | 'geometry'
  | 'hierarchy'
  | 'relationships';

export interface ComposeOptions {
  onProgress?: (phase: ComposePhase) => void;
  /** The model's id table; ids stay stable across compositions that share it. */
  identity?: IfcxIdentity;
  /** Whether a class exists in the schema; used to name type objects. */
  classExists?: ClassLookup;
  /** Where cycle warnings go; the console by default. */
  log?: (line: string) => void;
}

/** One layer as the page holds it. */
export interface IfcxLayerInput {
  name: string;
  buffer: ArrayBuffer | Uint8Array;
  /** Absent counts as enabled. */
  enabled?: boolean;
}

export interface IfcxModel extends EntityTable {
  schema: 'IFC5';
  lengthUnitScale: 1;
  composition: Composition;
  /** Sum of the composed files' sizes in bytes. */
  fileSize: number;
  entityCount: number;
  parseTimeMs: number;
  warnings: string[];
  georeference: IfcxGeoreference | null;
  spatialHierarchy: SpatialHierarchy;
}

export type ComposeResult = { ok: true; model: IfcxModel } | { ok: false; error: string };

const schemaClass: ClassLookup = (name) => IFC4_EXPRESS_ENTITIES.find(name) !== null;

function byteLength(buffer: ArrayBuffer | Uint8Array): number {
  return buffer.byteLength;
}

function finish(
  composition: Composition,
  fileSize: number,
  started: number,
  options: ComposeOptions,
): ComposeResult {
  const progress = options.onProgress ?? (() => {});
  const log = options.log ?? ((line: string) => console.warn(line));
  applyDeletion(composition);
  for (const line of composition.warnings) log(line);
  const georeference = readGeoreference(composition);
  if (!georeference.ok) return georeference;
  progress('entities');
  const table = buildEntityTable(
    composition,
    options.classExists ?? schemaClass,
    options.identity ?? new IfcxIdentity(),
  );
  progress('properties');
  progress('geometry');
  progress('hierarchy');
  const spatialHierarchy = buildIfcxHierarchy(composition, table.entities);
  progress('relationships');
  return {
    ok: true,
    model: {
      ...table,
      schema: 'IFC5',
      lengthUnitScale: 1,
      composition,
      fileSize,
      entityCount: table.entities.length,
      parseTimeMs: performance.now() - started,
      warnings: composition.warnings,
      georeference: georeference.value,
      spatialHierarchy,
    },
  };
}

/** A model over a composition made elsewhere (the native reader's, for instance). */
export function modelOfComposition(
  composition: Composition,
  fileSize: number,
  options: ComposeOptions = {},
): ComposeResult {
  return finish(composition, fileSize, performance.now(), options);
}

/** Composes one IFCX file. */
export function composeIfcxFile(
  buffer: ArrayBuffer | Uint8Array,
  options: ComposeOptions = {},
): ComposeResult {
  const started = performance.now();
  options.onProgress?.('parse');
  const read = readIfcx(buffer);
  if (!read.ok) return read;
  options.onProgress?.('compose');
  return finish(composeSingle(read.records), byteLength(buffer), started, options);
}

/** Composes a stack of layers, the last in the list the strongest; disabled layers are left out. */
export function composeIfcxLayers(
  layers: readonly IfcxLayerInput[],
  options: ComposeOptions = {},
): ComposeResult {
  const started = performance.now();
  if (layers.length === 0) return { ok: false, error: COMPOSER_ERRORS.noLayers };
  const enabled = layers
    .map((layer, index) => ({ layer, id: `layer-${index + 1}` }))
    .filter(({ layer }) => layer.enabled !== false);
  if (layers.length > MAX_IFCX_LAYERS || enabled.length === 0)
    return { ok: false, error: COMPOSER_ERRORS.layerCount };
  options.onProgress?.('parse');
  const stack: StackLayer[] = [];
  let fileSize = 0;
  for (const { layer, id } of enabled) {
    const read = readIfcx(layer.buffer, layer.name);
    if (!read.ok) return read;
    stack.push({ id, records: read.records });
    fileSize += byteLength(layer.buffer);
  }
  options.onProgress?.('compose');
  let lastStage: LayeredStage | null = null;
  const composition = composeLayered(stack, (stage) => {
    if (stage === lastStage) return;
    lastStage = stage;
    options.onProgress?.(`compose-${stage}`);
  });
  return finish(composition, fileSize, started, options);
}
