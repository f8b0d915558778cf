// The page as the schedule tool reads it: its models, filter result and property names, and the
// tables panel's shared configuration, which the schedule replaces (the other view receives it
// through the hub key as it would an edit there).

import { classesAndStoreys, pickerData } from '../filter/picker_data';
import { filterResult } from '../../data/sync/filter_result';
import { pageModels, resolveGlobalId } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import { hubValue } from '../../platform/hub_keys';
import type { Json } from '../assistant/schema';
import type { TableConfig } from './config';
import type { CarriedValues, ScheduleHost } from './schedule';
import { applied, buildTable, draft, scopeInputs } from './state';
import { targetElements } from './cells';

const NONE: CarriedValues = { properties: [], quantities: [] };

/** What one element carries, read from its model's store; nothing when that cannot be read. */
export function carriedValues(gid: number): CarriedValues {
  const hit = resolveGlobalId(gid, pageModels.peek());
  const store = hit ? modelStoreOf(hit.model.store) : null;
  if (!hit || !store) return NONE;
  const id = gid - hit.model.offset;
  try {
    return {
      properties: store.properties.getForEntity(id).flatMap((s) =>
        s.properties.map((p) => ({
          set: s.name,
          name: p.name,
          value: (p.value ?? null) as Json,
        })),
      ),
      quantities: store.quantities
        .getForEntity(id)
        .flatMap((s) => s.quantities.map((q) => ({ set: s.name, name: q.name, value: q.value }))),
    };
  } catch {
    return NONE;
  }
}

/** The page's schedule host; `open` shows the tables panel where this page can. */
export function pageScheduleHost(open: () => void = () => {}): ScheduleHost {
  return {
    filterIds: () => filterResult.peek().ids,
    availableTypes: () => classesAndStoreys(pageModels.peek()).classes,
    schema: () => {
      const models = pageModels.peek();
      const data = pickerData(models, { classes: [], storeys: [] });
      return { props: data.propertySets, quants: data.quantitySets };
    },
    targets: async (config: TableConfig) => {
      const t = await targetElements(config, pageModels.peek(), scopeInputs());
      return t.pending ? [] : t.ids;
    },
    values: carriedValues,
    build: (config) => buildTable(config),
    show: (config) => {
      const copy = () => JSON.parse(JSON.stringify(config)) as TableConfig;
      draft.value = copy();
      applied.value = copy();
      hubValue<unknown>('tables.config').value = { draft: draft.peek(), applied: applied.peek() };
      open();
    },
  };
}
