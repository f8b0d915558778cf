// IFC (STEP) files: a desktop path reads its entity data from the native store and streams its
// geometry; a picked or dropped file is parsed and meshed in the page.

import { readNativeStore } from '../../../data/native_reader/reader';
import { IfcParser } from '../../../data/parser/ifc_parser';
import { ColumnarModelData } from '../../../data/parser/model_data';
import { REFUSAL_WINDOW, stepRefusal } from '../../../data/step_header';
import { invoke } from '../../../platform/ipc';
import { DEFAULT_MODEL_NAME, StopError, fileSize, type Opener, type Prepared } from './opener';

export const ifcOpener: Opener = {
  openPath: (root, path, name, add) =>
    root.loadModel(
      (signal) => prepareNativePath(path, path, name, signal),
      { kind: 'path', path, name },
      name,
      add,
    ),
  // A file that is no STEP file is refused before the load starts, so the open models and the
  // scene stay as they were.
  openFile: async (root, file, add) => {
    const refusal = await fileRefusal(file);
    if (refusal !== null) return root.refuse(refusal);
    return root.loadModel(async () => prepareFile(file), { kind: 'file', file }, file.name, add);
  },
};

/** Why a picked or dropped file cannot be an IFC model, from its first bytes; null if it can. */
export async function fileRefusal(file: File): Promise<string | null> {
  const name = file.name || DEFAULT_MODEL_NAME;
  if (file.size === 0) return stepRefusal(name, 0, new Uint8Array());
  const head = new Uint8Array(await file.slice(0, REFUSAL_WINDOW).arrayBuffer());
  return stepRefusal(name, file.size, head);
}

/** A path in the desktop: entity data from the native store, geometry from the path stream. */
export async function prepareNativePath(
  modelPath: string,
  _displayPath: string,
  name: string,
  signal: AbortSignal,
  knownSize?: number,
): Promise<Prepared> {
  const sizeBytes = knownSize ?? (await fileSize(modelPath));
  if (signal.aborted) throw new StopError();
  return {
    name,
    sizeBytes,
    bytes: null,
    sourcePath: modelPath,
    nativeStorePath: modelPath,
    parse: async () => {
      const bytes = await invoke('get_native_store', { path: modelPath });
      return readNativeStore(bytes, modelPath, sizeBytes);
    },
  };
}

/** A file object: its bytes go through the page's own geometry source. */
async function prepareFile(file: File): Promise<Prepared> {
  const bytes = await file.arrayBuffer();
  return {
    name: file.name || DEFAULT_MODEL_NAME,
    sizeBytes: file.size,
    bytes,
    sourcePath: null,
    nativeStorePath: null,
    // The page builds the model's store from the bytes themselves: the scan reports the first
    // part of the parse's progress, the store build the rest.
    parse: async (progress) => {
      const scanShare = 0.3;
      const store = await new IfcParser().parseColumnar(bytes, {
        onProgress: ({ phase, percent }) =>
          progress(
            phase === 'scanning'
              ? (percent / 100) * scanShare
              : scanShare + (percent / 100) * (1 - scanShare),
          ),
      });
      return new ColumnarModelData(store);
    },
  };
}
