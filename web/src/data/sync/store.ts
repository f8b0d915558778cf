// A loaded model's entity data as the page holds it, and the one way panels read it. Each model
// format brings its own store: IFCX and glTF arrive as entity lists the page keeps as they are, a
// scan is one entity, and a STEP model arrives as the native data service's binary store, which
// only the STEP data reader understands. That reader is installed with `setStepReader`; until one
// is, a STEP store answers every question with "nothing known", and the geometry index still
// gives its elements bounds.

import type { MapConversion } from '../map_conversion';
import type { ModelStore } from '../model_store';
import { invoke } from '../../platform/ipc';

/** One element as the panels see it. Ids are the model's own (express) ids. */
export interface EntityInfo {
  expressId: number;
  type: string;
  name: string;
  globalId: string;
  hasGeometry: boolean;
}

/** A named group of values: a property set or a quantity set. */
export interface ValueSet {
  name: string;
  values: Record<string, unknown>;
}

/** One axis of an IFC grid, in the model's own length unit and z-up axes. */
export interface GridAxisLine {
  tag: string;
  start: [number, number, number];
  end: [number, number, number];
  /** Every vertex of the axis, start to end, when it bends; start and end otherwise. */
  points?: [number, number, number][];
}

/** One IFC grid: its axes and the height it lies at, in the model's length unit. */
export interface GridData {
  expressId: number;
  name: string;
  elevation: number;
  axes: GridAxisLine[];
}

/** The data-access seam every synchroniser and panel reads a model through. */
export interface ModelData {
  readonly schema: string;
  /** Metres per model length unit. */
  readonly lengthUnitScale: number;
  entity(id: number): EntityInfo | null;
  /** Every element id the store knows, in store order. */
  ids(): number[];
  /** The ids of elements with geometry. */
  geometryIds(): number[];
  /** The ids of elements whose type is one of `types` (upper-case keywords), subtypes included. */
  idsOfTypes(types: ReadonlySet<string>): number[];
  attributes(id: number): Promise<Record<string, unknown>>;
  propertySets(id: number): Promise<ValueSet[]>;
  quantitySets(id: number): Promise<ValueSet[]>;
  /** The model's IFC grids with geometry. */
  grids(): Promise<GridData[]>;
  /** Gives the model's native data up when the page drops the model. */
  close?(): void;
  /** The full model store the BIM panels read, where the format has one. */
  modelStore?(): ModelStore | null;
  /** The georeference of a format that carries it outside IFC records (IFCX). */
  mapConversion?(): MapConversion | null;
}

/** The model store behind a model's data, or null when its format has none. */
export function modelStoreOf(data: ModelData): ModelStore | null {
  return data.modelStore?.() ?? null;
}

/** The formats the page tells apart. */
export type ModelFormat = 'step' | 'ifcx' | 'glb' | 'scan';

/** The supertypes of an IFC type in a schema, nearest first; the schema tables provide them. */
export type SupertypeLookup = (type: string, schema: string) => readonly string[];

let supertypes: SupertypeLookup = () => [];

/** Installs the schema's type hierarchy, so a type choice also takes its subtypes. */
export function setSupertypeLookup(lookup: SupertypeLookup): () => void {
  const previous = supertypes;
  supertypes = lookup;
  return () => {
    supertypes = previous;
  };
}

/** True when `type` is one of `wanted` (upper-case) or a subtype of one of them. */
export function typeMatches(type: string, schema: string, wanted: ReadonlySet<string>): boolean {
  const upper = type.toUpperCase();
  if (wanted.has(upper)) return true;
  return supertypes(type, schema).some((s) => wanted.has(s.toUpperCase()));
}

/** A store over a plain list of entities, as IFCX, glTF and scans give them. */
export class EntityListStore implements ModelData {
  private readonly byId = new Map<number, EntityInfo>();
  private readonly attrs = new Map<number, Record<string, unknown>>();

