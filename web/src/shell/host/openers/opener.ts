// What the openers share: the load an opener prepares, the root's side of a load, and the two
// failures an opener may end one with (a stop, a notice of its own).

import type { ScanInput } from '../../../data/pointclouds/choose_source';
import type { ModelData, ModelFormat } from '../../../data/sync/store';
import { fileName } from '../../../platform/features/open/state';
import { invoke } from '../../../platform/ipc';
import type { IfcxIdentity } from '../../../viewer/ifcx/entities';
import { LOAD_STOPPED, type PrebuiltGeometry } from '../geometry_load';
import type { IfcxLayerEntry, OpenModel, ReloadSource } from '../models';
import type { OpenErrorNotice } from '../open_errors';

export const DEFAULT_MODEL_NAME = 'model.ifc';

/** What an opener prepares for the load of one model. */
export interface Prepared {
  name: string;
  sizeBytes: number;
  /** The geometry bytes; null when the geometry streams from the path. */
  bytes: ArrayBuffer | null;
  sourcePath: string | null;
  nativeStorePath: string | null;
  /** Parses the entity data; reports its own progress in 0..1. */
  parse(progress: (fraction: number) => void): Promise<ModelData | null>;
  maxIdHint?: number;
  /** The model's format; "step" when absent. */
  format?: ModelFormat;
  /** Meshes the opener built itself (glTF); the canvas draws them instead of meshing bytes. */
  prebuilt?: PrebuiltGeometry;
  /** The layer stack of an IFCX model and the id table that keeps its ids across changes. */
  ifcx?: { layers: IfcxLayerEntry[]; identity: IfcxIdentity };
}

export type LoadOutcome =
  { kind: 'ok'; model: OpenModel } | { kind: 'overlay-only' } | { kind: 'failed'; error: string };

/** What an opener asks of the application root. */
export interface OpenerContext {
  /** Runs one load: `prepare` reads and readies the model, the root does the rest. */
  loadModel(
    prepare: (signal: AbortSignal) => Promise<Prepared>,
    source: ReloadSource,
    name: string,
    add: boolean,
  ): Promise<LoadOutcome>;
  /** Opens a point-cloud scan into the point layer: a model record of format "scan" with one
   *  entity, its points streamed with progress; a failure shows "scan-failed" and the scene
   *  stays as it was. */
  openScan(input: ScanInput, add: boolean): Promise<LoadOutcome>;
  /** Refuses a file this build cannot open, with its notice. */
  notAvailable(file: string): LoadOutcome;
  /** Refuses a file that is no model of its kind, before anything of the scene changes; `text`
   *  says which file and why, and stays shown until the user dismisses it. */
  refuse(text: string): LoadOutcome;
}

/** How one format opens, from a desktop path or from a picked or dropped file. */
export interface Opener {
  openPath(root: OpenerContext, path: string, name: string, add: boolean): Promise<LoadOutcome>;
  openFile(root: OpenerContext, file: File, add: boolean): Promise<LoadOutcome>;
}

/** A stopped load: it ends quietly, without a notice of its own. */
export class StopError extends Error {
  constructor() {
    super(LOAD_STOPPED);
  }
}

/** A failure that brings its own notice. */
export class NoticeError extends Error {
  constructor(readonly notice: OpenErrorNotice) {
    super(notice.message ?? notice.kind);
  }
}

/** The name a path's model is shown by. */
export function nameOf(path: string): string {
  return fileName(path) || DEFAULT_MODEL_NAME;
}

/** A desktop file's size in bytes, asked of the desktop; 0 when it answers no number. */
export async function fileSize(path: string): Promise<number> {
  const size = await invoke('ifc_file_size', { path });
  return typeof size === 'number' && Number.isFinite(size) ? size : 0;
}
