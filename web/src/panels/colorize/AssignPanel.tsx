// "Assign documents & approvals": one document reference or approval linked to many elements.

import { useEffect } from 'preact/hooks';
import { filterResult } from '../../data/sync/filter_result';
import { pageModels } from '../../data/sync/models';
import { selection } from '../../data/stores/selection';
import { t, tf } from '../../translations';
import {
  APPROVAL_FIELDS,
  assignBlocker,
  assignState,
  assignTargets,
  DOCUMENT_FIELDS,
  LAST_COUNT_MS,
  runAssign,
  type AssignState,
  type AssignTarget,
} from './assign';

const set = (next: Partial<AssignState>) => {
  assignState.value = { ...assignState.peek(), ...next };
};

export function assignedText(count: number): string {
  return tf('associate.assigned', { n: count });
}

export function AssignPanel() {
  const s = assignState.value;
  const models = pageModels.value;
  const targets = assignTargets(s, models, selection.value, filterResult.value.ids);
  const blocker = assignBlocker(s, targets, models);

  useEffect(() => {
    if (s.lastCount === null) return;
    const timer = setTimeout(() => set({ lastCount: null }), LAST_COUNT_MS);
    return () => clearTimeout(timer);
  }, [s.lastCount]);

  const fields = s.kind === 'document' ? DOCUMENT_FIELDS : APPROVAL_FIELDS;
  const values: Record<string, string> = s.kind === 'document' ? s.document : s.approval;

  return (
    <div class="assign-panel" data-panel="associate">
      <h2 class="panel-title">{t('associate.title')}</h2>
      <label class="colorize-field">
        {t('associate.kind')}
        <select
          data-assign-kind
          value={s.kind}
          onChange={(e) =>
            set({ kind: e.currentTarget.value === 'approval' ? 'approval' : 'document' })
          }
        >
          <option value="document">{t('associate.document')}</option>
          <option value="approval">{t('associate.approval')}</option>
        </select>
      </label>
      <label class="colorize-field">
        {t('associate.target')}
        <select
          data-assign-target
          value={s.target}
          onChange={(e) => set({ target: e.currentTarget.value as AssignTarget })}
        >
          <option value="selected">{t('associate.targetSelected')}</option>
          <option value="type">{t('associate.targetType')}</option>
          <option value="filter">{t('associate.targetFilter')}</option>
        </select>
      </label>
      {s.target === 'type' && (
        <label class="colorize-field">
          {t('associate.type')}
          <input
            type="text"
            data-assign-type
            value={s.type}
            placeholder="IfcWall"
            onInput={(e) => set({ type: e.currentTarget.value })}
          />
        </label>
      )}
      {fields.map((f) => (
        <label key={f} class="colorize-field">
          {t(`associate.${f}`)}
          <input
            type="text"
            data-assign-field={f}
            value={values[f] ?? ''}
            onInput={(e) => {
              const v = e.currentTarget.value;
              if (s.kind === 'document') set({ document: { ...s.document, [f]: v } });
              else set({ approval: { ...s.approval, [f]: v } });
            }}
          />
        </label>
      ))}
      {'ids' in targets && (
        <p class="assign-count">{tf('associate.targets', { n: targets.ids.length })}</p>
      )}
      {blocker !== null && blocker !== 'associate.busy' && (
        <p class="assign-blocker" data-assign-blocker>
          {t(blocker)}
        </p>
      )}
      <button
        type="button"
        data-assign-run
        disabled={blocker !== null}
        onClick={() => runAssign(models)}
      >
        {t('associate.assign')}
      </button>
      {s.lastCount !== null && (
        <p class="assign-done" role="status">
          {assignedText(s.lastCount)}
        </p>
      )}
    </div>
  );
}