  constructor(
    readonly schema: string,
    entities: readonly (EntityInfo & { attributes?: Record<string, unknown> })[],
    readonly lengthUnitScale = 1,
    private readonly gridList: GridData[] = [],
  ) {
    for (const e of entities) {
      const { attributes, ...info } = e;
      this.byId.set(info.expressId, info);
      if (attributes) this.attrs.set(info.expressId, attributes);
    }
  }

  entity(id: number): EntityInfo | null {
    return this.byId.get(id) ?? null;
  }

  ids(): number[] {
    return [...this.byId.keys()];
  }

  geometryIds(): number[] {
    return [...this.byId.values()].filter((e) => e.hasGeometry).map((e) => e.expressId);
  }

  idsOfTypes(types: ReadonlySet<string>): number[] {
    const out: number[] = [];
    for (const e of this.byId.values())
      if (typeMatches(e.type, this.schema, types)) out.push(e.expressId);
    return out;
  }

  async attributes(id: number): Promise<Record<string, unknown>> {
    const e = this.byId.get(id);
    if (!e) return {};
    return {
      Name: e.name,
      GlobalId: e.globalId,
      ...(this.attrs.get(id) ?? {}),
    };
  }

  // Entity lists carry no property or quantity sets.
  async propertySets(_id: number): Promise<ValueSet[]> {
    return [];
  }

  async quantitySets(_id: number): Promise<ValueSet[]> {
    return [];
  }

  async grids(): Promise<GridData[]> {
    return this.gridList;
  }
}

/**
 * The STEP data reader: turns the native data service's store bytes into model data. The file
 * size is passed when the page knows it.
 */
export type StepReader = (bytes: ArrayBuffer, path: string, fileSize: number | null) => ModelData;

let stepReader: StepReader | null = null;

/** Installs the STEP data reader; returns the function that removes it again. */
export function setStepReader(reader: StepReader): () => void {
  const previous = stepReader;
  stepReader = reader;
  return () => {
    stepReader = previous;
  };
}

const EMPTY_DATA: ModelData = {
  schema: 'IFC4',
  lengthUnitScale: 1,
  entity: () => null,
  ids: () => [],
  geometryIds: () => [],
  idsOfTypes: () => [],
  attributes: async () => ({}),
  propertySets: async () => [],
  quantitySets: async () => [],
  grids: async () => [],
};

/**
 * A STEP model's store: the bytes of `get_native_store` as they came, read through the installed
 * STEP reader the first time something asks.
 */
export class NativeStepStore implements ModelData {
  private data: ModelData | null = null;
  private closed = false;

  constructor(
    readonly bytes: ArrayBuffer,
    readonly path: string,
    readonly fileSize: number | null = null,
  ) {}

  private get reader(): ModelData {
    if (this.data) return this.data;
    if (!stepReader) return EMPTY_DATA;
    this.data = stepReader(this.bytes, this.path, this.fileSize);
    return this.data;
  }

  get schema(): string {
    return this.reader.schema;
  }

  get lengthUnitScale(): number {
    return this.reader.lengthUnitScale;
  }

  entity(id: number): EntityInfo | null {
    return this.reader.entity(id);
  }

  ids(): number[] {
    return this.reader.ids();
  }

  geometryIds(): number[] {
    return this.reader.geometryIds();
  }

  idsOfTypes(types: ReadonlySet<string>): number[] {
    return this.reader.idsOfTypes(types);
  }

  attributes(id: number): Promise<Record<string, unknown>> {
    return this.reader.attributes(id);
  }

  propertySets(id: number): Promise<ValueSet[]> {
    return this.reader.propertySets(id);
  }

  quantitySets(id: number): Promise<ValueSet[]> {
    return this.reader.quantitySets(id);
  }

  grids(): Promise<GridData[]> {
    return this.reader.grids();
  }

  modelStore(): ModelStore | null {
    return modelStoreOf(this.reader);
  }

  /**
   * Balances the `get_native_store` that made this store: the native side counts opens per path.
   * A STEP reader that keeps its own connection to the model closes it instead.
   */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    if (this.data?.close) {
      this.data.close();
      return;
    }
    invoke('native_model_close', { path: this.path }).catch(() => {
      // Nothing to undo: a path the native side no longer holds is already closed.
    });
  }
}
