// The filter panel (dock id "filter"): rules joined by AND or OR, run over every loaded model,
// with the result published as the page's filter result, selectable and isolatable, and the
// saved-filter list below.

import type { ComponentChildren } from 'preact';
import { useEffect, useMemo, useState } from 'preact/hooks';
import type { FilterHost } from '../../data/filter/evaluate';
import type { RuleKind } from '../../data/filter/rules';
import { loadSavedFilters, savedFilters } from '../../data/filter/saved_filters';
import { elementGeometry } from '../../data/sync/element_geometry';
import { filterLibrary } from '../../data/sync/filter_result';
import { onSceneReset, pageModels } from '../../data/sync/models';
import { t, tf } from '../../translations';
import {
  addRule,
  cancelFilter,
  clearResults,
  combinator,
  errorMessage,
  isolateResults,
  matches,
  progress,
  removeRule,
  replaceRule,
  respectHierarchy,
  resultIds,
  rules,
  runError,
  runFilter,
  running,
  selectResults,
} from './filter_state';
import { classesAndStoreys, pickerData } from './picker_data';
import { RuleRow } from './RuleEditor';
import { SavedFilters } from './SavedFilters';

const BASE_KINDS: readonly RuleKind[] = [
  'ifcType',
  'storey',
  'name',
  'description',
  'tag',
  'material',
  'classification',
  'property',
  'quantity',
  'elevation',
];

// Kinds that read what only a viewer with the geometry in the page knows.
function hostKinds(host: FilterHost): RuleKind[] {
  const out: RuleKind[] = [];
  if (host.predefinedTypeOf) out.push('predefinedType');
  if (host.dimsOf || host.boundsOf) out.push('dimension');
  if (host.worldCoordOf) out.push('worldCoord');
  if (host.triangleCountOf) out.push('triangles');
  if (host.idsVerdictOf) out.push('ids');
  return out;
}

export function FilterPanel(props: {
  host?: FilterHost;
  /** Controls the page around the panel adds to its run row (the desktop's Explain button). */
  runExtras?: ComponentChildren;
}) {
  const host = props.host ?? elementGeometry.value;
  const models = pageModels.value;
  const base = useMemo(() => classesAndStoreys(models), [models]);
  const data = pickerData(models, base);
  const kinds = [...BASE_KINDS, ...hostKinds(host)];
  const [nextKind, setNextKind] = useState<RuleKind>('ifcType');

  useEffect(() => {
    loadSavedFilters();
    // The other pages read the saved filters from the hub.
    const stopLibrary = savedFilters.subscribe((list) => {
      filterLibrary.value = list;
    });
    const stopReset = onSceneReset(clearResults);
    return () => {
      stopLibrary();
      stopReset();
    };
  }, []);

  const found = matches.value;
  const ids = resultIds.value;
  const step = progress.value;
  const error = runError.value;

  return (
    <div class="filter-panel" data-panel-body="filter">
      <h2 class="filter-title">{t('filter.title')}</h2>
      {models.length === 0 ? <p class="filter-note">{t('filter.noModels')}</p> : null}
      <div class="filter-options">
        <label class="filter-combinator">
          <span>{t('filter.combinator')}</span>
          <select
            value={combinator.value}
            onChange={(e) => {
              combinator.value = e.currentTarget.value === 'OR' ? 'OR' : 'AND';
            }}
          >
            <option value="AND">{t('filter.and')}</option>
            <option value="OR">{t('filter.or')}</option>
          </select>
        </label>
        <label class="filter-hierarchy">
          <input
            type="checkbox"
            checked={respectHierarchy.value}
            onChange={(e) => {
              respectHierarchy.value = e.currentTarget.checked;
            }}
          />
          {t('filter.respectHierarchy')}
        </label>
      </div>
      {rules.value.length === 0 ? <p class="filter-note">{t('filter.emptyRules')}</p> : null}
      <ul class="filter-rules">
        {rules.value.map((rule, i) => (
          <RuleRow
            key={i}
            rule={rule}
            index={i}
            data={data}
            onChange={(next) => replaceRule(i, next)}
            onRemove={() => removeRule(i)}
          />
        ))}
      </ul>
      <div class="filter-add">
        <select
          aria-label={t('filter.kind')}
          value={nextKind}
          onChange={(e) => setNextKind(e.currentTarget.value as RuleKind)}
        >
          {kinds.map((k) => (
            <option key={k} value={k}>
              {t(`filter.kinds.${k}`)}
            </option>
          ))}
        </select>
        <button type="button" class="filter-add-rule" onClick={() => addRule(nextKind)}>
          {t('filter.addRule')}
        </button>
      </div>
      <div class="filter-run-row">
        {running.value ? (
          <button type="button" class="filter-cancel" onClick={cancelFilter}>
            {t('filter.cancel')}
          </button>
        ) : (
          <button
            type="button"
            class="filter-run"
            disabled={models.length === 0 || rules.value.length === 0}
            onClick={() => void runFilter(host)}
          >
            {t('filter.run')}
          </button>
        )}
        {props.runExtras}
        {running.value ? (
          <span class="filter-progress" role="status">
            {step
              ? tf('filter.progress', { done: step.done, total: step.total })
              : t('filter.running')}
          </span>
        ) : null}
      </div>
      {error ? (
        <p class="filter-error" role="alert">
          {errorMessage(error)}
        </p>
      ) : null}
      {found && !running.value ? (
        <div class="filter-result">
          <span class="filter-count">{tf('filter.resultCount', { count: found.length })}</span>
          <button
            type="button"
            class="filter-select"
            disabled={ids.length === 0}
            onClick={selectResults}
          >
            {t('filter.select')}
          </button>
          <button
            type="button"
            class="filter-isolate"
            disabled={ids.length === 0}
            onClick={isolateResults}
          >
            {t('filter.isolate')}
          </button>
        </div>
      ) : null}
      <SavedFilters />
    </div>
  );
}
