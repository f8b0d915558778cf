// IFCZIP archives: the desktop extracts a path's archive and the model opens as IFC from there;
// a picked or dropped archive is unpacked in the page.

import { batch as together } from '@preact/signals';
import { errorText, invoke } from '../../../platform/ipc';
import { unwrapIfcZip } from '../ifczip_unwrap';
import { loaderStage, loaderSteps } from '../loader_state';
import { prepareNativePath } from './ifc';
import {
  DEFAULT_MODEL_NAME,
  NoticeError,
  StopError,
  fileSize,
  type LoadOutcome,
  type Opener,
  type OpenerContext,
  type Prepared,
} from './opener';

export const ifczipOpener: Opener = {
  openPath: (root, path, name, add) => openArchivePath(root, path, name, add),
  openFile: (root, file, add) =>
    root.loadModel(async () => prepareArchiveFile(file), { kind: 'file', file }, file.name, add),
};

async function openArchivePath(
  root: OpenerContext,
  path: string,
  name: string,
  add: boolean,
): Promise<LoadOutcome> {
  return root.loadModel(
    async (signal) => {
      together(() => {
        loaderSteps.value = false;
        loaderStage.value = 'loader.unzipping';
      });
      let extracted: unknown;
      let size = 0;
      try {
        size = await fileSize(path);
        extracted = await invoke('extract_ifczip', { path });
        if (typeof extracted !== 'string' || extracted === '')
          throw new Error('ifczip: the desktop program sent no extracted path');
      } catch (err) {
        console.warn('[ifczip] extract failed:', errorText(err));
        throw new NoticeError({ kind: 'ifczip-failed', message: errorText(err) });
      }
      if (signal.aborted) throw new StopError();
      loaderSteps.value = true;
      return prepareNativePath(extracted, path, name, signal, size);
    },
    { kind: 'path', path, name },
    name,
    add,
  );
}

/** A picked or dropped .ifczip is unpacked here; its textures wait for textured drawing. */
async function prepareArchiveFile(file: File): Promise<Prepared> {
  loaderStage.value = 'loader.unzipping';
  const unwrapped = await unwrapIfcZip(await file.arrayBuffer());
  if (!unwrapped.ok) {
    console.warn('[ifczip] unwrap failed:', unwrapped.error);
    throw new NoticeError({ kind: 'ifczip-failed', message: unwrapped.error });
  }
  return {
    name: file.name || DEFAULT_MODEL_NAME,
    sizeBytes: file.size,
    bytes: unwrapped.bytes,
    sourcePath: null,
    nativeStorePath: null,
    parse: async () => null,
  };
}
