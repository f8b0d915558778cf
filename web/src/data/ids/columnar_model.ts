// The IDS view of a model the page parsed itself, read from its columnar store's byte source.

import type { ColumnarModelStore } from '../parser/columnar';
import { loadSchemaInfo } from '../parser/columnar';
import { StepIdsModel } from './step_model';

export async function idsModelOfStore(store: ColumnarModelStore): Promise<StepIdsModel> {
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
