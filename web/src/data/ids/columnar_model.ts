// The IDS view of a model whose bytes the page holds, read through its store's byte source.

import type { ModelStore } from '../model_store';
import { loadSchemaInfo } from '../parser/columnar';
import { StepIdsModel } from './step_model';

export async function idsModelOfStore(store: ModelStore): Promise<StepIdsModel> {
  if (!store.source.isResident)
    throw new Error("this model's records are not held in the page, so it cannot be checked here");
  const info = await loadSchemaInfo();
  return new StepIdsModel(
    {
      schema: store.schemaVersion,
      byType: store.entityIndex.byType,
      recordText: (id) => {
        const ref = store.entityIndex.byId.get(id);
        return ref
          ? store.source.decodeUtf8(ref.byteOffset, ref.byteOffset + ref.byteLength)
          : null;
      },
    },
    info,
  );
}
