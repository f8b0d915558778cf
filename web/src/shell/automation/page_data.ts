// The data tools as both desktop hosts install them: the page's models, selection and edit store,
// the filter engine for selectors, and the native stores' data layers for the settle loop.

import { editStore } from '../../data/edit_store';
import { evaluateFilter } from '../../data/filter/evaluate';
import type { FilterRule } from '../../data/filter/rules';
import { nativeCacheOf } from '../../data/native_reader/cache';
import { selectedIds, selection } from '../../data/stores/selection';
import { prefetchNativeData, type PrefetchOptions } from '../../data/native_reader/reader';
import { pageModels, type PageModel } from '../../data/sync/models';
import { modelStoreOf } from '../../data/sync/store';
import {
  aggregateOver,
  brief,
  deleteTool,
  editHistory,
  elementInfo,
  materialList,
  relationsOf,
  retypeTool,
  selectionInfo,
  setAttributeTool,
  setPropertyTool,
  withParts,
  type PageData,
} from '../../panels/assistant/element_data';
import { mepConnections, mepOpenEnds } from '../../panels/assistant/mep';
import { computeQuantitiesTool } from '../../panels/assistant/quantities';
import { validateSchemaTool } from '../../panels/assistant/schema_check';
import { fetchTargetRecords } from '../../panels/structure/state';
import { pageMeshSource } from '../../data/quantities/sources';
import {
  selectorRules,
  type DataLayer,
  type MatchedElement,
  type ToolArgs,
  type ToolServices,
} from '../../panels/assistant/executor';
import type { Json } from '../../panels/assistant/schema';
import { editState } from '../../platform/edit_state';
import { exportModelTool } from './export_tool';
import {
  combinatorOf,
  diagnoseNoMatch,
  normaliseRules,
  type RuleHints,
} from '../../panels/assistant/rules';
import { classesAndStoreys, pickerData } from '../../panels/filter/picker_data';
import { resolveKey, similarKeys } from '../../panels/tables/schedule';
import { carriedValues } from '../../panels/tables/schedule_host';

/** Elements matched by filter rules over the page's models. */
export async function matchRules(
  rules: Json[],
  combinator: 'AND' | 'OR' = 'AND',
): Promise<MatchedElement[]> {
  const found = await evaluateFilter(
    pageModels.peek(),
    rules as unknown as FilterRule[],
    combinator,
  );
  return found.map((m) => ({ id: m.globalId, type: m.ifcType, name: m.name }));
}

/** The native stores' caches, as the settle loop waits on them. */
// A native model carries its cache on its page data or on its store.
function cacheOf(model: PageModel) {
  return nativeCacheOf(model.store) ?? nativeCacheOf(modelStoreOf(model.store));
}

export function pageDataLayers(): DataLayer[] {
  const layers: DataLayer[] = [];
  for (const model of pageModels.peek()) {
    const cache = cacheOf(model);
    if (cache && !cache.closed)
      layers.push({ idle: () => cache.idle(), requests: () => cache.requests });
  }
  return layers;
}

const inPanel = () => new URLSearchParams(window.location.search).has('panel');

export const PAGE_DATA: PageData = {
  models: () => pageModels.peek(),
  edits: editStore,
  selected: () => selectedIds(selection.peek()),
  settleEdits: async () => {
    if (!inPanel()) return;
    // The store publishes its state in a microtask after the write; wait for it, then the reply.
    await new Promise<void>((r) => queueMicrotask(r));
    await editState()
      .flush()
      .catch(() => undefined);
  },
};

/**
 * Asks each native model's data layer for the records a whole-model read is about to use
 * (materials and type relations, with the values a sum or a property grouping reads); other
 * stores fetch nothing. The settle loop then finds the data in place on its first pass.
 */
export async function prefetchForAll(
  models: readonly PageModel[],
  wanted: ReadonlySet<number> | null,
  options: PrefetchOptions,
): Promise<void> {
  await Promise.all(
    models.map((model) => {
      if (!cacheOf(model)) return Promise.resolve();
      const locals: number[] = [];
      for (const gid of wanted ?? model.meshIds)
        if (gid > model.offset && gid <= model.offset + model.maxExpressId)
          locals.push(gid - model.offset);
      return prefetchNativeData(model.store, locals, options);
    }),
  );
}

const KEY_NAME_SAMPLE = 200;
// As many targets as key resolution samples.
const KEY_SAMPLE = 4000;

