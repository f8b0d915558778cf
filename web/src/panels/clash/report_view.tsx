// The panel's report strip: CSV, BCF and template buttons, the baseline buttons and the
// revision filter with the count of each category.

import { t, tf } from '../../translations';
import type { BaselineStore } from './baseline';
import { revisionOf } from './compare';
import {
  exportClashBcf,
  exportClashCsv,
  exportClashTemplate,
  importClashTemplate,
  type ReportDeps,
  type SaveFile,
} from './report_actions';
import type { ClashStore } from './store';
import type { RevisionFilter } from './types';

const FILTERS: readonly RevisionFilter[] = ['all', 'added', 'persistent', 'resolved', 'unretested'];

export function ReportBar(props: {
  store: ClashStore;
  deps: ReportDeps;
  baseline: BaselineStore;
  author?: string;
}) {
  const { store, deps, baseline } = props;
  const result = store.result.value;
  const names = Object.fromEntries([...deps.models].map(([id, m]) => [id, m.name]));
  const rev = revisionOf(result, names, baseline.baseline.value);
  const revision = rev.ok ? rev.revision : null;
  const counts: Record<RevisionFilter, number> = {
    all: result?.clashes.length ?? 0,
    added: revision?.added.length ?? 0,
    persistent: revision?.persistent.length ?? 0,
    resolved: revision?.resolved.length ?? 0,
    unretested: revision?.unretested.length ?? 0,
  };
  const save: SaveFile = deps.save;
  const setBaseline = async () => {
    const r = revisionOf(result, names, null);
    if (!r.ok || !result) {
      store.error.value = t('clash.revision.noRun');
      return;
    }
    const saved = await baseline.save(result, names);
    if (!saved.ok) store.error.value = saved.message;
    else {
      store.error.value = null;
      store.notice.value = tf('clash.revision.baselineSaved', { n: result.clashes.length });
    }
  };
  const readTemplate = async (e: Event) => {
    const input = e.currentTarget as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    importClashTemplate(store, await file.text());
  };
  return (
    <div class="clash-report-bar">
      <button
        type="button"
        class="clash-export-csv"
        disabled={!result}
        onClick={() => void exportClashCsv(store, deps)}
      >
        {t('clash.report.csv')}
      </button>
      <button
        type="button"
        class="clash-export-bcf"
        disabled={!result}
        onClick={() =>
          void exportClashBcf(store, deps, props.author ? { author: props.author } : {})
        }
      >
        {t('clash.report.bcf')}
      </button>
      <button
        type="button"
        class="clash-export-template"
        onClick={() => void exportClashTemplate(store, save)}
      >
        {t('clash.report.templateExport')}
      </button>
      <label class="clash-import-template">
        {t('clash.report.templateImport')}
        <input type="file" accept=".json,application/json" onChange={readTemplate} />
      </label>
      <button type="button" class="clash-set-baseline" onClick={() => void setBaseline()}>
        {t('clash.revision.setBaseline')}
      </button>
      {baseline.baseline.value && (
        <>
          <button type="button" class="clash-clear-baseline" onClick={() => void baseline.clear()}>
            {t('clash.revision.clearBaseline')}
          </button>
          <select
            class="clash-revision-filter"
            value={store.revisionFilter.value}
            disabled={!revision}
            onChange={(e) => (store.revisionFilter.value = e.currentTarget.value as RevisionFilter)}
          >
            {FILTERS.map((f) => (
              <option key={f} value={f} data-count={counts[f]}>
                {`${t(`clash.revision.filter.${f}`)} (${counts[f]})`}
              </option>
            ))}
          </select>
        </>
      )}
    </div>
  );
}
