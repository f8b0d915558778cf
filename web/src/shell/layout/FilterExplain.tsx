// The filter panel's Explain button in the desktop's side panels: it explains the current filter
// for the selected element in a popup surface over the viewport, since the side panel's own web
// view is too narrow for the rule-by-rule answer. The popup follows the explanation as it runs;
// closing the popup drops a run still under way.

import { useEffect, useMemo } from 'preact/hooks';
import {
  closeExplain,
  explainFilter,
  explainState,
  type ExplainState,
} from '../../data/filter/explain';
import { selection } from '../../data/stores/selection';
import { pageModels, resolveGlobalId, type PageModel } from '../../data/sync/models';
import { describeRule } from '../../panels/filter/describe';
import {
  combinator,
  errorMessage,
  respectHierarchy,
  rules,
} from '../../panels/filter/filter_state';
import { t } from '../../translations';
import { createPopupOpener } from '../surfaces/popup_opener';

/** The inspection popup's document for an explanation state (null while none is shown). */
export function inspectionDoc(state: ExplainState, modelMissing: boolean): unknown {
  if (state.inspectId === null) return null;
  const hint = `${t('presets.inspectionHint')} #${state.inspectId}`;
  const note = modelMissing
    ? `${hint} · ${t('filter.noModels')}`
    : state.error !== null
      ? `${hint} · ${errorMessage(state.error)}`
      : hint;
  const done = modelMissing || state.error !== null;
  return {
    kind: 'inspection',
    title: t('presets.explainFilter'),
    note,
    inspection: done
      ? []
      : state.trace === null
        ? null
        : state.trace.map((row) => ({
            passed: row.passed,
            id: String(row.id),
            rule: describeRule(row.rule),
            actual: row.actual,
          })),
  };
}

/** The page model holding a global id, when its data is in this page. */
function modelFor(id: number, models: readonly PageModel[]): PageModel | null {
  return resolveGlobalId(id, models)?.model ?? null;
}

export function FilterExplainButton() {
  const selected = selection.value.selectedId;
  const opener = useMemo(
    () =>
      createPopupOpener(
        () => {
          const state = explainState.value;
          const id = state.inspectId;
          return inspectionDoc(state, id !== null && modelFor(id, pageModels.value) === null);
        },
        // The inspection popup has nothing to answer with.
        () => undefined,
      ),
    [],
  );

  useEffect(() => {
    // The popup gone (Escape, its close button, another surface): the explanation goes with it.
    const stop = opener.isOpen.subscribe((open) => {
      if (!open && explainState.peek().inspectId !== null) closeExplain();
    });
    return () => {
      stop();
      opener.dispose();
    };
  }, [opener]);

  const explain = async (): Promise<void> => {
    if (selected === null) return;
    const model = modelFor(selected, pageModels.peek());
    const run = model
      ? explainFilter({
          model: { id: model.id, offset: model.offset, store: model.store },
          inspectId: selected,
          rules: rules.peek(),
          combinator: combinator.peek(),
          respectHierarchy: respectHierarchy.peek(),
        })
      : null;
    if (!run) explainState.value = { inspectId: selected, error: null, trace: [] };
    // The popup opens at once, showing the run's progress; the run is not awaited first.
    await Promise.all([opener.open(), run]);
  };

  return (
    <button
      type="button"
      class="filter-explain"
      data-native-filter-explain
      disabled={selected === null}
      onClick={() => void explain()}
    >
      {t('presets.explainFilter')}
    </button>
  );
}
