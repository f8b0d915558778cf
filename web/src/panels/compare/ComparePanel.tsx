// The "Compare models" panel: base and revision, scope and ignored classes, the run, the counts
// that filter the list of changed elements, the suggestions to accept or dismiss, and the report.
// Every name from a model shows as text.

import { t, tf } from '../../translations';
import type { DiffEntry, DiffScope, DiffState } from '../../data/diff/diff';
import { modelStoreOf } from '../../data/sync/store';
import type { CompareModel, CompareStore, Suggestion } from './store';

export const MAX_ROWS = 1000;
const STATES: readonly DiffState[] = ['added', 'modified', 'deleted', 'unchanged'];
const LIST_ORDER: Record<DiffState, number> = { added: 0, modified: 1, deleted: 2, unchanged: 3 };
const SCOPES: readonly DiffScope[] = ['both', 'data', 'geometry'];

export interface ComparePanelProps {
  store: CompareStore;
  models: readonly CompareModel[];
  run(): void;
  cancel(): void;
  clear(): void;
  exportReport(kind: 'csv' | 'json'): void;
  /** Selects the element of an entry in the view. */
  select?(entry: DiffEntry): void;
}

/** Changed entries in list order, filtered by a clicked count, at most `MAX_ROWS`. */
export function listedEntries(entries: readonly DiffEntry[], filter: string | null): DiffEntry[] {
  return entries
    .filter((e) => (filter ? e.state === filter : e.state !== 'unchanged'))
    .sort((a, b) => LIST_ORDER[a.state] - LIST_ORDER[b.state])
    .slice(0, MAX_ROWS);
}

// Classes of a model's elements with geometry, kept per model store.
const classCache = new WeakMap<object, Set<string>>();

function classesOf(model: CompareModel): Set<string> {
  let known = classCache.get(model.store);
  if (!known) {
    known = new Set();
    // The class alone from the entity table where there is one: a whole entity record decodes
    // its name and GlobalId too, which on a large model made the panel's first render long.
    const table = modelStoreOf(model.store)?.entities;
    for (const id of model.store.geometryIds()) {
      const type = table ? table.getTypeName(id) : model.store.entity(id)?.type;
      if (type) known.add(type);
    }
    classCache.set(model.store, known);
  }
  return known;
}

/** The classes present in both chosen models, for the ignore list. */
export function sharedClasses(store: CompareStore, models: readonly CompareModel[]): string[] {
  const base = models.find((m) => m.id === store.baseId.value);
  const head = models.find((m) => m.id === store.headId.value);
  if (!base || !head || base.id === head.id || base.format !== 'step' || head.format !== 'step')
    return [];
  const other = classesOf(head);
  return [...classesOf(base)].filter((c) => other.has(c)).sort();
}

function suggestionText(s: Suggestion): { label: string; detail: string } {
  if (s.kind === 'content') {
    const kind =
      s.match.kind === 'renamed'
        ? 'sameContent'
        : s.match.kind === 'respecified'
          ? 'dataChanged'
          : s.match.kind;
    return {
      label: t(`compare.match.${kind}`),
      detail: `${s.match.base[0]!.name} (${s.match.base[0]!.key}) → ${s.match.head[0]!.key}`,
    };
  }
  if (s.kind === 'successor')
    return {
      label: t('compare.successor'),
      detail: `${s.successor.base.name} (${s.successor.base.key}) → ${s.successor.head.key}`,
    };
  return {
    label:
      t(`compare.${s.split.kind}`) + ' · ' + t(`compare.splitConfidence.${s.split.confidence}`),
    detail: `${s.split.whole.name} (${s.split.whole.key}) · ${s.split.pieces.length}`,
  };
}

function ModelPicker(props: {
  label: string;
  which: 'base' | 'head';
  value: string | null;
  models: readonly CompareModel[];
  onPick(id: string): void;
}) {
  return (
    <label class="compare-pick">
      <span>{props.label}</span>
      <select
        data-compare-pick={props.which}
        value={props.value ?? ''}
        onChange={(e) => props.onPick((e.currentTarget as HTMLSelectElement).value)}
      >
        <option value="" disabled>
          —
        </option>
        {props.models.map((m) => (
          <option key={m.id} value={m.id}>
            {m.name}
          </option>
        ))}
      </select>
    </label>
  );
}

