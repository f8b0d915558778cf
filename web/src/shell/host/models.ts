// The open models of the page, in the order of opening, with their global id ranges, and the
// sources the root would reload them from.

import { computed, signal } from '@preact/signals';
import { federationRegistry, type FederationRegistry } from '../../data/federation_registry';
import type { ModelData, ModelFormat } from '../../data/sync/store';
import type { Transform } from '../../panels/federation/setup';
import type { CoordinateInfo } from '../../viewer/types';
import type { PrebuiltGeometry } from './geometry_load';

export interface IfcxLayerEntry {
  id: string;
  name: string;
  buffer: ArrayBuffer;
  enabled: boolean;
}

export interface OpenModel {
  id: string;
  name: string;
  store: ModelData | null;
  offset: number;
  maxExpressId: number;
  modelIndex: number;
  fileSizeMb: number;
  format: ModelFormat;
  /** Global ids that received geometry. */
  meshIds: Set<number>;
  nativeStorePath: string | null;
  sourcePath: string | null;
  ifcxLayers: IfcxLayerEntry[];
  modelTag: string;
  /** Set when the geometry load reported the model's frame. */
  coordinateInfo: CoordinateInfo | null;
  /** The geometry load finished. */
  geometryComplete: boolean;
  /** Meshes built when the model was opened (glTF); reloads draw them again. */
  prebuiltGeometry?: PrebuiltGeometry;
  /** The placement a federation setup or the user gave the model (the file's Z-up frame). */
  placement?: Transform;
  /** A scan's points: those loaded, those its file declared, and the thinning stride. */
  scanStats?: { pointCount: number; declaredCount: number; stride: number };
}

export type ReloadSource =
  | { kind: 'path'; path: string; name: string }
  | { kind: 'file'; file: File }
  | { kind: 'gdrive'; request: unknown };

/** Per-model record of the last geometry load, for the diagnostics panel. */
export interface LoadRecord {
  path: string;
  detail: string;
  skipSmallCuts: boolean;
  meshes: number;
  triangles: number;
  geometryMs: number;
  diagnostics?: unknown;
  skippedHung?: unknown;
  loadedAt: number;
}

export class ModelsRegistry {
  readonly models = signal<readonly OpenModel[]>([]);
  readonly sources = signal<readonly ReloadSource[]>([]);
  readonly loadRecords = new Map<string, LoadRecord>();
  private nextIndex = 0;

  constructor(readonly ids: FederationRegistry = federationRegistry) {}

  /** Adds a model and reserves its global id range; throws when the id space is exhausted. */
  add(
    fields: Pick<OpenModel, 'name' | 'store' | 'maxExpressId' | 'fileSizeMb'> &
      Partial<
        Pick<
          OpenModel,
          'format' | 'sourcePath' | 'nativeStorePath' | 'ifcxLayers' | 'prebuiltGeometry'
        >
      >,
  ): OpenModel {
    const id = crypto.randomUUID();
    const offset = this.ids.registerModel(id, fields.maxExpressId);
    const model: OpenModel = {
      id,
      name: fields.name,
      store: fields.store,
      offset,
      maxExpressId: fields.maxExpressId,
      modelIndex: this.nextIndex++,
      fileSizeMb: fields.fileSizeMb,
      format: fields.format ?? 'step',
      meshIds: new Set(),
      nativeStorePath: fields.nativeStorePath ?? null,
      sourcePath: fields.sourcePath ?? null,
      ifcxLayers: fields.ifcxLayers ?? [],
      modelTag: '',
      coordinateInfo: null,
      geometryComplete: false,
      ...(fields.prebuiltGeometry ? { prebuiltGeometry: fields.prebuiltGeometry } : {}),
    };
    this.models.value = [...this.models.value, model];
    return model;
  }

  get(id: string): OpenModel | undefined {
    return this.models.value.find((m) => m.id === id);
  }

  byIndex(modelIndex: number): OpenModel | undefined {
    return this.models.value.find((m) => m.modelIndex === modelIndex);
  }

  /** Replaces fields of a model (a new list, so views follow). */
  update(id: string, patch: Partial<Omit<OpenModel, 'id'>>): void {
    this.models.value = this.models.value.map((m) => (m.id === id ? { ...m, ...patch } : m));
  }

  /** Gives a model its placement, or takes it away (null). */
  setPlacement(id: string, placement: Transform | null): void {
    this.models.value = this.models.value.map((m) => {
      if (m.id !== id) return m;
      const { placement: _old, ...rest } = m;
      return placement ? { ...rest, placement } : rest;
    });
  }

  /** Removes a model and frees its range; offsets are not reused until `clear`. */
  remove(id: string): OpenModel | null {
    const model = this.get(id);
    if (!model) return null;
    this.ids.unregisterModel(id);
    this.loadRecords.delete(id);
    this.models.value = this.models.value.filter((m) => m.id !== id);
    if (this.models.value.length === 0) this.nextIndex = 0;
    return model;
  }

  /** Forgets every model; model indices and global offsets start again at 0. */
  clear(): void {
    for (const m of this.models.value) this.ids.unregisterModel(m.id);
    this.ids.clear();
    this.loadRecords.clear();
    this.models.value = [];
    this.nextIndex = 0;
  }
}

/** The file name label: the first model's name, plus " +{n}" for the others. */
export function fileNameLabel(models: readonly OpenModel[]): string {
  if (models.length === 0) return '';
  const first = models[0]!.name;
  return models.length > 1 ? `${first} +${models.length - 1}` : first;
}

export const modelsRegistry = new ModelsRegistry();
export const modelCount = computed(() => modelsRegistry.models.value.length);