/** What the page's models hold, for telling what a rule matching nothing could have meant. */
export function pageRuleHints(data: PageData = PAGE_DATA): RuleHints {
  const drawn = () => data.models().flatMap((m) => [...m.meshIds]);
  return {
    types: () => {
      const counts = new Map<string, number>();
      for (const model of data.models()) {
        const store = modelStoreOf(model.store);
        if (!store) continue;
        for (const gid of model.meshIds) {
          const type = store.entities.getTypeName(gid - model.offset);
          if (type) counts.set(type, (counts.get(type) ?? 0) + 1);
        }
      }
      return [...counts].sort((a, b) => b[1] - a[1]).map(([type]) => type);
    },
    storeys: () => classesAndStoreys(data.models()).storeys,
    materials: () => {
      const listed = materialList(data).materials;
      return Array.isArray(listed)
        ? listed.map((m) => String((m as { name?: Json }).name ?? ''))
        : [];
    },
    key: async (name, set, numericOnly) => {
      const targets = drawn();
      // Native stores read values on demand: fetch those of the elements resolution samples.
      const sampleStep = Math.max(1, Math.ceil(targets.length / KEY_SAMPLE));
      const sampled = new Set<number>();
      for (let i = 0; i < targets.length; i += sampleStep) sampled.add(targets[i]!);
      await prefetchForAll(data.models(), sampled, {
        self: true,
        properties: true,
        quantities: true,
      });
      const picked = pickerData(data.models(), { classes: [], storeys: [] });
      const schema = { props: picked.propertySets, quants: picked.quantitySets };
      // The catalogue may still be on its way: the names the elements carry count too.
      const step = Math.max(1, Math.ceil(targets.length / KEY_NAME_SAMPLE));
      for (let i = 0; i < targets.length; i += step) {
        const carried = carriedValues(targets[i]!);
        for (const [list, into] of [
          [carried.properties, schema.props],
          [carried.quantities, schema.quants],
        ] as const)
          for (const v of list) {
            const names = into.get(v.set) ?? new Set<string>();
            names.add(v.name);
            into.set(v.set, names);
          }
      }
      const r = resolveKey(name, set, targets, schema, carriedValues, numericOnly);
      const best = r.best;
      return {
        likelyMeant:
          r.confident && best ? (best.set ? `${best.set}.${best.name}` : best.name) : null,
        similarKeys: similarKeys(r, numericOnly),
      };
    },
  };
}

const idArg = (args: ToolArgs) => (typeof args.id === 'number' ? args.id : NaN);

/** The data tools' services over `data`; spread into a host's services. */
export function dataServices(
  data: PageData = PAGE_DATA,
  match: (rules: Json[], combinator?: 'AND' | 'OR') => Promise<MatchedElement[]> = matchRules,
): Pick<
  ToolServices,
  'dataLayers' | 'edits' | 'parts' | 'modelSchema' | 'describe' | 'ruleHints'
> & {
  tools: ToolServices['tools'];
} {
  const selectorMatch = async (args: ToolArgs) => {
    const rules = selectorRules(args);
    return rules.length === 0 ? [] : (await match(rules)).map((e) => e.id);
  };
  return {
    dataLayers: pageDataLayers,
    ruleHints: pageRuleHints(data),
    edits: editHistory(data),
    parts: (ids) => withParts(data, ids),
    modelSchema: () => {
      const first = data.models()[0];
      return first ? (modelStoreOf(first.store)?.schemaVersion ?? null) : null;
    },
    describe: (ids) => ids.map((id) => brief(data, id) ?? { id, type: '', name: '' }),
    tools: {
      get_element_info: async (args) => elementInfo(data, idArg(args)),
      get_selection: async () => selectionInfo(data),
      get_relations: async (args) => relationsOf(data, idArg(args)),
      list_materials: async () => {
        await prefetchForAll(data.models(), null, { self: true, materials: true, types: true });
        return materialList(data);
      },
      mep_connections: async (args) => mepConnections(data, idArg(args)),
      mep_open_ends: async () => mepOpenEnds(data),
      aggregate_elements: async (args) => {
        const rules = normaliseRules(args.rules);
        const combinator = combinatorOf(args.combinator);
        const matched = rules.length > 0 ? (await match(rules, combinator)).map((e) => e.id) : null;
        if (matched && matched.length === 0) {
          const refused = aggregateOver(data, [], args);
          if ('error' in refused) return refused;
          const count = async (rule: Json) => (await match([rule])).length;
          return {
            totalCount: 0,
            ...(await diagnoseNoMatch(rules, combinator, count, pageRuleHints(data))),
          };
        }
        const value = typeof args.value === 'string' && args.value.trim() !== '';
        await prefetchForAll(data.models(), matched ? new Set(matched) : null, {
          self: true,
          materials: true,
          types: true,
          properties: value || args.groupBy === 'property',
          quantities: value || args.groupBy === 'property',
        });
        return aggregateOver(data, matched, args);
      },
      set_property: (args) => setPropertyTool(data, args, selectorMatch),
      set_attribute: (args) => setAttributeTool(data, args, selectorMatch),
      retype_element: (args) => retypeTool(data, args, selectorMatch),
      delete_element: (args) => deleteTool(data, args),
      export_model: async (args) => exportModelTool(args),
      validate_schema: (args) =>
        validateSchemaTool(args, data.models(), { edited: data.edits.hasChanges() }),
      compute_quantities: async (args) => {
        const rules = selectorRules(args);
        const targets = rules.length === 0 ? null : (await match(rules)).map((e) => e.id);
        return computeQuantitiesTool(args, targets, {
          models: data.models,
          edits: data.edits,
          meshes: pageMeshSource(),
          prepare: (ids) => fetchTargetRecords(ids, data.models()),
        });
      },
    },
  };
}
