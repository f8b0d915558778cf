// The "Explain filter" dialog: for the inspected element and each parent the hierarchy rule
// evaluated, every rule with its verdict and the value it looked at. Opened from the web viewer's
// canvas menu.

import { closeExplain, explainState, tracedSections } from '../../data/filter/explain';
import { t } from '../../translations';
import { describeRule } from './describe';
import { errorMessage } from './filter_state';

export function ExplainFilterDialog() {
  const state = explainState.value;
  if (state.inspectId === null) return null;
  const inspected = state.inspectId;
  const sections = state.trace ? tracedSections(state.trace) : null;
  return (
    <div class="explain-filter" role="dialog" aria-label={t('presets.explainFilter')}>
      <h3 class="explain-filter-title">{t('presets.explainFilter')}</h3>
      <p class="explain-filter-hint">{`${t('presets.inspectionHint')} #${inspected}`}</p>
      {state.error !== null ? (
        <p class="explain-filter-error" role="alert">
          {errorMessage(state.error)}
        </p>
      ) : !sections || sections.length === 0 ? (
        <p class="explain-filter-loading">{t('presets.inspectionLoading')}</p>
      ) : (
        sections.map((section) => (
          <section key={section.id} class="explain-filter-section" data-traced-id={section.id}>
            <h4>
              {`${t(section.id === inspected ? 'presets.inspectionElement' : 'presets.aggregateParent')} #${section.id}`}
            </h4>
            <ul>
              {section.rows.map((row, i) => (
                <li key={i} class={row.passed ? 'explain-row passed' : 'explain-row failed'}>
                  <span
                    class="explain-mark"
                    role="img"
                    aria-label={t(row.passed ? 'presets.rulePassed' : 'presets.ruleFailed')}
                    title={t(row.passed ? 'presets.rulePassed' : 'presets.ruleFailed')}
                  >
                    {row.passed ? '✓' : '✗'}
                  </span>
                  <span class="explain-rule">{describeRule(row.rule)}</span>
                  <span class="explain-actual">{`${t('presets.actual')}: ${row.actual}`}</span>
                </li>
              ))}
            </ul>
          </section>
        ))
      )}
      <button type="button" class="explain-filter-close" onClick={closeExplain}>
        {t('presets.inspectionClose')}
      </button>
    </div>
  );
}