export function ComparePanel(props: ComparePanelProps) {
  const { store, models } = props;
  const outcome = store.outcome.value;
  const running = store.running.value;
  const filter = store.listFilter.value;
  const excluded = store.excluded.value;
  const classes = sharedClasses(store, models);
  const rows = outcome ? listedEntries(outcome.result.entries, filter) : [];
  const suggestions = store.suggestions();
  return (
    <div class="compare-panel" data-compare-panel>
      <div class="compare-pickers">
        <ModelPicker
          label={t('compare.base')}
          which="base"
          value={store.baseId.value}
          models={models}
          onPick={(id) => (store.baseId.value = id)}
        />
        <ModelPicker
          label={t('compare.revision')}
          which="head"
          value={store.headId.value}
          models={models}
          onPick={(id) => (store.headId.value = id)}
        />
      </div>
      <label class="compare-scope">
        <span>{t('compare.scopeLabel')}</span>
        <select
          data-compare-scope
          value={store.scope.value}
          onChange={(e) =>
            (store.scope.value = (e.currentTarget as HTMLSelectElement).value as DiffScope)
          }
        >
          {SCOPES.map((s) => (
            <option key={s} value={s}>
              {t(`compare.scope.${s}`)}
            </option>
          ))}
        </select>
      </label>
      {classes.length > 0 && (
        <details class="compare-ignored">
          <summary>{tf('compare.ignored', { n: excluded.length })}</summary>
          {classes.map((c) => (
            <label key={c} class="compare-ignored-class">
              <input
                type="checkbox"
                checked={excluded.includes(c)}
                onChange={(e) =>
                  store.setExcluded(
                    (e.currentTarget as HTMLInputElement).checked
                      ? [...excluded, c]
                      : excluded.filter((x) => x !== c),
                  )
                }
              />
              {c}
            </label>
          ))}
        </details>
      )}
      <label class="compare-ghost">
        <input
          type="checkbox"
          data-compare-ghost
          checked={store.showUnchanged.value}
          onChange={(e) =>
            (store.showUnchanged.value = (e.currentTarget as HTMLInputElement).checked)
          }
        />
        {t('compare.showUnchanged')}
      </label>
      <div class="compare-actions">
        <button type="button" data-compare-run disabled={running} onClick={props.run}>
          {running ? t('compare.running') : t('compare.run')}
        </button>
        {running && (
          <button type="button" data-compare-cancel onClick={props.cancel}>
            {t('compare.cancel')}
          </button>
        )}
        {outcome && !running && (
          <button type="button" data-compare-clear onClick={props.clear}>
            {t('compare.clear')}
          </button>
        )}
      </div>
      {store.message.value && (
        <p class="compare-message" role="alert" data-compare-message>
          {store.message.value}
        </p>
      )}
      {outcome && (
        <>
          <div class="compare-counts">
            {STATES.map((s) => (
              <button
                key={s}
                type="button"
                class={`compare-count compare-${s}${filter === s ? ' active' : ''}`}
                data-compare-count={s}
                onClick={() => (store.listFilter.value = filter === s ? null : s)}
              >
                <span class="compare-count-n">{outcome.result.counts[s]}</span>{' '}
                {t(`compare.state.${s}`)}
              </button>
            ))}
          </div>
          {suggestions.length > 0 && (
            <ul class="compare-suggestions">
              {suggestions.map((s) => {
                const text = suggestionText(s);
                return (
                  <li key={s.id} class="compare-suggestion" data-compare-suggestion={s.id}>
                    <span class="compare-suggestion-kind">{text.label}</span>{' '}
                    <span class="compare-suggestion-detail">{text.detail}</span>
                    {s.kind !== 'split' && (
                      <button
                        type="button"
                        data-compare-accept
                        onClick={() => void store.accept(s)}
                      >
                        {t('compare.accept')}
                      </button>
                    )}
                    <button type="button" data-compare-dismiss onClick={() => store.dismiss(s.id)}>
                      {t('compare.dismiss')}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
          <ul class="compare-list">
            {rows.map((e) => {
              const fp = e.head ?? e.base!;
              return (
                <li
                  key={e.key}
                  class={`compare-row compare-${e.state}`}
                  data-compare-row={e.state}
                  onClick={() => props.select?.(e)}
                >
                  <span class="compare-row-state">{t(`compare.state.${e.state}`)}</span>{' '}
                  <span class="compare-row-name">{fp.name || fp.key}</span>{' '}
                  <span class="compare-row-type">{fp.ifcType}</span>
                  {e.changes.length > 0 && (
                    <span class="compare-row-change">
                      {' '}
                      · {e.changes.map((c) => t(`compare.change.${c}`)).join(', ')}
                    </span>
                  )}
                </li>
              );
            })}
          </ul>
          <div class="compare-export">
            <button
              type="button"
              data-compare-export="csv"
              onClick={() => props.exportReport('csv')}
            >
              {t('compare.export')} CSV
            </button>
            <button
              type="button"
              data-compare-export="json"
              onClick={() => props.exportReport('json')}
            >
              {t('compare.export')} JSON
            </button>
          </div>
        </>
      )}
    </div>
  );
}
