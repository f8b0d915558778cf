// The page's models as an IDS run sees them: a model with unsaved edits (deletions or overlay
// changes) is marked edited and carries what writes it as it would be saved.

import type { PageEditStore } from '../../data/edit/edit_store';
import type { AttributeNames } from '../../data/export/step_exporter';
import { attributeLookupFrom } from '../../data/schema_attributes';
import type { PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import { nativeSourceSize, readNativeSource } from '../../data/ids/native_source';
import type { ModelEdits, SceneModel } from '../../data/ids/run';

let attributeNames: Promise<AttributeNames> | null = null;

// Edits by attribute name need the schema's slots; the tables load on the first edited run.
function schemaNames(): Promise<AttributeNames> {
  attributeNames ??= import('../../data/schema/schema_tables').then((tables) =>
    attributeLookupFrom(tables),
  );
  return attributeNames;
}

function schemaVersionOf(model: PageModel): string {
  const store = model.store as unknown as { schemaVersion?: unknown } | null;
  return typeof store?.schemaVersion === 'string' ? store.schemaVersion : '';
}

/** The model's own ids among global ones. */
function localIds(model: PageModel, ids: Iterable<number>): number[] {
  const out: number[] = [];
  const top = Math.max(model.maxExpressId, model.reservedMaxExpressId);
  for (const id of ids) {
    const local = id - model.offset;
    if (local > 0 && local <= top) out.push(local);
  }
  return out.sort((a, b) => a - b);
}

export type SceneEdits = Pick<PageEditStore, 'deletedIds' | 'hasChanges' | 'viewOf'>;

export function sceneModelOf(m: PageModel, edits: SceneEdits): SceneModel | null {
  const store = modelStoreOf(m.store);
  if (!store) return null;
  const deleted = localIds(m, edits.deletedIds.peek());
  const out: SceneModel = {
    id: m.id,
    name: m.name,
    offset: m.offset,
    store,
    sourceBytes: m.fileSizeBytes ?? store.fileSize,
    edited: deleted.length > 0 || edits.hasChanges(m.id),
  };
  // A natively opened model holds only the records fetched so far: its source is read whole.
  if (!store.source.isResident && m.sourcePath) {
    const path = m.sourcePath;
    out.loadSource = async () => readNativeSource(path, await nativeSourceSize(path));
  }
  if (out.edited)
    out.edits = async (): Promise<ModelEdits> => {
      const written: ModelEdits = {
        overlay: edits.viewOf(m.id),
        deleted,
        attributeNames: await schemaNames(),
      };
      const schema = schemaVersionOf(m);
      if (schema !== '') written.schema = schema;
      return written;
    };
  return out;
}
