// What the clash e2e pages share: a store over the walls-against-pipes matrix and the panel
// mounted on a run with in-page stand-ins for running and focusing.

import { render } from 'preact';
import type { BaselineStore } from '../src/panels/clash/baseline';
import { ClashPanel } from '../src/panels/clash/ClashPanel';
import type { ReviewStore } from '../src/panels/clash/review';
import { reviewParts } from '../src/panels/clash/review_parts';
import { createClashStore } from '../src/panels/clash/store';
import type { PageModel } from '../src/data/sync/models';

export type PageClashStore = ReturnType<typeof createClashStore>;

/** A fresh store (local storage cleared) whose matrix pairs walls with pipes. */
export function wallsPipesStore(): PageClashStore {
  localStorage.clear();
  return createClashStore({
    matrix: {
      sections: [
        { id: 'sec-a', name: 'Walls', source: 'types', selector: 'IfcWall' },
        { id: 'sec-b', name: 'Pipes', source: 'types', selector: 'IfcPipe*' },
      ],
      pairs: [{ a: 'sec-a', b: 'sec-b', severity: 'critical' }],
    },
  });
}

/** Renders the panel into #panel; focusing a clash only selects it. */
export function mountClashPanel(
  store: PageClashStore,
  models: PageModel[],
  stores: { reviews: ReviewStore; baseline: BaselineStore },
): void {
  render(
    <ClashPanel
      store={store}
      models={models}
      filters={[]}
      run={() => {}}
      runDuplicates={() => {}}
      cancel={() => {}}
      focus={(c) => (store.selectedId.value = c.id)}
      clearFocus={() => (store.selectedId.value = null)}
      review={reviewParts(store, models, stores, async (_b, name) => name)}
    />,
    document.getElementById('panel')!,
  );
}
