// The side panel's "ids" entry: one store per page over the page's models, writing the verdicts,
// colours and isolated results to the hub, and saving reports through the page's saver.

import { computed } from '@preact/signals';
import { hubValue } from '../../platform/hub_keys';
import { editState } from '../../platform/edit_state';
import { saveBytes } from '../../platform/saves';
import { idsColors } from '../../data/sync/colors';
import { elementGeometry } from '../../data/sync/element_geometry';
import { setIdsResultGroup } from '../../data/sync/filter_result';
import { pageModels, type PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import { nativeSourceSize, readNativeSource } from '../../data/ids/native_source';
import type { SceneModel } from '../../data/ids/run';
import { IdsEditor } from './editor';
import { IdsPanel } from './IdsPanel';
import { IdsStore } from './store';

function sceneModel(m: PageModel, deleted: ReadonlySet<number>): SceneModel | null {
  const store = modelStoreOf(m.store);
  if (!store) return null;
  let edited = false;
  for (const id of deleted)
    if (id > m.offset && id <= m.offset + m.reservedMaxExpressId) {
      edited = true;
      break;
    }
  const out: SceneModel = {
    id: m.id,
    name: m.name,
    offset: m.offset,
    store,
    sourceBytes: m.fileSizeBytes ?? store.fileSize,
    edited,
  };
  // A natively opened model holds only the records fetched so far: its source is read whole.
  if (!store.source.isResident && m.sourcePath) {
    const path = m.sourcePath;
    out.loadSource = async () => readNativeSource(path, await nativeSourceSize(path));
  }
  return out;
}

let pageStore: IdsStore | null = null;

export function idsStore(): IdsStore {
  pageStore ??= new IdsStore({
    models: () => {
      const deleted = editState().deletedIds.peek();
      return pageModels.peek().flatMap((m) => sceneModel(m, deleted) ?? []);
    },
    sceneKey: () =>
      pageModels
        .peek()
        .map((m) => `${m.id}@${m.offset}`)
        .join(','),
    editVersion: computed(() => editState().document.value.revision),
    publishVerdicts: (doc) => {
      hubValue<unknown>('ids.verdicts').value = doc;
    },
    publishColors: (colors) => {
      idsColors.value = colors;
    },
    publishIsolation: (ids) => setIdsResultGroup(ids),
    save: saveBytes,
    // The viewer's element boxes frame each BCF topic's camera.
    bounds: (globalId) => {
      const box = elementGeometry.peek().boundsOf?.(globalId);
      return box ? { min: [...box.min], max: [...box.max] } : null;
    },
  });
  return pageStore;
}

let pageEditor: IdsEditor | null = null;

export function IdsMount() {
  pageEditor ??= new IdsEditor();
  return (
    <IdsPanel
      store={idsStore()}
      modelCount={pageModels.value.length}
      editor={pageEditor}
      download={(xml, name) => {
        saveBytes(new TextEncoder().encode(xml), name, 'application/xml').catch((err: unknown) =>
          console.warn('[ids] download failed', err),
        );
      }}
    />
  );
}
