// The Location view as the file card's Location tab shows it: the page's models, edit store and
// georeference store.

import { editStore } from '../../data/edit_store';
import { pageModels } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import { LocationView } from './LocationView';
import { pageGeorefStore } from './page';
import { ContextMapControls } from './ContextMapControls';

export function LocationHost(props: { modelId: string }) {
  const version = editStore.version.value;
  const models = pageModels.value.map((m) => ({
    id: m.id,
    name: m.name,
    records: modelStoreOf(m.store),
    lengthUnitScale: m.store.lengthUnitScale > 0 ? m.store.lengthUnitScale : 1,
  }));
  const geo = pageGeorefStore();
  return (
    <LocationView
      geo={geo}
      modelId={props.modelId}
      models={models}
      editingAvailable={editStore.editingAvailable}
      version={version}
      contextMap={
        <ContextMapControls
          geo={geo}
          modelId={props.modelId}
          lengthUnitScale={models.find((m) => m.id === props.modelId)?.lengthUnitScale ?? 1}
        />
      }
    />
  );
}
